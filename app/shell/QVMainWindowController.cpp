/*
 * Shows the signed-in device with its public and private space ids and offers the log-out. The
 * view only displays what setSummary gives it and passes the log-out click to the owner's
 * callback; the window holds the view as its central widget.
 */
#include "shell/QVMainWindowController.h"

#include "appkit/Make.h"
#include "appkit/QVColors.h"

QVMainViewController::QVMainViewController(QWidget *parent) : BaseViewController(parent) {}

// Makes the labels that setSummary writes to, so it has to run first.
void QVMainViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    deviceNameLabel = new QLabel(this);
    deviceNameLabel->setObjectName(QStringLiteral("main.device"));
    QFont f = deviceNameLabel->font();
    f.setPixelSize(22);
    f.setBold(true);
    deviceNameLabel->setFont(f);
    QPalette pal = deviceNameLabel->palette();
    pal.setColor(QPalette::WindowText, QVColors::accent());
    deviceNameLabel->setPalette(pal);
    deviceNameLabel->setGeometry(40, 40, 600, 34);
    publicIdLabel = new QLabel(this);
    publicIdLabel->setObjectName(QStringLiteral("main.publicId"));
    publicIdLabel->setGeometry(40, 90, 400, 24);
    privateIdLabel = new QLabel(this);
    privateIdLabel->setObjectName(QStringLiteral("main.privateId"));
    privateIdLabel->setGeometry(40, 120, 400, 24);
    logoutButton = new QVButton(this);
    logoutButton->setObjectName(QStringLiteral("main.logout"));
    logoutButton->setText(QStringLiteral("Log out"));
    logoutButton->setGeometry(40, 170, 100, 28);
    // The callback is read at the click, so the owner may set it after the view has loaded; unset,
    // the click does nothing.
    connect(logoutButton, &QAbstractButton::clicked, this, [this] {
        if (onLogout) onLogout();
    });
}

void QVMainViewController::setSummary(const QString &deviceName, int64_t publicUserId,
                                      int64_t privateUserId) {
    deviceNameLabel->setText(deviceName);
    publicIdLabel->setText(QStringLiteral("Public space id: %1").arg(publicUserId));
    privateIdLabel->setText(QStringLiteral("Private space id: %1").arg(privateUserId));
}

QVMainWindowController::QVMainWindowController(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Tessera"));
    m_content = appkit::make<QVMainViewController>(this);
    // The main window takes ownership of the view and sizes it to the space beside the menu bar.
    setCentralWidget(m_content);
}

/*
 * Shows the bound devices as rows and lets the user connect to one or go back to sign-in. The
 * owner supplies the devices, the ids seen on the local network and the two callbacks. Connecting
 * puts the view in a busy state, which the owner ends with setConnecting(false), and a failure can
 * be told through showMessage. Row numbers index the stored device list, so the list widget and
 * that list must keep the same order.
 */
#include "shell/QVDeviceChoiceWindowController.h"

#include <QVBoxLayout>

#include "appkit/Make.h"
#include "appkit/QVColors.h"

QVDeviceChoiceViewController::QVDeviceChoiceViewController(QWidget *parent) : BaseViewController(parent) {}

// Makes the child widgets, so it must run before devices, messages or the busy state are set.
void QVDeviceChoiceViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    auto *title = new QLabel(QStringLiteral("Choose a device"), this);
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    title->setFont(tf);
    title->setGeometry(30, 24, 400, 30);
    deviceList = new QListWidget(this);
    deviceList->setObjectName(QStringLiteral("choice.devices"));
    deviceList->setGeometry(30, 64, 440, 220);
    connectButton = new QVBlueButton(this);
    connectButton->setObjectName(QStringLiteral("choice.connect"));
    connectButton->setText(QStringLiteral("Connect"));
    connectButton->setGeometry(30, 300, 200, 34);
    connect(connectButton, &QAbstractButton::clicked, this,
            &QVDeviceChoiceViewController::connectButtonAction);
    backButton = new QVButton(this);
    backButton->setObjectName(QStringLiteral("choice.back"));
    backButton->setShowHelpButtonCss();
    backButton->setText(QStringLiteral("Sign in with another account"));
    backButton->setGeometry(250, 300, 220, 34);
    connect(backButton, &QAbstractButton::clicked, this, [this] {
        if (onBackToLogin) onBackToLogin();
    });
    messageLabel = new QLabel(this);
    messageLabel->setObjectName(QStringLiteral("choice.message"));
    messageLabel->setGeometry(30, 344, 440, 24);
    loadingRing = new QVCircularIndicator(this);
    loadingRing->setGeometry(230, 150, 40, 40);
    loadingRing->hide();
}

// Replaces the rows and the stored devices together. The first row is selected, so Connect has a
// target at once; with an empty list nothing is selected.
void QVDeviceChoiceViewController::setDevices(const QList<QVNasDeviceInfoPtr> &devices) {
    m_devices = devices;
    deviceList->clear();
    for (const auto &d : devices) {
        auto *item = new QListWidgetItem(rowText(d));
        item->setForeground(d->online ? QVColors::accent() : QColor(150, 150, 150));
        // The list widget takes ownership of the item, and clear() deletes it.
        deviceList->addItem(item);
    }
    if (!devices.isEmpty()) deviceList->setCurrentRow(0);
}

// Only the texts are rewritten, so the user's selection stays. The ids may come before the
// devices: they are stored, and setDevices uses them for its rows.
void QVDeviceChoiceViewController::setLocalDeviceIds(const QSet<QString> &ids) {
    if (ids == m_localIds) return;
    m_localIds = ids;
    for (qsizetype i = 0; i < m_devices.size() && i < deviceList->count(); ++i)
        deviceList->item(static_cast<int>(i))->setText(rowText(m_devices.at(i)));
}

// A device named "Box" that is online and found locally reads "Box    online    on this network".
QString QVDeviceChoiceViewController::rowText(const QVNasDeviceInfoPtr &d) const {
    QString text = QStringLiteral("%1    %2")
                       .arg(d->dev_name, d->online ? QStringLiteral("online") : QStringLiteral("offline"));
    if (m_localIds.contains(d->device_id)) text += QStringLiteral("    on this network");
    return text;
}

void QVDeviceChoiceViewController::connectButtonAction() {
    const int row = deviceList->currentRow();
    // With no selection the current row is -1, and the click does nothing.
    if (row < 0 || row >= m_devices.size()) return;
    // An old message is cleared and the busy state set before the callback, so an owner that fails
    // at once can still undo the one and write the other.
    showMessage(QString());
    setConnecting(true);
    if (onConnect) onConnect(m_devices.at(row));
}

void QVDeviceChoiceViewController::setConnecting(bool on) {
    connectButton->setEnabled(!on);
    loadingRing->setVisible(on);
    if (on) {
        // The ring lies over the middle of the list, so it must be raised to be seen.
        loadingRing->raise();
        loadingRing->startAnimation();
    } else {
        loadingRing->stopAnimation();
    }
}

void QVDeviceChoiceViewController::showMessage(const QString &text) {
    messageLabel->setText(text);
}

QVDeviceChoiceWindowController::QVDeviceChoiceWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window) {
    setWindowTitle(QStringLiteral("Tessera"));
    m_content = appkit::make<QVDeviceChoiceViewController>(this);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_content);
    resize(500, 380);
}

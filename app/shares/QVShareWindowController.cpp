#include "shares/QVShareWindowController.h"

#include <QVBoxLayout>

#include "appkit/FormKeys.h"

QVShareWindowController::QVShareWindowController(QWidget *parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("share.window"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    windowDidLoad();
}

void QVShareWindowController::windowDidLoad() {
    // No title and only the close button; the title bar itself stays the desktop's (a window cannot draw
    // through another program's frame).
    setWindowTitle(QString());
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);
    // Return presses the shown page's default button; Escape closes the dialog.
    appkit::FormKeys::install(this, [this] { close(); });
}

void QVShareWindowController::setContentViewController(QWidget *content) {
    if (m_content == content) return;
    if (m_content) m_content->deleteLater();
    m_content = content;
    if (content == nullptr) return;
    layout()->addWidget(content);
    resize(sizeHint().expandedTo(QSize(400, 300)));
}

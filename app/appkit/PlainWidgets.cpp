#include "appkit/PlainWidgets.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

namespace appkit {

QMessageBox *openReportSheet(QWidget *parent, const QString &name, const QString &text,
                             const QString &okTitle) {
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::NoButton, parent);
    box->setObjectName(name);
    box->setTextFormat(Qt::PlainText);  // file names are the device's text
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *ok = box->addButton(okTitle, QMessageBox::AcceptRole);
    ok->setObjectName(name + QStringLiteral(".ok"));
    box->setDefaultButton(ok);
    box->setEscapeButton(ok);
    box->open();
    return box;
}

QMessageBox *openConfirmSheet(QWidget *parent, const QString &name, const QString &text,
                              const QString &okTitle, const QString &cancelTitle,
                              std::function<void()> onConfirm) {
    ConfirmSheet sheet;
    sheet.name = name;
    sheet.text = text;
    sheet.okTitle = okTitle;
    sheet.cancelTitle = cancelTitle;
    return openConfirmSheet(parent, sheet, [onConfirm = std::move(onConfirm)](bool confirmed) {
        if (confirmed && onConfirm) onConfirm();
    });
}

QMessageBox *openConfirmSheet(QWidget *parent, const ConfirmSheet &sheet,
                              std::function<void(bool confirmed)> onClose) {
    auto *box = new QMessageBox(parent);
    box->setObjectName(sheet.name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(sheet.icon);
    if (!sheet.title.isEmpty()) box->setWindowTitle(sheet.title);
    box->setTextFormat(Qt::PlainText);  // names in it are the device's or the user's text
    box->setText(sheet.text);
    if (!sheet.details.isEmpty()) box->setInformativeText(sheet.details);
    QPushButton *ok = box->addButton(sheet.okTitle, QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(sheet.cancelTitle, QMessageBox::RejectRole);
    if (!sheet.okName.isEmpty()) ok->setObjectName(sheet.okName);
    if (!sheet.cancelName.isEmpty()) cancel->setObjectName(sheet.cancelName);
    box->setDefaultButton(ok);
    box->setEscapeButton(cancel);
    box->setWindowModality(sheet.modality);
    QPointer<QWidget> owner(parent);
    const bool owned = parent != nullptr;
    QObject::connect(box, &QMessageBox::finished, box, [owner, owned, box, ok, onClose = std::move(onClose)] {
        if ((owner || !owned) && onClose) onClose(box->clickedButton() == static_cast<QAbstractButton *>(ok));
    });
    box->open();
    return box;
}

namespace {

// The window a window belongs to: its parent, else the one it is transient for.
const QWindow *ownerOf(const QWindow *w) {
    return w->parent() != nullptr ? w->parent() : w->transientParent();
}

// A modal question's window blocks `w` as Qt has it: an application-modal one every window but its own,
// a window-modal one each window whose chain of owners meets its own (its owner's owners at any depth and
// their other questions), never a window of its own (a question it asks in turn).
bool blocks(const QWidget *question, const QWindow *w) {
    const QWindow *q = question->windowHandle();
    if (q == nullptr) return false;
    for (const QWindow *up = w; up != nullptr; up = ownerOf(up))
        if (up == q) return false;
    if (question->windowModality() == Qt::ApplicationModal) return true;
    for (const QWindow *up = w; up != nullptr; up = ownerOf(up))
        for (const QWindow *mine = ownerOf(q); mine != nullptr; mine = ownerOf(mine))
            if (mine == up) return true;
    return false;
}

}  // namespace

void keepKeyboardWithQuestions() {
    static bool watching = false;
    if (watching || qApp == nullptr) return;
    watching = true;
    QObject::connect(qApp, &QGuiApplication::focusWindowChanged, qApp, [](QWindow *focused) {
        QWidget *question = QApplication::activeModalWidget();
        if (focused == nullptr || question == nullptr) return;
        if (blocks(question, focused)) question->activateWindow();
    });
}

void tieToWindow(QWidget *question, QWidget *owner, Qt::WindowModality modality) {
    if (question == nullptr || owner == nullptr) return;
    const bool shown = question->isVisible();
    if (shown) question->hide();  // the modality is taken at the show
    // A dialog, not a plain window: the X11 platform names the owner (WM_TRANSIENT_FOR) only for dialogs,
    // and without it a window manager raises the owner over a question that still blocks it.
    question->setParent(owner->window(), (question->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
    question->setWindowModality(modality);
    // Gone with the widget that asked, when that is not the window itself.
    QObject::connect(owner, &QObject::destroyed, question, &QObject::deleteLater);
    if (shown) question->show();
}

int titleBarWidth(const QWidget *window) {
    constexpr int kButtonsAndMargins = 160;  // close, minimise and the window manager's paddings
    QFont bold = window->font();
    bold.setBold(true);
    const QString shown =
        window->windowTitle() + QStringLiteral(" — ") + QGuiApplication::applicationDisplayName();
    return QFontMetrics(bold).horizontalAdvance(shown) * 5 / 4 + kButtonsAndMargins;
}

void widenForTitle(QWidget *window) {
    window->setMinimumWidth(std::max(window->minimumWidth(), titleBarWidth(window)));
}

QLabel *plainLabel(QWidget *parent, int pixelSize, bool bold, const QColor &color) {
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    QFont f = l->font();
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    l->setFont(f);
    if (color.isValid()) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, color);
        l->setPalette(pal);
    }
    return l;
}

void setUpPlainWindow(QWidget *window, const QString &title, QWidget *content, const QSize &size) {
    window->setWindowTitle(title);
    window->setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    QPalette pal = window->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window->setPalette(pal);
    window->setAutoFillBackground(true);
    auto *l = new QVBoxLayout(window);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(content);
    window->resize(size);
}

}  // namespace appkit

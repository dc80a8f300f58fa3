/*
 * Shows a modal sheet that asks for a password, either one existing password or a new one typed
 * twice, and hands back a result code with the accepted text. The window class builds the dialog,
 * ties it to an owner and opens it without blocking, so the answer arrives through the onClose
 * callback. While the user types, the fields call the dialog as their delegate, and it runs the
 * hidden-space rules to drive the error line and the first button. Closing goes through done(),
 * which reads the entries, empties them and then reports.
 */
#include "hiddenspace/QVPasswordAlertDialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "appkit/PlainWidgets.h"
#include "hiddenspace/logic/QVHiddenPasswordRules.h"
#include "tools/QVPrivateTools.h"

namespace {
QString text(const QString &key) {
    return QVPrivateTools::localizedOrKey(key);
}
}  // namespace

QVPasswordAlertDialog::QVPasswordAlertDialog(const QString &message, const QStringList &buttons,
                                             QWidget *parent, bool existing)
    : QDialog(parent), m_existing(existing) {
    setObjectName(QStringLiteral("hidden.passwordAlert"));
    setWindowTitle(text(QStringLiteral("QV_Main_Hidden_Space")));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 14);
    column->setSpacing(8);
    auto *label = new QLabel(message, this);
    label->setObjectName(QStringLiteral("hidden.passwordAlert.message"));
    // Plain text keeps any markup in the message from being rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    column->addWidget(label);
    m_first = new ZRActiveSecureTextField(QRect(0, 0, 240, 26), 0, this);
    m_first->setObjectName(QStringLiteral("hidden.passwordAlert.first"));
    m_first->setPlaceholderStr(text(QStringLiteral("QV_Private_Remind_Set_Tip_Password")));
    m_second = new ZRActiveSecureTextField(QRect(0, 0, 240, 26), 0, this);
    m_second->setObjectName(QStringLiteral("hidden.passwordAlert.second"));
    m_second->setPlaceholderStr(text(QStringLiteral("QV_Private_Remind_Confirm_Password")));
    for (ZRActiveSecureTextField *f : {m_first, m_second}) {
        f->setFixedSize(240, 26);
        f->setActiveSecureDelegate(this);
        column->addWidget(f);
    }
    // The second field is built in both modes and only hidden here, so the destructor and done()
    // can use it without a null check.
    m_second->setVisible(!m_existing);
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("hidden.passwordAlert.error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xE0, 0x30, 0x30));
    m_error->setPalette(red);
    QFont small = m_error->font();
    small.setPixelSize(11);
    m_error->setFont(small);
    m_error->setMinimumHeight(16);
    m_error->setText(QString());
    column->addWidget(m_error);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    // The first button is the rightmost, as the desktop's alerts place it.
    for (int i = 0; i < buttons.size(); ++i) {
        auto *b = new QPushButton(buttons[i], this);
        b->setObjectName(QStringLiteral("hidden.passwordAlert.button%1").arg(i));
        m_buttons.append(b);
        // The result is 1000 plus the button's index, so the first button gives 1000 and the
        // second 1001.
        connect(b, &QPushButton::clicked, this, [this, i] { done(1000 + i); });
    }
    for (int i = int(m_buttons.size()) - 1; i >= 0; --i) row->addWidget(m_buttons[i]);
    if (!m_buttons.isEmpty()) m_buttons.first()->setDefault(true);
    column->addLayout(row);
}

// The fields are child widgets and outlive this destructor body, so they are detached first and
// can't call back into a half-destroyed dialog.
QVPasswordAlertDialog::~QVPasswordAlertDialog() {
    m_first->setActiveSecureDelegate(nullptr);
    m_second->setActiveSecureDelegate(nullptr);
}

void QVPasswordAlertDialog::setErrorLableText(const QString &t) {
    m_error->setText(t);
    m_error->setVisible(!t.isEmpty());
}

// The rules return a text key, empty when the entry passes. Besides returning the verdict, this
// rewrites the error line, clearing it on success.
bool QVPasswordAlertDialog::checkPasswordIsLegal() {
    const QString error = m_existing
                              ? hiddenrules::passwordLengthError(m_first->inputStr())
                              : hiddenrules::newPasswordError(m_first->inputStr(), m_second->inputStr());
    setErrorLableText(error.isEmpty() ? QString() : text(error));
    return error.isEmpty();
}

void QVPasswordAlertDialog::activeSecureTextFieldBegainEidt(ZRActiveSecureTextField *) {
    setErrorLableText(QString());
}

void QVPasswordAlertDialog::activeSecureTextFieldDidChange(ZRActiveSecureTextField *) {
    if (m_existing) {
        // The one entry: the button follows its length; the error line waits for a try.
        if (!m_buttons.isEmpty())
            m_buttons.first()->setEnabled(hiddenrules::passwordLengthError(m_first->inputStr()).isEmpty());
        return;
    }
    // Until both entries hold two characters the button and the error line keep their state.
    if (m_first->inputStr().size() < 2 || m_second->inputStr().size() < 2) return;
    const bool legal = checkPasswordIsLegal();
    if (!m_buttons.isEmpty()) m_buttons.first()->setEnabled(legal);
}

// Buttons, Escape and the window's close box all end up here, since QDialog::reject() calls
// done(). The m_closed flag lets the completion run once; a repeated call only reaches QDialog.
void QVPasswordAlertDialog::done(int result) {
    if (m_closed) return QDialog::done(result);
    m_closed = true;
    // Anything but the first two buttons becomes 1002: Escape arrives as 0 and is reported as
    // 1002.
    int64_t code = result >= 1000 && result <= 1001 ? result : 1002;
    QString password;
    if (code == 1000) {
        // The rules run again because the button may still be enabled from an earlier state of the
        // entries. If they fail, the code stays 1000 and the password is empty. It must be read
        // before the fields are emptied below.
        if (checkPasswordIsLegal()) password = m_existing ? m_first->inputStr() : m_second->inputStr();
    } else {
        checkPasswordIsLegal();
    }
    // The entries keep nothing once the alert has answered.
    m_first->emptyInputValue();
    m_second->emptyInputValue();
    // The callback is moved to a local, so it no longer depends on the member while the dialog
    // closes and runs.
    auto close = std::move(onClose);
    onClose = nullptr;
    QDialog::done(result);
    if (close) close(code, password);
}

void QVPasswordAlertWindow::passwordBeginSheetModalForWindowCompletionHandler(
    QVPasswordAlertCompletion completion) {
    auto *dialog = new QVPasswordAlertDialog(messageText(), buttons(), nullptr, asksExistingPassword());
    // Nobody keeps the pointer after open() returns, so the dialog deletes itself on closing.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Over the window that asks, whichever window is active by the time the device's answer opens it.
    if (auto *owner = qobject_cast<QWidget *>(this->owner())) {
        appkit::tieToWindow(dialog, owner);
    } else {
        // Passing the flags again keeps it a top-level window; setParent() with the parent alone
        // would embed it in that window.
        dialog->setParent(QApplication::activeWindow(), dialog->windowFlags());
        dialog->setWindowModality(Qt::ApplicationModal);
    }
    // No entry has been typed yet, so the first button waits for the change handler to enable it.
    if (dialog->button(0)) dialog->button(0)->setEnabled(false);
    if (!errorText().isEmpty()) dialog->setErrorLableText(errorText());
    dialog->onClose = [completion = std::move(completion)](int64_t code, const QString &password) {
        if (completion) completion(code, password);
    };
    dialog->open();
}

void QVPasswordAlertWindow::install() {
    QVPasswordAlert::setMaker([] { return std::make_shared<QVPasswordAlertWindow>(); });
}

/*
 * Puts the password prompt on screen as a dialog and hands the answer back through a completion.
 * install() registers a maker, so a caller asking for an alert gets a WindowAlert, which builds
 * the dialog from its message and captions and opens it without waiting. While the user types,
 * check() keeps the first button and the error line in step with both fields. When the dialog
 * finishes, the answer is 1000 with the password or 1001 with a null string.
 */
#include "files/QVPasswordAlertWindow.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "appkit/PlainWidgets.h"
#include "tools/QVPrivateTools.h"

namespace {

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

// The alert the file views call, shown as this dialog (modal for the application, opened, not run).
class WindowAlert final : public QVPasswordAlert {
  public:
    void passwordBeginSheetModalForWindowCompletionHandler(QVPasswordAlertCompletion completion) override {
        auto *w = new QVPasswordAlertWindow(messageText(), buttons(), QApplication::activeWindow());
        w->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<QVPasswordAlertWindow> guard(w);
        QObject::connect(w, &QDialog::finished, w, [guard, completion](int result) {
            if (!guard) return;
            QString password;
            int64_t code = 1001;
            // The pair is judged again here, whatever state the button was in. Escape or the
            // second button ends as Rejected and leaves 1001 with a null password.
            if (result == QDialog::Accepted &&
                QVPasswordAlert::isLegalPair(guard->passwordField->text(), guard->confirmField->text())) {
                code = 1000;
                password = guard->passwordField->text();
            }
            // Emptied before the completion runs, so the fields no longer hold the text whatever
            // the callback does; password already has its own copy.
            guard->passwordField->clear();
            guard->confirmField->clear();
            if (completion) completion(code, password);
        });
        w->setWindowModality(Qt::ApplicationModal);
        // open() returns at once, so the caller goes on before there is an answer and completion
        // must own whatever it needs later.
        w->open();
    }
};

}  // namespace

QVPasswordAlertWindow::QVPasswordAlertWindow(const QString &message, const QStringList &buttons,
                                             QWidget *parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("passwordAlert"));
    setWindowTitle(text("QV_Select_Path_Hidden_Space"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(20, 18, 20, 14);
    messageLabel = appkit::plainLabel(this, 14, true);
    messageLabel->setText(message);
    messageLabel->setWordWrap(true);
    l->addWidget(messageLabel);
    auto *form = new QFormLayout;
    passwordField = new QLineEdit(this);
    passwordField->setObjectName(QStringLiteral("passwordAlert.password"));
    passwordField->setEchoMode(QLineEdit::Password);
    passwordField->setMaxLength(32);
    confirmField = new QLineEdit(this);
    confirmField->setObjectName(QStringLiteral("passwordAlert.confirm"));
    confirmField->setEchoMode(QLineEdit::Password);
    confirmField->setMaxLength(32);
    form->addRow(text("QV_Private_Password"), passwordField);
    form->addRow(text("QV_Private_Password_Again"), confirmField);
    l->addLayout(form);
    errorLabel = appkit::plainLabel(this, 12, false, QColor(220, 53, 69));
    errorLabel->setObjectName(QStringLiteral("passwordAlert.error"));
    errorLabel->setWordWrap(true);
    l->addWidget(errorLabel);
    auto *box = new QDialogButtonBox(this);
    // A missing caption falls back to the localized one: a list holding just "Yes" gives "Yes" and
    // the translated cancel text, and an empty list gives both defaults.
    firstButton = box->addButton(buttons.value(0, text("QV_Control_Definite")), QDialogButtonBox::AcceptRole);
    firstButton->setObjectName(QStringLiteral("passwordAlert.first"));
    secondButton = box->addButton(buttons.value(1, text("QV_Control_Cancel")), QDialogButtonBox::RejectRole);
    secondButton->setObjectName(QStringLiteral("passwordAlert.second"));
    firstButton->setDefault(true);
    l->addWidget(box);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(passwordField, &QLineEdit::textChanged, this, &QVPasswordAlertWindow::check);
    connect(confirmField, &QLineEdit::textChanged, this, &QVPasswordAlertWindow::check);
    // No textChanged has fired yet, so this first call sets the button and error line for two
    // empty fields.
    check();
    setMinimumWidth(380);
}

// The button follows isLegalPair() alone, while the error line also waits for isCheckable(), so a
// pair can be refused without an error text.
void QVPasswordAlertWindow::check() {
    const QString a = passwordField->text(), b = confirmField->text();
    const bool legal = QVPasswordAlert::isLegalPair(a, b);
    firstButton->setEnabled(legal);
    errorLabel->setText(QVPasswordAlert::isCheckable(a, b) && !legal ? text("QV_Private_Password_Rule")
                                                                     : QString());
}

void QVPasswordAlertWindow::install() {
    QVPasswordAlert::setMaker([] { return std::make_shared<WindowAlert>(); });
}

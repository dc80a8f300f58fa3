// The hidden-space password alert on screen: the caller's message and buttons, two password entries
// (new and confirmation) and a red error line. The first button follows the check once both entries hold
// two characters or more; the password is handed out only for the first button with a legal pair, and
// both entries are emptied when the alert closes. Asking for the existing password (`existing`), the
// confirmation is not shown and the one entry's length (6 to 32) is the check.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QList>
#include <QPushButton>

#include "hiddenspace/logic/QVPasswordAlert.h"
#include "views/ZRActiveSecureTextField.h"

class QVPasswordAlertDialog : public QDialog, public ZRActiveSecureTextFieldDelegate {
    Q_OBJECT
  public:
    QVPasswordAlertDialog(const QString &message, const QStringList &buttons, QWidget *parent = nullptr,
                          bool existing = false);
    ~QVPasswordAlertDialog() override;

    // Checks the pair; shows the first failure in the error line (hidden when it passes).
    bool checkPasswordIsLegal();
    void setErrorLableText(const QString &text);

    ZRActiveSecureTextField *firstTextField() const { return m_first; }
    ZRActiveSecureTextField *secendTextField() const { return m_second; }
    QLabel *errorTextField() const { return m_error; }
    QPushButton *button(int i) const { return m_buttons.value(i); }

    // The code the alert closed with (1000 + the button's index; 1002 for any other way out) and the
    // password it hands out; the entries are emptied.
    std::function<void(int64_t code, const QString &password)> onClose;

    void activeSecureTextFieldBegainEidt(ZRActiveSecureTextField *field) override;
    void activeSecureTextFieldDidChange(ZRActiveSecureTextField *field) override;

  protected:
    void done(int result) override;

  private:
    ZRActiveSecureTextField *m_first = nullptr;
    ZRActiveSecureTextField *m_second = nullptr;
    QLabel *m_error = nullptr;
    QList<QPushButton *> m_buttons;
    bool m_existing = false;
    bool m_closed = false;
};

// The alert the file views create: runs the dialog above over its owner's window.
class QVPasswordAlertWindow final : public QVPasswordAlert {
  public:
    void passwordBeginSheetModalForWindowCompletionHandler(QVPasswordAlertCompletion completion) override;
    // Makes QVPasswordAlert::create() answer these.
    static void install();
};

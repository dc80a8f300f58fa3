// The hidden-space password reset window: asks the device to send an SMS code, counts down 59..1 before
// another code may be asked for, collects the code and the new password twice, checks them and hands code
// and password to its owner, which sends the reset and tells the window the answer: a refusal is said on
// the window, which stays open with the passwords typed (the code field emptied for a new code). Every
// closing also hands out two empty texts; the entries are emptied when the window shows and when it goes
// away.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "platform/Scheduler.h"
#include "views/ZRActiveSecureTextField.h"

class QVTestViewController : public QWidget, public ZRActiveSecureTextFieldDelegate {
    Q_OBJECT
  public:
    static constexpr int kCountdownStart = 60;

    explicit QVTestViewController(QWidget *parent = nullptr);
    ~QVTestViewController() override;

    void showWithPhoneNum(const QString &phoneNum);
    void setCompleteBlock(std::function<void(const QString &code, const QString &password)> block) {
        m_completeBlock = std::move(block);
    }

    // The owner's answer to a reset handed out: `refusal` (the device's words) is shown, the code field
    // emptied and focused; empty: the reset was done (the owner closes the window).
    void resetAnswered(const QString &refusal);
    bool isWaitingForReset() const { return m_waiting; }

    void verificationButtonAction();
    void sureButtonAction();
    void cancelButtonAction();
    bool checkInputIsLegal();
    // Starts the resend countdown.
    void verificationCodeButtonTitile();
    bool isCounting() const { return m_timer.isActive(); }

    QLabel *topInfoLabel() const { return m_top; }
    QLabel *errorInfoLabel() const { return m_error; }
    QPushButton *verificationCodeButton() const { return m_codeButton; }
    QPushButton *sureButton() const { return m_sure; }
    QPushButton *cancelButton() const { return m_cancel; }
    ZRActiveSecureTextField *verifCodeTextField() const { return m_code; }
    ZRActiveSecureTextField *firstPwTextField() const { return m_firstPw; }
    ZRActiveSecureTextField *secondPwTextField() const { return m_secondPw; }

    void activeSecureTextFieldBegainEidt(ZRActiveSecureTextField *field) override;
    // Whatever is typed next (a new code after a refusal too) takes the last error away.
    void activeSecureTextFieldDidChange(ZRActiveSecureTextField *field) override;

  protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

  private:
    void closeWindow();
    void emptyEntries();
    void stopCountdown();
    void completeWith(const QString &code, const QString &password);

    std::function<void(const QString &, const QString &)> m_completeBlock;
    QString m_phoneNum;
    QLabel *m_top = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_codeButton = nullptr;
    QPushButton *m_sure = nullptr;
    QPushButton *m_cancel = nullptr;
    ZRActiveSecureTextField *m_code = nullptr;
    ZRActiveSecureTextField *m_firstPw = nullptr;
    ZRActiveSecureTextField *m_secondPw = nullptr;
    plat::TimerHandle m_timer;
    int m_count = 0;
    bool m_waiting = false;  // a reset handed out, its answer not yet come
};

// The window around it; one per opening.
class QVResetPasswordWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit QVResetPasswordWindowController(QWidget *parent = nullptr);
    QVTestViewController *contentViewController() const { return m_content; }

  private:
    QVTestViewController *m_content;
};

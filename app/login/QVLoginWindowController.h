// The login window: a QR-code panel (sign in by scanning with the phone application), a phone-and-password
// panel (area code, remember-me, automatic sign-in by stored token) and a loading panel. Every sign-in
// goes through the session singleton; a sign-in that succeeds opens the device choice.
//
// Without the connection service (a start refused for want of a network, or failed) the window says why
// and offers to try again; the sign-in panels follow once it runs.
//
// Object names for scripted runs: "login.phone", "login.password", "login.signIn", "login.message",
// "login.area", "login.remember", "login.usePassword", "login.useQRCode", "login.qrImage",
// "login.qrInvalid", "login.qrRetry", "login.unavailable", "login.unavailableReason", "login.retryStart",
// "login.cancelSignIn", "login.otherWay".
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "login/QVAreaCodePicker.h"
#include "login/logic/QVAreaCodeListInfo.h"
#include "model/QVNasResponseInfo.h"
#include "platform/Scheduler.h"
#include "session/QVModuleCompletion.h"
#include "session/QVSessionSequence.h"
#include "views/BaseViewController.h"
#include "views/QVButton.h"
#include "views/QVCircularIndicator.h"

class QVLoginViewController : public BaseViewController {
    Q_OBJECT
  public:
    enum ShowStatus : int64_t { ShowQRCode = 0, ShowPhone = 1, ShowLoading = 3, ShowUnavailable = 4 };
    static constexpr int kQRImageSize = 200;
    static constexpr int64_t kQRRetryMs = 1000;
    static constexpr int64_t kQRMaxRepeat = 3;  // a count above it stops the retries
    static constexpr int64_t kQRReplaceLeadSeconds = 180;
    static constexpr int64_t kQRReplaceFloorSeconds = 30;
    static constexpr int64_t kAutoLoginFinishMs = 1000;

    explicit QVLoginViewController(QWidget *parent = nullptr);
    ~QVLoginViewController() override;
    void viewDidLoad() override;

    // The sign-in this window started, while it is held as the running one (null otherwise).
    QVSessionSequence *signInJob() const;
    // Actions.
    void phoneLoginButtonAction();
    void phoneAutoLoginButtonAction();
    // Opens the area-code picker under its button; `row` (index into the area list) is the choice.
    void phoneAreaCodeButtonAction();
    void chooseAreaCode(int row);
    // The area code or the phone number changed: the error strip goes.
    void phoneNumberOrCodeChanged();
    void eyeButtonAction();
    void phoneForgetButtonAction();
    void phoneRegisterButtonAction();
    void phoneSwitchButtonAction();
    void qrViewSwitchButton();
    void qrViewPasswordButtonAction();
    void qrCodeInvalidButtonAction();

    // Steps.
    void preperLogin();
    void setAreaCodeItems();
    void autoLoginService();
    void autoLoginServiceFinsh(QVModuleCompletionCode code);
    // The loading panel's Cancel while a remembered sign-in runs: it ends, and the QR panel follows.
    void cancelRememberedSignIn();
    // A remembered sign-in that did not reach the sign-in service, or that the service failed with an error
    // of its own (`code`): said on the unavailable panel, whose Try again signs in with it again (and "Sign
    // in another way" leads to the QR panel).
    void showRememberedSignInUnreachable(QVModuleCompletionCode code = QVModuleCompletion::kNoReply);
    // The unavailable panel's Try again: the service's start again, or the remembered sign-in again.
    void unavailableRetryAction();
    void otherWayButtonAction();
    int64_t currentShowStatus() const { return m_currentShowStatus; }
    void setCurrentShowStatus(int64_t status);
    void resetAllView();
    void showPhoneLoginViewErrorWithStr(const QString &text);
    void setConnectErrorLabelTitle(const QString &text);

    // The QR-code sign-in.
    void initAndCreateSSLServiceListWithRepeatCount(int64_t repeatCount);
    void createQRCodeSSLServiceWithRepeatCount(int64_t repeatCount);
    void startQRCodeService();
    void startCreateQRCodeImageWithAuthID(const QString &authId, const QString &authUrl, int64_t expectTime);
    void startQRCodeListenerWithAuthID(const QString &authId);
    // Draws `authUrl` into the QR panel (200 px) without touching the service.
    void showQRCodeForURL(const QString &authUrl);
    // Ends the shown code's replacement and makes its listeners' late calls do nothing.
    void stopQRCodeSession();
    // The delay before a shown code is replaced: three minutes before it expires, at least 30 s.
    static int64_t qrReplaceDelaySeconds(int64_t expectTime);

    QString areaCodeString() const { return m_areaCodeString; }
    int64_t areaCodeValue() const { return m_areaCodeValue; }
    const QVAreaCodeListInfo *areaCodeListInfo() const { return m_areaCodeListInfo.get(); }
    // The code last drawn (null before any).
    QImage qrImage() const { return m_qrImage; }
    bool isQRReplaceScheduled() const { return m_qrReplaceTimer.isActive(); }

    // The connection service every sign-in needs, as the application sees it: the answer of its last start
    // (0: it runs) and a new start, which answers that code. The application installs it; without one the
    // service counts as running.
    struct ServiceStart {
        std::function<int64_t()> code;
        std::function<void(std::function<void(int64_t code)>)> start;
    };
    static void setServiceStart(ServiceStart start);
    // The unavailable panel's Try again: starts the service; once it runs, the sign-in panels.
    void tryStartServiceAgain();
    // Shows why there is no sign-in: the words for the start's code.
    void showServiceUnavailable(int64_t code);
    // Without a keyring, once: whether the sign-in may be kept in a file only the user can read. The
    // answer is stored (and Remember me follows it), then `then` hears it.
    void askKeepSignInInFile(std::function<void(bool keep)> then = {});
    QMessageBox *keepSignInQuestion() const { return m_keepQuestion.data(); }

    // Seams: the network test (QVPrivateTools::isNetworkEnabled when empty), the window switch
    // (the application's QVWindowSwitch when empty), the web pages (appkit::Workspace when empty).
    static void setNetworkCheck(std::function<bool()> check);
    std::function<void(uint64_t type)> showWindowType;
    static void setOpenURL(std::function<void(const QUrl &)> open);
    // The host of the account service's web pages: QV_ACCOUNT_WEB_HOST, else the compiled-in one.
    static QString accountWebHost();

    // Outlets. QR panel:
    QWidget *QRView = nullptr;
    QLabel *qrImageView = nullptr;
    QWidget *qrInvalidView = nullptr;
    QLabel *qrImageInvalidLabel = nullptr;
    QPushButton *qrInvalidButton = nullptr;
    QToolButton *qrSwitchButton = nullptr;
    QVButton *qrSwitchPasswordButton = nullptr;
    QVButton *qrRegisterButton = nullptr;
    // Phone panel:
    QWidget *phoneView = nullptr;
    QPushButton *phoneAreaCodeButton = nullptr;
    QVAreaCodePicker *areaCodePicker = nullptr;  // made at the first opening
    QLineEdit *phoneNumTextField = nullptr;
    QWidget *phonePasswordBox = nullptr;
    QLineEdit *phonePasswordTextField = nullptr;
    QLineEdit *phoneShowSecureTextField = nullptr;
    QToolButton *eyeButton = nullptr;
    QCheckBox *phoneAutoLoginBtn = nullptr;
    QVBlueButton *phoneLoginBtn = nullptr;
    // Beside the login button while it is disabled: what the user still has to fix.
    QLabel *phoneLoginReasonLabel = nullptr;
    QVButton *phoneRegisterButton = nullptr;
    QVButton *phoneForgetPasswordBtn = nullptr;
    QToolButton *phoneSwitchButton = nullptr;
    QWidget *connectErrorView = nullptr;
    QLabel *connectErrorCodeLabel = nullptr;
    // Loading panel:
    QWidget *loadingView = nullptr;
    QVCircularIndicator *connectLoadIndicator = nullptr;
    // Shown while a remembered sign-in runs (it may wait for a silent service).
    QVButton *loadingCancelButton = nullptr;
    // The panel shown while the connection service does not run:
    QWidget *unavailableView = nullptr;
    QLabel *unavailableReasonLabel = nullptr;
    QVBlueButton *unavailableRetryButton = nullptr;
    QVCircularIndicator *unavailableIndicator = nullptr;
    QVButton *unavailableOtherButton = nullptr;  // a remembered sign-in's: the QR panel instead

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void buildQRView();
    void buildPhoneView();
    void buildLoadingView();
    void buildUnavailableView();
    bool isNetworkEnabled() const;
    void openDeviceChoice();
    void textDidChange();
    void textShouldBeginEditing();
    QString visiblePassword() const;
    void clearPasswords();
    void showQRInvalid();
    void signInWithQRToken(const QString &refreshToken);
    // A failed initialise or create: logged, then `step` again with the next count after 1 s while the
    // count is 3 or less; else the overlay goes.
    void retryQRStep(const char *logFormat, const QVNasResponseInfoPtr &response, int64_t repeatCount,
                     void (QVLoginViewController::*step)(int64_t));
    void openAccountPage(const char *path);
    void updateLoginReason();

    std::unique_ptr<QVAreaCodeListInfo> m_areaCodeListInfo;
    QString m_areaCodeString;
    int64_t m_areaCodeValue = 0;
    int64_t m_currentShowStatus = -1;
    QImage m_qrImage;
    plat::TimerHandle m_qrReplaceTimer;
    QPointer<QMessageBox> m_keepQuestion;
    uint64_t m_qrGeneration = 0;              // bumped when a session's listeners must fall silent
    uint64_t m_rememberedGeneration = 0;      // bumped when a remembered sign-in's ending must fall silent
    bool m_unavailableRetriesSignIn = false;  // the unavailable panel speaks of the remembered sign-in

  private:
    // Holds `job` (made by a starter, not started), hands its ending to `onEnded` while this window lives,
    // and starts it.
    void followSignIn(QVSessionSequence *job, std::function<void(QVModuleCompletionCode)> onEnded);
    QPointer<QVSessionSequence> m_signIn;
};

class QVLoginWindowController : public QWidget {
    Q_OBJECT
  public:
    explicit QVLoginWindowController(QWidget *parent = nullptr);
    QVLoginViewController *contentViewController() const { return m_content; }
    void windowDidLoad();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    QVLoginViewController *m_content;
};

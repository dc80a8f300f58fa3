/*
 * Runs the login window, whose single view controller shows at most one of four panels at a time:
 * QR code, phone and password, loading, or service unavailable. preperLogin picks the first panel
 * from the state of the connection service, the remembered user and the network. Password,
 * remembered and QR sign-ins each become a QVSessionSequence started by followSignIn, and success
 * ends in openDeviceChoice. Answers arrive later, so callbacks hold a QPointer to the view, and
 * two generation counters, one for the QR session and one for the remembered sign-in, drop answers
 * to something already given up. The flag that the QR service is initialised lives in the shared
 * session data and so outlasts a window.
 */
#include "login/QVLoginWindowController.h"

#include <QCloseEvent>
#include <QDir>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QPixmap>
#include <QRegularExpressionValidator>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "QVNotifications.h"
#include "appkit/ImageNamed.h"
#include "appkit/Make.h"
#include "appkit/PlainWidgets.h"
#include "appkit/QVColors.h"
#include "appkit/Workspace.h"
#include "login/logic/NSImage_QRCode.h"
#include "login/logic/QVLoginRules.h"
#include "model/QVNasResponseInfo.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "session/QVAccessData.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "session/QVWindowSwitch.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVFileManager.h"
#include "tools/QVPrivateTools.h"
#include "tools/QVResultCodes.h"

#define QVL_LOG_INFO(msg) PLAT_LOG(::plat::LogLevel::Info, "QV_APP", msg)
#define QVL_LOG_ERROR(msg) PLAT_LOG(::plat::LogLevel::Error, "QV_APP", msg)

namespace {

// The panels are drawn for 300 x 330 points; a little more room keeps longer translations unclipped.
constexpr int kPanelWidth = 340;
constexpr int kPanelHeight = 400;
constexpr int kHelpButtonSlack = 2;  // the help look draws its title with a little more room than it asks for
constexpr char kDefaultAccountWebHost[] = "account.tessera-nas.example";

// This holder and the two below return a reference to a static built at first use, so a hook can
// be set before any login view exists. One hook serves every view in the process, and an empty
// function means that none is set.
std::function<bool()> &networkCheck() {
    static std::function<bool()> check;
    return check;
}

QVLoginViewController::ServiceStart &serviceStart() {
    static QVLoginViewController::ServiceStart start;
    return start;
}

std::function<void(const QUrl &)> &openURLHook() {
    static std::function<void(const QUrl &)> open;
    return open;
}

QString text(const char *key) {
    return QVPrivateTools::localizedOrKey(QString::fromLatin1(key));
}

QVSingletonData &session() {
    return QVSingletonData::sharedManager();
}

QLabel *titleLabel(const QString &t, QWidget *parent) {
    auto *l = new QLabel(t, parent);
    QFont f = l->font();
    f.setPixelSize(20);
    f.setBold(true);
    l->setFont(f);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The row of two help buttons at a panel's foot, one at each end.
QHBoxLayout *helpButtonRow(QWidget *panel, const char *leftName, QVButton **left, const char *rightName,
                           QVButton **right) {
    auto *row = new QHBoxLayout;
    *left = new QVButton(panel);
    (*left)->setObjectName(QString::fromLatin1(leftName));
    *right = new QVButton(panel);
    (*right)->setObjectName(QString::fromLatin1(rightName));
    row->addWidget(*left);
    row->addStretch();
    row->addWidget(*right);
    return row;
}

// A panel's layout: the corner button that switches to the other panel, then the title (centred in the
// room above the panel's controls).
QVBoxLayout *panelLayout(QWidget *panel, const char *objectName, const char *cornerImage,
                         const char *cornerName, const char *cornerTip, const char *titleKey,
                         QToolButton **corner) {
    panel->setObjectName(QString::fromLatin1(objectName));
    auto *v = new QVBoxLayout(panel);
    v->setContentsMargins(20, 8, 20, 16);
    v->setSpacing(8);
    auto *top = new QHBoxLayout;
    top->addStretch();
    auto *b = new QToolButton(panel);
    b->setObjectName(QString::fromLatin1(cornerName));
    b->setIcon(QIcon(appkit::imageNamed(QString::fromLatin1(cornerImage))));
    b->setIconSize(QSize(28, 28));
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(text(cornerTip));
    top->addWidget(b);
    v->addLayout(top);
    // The stretch takes the spare height above the title. The QR panel adds no other, so its
    // contents sit towards the foot.
    v->addStretch();
    v->addWidget(titleLabel(text(titleKey), panel));
    *corner = b;
    return v;
}

// The redacted form of a token or URL for the log: its length only.
QString redacted(const QString &secret) {
    return QStringLiteral("<%1 characters>").arg(secret.size());
}

}  // namespace

QVLoginViewController::QVLoginViewController(QWidget *parent) : BaseViewController(parent) {}

QVLoginViewController::~QVLoginViewController() {
    // Cancels the pending code replacement while the members still exist. Callbacks held elsewhere
    // find their QPointer null afterwards.
    stopQRCodeSession();
}

void QVLoginViewController::setNetworkCheck(std::function<bool()> check) {
    networkCheck() = std::move(check);
}

void QVLoginViewController::setServiceStart(ServiceStart start) {
    serviceStart() = std::move(start);
}

// As with the network check, passing an empty function brings the built-in behaviour back, because
// openAccountPage tests the hook each time.
void QVLoginViewController::setOpenURL(std::function<void(const QUrl &)> open) {
    openURLHook() = std::move(open);
}

QString QVLoginViewController::accountWebHost() {
    const QString host = qEnvironmentVariable("QV_ACCOUNT_WEB_HOST");
    // An environment variable that is set but empty counts as not set.
    return host.isEmpty() ? QString::fromLatin1(kDefaultAccountWebHost) : host;
}

bool QVLoginViewController::isNetworkEnabled() const {
    // A hook replaces the platform check entirely. Nothing is cached, so two calls in one flow can
    // give different answers.
    return networkCheck() ? networkCheck()() : QVPrivateTools::isNetworkEnabled();
}

void QVLoginViewController::viewDidLoad() {
    BaseViewController::viewDidLoad();
    setFixedSize(kPanelWidth, kPanelHeight);
    // The four panels must be built before the rest of this method, which dereferences their
    // buttons and fields without testing them.
    buildQRView();
    buildPhoneView();
    buildLoadingView();
    buildUnavailableView();
    const std::pair<QVButton *, const char *> helpButtons[] = {
        {qrSwitchPasswordButton, "QV_Login_Password_Login"},
        {qrRegisterButton, "QV_Login_Btn_Register"},
        {phoneRegisterButton, "QV_Login_Btn_Register"},
        {phoneForgetPasswordBtn, "QV_Login_Btn_Forgot_Password"},
    };
    for (const auto &[button, key] : helpButtons) {
        button->setShowHelpButtonCss();
        // A narrow margin round the title, so that the two titles of a row fit side by side and the focus
        // frame of one stays clear of the other's title.
        button->setPadding(QMarginsF(6, 2, 6, 2));
        button->setText(text(key));
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);  // never narrower than its title
        // The slack is added on both sides: a title asking for 90 pixels gets a minimum width of
        // 94.
        button->setMinimumWidth(button->sizeHint().width() + 2 * kHelpButtonSlack);
    }
    phoneShowSecureTextField->setPlaceholderText(text("QV_Login_Remind_Enter_Password"));
    // Runs after the panels exist, since it writes to the phone form and may show any of them at
    // once.
    preperLogin();
    setAreaCodeItems();
}

void QVLoginViewController::buildQRView() {
    QRView = new QWidget(this);
    QVBoxLayout *v = panelLayout(QRView, "login.qrView", "loginSwitchPassword", "login.usePasswordCorner",
                                 "QV_Login_Password_Login", "QV_Login_QR_Title", &qrSwitchButton);
    auto *hint = new QLabel(text("QV_Login_QR_Hint"), QRView);
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    v->addWidget(hint);
    // The code and the cover laid over it when no usable code is shown.
    auto *holder = new QWidget(QRView);
    holder->setFixedSize(kQRImageSize, kQRImageSize);
    auto *stack = new QStackedLayout(holder);
    // In this mode the layout shows all its widgets and keeps the current one in front, here the
    // image label, which is added first. That is why the cover is hidden explicitly below, and why
    // code that shows it also raises it.
    stack->setStackingMode(QStackedLayout::StackAll);
    qrImageView = new QLabel(holder);
    qrImageView->setObjectName(QStringLiteral("login.qrImage"));
    qrImageView->setAlignment(Qt::AlignCenter);
    qrInvalidView = new QWidget(holder);
    qrInvalidView->setObjectName(QStringLiteral("login.qrInvalid"));
    // A child widget does not paint its own background by default; without this the code would
    // show through the cover.
    qrInvalidView->setAutoFillBackground(true);
    QPalette pal = qrInvalidView->palette();
    pal.setColor(QPalette::Window, QColor(243, 244, 246));
    qrInvalidView->setPalette(pal);
    auto *cv = new QVBoxLayout(qrInvalidView);
    cv->addStretch();
    qrImageInvalidLabel = new QLabel(qrInvalidView);
    qrImageInvalidLabel->setAlignment(Qt::AlignCenter);
    qrImageInvalidLabel->setWordWrap(true);
    cv->addWidget(qrImageInvalidLabel);
    qrInvalidButton = new QPushButton(text("QV_Login_QR_Refresh"), qrInvalidView);
    qrInvalidButton->setObjectName(QStringLiteral("login.qrRetry"));
    cv->addWidget(qrInvalidButton, 0, Qt::AlignHCenter);
    cv->addStretch();
    stack->addWidget(qrImageView);
    stack->addWidget(qrInvalidView);
    qrInvalidView->hide();
    v->addWidget(holder, 0, Qt::AlignHCenter);
    v->addLayout(helpButtonRow(QRView, "login.usePassword", &qrSwitchPasswordButton, "login.qrRegister",
                               &qrRegisterButton));
    connect(qrSwitchButton, &QAbstractButton::clicked, this, &QVLoginViewController::qrViewSwitchButton);
    connect(qrSwitchPasswordButton, &QAbstractButton::clicked, this,
            &QVLoginViewController::qrViewPasswordButtonAction);
    connect(qrRegisterButton, &QAbstractButton::clicked, this,
            &QVLoginViewController::phoneRegisterButtonAction);
    connect(qrInvalidButton, &QAbstractButton::clicked, this,
            &QVLoginViewController::qrCodeInvalidButtonAction);
    QRView->hide();
}

void QVLoginViewController::buildPhoneView() {
    phoneView = new QWidget(this);
    QVBoxLayout *v = panelLayout(phoneView, "login.phoneView", "loginSwitchQRCode", "login.useQRCode",
                                 "QV_Login_QR_Title", "QV_Login_Password_Login", &phoneSwitchButton);
    auto *phoneRow = new QHBoxLayout;
    phoneRow->setSpacing(4);
    phoneAreaCodeButton = new QPushButton(phoneView);
    phoneAreaCodeButton->setObjectName(QStringLiteral("login.area"));
    phoneAreaCodeButton->setIcon(QIcon(appkit::imageNamed(QStringLiteral("areacode_down"))));
    phoneAreaCodeButton->setLayoutDirection(Qt::RightToLeft);  // the code, then the arrow
    phoneAreaCodeButton->setFixedWidth(76);
    phoneNumTextField = new QLineEdit(phoneView);
    phoneNumTextField->setObjectName(QStringLiteral("login.phone"));
    phoneNumTextField->setPlaceholderText(text("QV_Login_Remind_Enter_Phone"));
    // Phone numbers are digits; at most 15 of them (E.164).
    phoneNumTextField->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,15}")), phoneNumTextField));
    phoneRow->addWidget(phoneAreaCodeButton);
    phoneRow->addWidget(phoneNumTextField, 1);
    v->addLayout(phoneRow);
    phonePasswordBox = new QWidget(phoneView);
    phonePasswordBox->setObjectName(QStringLiteral("login.password"));
    auto *pw = new QHBoxLayout(phonePasswordBox);
    pw->setContentsMargins(0, 0, 0, 0);
    pw->setSpacing(4);
    phonePasswordTextField = new QLineEdit(phonePasswordBox);
    phonePasswordTextField->setObjectName(QStringLiteral("login.secureField"));
    phonePasswordTextField->setEchoMode(QLineEdit::Password);
    phonePasswordTextField->setPlaceholderText(text("QV_Login_Remind_Enter_Password"));
    phoneShowSecureTextField = new QLineEdit(phonePasswordBox);
    phoneShowSecureTextField->setObjectName(QStringLiteral("login.clearField"));
    phoneShowSecureTextField->hide();
    // Both fields have the same limit because eyeButtonAction hands the text from one to the
    // other; a shorter limit in one would cut the password on the way.
    for (QLineEdit *f : {phonePasswordTextField, phoneShowSecureTextField}) {
        f->setMaxLength(64);
        pw->addWidget(f, 1);
    }
    eyeButton = new QToolButton(phonePasswordBox);
    eyeButton->setObjectName(QStringLiteral("login.eye"));
    eyeButton->setIcon(QIcon(appkit::imageNamed(QStringLiteral("eyeClose"))));
    eyeButton->setAutoRaise(true);
    eyeButton->setFocusPolicy(Qt::StrongFocus);
    pw->addWidget(eyeButton);
    v->addWidget(phonePasswordBox);
    connectErrorView = new QWidget(phoneView);
    auto *ev = new QHBoxLayout(connectErrorView);
    ev->setContentsMargins(0, 0, 0, 0);
    connectErrorCodeLabel = new QLabel(connectErrorView);
    connectErrorCodeLabel->setObjectName(QStringLiteral("login.message"));
    connectErrorCodeLabel->setWordWrap(true);
    connectErrorCodeLabel->setTextFormat(Qt::PlainText);
    QPalette ep = connectErrorCodeLabel->palette();
    ep.setColor(QPalette::WindowText, QColor(230, 60, 60));
    connectErrorCodeLabel->setPalette(ep);
    ev->addWidget(connectErrorCodeLabel);
    {
        // Its room kept whether it shows or not (two lines, as its longest words take; CJK lines, drawn in
        // a fallback font, are taller): a refused password does not push the form below it down.
        const QFontMetrics fm(connectErrorCodeLabel->font());
        // Takes the taller of the two measures. With a line spacing of 17 and a sample measured at
        // 40, the strip is 40 high instead of 34.
        connectErrorView->setFixedHeight(std::max(
            2 * fm.lineSpacing(),
            fm.boundingRect(QRect(0, 0, 1000, 1000), Qt::AlignLeft, QStringLiteral("Ag\u56FD\nAg\u56FD"))
                .height()));
        QSizePolicy keep = connectErrorView->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        connectErrorView->setSizePolicy(keep);
    }
    connectErrorView->hide();
    v->addWidget(connectErrorView);
    phoneAutoLoginBtn = new QCheckBox(text("QV_Login_Auto_Login"), phoneView);
    phoneAutoLoginBtn->setObjectName(QStringLiteral("login.remember"));
    v->addWidget(phoneAutoLoginBtn);
    v->addSpacing(12);
    phoneLoginBtn = new QVBlueButton(phoneView);
    phoneLoginBtn->setObjectName(QStringLiteral("login.signIn"));
    phoneLoginBtn->setText(text("QV_Login_Btn_Login"));
    // No text has been entered yet. Later the state comes from setCurrentShowStatus when the panel
    // opens and from textDidChange while the user types.
    phoneLoginBtn->setEnabled(false);
    phoneLoginBtn->setFocusPolicy(Qt::StrongFocus);
    phoneLoginBtn->installEventFilter(this);  // its enabling shows or hides the reason below
    v->addWidget(phoneLoginBtn);
    phoneLoginReasonLabel = new QLabel(phoneView);
    phoneLoginReasonLabel->setObjectName(QStringLiteral("login.signInReason"));
    phoneLoginReasonLabel->setTextFormat(Qt::PlainText);
    phoneLoginReasonLabel->setAlignment(Qt::AlignCenter);
    phoneLoginReasonLabel->setWordWrap(true);
    {
        QFont f = phoneLoginReasonLabel->font();
        f.setPixelSize(12);
        phoneLoginReasonLabel->setFont(f);
        QPalette rp = phoneLoginReasonLabel->palette();
        rp.setColor(QPalette::WindowText, QVColors::emptyListText());
        phoneLoginReasonLabel->setPalette(rp);
        // Room for two lines whether a reason shows or not: the form, centred in the panel, stays where it
        // is while the reason comes, changes or goes.
        phoneLoginReasonLabel->setFixedHeight(2 * QFontMetrics(f).lineSpacing());
        QSizePolicy keep = phoneLoginReasonLabel->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        phoneLoginReasonLabel->setSizePolicy(keep);
    }
    v->addWidget(phoneLoginReasonLabel);
    v->addLayout(helpButtonRow(phoneView, "login.forgot", &phoneForgetPasswordBtn, "login.register",
                               &phoneRegisterButton));
    // Works with the stretch that panelLayout put above the title: the two share the spare height
    // and so keep the form in the middle.
    v->addStretch();

    connect(phoneAreaCodeButton, &QPushButton::clicked, this,
            &QVLoginViewController::phoneAreaCodeButtonAction);
    connect(eyeButton, &QAbstractButton::clicked, this, &QVLoginViewController::eyeButtonAction);
    connect(phoneAutoLoginBtn, &QAbstractButton::clicked, this,
            &QVLoginViewController::phoneAutoLoginButtonAction);
    connect(phoneLoginBtn, &QAbstractButton::clicked, this, &QVLoginViewController::phoneLoginButtonAction);
    connect(phoneForgetPasswordBtn, &QAbstractButton::clicked, this,
            &QVLoginViewController::phoneForgetButtonAction);
    connect(phoneRegisterButton, &QAbstractButton::clicked, this,
            &QVLoginViewController::phoneRegisterButtonAction);
    connect(phoneSwitchButton, &QAbstractButton::clicked, this,
            &QVLoginViewController::phoneSwitchButtonAction);
    for (QLineEdit *f : {phoneNumTextField, phonePasswordTextField, phoneShowSecureTextField}) {
        f->installEventFilter(this);
        // textEdited comes only from the user's own edits, while textChanged also follows
        // setText() and clear(). So the button follows typing, whereas the reason under it follows
        // every change, including those made by code.
        connect(f, &QLineEdit::textEdited, this, &QVLoginViewController::textDidChange);
        connect(f, &QLineEdit::textChanged, this, &QVLoginViewController::updateLoginReason);
        // Return signs in from either field; the checks say what is missing.
        connect(f, &QLineEdit::returnPressed, this, &QVLoginViewController::phoneLoginButtonAction);
    }
    // A number changed by any means (typed, pasted, dropped) no longer is the one the strip spoke of.
    connect(phoneNumTextField, &QLineEdit::textEdited, this,
            &QVLoginViewController::phoneNumberOrCodeChanged);
    // Tab in layout order.
    QWidget::setTabOrder(phoneAreaCodeButton, phoneNumTextField);
    // Each call places its second widget directly after its first, so the calls form one chain and
    // depend on their order. A control added to the form needs both neighbouring pairs changed.
    // Both password fields can stand in the chain because Tab passes over the hidden one.
    QWidget::setTabOrder(phoneNumTextField, phonePasswordTextField);
    QWidget::setTabOrder(phonePasswordTextField, phoneShowSecureTextField);
    QWidget::setTabOrder(phoneShowSecureTextField, eyeButton);
    QWidget::setTabOrder(eyeButton, phoneAutoLoginBtn);
    QWidget::setTabOrder(phoneAutoLoginBtn, phoneLoginBtn);
    QWidget::setTabOrder(phoneLoginBtn, phoneForgetPasswordBtn);
    QWidget::setTabOrder(phoneForgetPasswordBtn, phoneRegisterButton);
    QWidget::setTabOrder(phoneRegisterButton, phoneSwitchButton);
    phoneView->hide();
}

void QVLoginViewController::buildLoadingView() {
    loadingView = new QWidget(this);
    loadingView->setObjectName(QStringLiteral("login.loading"));
    auto *v = new QVBoxLayout(loadingView);
    v->addStretch();
    connectLoadIndicator = new QVCircularIndicator(loadingView);
    connectLoadIndicator->setFixedSize(48, 48);
    v->addWidget(connectLoadIndicator, 0, Qt::AlignHCenter);
    auto *l = new QLabel(text("QV_Login_Signing_In"), loadingView);
    l->setAlignment(Qt::AlignCenter);
    v->addWidget(l);
    v->addSpacing(16);
    loadingCancelButton = new QVButton(loadingView);
    loadingCancelButton->setObjectName(QStringLiteral("login.cancelSignIn"));
    loadingCancelButton->setShowHelpButtonCss();
    loadingCancelButton->setText(text("QV_Control_Cancel"));
    loadingCancelButton->setFixedWidth(120);
    loadingCancelButton->setFocusPolicy(Qt::StrongFocus);
    loadingCancelButton->hide();
    v->addWidget(loadingCancelButton, 0, Qt::AlignHCenter);
    v->addStretch();
    connect(loadingCancelButton, &QAbstractButton::clicked, this,
            &QVLoginViewController::cancelRememberedSignIn);
    loadingView->hide();
}

void QVLoginViewController::buildUnavailableView() {
    unavailableView = new QWidget(this);
    unavailableView->setObjectName(QStringLiteral("login.unavailable"));
    auto *v = new QVBoxLayout(unavailableView);
    v->setContentsMargins(30, 16, 30, 24);
    v->setSpacing(12);
    v->addStretch();
    auto *icon = new QLabel(unavailableView);
    icon->setPixmap(appkit::imageNamed(QStringLiteral("loginUnavailable")));
    icon->setAlignment(Qt::AlignCenter);
    v->addWidget(icon);
    v->addWidget(titleLabel(text("QV_Login_Start_Title"), unavailableView));
    unavailableReasonLabel = new QLabel(unavailableView);
    unavailableReasonLabel->setObjectName(QStringLiteral("login.unavailableReason"));
    unavailableReasonLabel->setTextFormat(Qt::PlainText);
    unavailableReasonLabel->setAlignment(Qt::AlignCenter);
    unavailableReasonLabel->setWordWrap(true);
    v->addWidget(unavailableReasonLabel);
    v->addSpacing(8);
    unavailableRetryButton = new QVBlueButton(unavailableView);
    unavailableRetryButton->setObjectName(QStringLiteral("login.retryStart"));
    unavailableRetryButton->setText(text("QV_List_Try_Again"));
    unavailableRetryButton->setFixedWidth(160);
    unavailableRetryButton->setFocusPolicy(Qt::StrongFocus);
    v->addWidget(unavailableRetryButton, 0, Qt::AlignHCenter);
    unavailableOtherButton = new QVButton(unavailableView);
    unavailableOtherButton->setObjectName(QStringLiteral("login.otherWay"));
    unavailableOtherButton->setShowHelpButtonCss();
    unavailableOtherButton->setText(text("QV_Login_Other_Way"));
    unavailableOtherButton->setFocusPolicy(Qt::StrongFocus);
    // Offered only when a remembered sign-in could not reach the service. After a failed service
    // start it stays hidden, as no other sign-in would work either.
    unavailableOtherButton->hide();
    v->addWidget(unavailableOtherButton, 0, Qt::AlignHCenter);
    unavailableIndicator = new QVCircularIndicator(unavailableView);
    unavailableIndicator->setFixedSize(28, 28);
    unavailableIndicator->hide();
    v->addWidget(unavailableIndicator, 0, Qt::AlignHCenter);
    v->addStretch();
    connect(unavailableRetryButton, &QAbstractButton::clicked, this,
            &QVLoginViewController::unavailableRetryAction);
    connect(unavailableOtherButton, &QAbstractButton::clicked, this,
            &QVLoginViewController::otherWayButtonAction);
    unavailableView->hide();
}

// ---- panels ----

void QVLoginViewController::resetAllView() {
    loadingCancelButton->hide();  // shown again by the remembered sign-in alone
    QRView->hide();
    phoneView->hide();
    unavailableView->hide();
    // isVisibleTo() asks whether the panel would show if this view did, so the indicator is also
    // stopped while the window itself is not on screen yet.
    if (loadingView->isVisibleTo(this)) {
        connectLoadIndicator->stopAnimation();
        loadingView->hide();
    }
}

// Hides whatever is showing, then prepares and shows the panel for the status; a value outside the
// four leaves no panel shown. The reset also hides the Cancel button of the loading panel, so a
// caller that wants the button must show it after this call.
void QVLoginViewController::setCurrentShowStatus(int64_t status) {
    m_currentShowStatus = status;
    resetAllView();
    QWidget *panel = nullptr;
    if (status == ShowLoading) {
        connectLoadIndicator->startAnimation();
        panel = loadingView;
    } else if (status == ShowPhone) {
        // Text put in by code does not pass through textDidChange, so the button's state is worked
        // out afresh each time the panel opens, with the number checked against the chosen area
        // code.
        phoneLoginBtn->setEnabled(QVFileManager::isMobileNumber(phoneNumTextField->text(), m_areaCodeValue) &&
                                  isPasswordLengthOk(phonePasswordTextField->text()));
        phoneLoginBtn->update();
        panel = phoneView;
    } else if (status == ShowQRCode) {
        panel = QRView;
    } else if (status == ShowUnavailable) {
        panel = unavailableView;
    }
    if (panel == nullptr) return;
    // The panels are in no layout, so each gets the whole rectangle by hand before it shows.
    panel->setGeometry(0, 0, kPanelWidth, kPanelHeight);
    panel->show();
}

void QVLoginViewController::showPhoneLoginViewErrorWithStr(const QString &message) {
    // The strip must count as shown before updateLoginReason runs, since that is what makes the
    // reason under the button give way to it.
    connectErrorView->show();
    connectErrorCodeLabel->setText(message);
    updateLoginReason();
}

void QVLoginViewController::setConnectErrorLabelTitle(const QString &message) {
    // The strip can be set while its panel is still hidden, because the checks on it use
    // isHidden(), which looks at the widget's own flag and not at its parents.
    showPhoneLoginViewErrorWithStr(message);
    setCurrentShowStatus(ShowPhone);
}

void QVLoginViewController::phoneSwitchButtonAction() {
    setCurrentShowStatus(ShowQRCode);
}

void QVLoginViewController::qrViewSwitchButton() {
    setCurrentShowStatus(ShowPhone);
}

void QVLoginViewController::qrViewPasswordButtonAction() {
    setCurrentShowStatus(ShowPhone);
}

// ---- start-up and area codes ----

void QVLoginViewController::showServiceUnavailable(int64_t code) {
    // One panel serves two failures, and this flag tells the retry button which one: false starts
    // the connection service again, true repeats the remembered sign-in.
    m_unavailableRetriesSignIn = false;
    unavailableOtherButton->hide();
    // The entry object refuses a start without a network with this code; anything else is a failure.
    unavailableReasonLabel->setText(code == kQVNotAvailableCode
                                        ? text("QV_Login_Start_No_Network")
                                        : internationalizationCopywriterProcessing(
                                              text("QV_Login_Start_Failed"), {QString::number(code)}));
    unavailableIndicator->stopAnimation();
    unavailableIndicator->hide();
    // tryStartServiceAgain disables the button while it waits. It has to be enabled again before
    // it can take the focus below.
    unavailableRetryButton->setEnabled(true);
    setCurrentShowStatus(ShowUnavailable);
    unavailableRetryButton->setFocus(Qt::OtherFocusReason);
}

void QVLoginViewController::unavailableRetryAction() {
    if (m_unavailableRetriesSignIn) return autoLoginService();
    tryStartServiceAgain();
}

// Leaves the stored tokens alone: a service that could not be reached has not judged them, so the
// retry uses the same sign-in again.
void QVLoginViewController::showRememberedSignInUnreachable(QVModuleCompletionCode code) {
    m_unavailableRetriesSignIn = true;
    unavailableReasonLabel->setText(text(rememberedSignInUnreachableKey(code)));
    unavailableIndicator->stopAnimation();
    unavailableIndicator->hide();
    unavailableRetryButton->setEnabled(true);
    unavailableOtherButton->show();
    setCurrentShowStatus(ShowUnavailable);
    unavailableRetryButton->setFocus(Qt::OtherFocusReason);
}

void QVLoginViewController::otherWayButtonAction() {
    m_unavailableRetriesSignIn = false;
    unavailableOtherButton->hide();
    // The QR panel opens either way. With a network a code is requested; without one the cover
    // explains the empty place and offers a refresh.
    if (isNetworkEnabled())
        initAndCreateSSLServiceListWithRepeatCount(1);
    else
        showQRInvalid();
    setCurrentShowStatus(ShowQRCode);
}

void QVLoginViewController::tryStartServiceAgain() {
    const ServiceStart &service = serviceStart();
    // Without a start function there is nothing to wait for, so the panel stays as it is and its
    // button stays usable.
    if (!service.start) return;
    unavailableRetryButton->setEnabled(false);
    unavailableIndicator->show();
    unavailableIndicator->startAnimation();
    QPointer<QVLoginViewController> self(this);
    service.start([self](int64_t code) {
        if (!self) return;
        QVL_LOG_INFO(QStringLiteral("start service again: %1").arg(code));
        if (code != 0) return self->showServiceUnavailable(code);
        self->unavailableIndicator->stopAnimation();
        self->unavailableIndicator->hide();
        self->unavailableRetryButton->setEnabled(true);
        // Starts over from the top, so the service's state is checked once more and the remembered
        // user is read again before a panel is chosen.
        self->preperLogin();
    });
}

// Chooses the opening panel, first match wins. A service that has not started gives the
// unavailable panel. A remembered user with an effective refresh token gives an automatic sign-in,
// or the phone panel with a message when there is no network. Everything else gives the QR code.
// It runs again after a service restart and after the question about keeping the sign-in, so each
// step must stand being repeated.
void QVLoginViewController::preperLogin() {
    // Nothing signs in without the connection service: say why, and offer to start it again.
    if (serviceStart().code) {
        if (const int64_t code = serviceStart().code(); code != 0) return showServiceUnavailable(code);
    }
    const bool remember = QVAccessData::getIsAutoLoginService();
    // setChecked() does not emit clicked, so filling in the stored choice neither saves it again
    // nor opens the keyring question.
    if (remember) phoneAutoLoginBtn->setChecked(true);
    const QVUserInfoPtr user = QVAccessData::getServiceUserInfo();
    if (user && !user->userName.isEmpty()) phoneNumTextField->setText(user->userName);
    // The placeholder makes the field look filled while a token stands in for the password. It is
    // not a password: eyeButtonAction empties the field instead of revealing it, and the branch
    // below removes it once the token is no longer effective.
    if (user && user->judgeAccessTokenIsEffective())
        phonePasswordTextField->setText(QString::fromLatin1(kRememberedPasswordPlaceholder));
    else if (phonePasswordTextField->text() == QLatin1String(kRememberedPasswordPlaceholder))
        phonePasswordTextField->clear();  // a token given up meanwhile
    // The refresh token is the one required here. An expired access token does not stop the
    // automatic sign-in, because autoLoginService falls back on the refresh token.
    if (user && !user->userName.isEmpty() && remember && user->judgeRefreshTokenIsEffective()) {
        // A sign-in kept in a file nobody asked the user about (no keyring, and none asked before): asked
        // now, before it is used; kept, the file is written again with no more than the refresh needs.
        if (!QVAccessData::keyringAvailable() && !QVAccessData::getKeepSignInInFile()) {
            setCurrentShowStatus(ShowPhone);
            // The question is answered later, perhaps after the window has gone. The answer is
            // stored before this callback runs, so the second pass does not ask again: a yes goes
            // on to the sign-in, and a no has switched remembering off, which leads to the QR
            // code.
            QPointer<QVLoginViewController> self(this);
            askKeepSignInInFile([self, user](bool keep) {
                if (!self) return;
                if (keep) QVAccessData::saveServiceUserInfo(user);
                self->preperLogin();
            });
            return;
        }
        if (isNetworkEnabled()) {
            autoLoginService();
            return;
        }
        showPhoneLoginViewErrorWithStr(text("QV_Network_Remind_Anomaly"));
        setCurrentShowStatus(ShowPhone);
        // The QR panel is not on show now, but the user can switch to it; the cover is put up so
        // that it does not appear with an empty code.
        showQRInvalid();
        return;
    }
    if (isNetworkEnabled())
        initAndCreateSSLServiceListWithRepeatCount(1);
    else
        showQRInvalid();
    setCurrentShowStatus(ShowQRCode);
}

void QVLoginViewController::setAreaCodeItems() {
    m_areaCodeListInfo = std::make_unique<QVAreaCodeListInfo>();
    // An open or kept picker holds the old rows and reports indices into them, which would point
    // at the wrong entries of the new list.
    delete areaCodePicker;  // the next opening lists the new rows
    areaCodePicker = nullptr;
    const QVUserInfoPtr user = QVAccessData::getServiceUserInfo();
    if (user && !user->userName.isEmpty()) phoneNumTextField->setText(user->userName);
    m_areaCodeString = defaultAreaCodeString(user ? user->areaCode : QString(), *m_areaCodeListInfo);
    // The string and the value describe one choice and must change together. The string is on the
    // button and goes out with the password sign-in; the value checks the phone number and finds
    // the picker's current row.
    m_areaCodeValue = areaCodeValueOf(m_areaCodeString);
    phoneAreaCodeButton->setText(m_areaCodeString);
    updateLoginReason();
}

void QVLoginViewController::phoneAreaCodeButtonAction() {
    if (!m_areaCodeListInfo) return;
    // The picker is made at the first click and then reused. The connection is made in the same
    // block, so one choice leads to one call however often the picker opens.
    if (areaCodePicker == nullptr) {
        areaCodePicker = new QVAreaCodePicker(m_areaCodeListInfo->areaInfoList, phoneAreaCodeButton);
        connect(areaCodePicker, &QVAreaCodePicker::chosen, this, &QVLoginViewController::chooseAreaCode);
    }
    areaCodePicker->popUp(phoneAreaCodeButton, m_areaCodeValue);
}

void QVLoginViewController::chooseAreaCode(int row) {
    // The row comes from the picker as a plain index, so it is checked against the list as it is
    // now.
    if (!m_areaCodeListInfo || row < 0 || row >= m_areaCodeListInfo->areaInfoList.size()) return;
    const QVAreaCodeInfoPtr &info = m_areaCodeListInfo->areaInfoList.at(row);
    m_areaCodeValue = info->areaCode;
    // The text is rebuilt from the number, so code 86 gives "+86".
    m_areaCodeString = QStringLiteral("+%1").arg(info->areaCode);
    phoneAreaCodeButton->setText(m_areaCodeString);
    phoneAreaCodeButton->setFocus(Qt::PopupFocusReason);
    phoneNumberOrCodeChanged();
    // Needed although the call above may update the reason too: that one returns early when no
    // strip is showing, and the new area code can change whether the number is valid.
    updateLoginReason();
}

void QVLoginViewController::phoneNumberOrCodeChanged() {
    // What the strip says was of the last attempt (a number refused under the other code): it goes.
    if (connectErrorView->isHidden()) return;
    connectErrorView->hide();
    updateLoginReason();
}

void QVLoginViewController::updateLoginReason() {
    // The button gets its event filter before this label is made, so a call can come while the
    // form is still being built.
    if (phoneLoginReasonLabel == nullptr) return;
    const char *key = nullptr;
    // One message at a time: while the strip above says what went wrong, the reason waits.
    if (!phoneLoginBtn->isEnabled() && connectErrorView->isHidden())
        key = loginButtonDisabledReasonKey(
            phoneNumTextField->text(), visiblePassword(),
            QVFileManager::isMobileNumber(phoneNumTextField->text(), m_areaCodeValue));
    // The text is emptied as well as hidden, so no old reason is left in the label while its room
    // is kept.
    phoneLoginReasonLabel->setText(key ? text(key) : QString());
    phoneLoginReasonLabel->setVisible(key != nullptr);
}

// ---- typing ----

bool QVLoginViewController::eventFilter(QObject *watched, QEvent *event) {
    // Qt sends this event after the state has changed, so the reason is worked out from the new
    // state. The filter only watches: it passes the event on in every case.
    if (watched == phoneLoginBtn && event->type() == QEvent::EnabledChange) updateLoginReason();
    if (event->type() == QEvent::KeyPress &&
        (watched == phoneNumTextField || watched == phonePasswordTextField ||
         watched == phoneShowSecureTextField)) {
        const auto *k = static_cast<QKeyEvent *>(event);
        // Arrow keys and bare modifiers carry no text and leave the message standing. Backspace
        // and Delete are named separately, so they count whatever text their events carry.
        if (!k->text().isEmpty() || k->key() == Qt::Key_Backspace || k->key() == Qt::Key_Delete)
            textShouldBeginEditing();
    }
    return BaseViewController::eventFilter(watched, event);
}

void QVLoginViewController::textShouldBeginEditing() {
    if (connectErrorView->isHidden()) return;
    connectErrorView->hide();
    // The key has not reached the field yet. The button goes off for now, and if the key edits the
    // text, textDidChange decides again from the result.
    phoneLoginBtn->setEnabled(false);
    updateLoginReason();
}

void QVLoginViewController::textDidChange() {
    phoneLoginBtn->setEnabled(loginButtonEnabledWhileTyping(phoneNumTextField->text(), visiblePassword()));
}

QString QVLoginViewController::visiblePassword() const {
    // The field that is not hidden holds the password as the user last saw it. isHidden() gives
    // the right answer even while the whole panel is hidden, where isVisible() would be false for
    // both.
    return phoneShowSecureTextField->isHidden() ? phonePasswordTextField->text()
                                                : phoneShowSecureTextField->text();
}

// Both fields have to be emptied: eyeButtonAction copies the text across and leaves the old copy
// in the field it hides.
void QVLoginViewController::clearPasswords() {
    phonePasswordTextField->clear();
    phoneShowSecureTextField->clear();
}

void QVLoginViewController::eyeButtonAction() {
    if (phoneShowSecureTextField->isHidden()) {
        QString pw = phonePasswordTextField->text();
        if (pw == QLatin1String(kRememberedPasswordPlaceholder)) {
            phonePasswordTextField->clear();
            pw.clear();
        }
        phonePasswordTextField->hide();
        phoneShowSecureTextField->setText(pw);
        phoneShowSecureTextField->show();
        phoneShowSecureTextField->setFocus();
        eyeButton->setIcon(QIcon(appkit::imageNamed(QStringLiteral("eyeOpen"))));
    } else {
        const QString pw = phoneShowSecureTextField->text();
        phoneShowSecureTextField->hide();
        phonePasswordTextField->setText(pw);
        phonePasswordTextField->show();
        phonePasswordTextField->setFocus();
        eyeButton->setIcon(QIcon(appkit::imageNamed(QStringLiteral("eyeClose"))));
    }
}

// ---- sign-in ----

void QVLoginViewController::phoneLoginButtonAction() {
    const QString password = visiblePassword();
    const QVUserInfoPtr user = QVAccessData::getServiceUserInfo();
    // Either token is enough, since autoLoginService can sign in with whichever is effective.
    const bool tokenValid =
        user && (user->judgeAccessTokenIsEffective() || user->judgeRefreshTokenIsEffective());
    const bool phoneValid = QVFileManager::isMobileNumber(phoneNumTextField->text(), m_areaCodeValue);
    const PhoneLoginDecision d = decidePhoneLogin(password, isNetworkEnabled(), phoneValid, tokenValid);
    switch (d.kind) {
        case PhoneLoginDecision::Nothing:
            return;
        case PhoneLoginDecision::ShowError:
            showPhoneLoginViewErrorWithStr(text(d.key));
            return;
        case PhoneLoginDecision::AskForPassword:
            // Empties the fields of whatever stood in for a password, so the next attempt starts
            // with one the user types.
            clearPasswords();
            showPhoneLoginViewErrorWithStr(text(d.key));
            return;
        case PhoneLoginDecision::SignInByToken:
            setCurrentShowStatus(ShowLoading);
            autoLoginService();
            return;
        case PhoneLoginDecision::SignInByPassword:
            break;
    }
    // A QR code scanned at this moment could otherwise start a second sign-in beside this one, and
    // the replacement timer would go on fetching codes.
    stopQRCodeSession();
    setCurrentShowStatus(ShowLoading);
    // The password lives in the request only: both fields are emptied as it leaves.
    const QString phone = phoneNumTextField->text();
    clearPasswords();
    // Clearing the fields by code raises no textEdited, so the button is switched off by hand.
    phoneLoginBtn->setEnabled(false);
    // The callback may capture this directly because followSignIn ties the connection to this
    // object.
    followSignIn(QVSessionSequence::serviceLogin(m_areaCodeString, phone, password),
                 [this](QVModuleCompletionCode code) {
                     if (code == QVModuleCompletion::kSignedIn) {
                         openDeviceChoice();
                         return;
                     }
                     setConnectErrorLabelTitle(text(signInFailureKey(code)));
                 });
}

void QVLoginViewController::followSignIn(QVSessionSequence *job,
                                         std::function<void(QVModuleCompletionCode)> onEnded) {
    // Records the newest job only. An earlier one is not stopped here and still reports to its own
    // callback, which is why the remembered sign-in compares generations.
    m_signIn = job;
    // This window is the receiver: once it is gone the job's ending reaches nothing of it.
    connect(job, &QVSessionSequence::ended, this,
            [onEnded = std::move(onEnded)](quint64 code, const QString &) { onEnded(code); });
    // Starts only after the connection is made, so a job that ends within start() is still heard.
    job->start();
}

QVSessionSequence *QVLoginViewController::signInJob() const {
    return m_signIn;
}

void QVLoginViewController::autoLoginService() {
    stopQRCodeSession();
    setCurrentShowStatus(ShowLoading);
    // The sign-in may wait long for a silent service: the user may give it up.
    loadingCancelButton->show();
    // Must come after setCurrentShowStatus, which hides the button; a hidden widget cannot take
    // the focus at once.
    loadingCancelButton->setFocus(Qt::OtherFocusReason);
    // Each attempt carries its own number. If attempt 4 is running and the user cancels, the
    // counter becomes 5, and a late answer carrying 4 is dropped.
    const uint64_t generation = ++m_rememberedGeneration;
    const QVUserInfoPtr user = QVAccessData::getServiceUserInfo();
    QPointer<QVLoginViewController> self(this);
    auto ended = [self, generation](QVModuleCompletionCode code) {
        if (generation != self->m_rememberedGeneration) return;
        self->loadingCancelButton->hide();  // it has ended: nothing left to cancel
        // The result is acted on after a short wait. No handle is kept for this wait, so it cannot
        // be cancelled; the number is compared a second time instead, as it may have moved on
        // meanwhile.
        plat::Scheduler::current()
            .after(kAutoLoginFinishMs, self,
                   [self, code, generation] {
                       if (self && generation == self->m_rememberedGeneration)
                           self->autoLoginServiceFinsh(code);
                   })
            .detach();
    };
    // An effective access token is used directly; otherwise the refresh token has to obtain a new
    // one. With no stored user an empty refresh token is passed, and the ending is handled like
    // any other.
    if (user && user->judgeAccessTokenIsEffective()) {
        followSignIn(QVSessionSequence::qvNasLoginServiceByAccessToken(user->accessToken()), ended);
    } else {
        QVL_LOG_INFO(QStringLiteral("AccessToken 已失效, 需重新请求"));
        followSignIn(
            QVSessionSequence::qvNasLoginServiceByRefreshToken(user ? user->refreshToken() : QString()),
            ended);
    }
}

// Sorts the ending into four ways on. Success opens the device choice. An unreachable service
// keeps the tokens and offers a retry. A refusal gives the tokens up and asks for the password.
// Any other failure keeps the tokens and falls back on the QR code.
void QVLoginViewController::autoLoginServiceFinsh(QVModuleCompletionCode code) {
    if (code == QVModuleCompletion::kSignedIn) {
        openDeviceChoice();
        return;
    }
    if (rememberedSignInUnreachable(code)) {
        showRememberedSignInUnreachable(code);
        return;
    }
    if (code == QVModuleCompletion::kServiceRefused) {
        // The service refused the remembered sign-in: it has expired (no password was typed). Its tokens are
        // given up, and the phone panel asks for the password.
        if (const QVUserInfoPtr user = QVAccessData::getServiceUserInfo()) {
            user->forgetTokens();
            // Without saving, the refused tokens would be read from the store and tried again at
            // the next start.
            QVAccessData::saveServiceUserInfo(user);
        }
        // Also removes the placeholder that stood for the token, so the user does not try to sign
        // in with it.
        clearPasswords();
        setConnectErrorLabelTitle(text("QV_Login_Remembered_Expired"));
        phonePasswordTextField->setFocus(Qt::OtherFocusReason);
        return;
    }
    initAndCreateSSLServiceListWithRepeatCount(1);
    setCurrentShowStatus(ShowQRCode);
}

void QVLoginViewController::cancelRememberedSignIn() {
    // The other sign-ins use the same loading panel without this button, and the button is hidden
    // once the attempt has ended. The test makes a click that comes too late do nothing.
    if (m_currentShowStatus != ShowLoading || loadingCancelButton->isHidden()) return;
    QVL_LOG_INFO(QStringLiteral("remembered sign-in cancelled by the user"));
    // Counted up before the cancel: if cancelling makes the job end at once, its callback already
    // sees that it is out of date.
    ++m_rememberedGeneration;
    session().cancelSignIn();
    initAndCreateSSLServiceListWithRepeatCount(1);
    setCurrentShowStatus(ShowQRCode);
}

void QVLoginViewController::openDeviceChoice() {
    // Stops the code replacement first, so that no new code is requested while the connection is
    // being released.
    stopQRCodeSession();
    // Signed in: the QR sign-in's messaging connection has nothing more to carry (it kept the messaging
    // library's threads awake, and with no broker in reach it reconnected for ever). The next login
    // window makes a new one.
    if (session().isInitQRCodeService) {
        QVSingletonInterfaceManage::sharedManager()
            .qvNasDeviceManagerService()
            ->qvNasqvQRCodeServiceReleaseCompletion([](const QVNasResponseInfoPtr &) {});
        // The flag is cleared without waiting for the release to complete. It makes the next login
        // go through the service's initialisation again instead of asking straight away for a
        // code.
        session().isInitQRCodeService = false;
    }
    clearPasswords();
    // A handler set on this view takes precedence over the shared window switch. With neither,
    // only the notification below goes out.
    if (showWindowType)
        showWindowType(QVShowWindowTypeDeviceChoice);
    else if (QVWindowSwitch *d = QVWindowSwitch::shared())
        d->setShowWindowType(QVShowWindowTypeDeviceChoice);
    plat::NotificationCenter::defaultCenter().post(QString::fromLatin1(kNotif_com_qvNas_deviceShowType),
                                                   QVariant::fromValue<int64_t>(3));
}

void QVLoginViewController::phoneAutoLoginButtonAction() {
    // Switching off is stored straight away. Switching on without a keyring is not stored here:
    // the answer to the question does that, and anything but a stored yes, an earlier no included,
    // asks again.
    const bool on = phoneAutoLoginBtn->isChecked();
    // Without a keyring the sign-in can only be kept in a file: the user says whether it may.
    if (on && QVAccessData::getKeepSignInInFile() != true && !QVAccessData::keyringAvailable())
        return askKeepSignInInFile();
    QVAccessData::saveIsAutoLoginService(on);
}

void QVLoginViewController::askKeepSignInInFile(std::function<void(bool keep)> then) {
    // Only one question is open at a time. A second call brings it to the front, and its own
    // callback is dropped.
    if (m_keepQuestion) return m_keepQuestion->raise();
    appkit::ConfirmSheet sheet;
    sheet.name = QStringLiteral("login.keyringQuestion");
    sheet.title = QStringLiteral("Tessera");
    sheet.text = text("QV_Login_Keyring_Question");
    // Where the file is, by its real path.
    const QString file = QDir::toNativeSeparators(QVAccessData::signInFile());
    // The sentence about the file is added only when there is a path to name.
    if (!file.isEmpty())
        sheet.details = internationalizationCopywriterProcessing(text("QV_Login_Keyring_File"), {file});
    sheet.okTitle = text("QV_Login_Keyring_Keep");
    sheet.cancelTitle = text("QV_Login_Keyring_Forget");
    sheet.okName = QStringLiteral("login.keyringKeep");
    sheet.cancelName = QStringLiteral("login.keyringForget");
    QPointer<QVLoginViewController> self(this);
    // The answer is stored even if the view has gone by then; self guards the check box alone. The
    // callback runs in either case, so one that uses the view needs a guard of its own, as in
    // preperLogin. setChecked() emits no clicked, so correcting the box does not ask again.
    m_keepQuestion = appkit::openConfirmSheet(this, sheet, [self, then = std::move(then)](bool kept) {
        QVL_LOG_INFO(QStringLiteral("no keyring: the sign-in is %1")
                         .arg(kept ? QLatin1String("kept in a file") : QLatin1String("not kept")));
        QVAccessData::saveKeepSignInInFile(kept);
        QVAccessData::saveIsAutoLoginService(kept);
        if (self) self->phoneAutoLoginBtn->setChecked(kept);
        if (then) then(kept);
    });
}

// Builds the address from its parts, so the configured host can change neither the scheme nor the
// path. The path has to start with a slash, as QUrl takes a relative path after a host for
// invalid; an invalid address, from a malformed host as well, opens nothing.
void QVLoginViewController::openAccountPage(const char *path) {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(accountWebHost());
    url.setPath(QString::fromLatin1(path));
    if (!url.isValid()) return;
    if (openURLHook())
        openURLHook()(url);
    else
        appkit::Workspace::openURL(url);
}

void QVLoginViewController::phoneForgetButtonAction() {
    openAccountPage("/api/mobile/reset.html");
}

void QVLoginViewController::phoneRegisterButtonAction() {
    openAccountPage("/api/mobile/register.html");
}

// ---- QR code ----

void QVLoginViewController::showQRInvalid() {
    // The text is set each time because signInWithQRToken writes other reasons into the same
    // label.
    qrImageInvalidLabel->setText(text("QV_MAC_Login_QR_Failed"));
    qrInvalidView->show();
    qrInvalidView->raise();
}

// First of three steps to a code: initialise, create, then request, each begun by the success of
// the one before. Once the shared flag is set, later calls go straight to the request. Callers
// start repeatCount at 1, and it is passed on to the create step, so retries of both steps count
// against one limit.
void QVLoginViewController::initAndCreateSSLServiceListWithRepeatCount(int64_t repeatCount) {
    showNormalProgressHUD();
    if (session().isInitQRCodeService) {
        startQRCodeService();
        return;
    }
    QPointer<QVLoginViewController> self(this);
    QVSingletonInterfaceManage::sharedManager().qvNasDeviceManagerService()->qvNasQRCodeServiceInitCompletion(
        [self, repeatCount](const QVNasResponseInfoPtr &r) {
            if (!self) return;
            if (r && r->responseCode == 0) {
                // Set as soon as initialising succeeds, so a retry of the create step does not
                // initialise again.
                session().isInitQRCodeService = true;
                self->createQRCodeSSLServiceWithRepeatCount(repeatCount);
                return;
            }
            self->retryQRStep(" qvNasQRCodeServiceInitCompletion  error: %1", r, repeatCount,
                              &QVLoginViewController::initAndCreateSSLServiceListWithRepeatCount);
        });
}

void QVLoginViewController::createQRCodeSSLServiceWithRepeatCount(int64_t repeatCount) {
    QPointer<QVLoginViewController> self(this);
    QVSingletonInterfaceManage::sharedManager()
        .qvNasDeviceManagerService()
        ->qvNasQRCodeServiceCreateCompletion([self, repeatCount](const QVNasResponseInfoPtr &r) {
            if (!self) return;
            if (r && r->responseCode == 0) {
                self->startQRCodeService();
                return;
            }
            self->retryQRStep("qvNasQRCodeServiceCreateCompletion  error: %1", r, repeatCount,
                              &QVLoginViewController::createQRCodeSSLServiceWithRepeatCount);
        });
}

void QVLoginViewController::retryQRStep(const char *logFormat, const QVNasResponseInfoPtr &response,
                                        int64_t repeatCount, void (QVLoginViewController::*step)(int64_t)) {
    // A missing response counts as a failure and is logged as -1.
    QVL_LOG_ERROR(QString::fromLatin1(logFormat).arg(response ? response->responseCode : -1));
    // The count is compared before it goes up, so the last allowed attempt is one beyond the
    // limit: with a limit of 3, attempts 1 to 4 run and the failure of the fourth ends the series.
    if (repeatCount > kQRMaxRepeat) {
        hideProgressHUD();
        return;
    }
    QPointer<QVLoginViewController> self(this);
    // The step to repeat comes in as a pointer to member, which lets both steps share this method.
    // It is applied to self.data() because QPointer has no such operator of its own.
    plat::Scheduler::current()
        .after(kQRRetryMs, this,
               [self, repeatCount, step] {
                   if (self) (self.data()->*step)(repeatCount + 1);
               })
        .detach();
}

// Asks for a new code and is also what the replacement timer calls. A failure is not retried
// automatically: the cover goes up, and its button is the user's way to ask again.
void QVLoginViewController::startQRCodeService() {
    QPointer<QVLoginViewController> self(this);
    QVSingletonInterfaceManage::sharedManager()
        .qvNasDeviceManagerService()
        ->qvNasQRCodeServiceStartRequestCompletion([self](const QVNasResponseInfoPtr &r) {
            if (!self) return;
            if (r && r->responseCode == 0) {
                self->qrInvalidView->hide();
                // An entry missing from the map reads as an empty string, or as 0 for the time,
                // which the delay calculation has to cope with.
                const QVariantMap m = r->responseData.toMap();
                // The URL and the session id are the keys to this sign-in: never logged.
                QVL_LOG_INFO(QStringLiteral("getQRCodeOperation : code 0"));
                self->startCreateQRCodeImageWithAuthID(m.value(QStringLiteral("authId")).toString(),
                                                       m.value(QStringLiteral("authUrl")).toString(),
                                                       m.value(QStringLiteral("expectTime")).toLongLong());
                return;
            }
            self->showQRInvalid();
            // The window says it failed, and the layer that knows why said it as an error: information.
            QVL_LOG_INFO(QStringLiteral("qvNasQRCodeServiceStartRequestCompletion error: %1")
                             .arg(r ? r->responseCode : -1));
            self->hideProgressHUD();
        });
}

int64_t QVLoginViewController::qrReplaceDelaySeconds(int64_t expectTime) {
    // The new code is fetched a little before the old one runs out, yet never sooner than the
    // floor, so a very short or missing lifetime does not cause a stream of requests. Were the
    // lead 10 and the floor 30, a lifetime of 300 would give 290 seconds, and one of 35 would give
    // 30 instead of 25.
    return std::max(expectTime - kQRReplaceLeadSeconds, kQRReplaceFloorSeconds);
}

void QVLoginViewController::startCreateQRCodeImageWithAuthID(const QString &authId, const QString &authUrl,
                                                             int64_t expectTime) {
    // Listening starts before the code is shown, so a quick scan cannot be confirmed while nobody
    // is waiting for its token.
    startQRCodeListenerWithAuthID(authId);
    showQRCodeForURL(authUrl);
    QVL_LOG_INFO(QStringLiteral(" QRCode ---- authUrl -- %1").arg(redacted(authUrl)));
    hideProgressHUD();
    // One replacement at a time: a newer code's replaces the older one's.
    QPointer<QVLoginViewController> self(this);
    // The delay is in milliseconds, hence the factor 1000. The timer requests a code, whose
    // arrival leads back here and sets the next timer, so the code keeps renewing itself until
    // stopQRCodeSession cancels it.
    m_qrReplaceTimer =
        plat::Scheduler::current().after(qrReplaceDelaySeconds(expectTime) * 1000, this, [self] {
            if (self) self->startQRCodeService();
        });
}

void QVLoginViewController::showQRCodeForURL(const QString &authUrl) {
    m_qrImage = qrImageForString(authUrl, kQRImageSize);
    qrImageView->setPixmap(QPixmap::fromImage(m_qrImage));
    qrInvalidView->hide();
}

void QVLoginViewController::startQRCodeListenerWithAuthID(const QString &authId) {
    // Each code gets its own number, so showing a new code also makes the listener of the previous
    // one stale: a token for the old code no longer signs in.
    const uint64_t generation = ++m_qrGeneration;
    QPointer<QVLoginViewController> self(this);
    const QVNasDeviceManagerServicePtr service =
        QVSingletonInterfaceManage::sharedManager().qvNasDeviceManagerService();
    service->qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId(
        authId,
        [self, generation](const QString &refreshToken, int64_t) {
            QVL_LOG_INFO(QStringLiteral("qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId refreshToken :%1")
                             .arg(redacted(refreshToken)));
            if (!self || generation != self->m_qrGeneration) return;  // the session was stopped
            self->signInWithQRToken(refreshToken);
        },
        [](const QVNasResponseInfoPtr &r) {
            QVL_LOG_INFO(QStringLiteral("qvNasqvQRCodeServiceOpenAuthCodeListenerWithAuthId %1")
                             .arg(r ? r->responseCode : -1));
        });
    // This second listener only logs that user information came. The sign-in depends on the
    // refresh token alone, so the two may arrive in either order.
    service->qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId(
        authId,
        [](const QVNasServiceUserInfoPtr &user) {
            QVL_LOG_INFO(
                QStringLiteral("qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId serviceUserInfo :%1")
                    .arg(user ? QStringLiteral("received") : QStringLiteral("none")));
        },
        [](const QVNasResponseInfoPtr &r) {
            QVL_LOG_INFO(QStringLiteral("qvNasqvQRCodeServiceOpenUserInfoListenerWithAuthId %1")
                             .arg(r ? r->responseCode : -1));
        });
}

void QVLoginViewController::signInWithQRToken(const QString &refreshToken) {
    // A token this short is treated as none. The session is left running, so the listener can
    // still take a proper token afterwards.
    if (refreshToken.size() < 2) {
        showQRInvalid();
        return;
    }
    // Makes the listener stale before the job starts, so the same token delivered twice starts one
    // sign-in only. After a failure the QR panel returns with its cover up, and a new code is
    // requested when the user presses the button on it.
    stopQRCodeSession();
    setCurrentShowStatus(ShowLoading);
    followSignIn(QVSessionSequence::qvNasLoginServiceByRefreshToken(refreshToken),
                 [this](QVModuleCompletionCode code) {
                     if (code == QVModuleCompletion::kSignedIn) {
                         openDeviceChoice();
                         return;
                     }
                     // The scanned sign-in failed: a fresh code, and a word why.
                     setCurrentShowStatus(ShowQRCode);
                     // A refused token from the phone is no wrong password: nobody typed one.
                     qrImageInvalidLabel->setText(text(code == QVModuleCompletion::kServiceRefused
                                                           ? "QV_Login_QR_Refused"
                                                           : signInFailureKey(code)));
                     qrInvalidView->show();
                     qrInvalidView->raise();
                 });
}

// The listeners stay registered with the service; their number no longer matches, so a token that
// comes later is dropped. Neither the service nor its initialised flag is touched, and calling
// this more than once does no harm.
void QVLoginViewController::stopQRCodeSession() {
    m_qrReplaceTimer.cancel();
    ++m_qrGeneration;
}

void QVLoginViewController::qrCodeInvalidButtonAction() {
    // Without a network the click changes nothing and the cover stays, ready for another try.
    if (!isNetworkEnabled()) return;
    if (session().isInitQRCodeService) {
        // startQRCodeService only takes the progress sign away, so it has to be put up here; the
        // other branch puts it up itself.
        showNormalProgressHUD();
        startQRCodeService();
    } else {
        initAndCreateSSLServiceListWithRepeatCount(1);
    }
}

// ---- window ----

QVLoginWindowController::QVLoginWindowController(QWidget *parent) : QWidget(parent, Qt::Window) {
    m_content = appkit::make<QVLoginViewController>(this);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_content);
    // Comes last because it reads the size of the content made above.
    windowDidLoad();
}

void QVLoginWindowController::windowDidLoad() {
    // Title hidden, white, no zoom or miniaturise button.
    setWindowTitle(QStringLiteral("Tessera"));
    // CustomizeWindowHint turns off the default set of title bar buttons, leaving those named
    // here. Changing the flags hides a window already on screen, so this belongs in the set-up
    // before the first show.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::white);
    setPalette(p);
    setAutoFillBackground(true);
    // The window cannot be resized, which suits panels placed at a fixed size.
    setFixedSize(m_content->size());
}

void QVLoginWindowController::closeEvent(QCloseEvent *event) {
    // Nothing of a sign-in outlives the window: no late code replacement or token, no password.
    m_content->stopQRCodeSession();
    m_content->phonePasswordTextField->clear();
    m_content->phoneShowSecureTextField->clear();
    QWidget::closeEvent(event);
}

/*
 * Builds the reset form and runs two exchanges from it. A code request goes to the device, and its
 * success starts the countdown on the code button; a checked code and password go to the owner
 * through the completion block, and the owner replies with resetAnswered. m_waiting covers the
 * time between handing out a pair and that reply, and keeps OK from handing out a second one.
 * Cancel and hiding call the same block with two empty texts, so an owner has to read an empty
 * pair as nothing to send.
 */
#include "hiddenspace/QVResetPasswordWindowController.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include "appkit/FormKeys.h"
#include "hiddenspace/logic/QVHiddenPasswordRules.h"
#include "jobs/QVRequestJob.h"
#include "session/QVSingletonInterfaceManage.h"
#include "tools/NSString_escapeURLString.h"
#include "tools/QVPrivateTools.h"

namespace {
QString text(const QString &key) {
    return QVPrivateTools::localizedOrKey(key);
}
}  // namespace

QVTestViewController::QVTestViewController(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("hidden.reset"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(10);
    m_top = new QLabel(this);
    m_top->setObjectName(QStringLiteral("hidden.reset.top"));
    m_top->setTextFormat(Qt::PlainText);
    m_top->setWordWrap(true);
    column->addWidget(m_top);

    auto *codeRow = new QHBoxLayout;
    m_code = new ZRActiveSecureTextField(QRect(0, 0, 140, 26), 1, this);
    m_code->setObjectName(QStringLiteral("hidden.reset.code"));
    m_code->setFixedSize(140, 26);
    m_code->setPlaceholderStr(text(QStringLiteral("QV_Login_Remind_Enter_Validation_Code")));
    codeRow->addWidget(m_code);
    m_codeButton = new QPushButton(text(QStringLiteral("QV_Login_Btn_Obtain_Validation_Code")), this);
    m_codeButton->setObjectName(QStringLiteral("hidden.reset.codeButton"));
    m_codeButton->setMinimumWidth(120);
    codeRow->addWidget(m_codeButton);
    codeRow->addStretch(1);
    column->addLayout(codeRow);

    m_firstPw = new ZRActiveSecureTextField(QRect(0, 0, 269, 26), 0, this);
    m_firstPw->setObjectName(QStringLiteral("hidden.reset.first"));
    m_firstPw->setPlaceholderStr(text(QStringLiteral("QV_Private_Remind_Set_Tip_Password")));
    m_secondPw = new ZRActiveSecureTextField(QRect(0, 0, 269, 26), 0, this);
    m_secondPw->setObjectName(QStringLiteral("hidden.reset.second"));
    m_secondPw->setPlaceholderStr(text(QStringLiteral("QV_Private_Remind_Confirm_Password")));
    for (ZRActiveSecureTextField *f : {m_firstPw, m_secondPw}) {
        f->setFixedSize(269, 26);
        column->addWidget(f);
    }
    for (ZRActiveSecureTextField *f : {m_code, m_firstPw, m_secondPw}) f->setActiveSecureDelegate(this);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("hidden.reset.error"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    QPalette red = m_error->palette();
    red.setColor(QPalette::WindowText, QColor(0xE0, 0x30, 0x30));
    m_error->setPalette(red);
    m_error->setMinimumHeight(18);
    m_error->hide();
    column->addWidget(m_error);
    column->addStretch(1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(text(QStringLiteral("QV_Control_Cancel")), this);
    m_cancel->setObjectName(QStringLiteral("hidden.reset.cancel"));
    m_sure = new QPushButton(text(QStringLiteral("QV_Control_Definite")), this);
    m_sure->setObjectName(QStringLiteral("hidden.reset.sure"));
    m_sure->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_sure);
    column->addLayout(buttons);

    connect(m_codeButton, &QPushButton::clicked, this, [this] { verificationButtonAction(); });
    connect(m_sure, &QPushButton::clicked, this, [this] { sureButtonAction(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelButtonAction(); });
}

QVTestViewController::~QVTestViewController() {
    stopCountdown();
    // The entries are child widgets, which QWidget's own destructor deletes after this class's
    // part is gone. Without taking the delegate back, an entry could still call into a view that
    // is half destroyed.
    for (ZRActiveSecureTextField *f : {m_code, m_firstPw, m_secondPw}) f->setActiveSecureDelegate(nullptr);
}

void QVTestViewController::showWithPhoneNum(const QString &phoneNum) {
    m_phoneNum = phoneNum;
    // The device sends the code by SMS to the account's phone number; a scanned sign-in may not know that
    // number here, and then the words say where it goes without it (the device knows it).
    const bool known = !phoneNum.trimmed().isEmpty();
    m_top->setText(known ? internationalizationCopywriterProcessing(
                               text(QStringLiteral("QV_Private_Tip_Count")), {phoneNum})
                         : text(QStringLiteral("QV_Private_Tip_No_Phone")));
    // A running countdown keeps its button: resetting it here would let another code be asked for
    // before the count has ended.
    if (isCounting()) return;
    m_codeButton->setEnabled(true);
    m_codeButton->setText(text(QStringLiteral("QV_Login_Btn_Obtain_Validation_Code")));
}

// Also ends a wait for the owner's answer, so a window closed while waiting opens again with OK
// enabled.
void QVTestViewController::emptyEntries() {
    for (ZRActiveSecureTextField *f : {m_code, m_firstPw, m_secondPw}) f->emptyInputValue();
    m_error->hide();
    m_waiting = false;
    m_sure->setEnabled(true);
}

void QVTestViewController::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    emptyEntries();
}

// The view sits inside the window, so Cancel, Escape and the window's own close button all end
// here. After Cancel this is the second empty pair of the same closing.
void QVTestViewController::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // Every closing tells the owner (with nothing to send) and stops the countdown.
    completeWith(QString(), QString());
    stopCountdown();
    emptyEntries();
}

void QVTestViewController::completeWith(const QString &code, const QString &password) {
    // A copy: the owner may replace the block or close the window from inside it.
    const auto block = m_completeBlock;
    if (block) block(code, password);
}

void QVTestViewController::verificationButtonAction() {
    QVPrivateTools::showPromptBox(QString());
    // The answer may come after the window has been destroyed; the guarded pointer then reads null
    // and the answer is dropped.
    QPointer<QVTestViewController> self(this);
    qvSendDeviceRequest(
        [](QVJobDone done, auto) {
            return QVSingletonInterfaceManage::sharedManager()
                .qVNasStorageService()
                ->qvNasGetRouterSmsVerifyCode(std::move(done));
        },
        [self](const QVNasResponseInfoPtr &r) {
            // Comes before the check on self, because the box is put up through QVPrivateTools and
            // not held by this view: it has to go even when the view no longer exists.
            QVPrivateTools::hideLoadBoxWithShowText(QString());
            if (!self) return;
            // No response at all counts as a failure, like a non-zero code. The countdown is not
            // started, so the button stays enabled for another try.
            if (!r || r->responseCode != 0) {
                QVPrivateTools::showLoadBoxAutoDisappearWithShowText(text(QStringLiteral("获取验证码失败")),
                                                                     self, false);
                return;
            }
            self->verificationCodeButtonTitile();
        });
}

void QVTestViewController::verificationCodeButtonTitile() {
    // Drops a countdown still running, so that two timers never lower m_count together.
    stopCountdown();
    m_codeButton->setEnabled(false);
    m_count = kCountdownStart;
    auto tick = [this] {
        // The count is lowered before it is shown: 60 becomes 59 on the immediate call, 1 shows
        // after 58 seconds, and at 59 seconds the count reaches 0 and the button comes back.
        --m_count;
        if (m_count > 0) {
            m_codeButton->setText(
                text(QStringLiteral("%d秒后重试")).replace(QStringLiteral("%d"), QString::number(m_count)));
        } else {
            stopCountdown();
            m_codeButton->setEnabled(true);
            m_codeButton->setText(text(QStringLiteral("QV_Login_Btn_Obtain_Validation_Code")));
        }
        m_codeButton->update();
    };
    // The first tick comes at once: 59 shows straight away.
    m_timer = plat::Scheduler::current().every(1000, this, tick);
    tick();
}

void QVTestViewController::stopCountdown() {
    // An empty handle replaces the running one, which ends the timer and makes isCounting() false.
    // The button keeps its last label and stays disabled until showWithPhoneNum puts it back.
    m_timer = {};
}

bool QVTestViewController::checkInputIsLegal() {
    // The rule gives back the key of the message to show, or an empty text when all three entries
    // pass.
    const QString error =
        hiddenrules::resetError(m_code->inputStr(), m_firstPw->inputStr(), m_secondPw->inputStr());
    m_error->setText(error.isEmpty() ? QString() : text(error));
    m_error->setVisible(!error.isEmpty());
    return error.isEmpty();
}

void QVTestViewController::closeWindow() {
    // Closes the enclosing top-level window, whatever its class; hideEvent then does the clearing.
    if (QWidget *w = window()) w->close();
}

void QVTestViewController::sureButtonAction() {
    // m_waiting is tested first, so a press during the wait leaves the error line as it is.
    // Without a block nobody could call resetAnswered, and OK would stay off, so nothing is
    // started then.
    if (m_waiting || !checkInputIsLegal() || !m_completeBlock) return;
    // The window stays until the device has answered: a refused code is said here, with the rest kept.
    m_waiting = true;
    // The waiting state is set before the block is called, since the owner may answer from inside
    // it; set afterwards, it would undo that answer and leave OK disabled.
    m_sure->setEnabled(false);
    completeWith(m_code->inputStr(), m_secondPw->inputStr());
}

void QVTestViewController::resetAnswered(const QString &refusal) {
    m_waiting = false;
    m_sure->setEnabled(true);
    // An accepted reset only ends the wait here; the window stays up until the owner closes it.
    if (refusal.isEmpty()) return;
    m_code->emptyInputValue();
    m_error->setText(refusal);
    m_error->show();
    m_code->textField()->setFocus(Qt::OtherFocusReason);
}

void QVTestViewController::cancelButtonAction() {
    // Tells the owner while the window is still open; the close that follows hands out the empty
    // pair once more from hideEvent.
    completeWith(QString(), QString());
    closeWindow();
}

void QVTestViewController::activeSecureTextFieldBegainEidt(ZRActiveSecureTextField *) {
    m_error->hide();
}

void QVTestViewController::activeSecureTextFieldDidChange(ZRActiveSecureTextField *) {
    m_error->hide();
}

// Qt::Window makes this a window of its own even when it has a parent, which still owns it. The
// content view is in turn owned by this window.
QVResetPasswordWindowController::QVResetPasswordWindowController(QWidget *parent)
    : QWidget(parent, Qt::Window), m_content(new QVTestViewController(this)) {
    setObjectName(QStringLiteral("hidden.resetWindow"));
    setWindowTitle(text(QStringLiteral("QV_Private_Reset_Title")));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(m_content);
    setMinimumSize(380, 280);
    appkit::FormKeys::install(this, [this] { close(); });  // Return: OK; Escape: as Cancel
}

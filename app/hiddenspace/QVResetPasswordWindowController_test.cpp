// The reset window driven like a user: the code request, the countdown on a fake clock, the checks and
// what the owner is handed on confirm, cancel and close.
#include "hiddenspace/QVResetPasswordWindowController.h"

#include <gtest/gtest.h>

#include <QTest>

#include "platform/Scheduler.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"

namespace {

using apptest::drain;
using apptest::spinUntil;

// Takes the place of the on-screen progress box and keeps each text shown, so that a test can look
// for a message; removing and finishing a box are ignored.
struct PromptRecorder final : QVProgressBoxHost {
    QStringList prompts;
    void removeBox() override {}
    void showBox(QObject *, bool, const QString &text, Mode, int) override { prompts.append(text); }
    void finishBox(const QString &, int) override {}
};

QString countTitle(int n) {
    return QStringLiteral("Retry in %1 s").arg(n);
}

// Types into whichever line edit the entry uses: the secure one for type 0, the plain one
// otherwise. The old text is cleared first, so each call replaces the entry's content, and key
// events are sent as from a keyboard.
void type(ZRActiveSecureTextField *f, const QString &text) {
    QLineEdit *e = f->type() == 0 ? static_cast<QLineEdit *>(f->secureTextField()) : f->textField();
    e->clear();
    QTest::keyClicks(e, text);
}

// Opens a fresh window for each test over a fake device, and collects in `handed` every pair the
// completion block receives, in order.
class ResetWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        QVPrivateTools::setProgressBoxHost(&prompts);
        window = std::make_unique<QVResetPasswordWindowController>();
        vc = window->contentViewController();
        vc->setCompleteBlock([this](const QString &c, const QString &p) { handed.append({c, p}); });
        vc->showWithPhoneNum(QStringLiteral("13800000000"));
        window->show();
        drain();
    }
    void TearDown() override {
        // The window goes first, while the objects it reports to still exist. The two global
        // pointers are cleared afterwards, because the fake and the recorder end with the fixture.
        window.reset();
        drain();
        QVPrivateTools::setProgressBoxHost(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
    }
    FakeFramework fake;
    PromptRecorder prompts;
    // The countdown's timer comes from plat::Scheduler::current(); advancing this clock drives it,
    // so no test waits real seconds.
    plat::FakeScheduler clock;
    std::unique_ptr<QVResetPasswordWindowController> window;
    QVTestViewController *vc = nullptr;
    QList<QPair<QString, QString>> handed;
};

}  // namespace

TEST_F(ResetWindow, TheCountdownShows59FirstEndsAt0AndStopsOnClose) {
    EXPECT_TRUE(vc->topInfoLabel()->text().contains(QStringLiteral("13800000000")));
    const QString idle = vc->verificationCodeButton()->text();
    vc->verificationCodeButton()->click();
    // The countdown starts only when the device's answer has been delivered, so the event loop has
    // to run before the label can be checked.
    ASSERT_TRUE(spinUntil([&] { return vc->isCounting(); }));
    EXPECT_EQ(fake.callCount(QStringLiteral("qvNasGetRouterSmsVerifyCode")), 1);
    EXPECT_EQ(vc->verificationCodeButton()->text(), countTitle(59));
    EXPECT_FALSE(vc->verificationCodeButton()->isEnabled());
    // 59 shows at once, so 58 ticks lead to 1, and the single tick after that ends the count.
    clock.advance(58 * 1000);
    EXPECT_EQ(vc->verificationCodeButton()->text(), countTitle(1));
    clock.advance(1000);
    EXPECT_TRUE(vc->verificationCodeButton()->isEnabled());
    EXPECT_EQ(vc->verificationCodeButton()->text(), idle);
    EXPECT_FALSE(vc->isCounting());
    clock.advance(5000);
    EXPECT_EQ(vc->verificationCodeButton()->text(), idle);
    // A second countdown stops when the window closes.
    vc->verificationCodeButton()->click();
    ASSERT_TRUE(spinUntil([&] { return vc->isCounting(); }));
    clock.advance(3000);
    // Three ticks after the immediate 59 give 56.
    EXPECT_EQ(vc->verificationCodeButton()->text(), countTitle(56));
    window->close();
    EXPECT_FALSE(vc->isCounting());
    clock.advance(3000);
    // The label still reads 56 because closing ends the timer without touching the button; a timer
    // left running would show 53.
    EXPECT_EQ(vc->verificationCodeButton()->text(), countTitle(56));
}

TEST_F(ResetWindow, AFailedCodeRequestShowsItsTextAndStartsNoCountdown) {
    // Any non-zero response code takes the failure path; the view looks at nothing else in the
    // answer.
    fake.script(QStringLiteral("qvNasGetRouterSmsVerifyCode"), FakeAnswer().withCode(110001));
    vc->verificationCodeButton()->click();
    ASSERT_TRUE(
        spinUntil([&] { return prompts.prompts.contains(QStringLiteral("The code could not be sent")); }));
    EXPECT_FALSE(vc->isCounting());
    EXPECT_TRUE(vc->verificationCodeButton()->isEnabled());
}

TEST_F(ResetWindow, ChecksInOrderAndWhatTheOwnerIsHanded) {
    struct Case {
        QString code, first, second;
        const char *error;  // null: legal
    };
    // Codes of 3 and 8 characters lie just outside the limits of 4 and 7. In the third row the
    // first password is also too short, yet the mismatch is reported, so matching is checked
    // before length. Five characters in the last row is one below the least allowed.
    const Case cases[] = {
        {"123", "secret1", "secret1", "The code must be 4 to 7 digits"},
        {"12345678", "secret1", "secret1", "The code must be 4 to 7 digits"},
        {"1234", "abc", "secret1", "The passwords do not match"},
        {"abcd", "abcde", "abcde", "The password must be 6 to 32 characters long"},
    };
    for (const Case &c : cases) {
        type(vc->verifCodeTextField(), c.code);
        type(vc->firstPwTextField(), c.first);
        type(vc->secondPwTextField(), c.second);
        vc->sureButton()->click();
        EXPECT_TRUE(vc->errorInfoLabel()->isVisible()) << c.code.toStdString();
        EXPECT_EQ(vc->errorInfoLabel()->text(), QString::fromUtf8(c.error));
        EXPECT_TRUE(window->isVisible());
        // A failed check must not reach the owner, not even with an empty pair.
        EXPECT_TRUE(handed.isEmpty());
    }
    // Seven digits is the longest code that passes.
    type(vc->verifCodeTextField(), QStringLiteral("1234567"));
    type(vc->firstPwTextField(), QStringLiteral("secret1"));
    type(vc->secondPwTextField(), QStringLiteral("secret1"));
    vc->sureButton()->click();
    drain();
    // Handed out once; the window waits for the owner's answer with OK off.
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0], (QPair<QString, QString>{"1234567", "secret1"}));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(vc->sureButton()->isEnabled());
    // A second press during the wait must not send the reset twice.
    vc->sureButton()->click();
    EXPECT_EQ(handed.size(), 1);
    // A refusal: said on the window, the code emptied for a new one, the passwords kept.
    vc->resetAnswered(QStringLiteral("The verification code is wrong"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(vc->sureButton()->isEnabled());
    EXPECT_TRUE(vc->errorInfoLabel()->isVisible());
    EXPECT_EQ(vc->errorInfoLabel()->text(), QStringLiteral("The verification code is wrong"));
    EXPECT_TRUE(vc->verifCodeTextField()->inputStr().isEmpty());
    EXPECT_EQ(vc->firstPwTextField()->inputStr(), QStringLiteral("secret1"));
    EXPECT_EQ(vc->secondPwTextField()->inputStr(), QStringLiteral("secret1"));
    // The closing hands out the empty pair; nothing stays in the entries.
    window->close();
    drain();
    // A lower bound and not an exact count: what matters is that each pair after the first is
    // empty, however often a closing reports.
    ASSERT_GE(handed.size(), 2);
    for (int i = 1; i < handed.size(); ++i) EXPECT_EQ(handed[i], (QPair<QString, QString>{"", ""}));
    EXPECT_TRUE(vc->verifCodeTextField()->inputStr().isEmpty());
    EXPECT_TRUE(vc->secondPwTextField()->inputStr().isEmpty());
}

// Cancel reports once itself and once more as the window hides, so the test checks every pair and
// not their number; the typed code must appear in none.
TEST_F(ResetWindow, CancelHandsOutNothing) {
    type(vc->verifCodeTextField(), QStringLiteral("1234"));
    vc->cancelButton()->click();
    drain();
    ASSERT_FALSE(handed.isEmpty());
    for (const auto &h : handed) EXPECT_EQ(h, (QPair<QString, QString>{"", ""}));
    EXPECT_FALSE(window->isVisible());
}

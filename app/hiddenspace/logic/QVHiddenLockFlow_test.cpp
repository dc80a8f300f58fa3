// The lock screen's flow as one table: each row is an action or a reply and what must follow it.
#include "hiddenspace/logic/QVHiddenLockFlow.h"

#include <gtest/gtest.h>

#include <QList>
#include <functional>

namespace {

using Face = QVHiddenLockFlow::Face;
using Request = QVHiddenLockFlow::Request;
using Step = QVHiddenLockFlow::Step;

struct Row {
    const char *what;
    std::function<Step(QVHiddenLockFlow &)> act;
    Face face;
    Request request;
    QString text = {};  // notice or panel error key
};

const QString p5(5, 'a'), p6(6, 'a'), p32(32, 'a'), p33(33, 'a');

void run(const QList<Row> &rows) {
    QVHiddenLockFlow flow;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const Step s = r.act(flow);
        EXPECT_EQ(s.face, r.face);
        EXPECT_EQ(flow.face(), r.face);
        EXPECT_EQ(s.request, r.request);
        EXPECT_EQ(s.notice.isEmpty() ? s.panelError : s.notice, r.text);
    }
}

Row load(bool unlocked, Face f, Request q) {
    return {"load", [unlocked](QVHiddenLockFlow &fl) { return fl.load(unlocked); }, f, q};
}
Row status(int64_t code, bool set, Face f) {
    return {"status", [=](QVHiddenLockFlow &fl) { return fl.statusReply(code, set); }, f, Request::None};
}
Row setPw(const QString &a, const QString &b, Face f, Request q, const QString &t = {}) {
    return {"set", [=](QVHiddenLockFlow &fl) { return fl.setPassword(a, b); }, f, q, t};
}
Row unlock(const QString &p, Face f, Request q, const QString &t = {}) {
    return {"unlock", [=](QVHiddenLockFlow &fl) { return fl.unlock(p); }, f, q, t};
}

}  // namespace

TEST(HiddenLockFlow, StatusUnsetSetAndFailed) {
    run({load(false, Face::Checking, Request::Status), status(0, false, Face::SetPanel)});
    run({load(false, Face::Checking, Request::Status), status(0, true, Face::Locked)});
    // A failed status shows nothing and is asked again on the next showing, once.
    run({load(false, Face::Checking, Request::Status),
         status(110001, true, Face::NoStatus),
         {"appear", [](QVHiddenLockFlow &f) { return f.appear(); }, Face::Checking, Request::Status},
         status(0, true, Face::Locked),
         {"appear again", [](QVHiddenLockFlow &f) { return f.appear(); }, Face::Locked, Request::None}});
    // Already unlocked: the browser, without a status request.
    run({load(true, Face::Unlocked, Request::None)});
    // Unlocked elsewhere (a move into the space from the file list) while the lock view was left: the
    // browser when the tab shows again.
    run({load(false, Face::Checking, Request::Status),
         status(0, true, Face::Locked),
         {"appear after an unlock elsewhere", [](QVHiddenLockFlow &f) { return f.appear(true); },
          Face::Unlocked, Request::None}});
}

TEST(HiddenLockFlow, SettingAPasswordChecksLengthsAndLeadsToTheLockView) {
    const QString mismatch = QStringLiteral("QV_Login_Prompt_Password_Not_Match");
    const QString length = QStringLiteral("QV_Private_Password_Length_Error");
    run({load(false, Face::Checking, Request::Status),
         status(0, false, Face::SetPanel),
         setPw(p5, p5, Face::SetPanel, Request::None, length),
         setPw(p33, p33, Face::SetPanel, Request::None, length),
         setPw(p6, p32, Face::SetPanel, Request::None, mismatch),
         setPw(p32, p32, Face::Setting, Request::SetPassword),
         {"set fails", [](QVHiddenLockFlow &f) { return f.setReply(1); }, Face::SetPanel, Request::None,
          QStringLiteral("隐藏空间密码设置失败")},
         setPw(p6, p6, Face::Setting, Request::SetPassword),
         // The new password leads to the lock view, not the browser, and asks nothing more: the device
         // refuses the space's information while it is locked.
         {"set ok", [](QVHiddenLockFlow &f) { return f.setReply(0); }, Face::Locked, Request::None}});
    QVHiddenLockFlow f;
    f.statusReply(0, false);
    EXPECT_EQ(f.setPassword(p6, p6).password, p6);
    const Step s = f.setReply(0);
    EXPECT_FALSE(s.storeSpace);
    EXPECT_FALSE(s.unlockedNow);
    EXPECT_FALSE(s.showBrowser);
}

TEST(HiddenLockFlow, UnlockWrongPasswordLockAndInfoFailure) {
    run({status(0, true, Face::Locked),
         unlock(p5, Face::Locked, Request::None, QStringLiteral("QV_Private_Remind_Set_Tip_Password")),
         unlock(p33, Face::Locked, Request::None, QStringLiteral("QV_Private_Remind_Set_Tip_Password")),
         unlock(p6, Face::Unlocking, Request::Login),
         {"wrong", [](QVHiddenLockFlow &f) { return f.loginReply(110401); }, Face::Locked, Request::None},
         unlock(p32, Face::Unlocking, Request::Login),
         {"right", [](QVHiddenLockFlow &f) { return f.loginReply(0); }, Face::Unlocking, Request::Info},
         // Info fails: locked again on the device as well, never marked unlocked.
         {"info fails", [](QVHiddenLockFlow &f) { return f.infoReply(1, 0); }, Face::Locked, Request::Logout,
          QStringLiteral("QV_Private_Remind_No_Permission")},
         {"logged out", [](QVHiddenLockFlow &f) { return f.logoutReply(); }, Face::Locked, Request::None},
         unlock(p6, Face::Unlocking, Request::Login),
         {"right", [](QVHiddenLockFlow &f) { return f.loginReply(0); }, Face::Unlocking, Request::Info},
         {"info", [](QVHiddenLockFlow &f) { return f.infoReply(0, 7); }, Face::Unlocked, Request::None},
         {"lock", [](QVHiddenLockFlow &f) { return f.lock(); }, Face::Locked, Request::Logout}});
    QVHiddenLockFlow f;
    f.statusReply(0, true);
    f.unlock(p6);
    const Step wrong = f.loginReply(110401);
    EXPECT_TRUE(wrong.clearLockField);
    EXPECT_EQ(wrong.noticeCode, 110401);
    f.unlock(p6);
    EXPECT_TRUE(f.loginReply(0).clearLockField);
    const Step in = f.infoReply(0, 7);
    EXPECT_TRUE(in.unlockedNow);
    EXPECT_TRUE(in.showBrowser);
    EXPECT_TRUE(f.lock().lockedNow);
}

// Lock, then unlock before the device answered the logout: the login waits for that answer (sent at once it
// may reach the device first on another connection, and the late logout locks the space just opened).
TEST(HiddenLockFlow, AnUnlockAskedWhileTheLogoutIsOutWaitsForItsAnswer) {
    const QString typed = QStringLiteral("secret1");
    run({status(0, true, Face::Locked),
         unlock(typed, Face::Unlocking, Request::Login),
         {"right", [](QVHiddenLockFlow &f) { return f.loginReply(0); }, Face::Unlocking, Request::Info},
         {"info", [](QVHiddenLockFlow &f) { return f.infoReply(0, 7); }, Face::Unlocked, Request::None},
         {"lock", [](QVHiddenLockFlow &f) { return f.lock(); }, Face::Locked, Request::Logout},
         unlock(typed, Face::Unlocking, Request::None),
         {"logged out",
          [typed](QVHiddenLockFlow &f) {
              const Step s = f.logoutReply();
              EXPECT_EQ(s.password, typed);
              return s;
          },
          Face::Unlocking, Request::Login},
         {"right", [](QVHiddenLockFlow &f) { return f.loginReply(0); }, Face::Unlocking, Request::Info},
         {"info", [](QVHiddenLockFlow &f) { return f.infoReply(0, 7); }, Face::Unlocked, Request::None},
         // An answer with nothing waiting sends nothing; the same after an info failure's own logout.
         {"lock", [](QVHiddenLockFlow &f) { return f.lock(); }, Face::Locked, Request::Logout},
         {"logged out", [](QVHiddenLockFlow &f) { return f.logoutReply(); }, Face::Locked, Request::None},
         unlock(typed, Face::Unlocking, Request::Login)});
    // The session ending drops an unlock that waited, with its password.
    QVHiddenLockFlow f;
    f.statusReply(0, true);
    f.unlock(typed);
    f.loginReply(0);
    f.infoReply(0, 7);
    f.lock();
    f.unlock(typed);
    f.loggedOut();
    const Step after = f.logoutReply();
    EXPECT_EQ(after.request, Request::None);
    EXPECT_TRUE(after.password.isEmpty());
}

TEST(HiddenLockFlow, ResetIsSentOnlyWithACodeAndAPassword) {
    struct Case {
        QString code, password;
        bool sent;
    };
    const Case cases[] = {
        {"", "", false}, {"1", "secret1", false}, {"1234", "", false}, {"1234", "secret1", true}};
    for (const Case &c : cases) {
        QVHiddenLockFlow f;
        f.statusReply(0, true);
        const Step s = f.resetCompleted(c.code, c.password);
        EXPECT_EQ(s.request == Request::Reset, c.sent) << c.code.toStdString();
        EXPECT_EQ(s.face, Face::Locked);
    }
    QVHiddenLockFlow f;
    EXPECT_EQ(f.resetReply(0).notice, QStringLiteral("QV_SetUI_Success_Operation"));
    EXPECT_EQ(f.resetReply(5).notice, QStringLiteral("QV_SetUI_Failed_Operation"));
}

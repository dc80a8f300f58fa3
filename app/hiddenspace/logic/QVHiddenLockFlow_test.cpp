// The lock screen's flow as one table: each row is an action or a reply and what must follow it.
#include "hiddenspace/logic/QVHiddenLockFlow.h"

#include <gtest/gtest.h>

#include <QList>
#include <functional>

#include "tools/QVResultCodes.h"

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

TEST(HiddenLockFlow, SettingAPasswordChecksLengthsAndOpensTheSpaceWithIt) {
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
         // The new password opens the space at once: the lock view does not ask for what was just typed.
         {"set ok", [](QVHiddenLockFlow &f) { return f.setReply(0); }, Face::Unlocking, Request::Login}});
    QVHiddenLockFlow f;
    f.statusReply(0, false);
    EXPECT_EQ(f.setPassword(p6, p6).password, p6);
    Step s = f.setReply(0);
    EXPECT_EQ(s.password, p6);
    EXPECT_FALSE(s.showBrowser);
    EXPECT_EQ(f.loginReply(0).request, Request::Info);
    s = f.infoReply(0, 9);
    EXPECT_EQ(s.face, Face::Unlocked);
    EXPECT_TRUE(s.unlockedNow);
    EXPECT_TRUE(s.showBrowser);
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

// An unlock that got no answer (the job's time-out, no usable reply, the link's own wait or a connection
// failed on the way) may still have opened the space on the device: the lock screen and a file action say so
// and lock it there again; a refusal sends nothing.
TEST(HiddenLockFlow, AnUnlockWithoutAnAnswerLocksTheDevicesSpaceAgain) {
    const struct {
        const char *name;
        int64_t code;
        Request follows;
    } cases[] = {
        {"timed out", kQVTimedOutCode, Request::Logout},
        {"no usable reply", kQVNoReplyCode, Request::Logout},
        {"no response", kQVNoResponseCode, Request::Logout},
        {"the link's whole wait passed", kQVLinkNoReplyCode, Request::Logout},
        {"the connection failed on the way", kQVLinkFailedCode, Request::Logout},
        {"wrong password", kQVWrongPasswordCode, Request::None},
        {"refused", 110001, Request::None},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto caller :
             {QVHiddenLockFlow::Caller::LockScreen, QVHiddenLockFlow::Caller::FileAction}) {
            QVHiddenLockFlow f(caller);
            if (caller == QVHiddenLockFlow::Caller::FileAction) {
                f.openForAction(false, false, QStringLiteral("QV_Private_Error_Info"));
                f.enabledReply(0, true);
                f.statusReply(0, true);
                ASSERT_EQ(f.infoReply(kQVHiddenSpaceLockedCode, 0).ask, QVHiddenLockFlow::Ask::Password);
            } else {
                f.statusReply(0, true);
            }
            ASSERT_EQ(f.unlock(p6).request, Request::Login);
            const Step s = f.loginReply(c.code);
            EXPECT_EQ(s.request, c.follows);
            EXPECT_EQ(s.noticeCode, c.code);
            EXPECT_FALSE(s.unlockedNow);
            // A new unlock waits for that logout's answer.
            if (caller == QVHiddenLockFlow::Caller::LockScreen && c.follows == Request::Logout) {
                EXPECT_EQ(f.unlock(p6).request, Request::None);
                EXPECT_EQ(f.logoutReply().request, Request::Login);
            }
        }
    }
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
    const Step done = f.resetReply(0);
    EXPECT_EQ(done.notice, QStringLiteral("QV_SetUI_Success_Operation"));
    EXPECT_TRUE(done.resetDone);
    EXPECT_EQ(done.resetRefused, 0);
    // A refusal is the reset window's to say, with the device's code: no notice of its own.
    const Step refused = f.resetReply(110016);
    EXPECT_TRUE(refused.notice.isEmpty());
    EXPECT_EQ(refused.noticeCode, 0);
    EXPECT_FALSE(refused.resetDone);
    EXPECT_EQ(refused.resetRefused, 110016);
}

// A file action's way in (a move into the space from the file list), one table per road: each row an
// answer of the user or the device, the question then put, the request then sent, the notice, and whether
// the action goes on.
namespace {

using Ask = QVHiddenLockFlow::Ask;

struct ActionRow {
    const char *what;
    std::function<Step(QVHiddenLockFlow &)> act;
    Face face;
    Request request;
    Ask ask = Ask::None;
    QString notice = {};     // the notice key (with Ask::Password: its error line)
    int64_t noticeCode = 0;  // or the device code whose words it shows
    bool goesOn = false;
};

void runAction(const QList<ActionRow> &rows) {
    QVHiddenLockFlow flow(QVHiddenLockFlow::Caller::FileAction);
    for (const ActionRow &r : rows) {
        SCOPED_TRACE(r.what);
        const Step s = r.act(flow);
        EXPECT_EQ(s.face, r.face);
        EXPECT_EQ(flow.face(), r.face);
        EXPECT_EQ(s.request, r.request);
        EXPECT_EQ(s.ask, r.ask);
        EXPECT_EQ(s.notice, r.notice);
        EXPECT_EQ(s.noticeCode, r.noticeCode);
        EXPECT_EQ(s.goesOn, r.goesOn);
    }
}

const QString kStateKey = QStringLiteral("QV_Private_Error_Enable_State");

ActionRow open(bool unlocked, bool known, Face f, Request q, bool goesOn = false) {
    return {"open",    [=](QVHiddenLockFlow &fl) { return fl.openForAction(unlocked, known, kStateKey); },
            f,         q,
            Ask::None, {},
            0,         goesOn};
}
ActionRow enabled(int64_t code, bool on, Face f, Request q, Ask a, const QString &t = {}) {
    return {"enabled", [=](QVHiddenLockFlow &fl) { return fl.enabledReply(code, on); }, f, q, a, t};
}
ActionRow reply(const char *what, std::function<Step(QVHiddenLockFlow &)> act, Face f, Request q,
                Ask a = Ask::None, const QString &t = {}, int64_t code = 0, bool goesOn = false) {
    return {what, std::move(act), f, q, a, t, code, goesOn};
}

}  // namespace

TEST(HiddenLockFlow, AFileActionSwitchesTheSpaceOnSetsAFirstPasswordAndGoesOn) {
    const QString setFailed = QStringLiteral("QV_Private_Error_Set_Password");
    // Already open in this session: straight on; open without its root: its details first.
    runAction({open(true, true, Face::None, Request::None, true)});
    runAction({open(true, false, Face::Checking, Request::Info),
               reply(
                   "details", [](QVHiddenLockFlow &f) { return f.infoReply(0, 9); }, Face::None,
                   Request::None, Ask::None, {}, 0, true)});
    // Off: the question; declined, nothing more.
    runAction({open(false, false, Face::Checking, Request::Enabled),
               enabled(0, false, Face::Off, Request::None, Ask::SwitchOn),
               reply(
                   "declined", [](QVHiddenLockFlow &f) { return f.switchOnAnswer(false); }, Face::None,
                   Request::None)});
    // Off, switched on, the first password, its details, on.
    runAction({open(false, false, Face::Checking, Request::Enabled),
               enabled(0, false, Face::Off, Request::None, Ask::SwitchOn),
               reply(
                   "yes", [](QVHiddenLockFlow &f) { return f.switchOnAnswer(true); }, Face::SwitchingOn,
                   Request::SwitchOn),
               reply(
                   "switched on", [](QVHiddenLockFlow &f) { return f.switchOnReply(0); }, Face::SetPanel,
                   Request::None, Ask::NewPassword),
               reply(
                   "first password", [](QVHiddenLockFlow &f) { return f.newPasswordAnswer(true, p6); },
                   Face::Setting, Request::SetPassword),
               reply(
                   "set", [](QVHiddenLockFlow &f) { return f.setReply(0); }, Face::Checking, Request::Info),
               reply(
                   "details", [](QVHiddenLockFlow &f) { return f.infoReply(0, 9); }, Face::None,
                   Request::None, Ask::None, {}, 0, true)});
    // A space the device keeps locked after its first password opens with that password, unasked.
    runAction({open(false, false, Face::Checking, Request::Enabled),
               enabled(0, true, Face::Checking, Request::Status, Ask::None),
               reply(
                   "no password", [](QVHiddenLockFlow &f) { return f.statusReply(0, false); }, Face::SetPanel,
                   Request::None, Ask::NewPassword),
               reply(
                   "first password", [](QVHiddenLockFlow &f) { return f.newPasswordAnswer(true, p6); },
                   Face::Setting, Request::SetPassword),
               reply(
                   "set", [](QVHiddenLockFlow &f) { return f.setReply(0); }, Face::Checking, Request::Info),
               reply(
                   "locked", [](QVHiddenLockFlow &f) { return f.infoReply(kQVHiddenSpaceLockedCode, 0); },
                   Face::Unlocking, Request::Login),
               reply(
                   "in", [](QVHiddenLockFlow &f) { return f.loginReply(0); }, Face::Unlocking, Request::Info),
               reply(
                   "details", [](QVHiddenLockFlow &f) { return f.infoReply(0, 9); }, Face::None,
                   Request::None, Ask::None, {}, 0, true)});
    // After a switch-on, a first password declined or of the wrong length is said; the entry shows anyway.
    for (const auto &answer :
         {std::make_pair(false, p6), std::make_pair(true, p5), std::make_pair(true, p33)}) {
        QVHiddenLockFlow f(QVHiddenLockFlow::Caller::FileAction);
        f.openForAction(false, false, kStateKey);
        f.enabledReply(0, false);
        f.switchOnAnswer(true);
        EXPECT_TRUE(f.switchOnReply(0).switchedOnNow);
        const Step s = f.newPasswordAnswer(answer.first, answer.second);
        EXPECT_EQ(s.request, Request::None);
        EXPECT_EQ(s.notice, setFailed);
        EXPECT_TRUE(s.spaceShown);
    }
    // On without a password: the question; declined here is quiet (nothing was switched on).
    runAction({open(false, false, Face::Checking, Request::Enabled),
               enabled(0, true, Face::Checking, Request::Status, Ask::None),
               reply(
                   "no password", [](QVHiddenLockFlow &f) { return f.statusReply(0, false); }, Face::SetPanel,
                   Request::None, Ask::NewPassword),
               reply(
                   "declined", [](QVHiddenLockFlow &f) { return f.newPasswordAnswer(false, {}); }, Face::None,
                   Request::None)});
    // The root known already: set, then straight on.
    runAction({open(false, true, Face::Checking, Request::Enabled),
               enabled(0, true, Face::Checking, Request::Status, Ask::None),
               reply(
                   "no password", [](QVHiddenLockFlow &f) { return f.statusReply(0, false); }, Face::SetPanel,
                   Request::None, Ask::NewPassword),
               reply(
                   "first password", [](QVHiddenLockFlow &f) { return f.newPasswordAnswer(true, p32); },
                   Face::Setting, Request::SetPassword),
               reply(
                   "set", [](QVHiddenLockFlow &f) { return f.setReply(0); }, Face::None, Request::None,
                   Ask::None, {}, 0, true)});
}

TEST(HiddenLockFlow, AFileActionAsksALockedSpacesPasswordAgainOnlyWhenWrong) {
    const auto lockedRoad = [](QList<ActionRow> rest) {
        QList<ActionRow> rows = {
            open(false, false, Face::Checking, Request::Enabled),
            enabled(0, true, Face::Checking, Request::Status, Ask::None),
            reply(
                "password set", [](QVHiddenLockFlow &f) { return f.statusReply(0, true); }, Face::Checking,
                Request::Info),
            reply(
                "locked", [](QVHiddenLockFlow &f) { return f.infoReply(kQVHiddenSpaceLockedCode, 0); },
                Face::Locked, Request::None, Ask::Password)};
        return rows + rest;
    };
    const auto answer = [](bool confirmed, const QString &p) {
        return [=](QVHiddenLockFlow &f) { return f.unlockAnswer(confirmed, p); };
    };
    // Declined: nothing sent.
    runAction(lockedRoad({reply("declined", answer(false, p6), Face::None, Request::None)}));
    // Too short, wrong, right: asked again with the reason each time, then on, unlocked.
    runAction(lockedRoad(
        {reply("too short", answer(true, p5), Face::Locked, Request::None, Ask::Password,
               QStringLiteral("QV_Private_Remind_Set_Tip_Password")),
         reply("sent", answer(true, p6), Face::Unlocking, Request::Login),
         reply(
             "wrong", [](QVHiddenLockFlow &f) { return f.loginReply(kQVWrongPasswordCode); }, Face::Locked,
             Request::None, Ask::Password, {}, kQVWrongPasswordCode),
         reply("sent again", answer(true, p32), Face::Unlocking, Request::Login),
         reply(
             "right", [](QVHiddenLockFlow &f) { return f.loginReply(0); }, Face::Unlocking, Request::Info),
         reply(
             "details", [](QVHiddenLockFlow &f) { return f.infoReply(0, 9); }, Face::None, Request::None,
             Ask::None, {}, 0, true)}));
    // Any other refusal of the unlock, or a device that stopped answering, is one notice and the end; an
    // unlock left without an answer may have opened the space all the same, which is locked again.
    for (const int64_t code : {int64_t(110005), kQVTimedOutCode, kQVNoResponseCode})
        runAction(
            lockedRoad({reply("sent", answer(true, p6), Face::Unlocking, Request::Login),
                        reply(
                            "refused", [code](QVHiddenLockFlow &f) { return f.loginReply(code); }, Face::None,
                            code == 110005 ? Request::None : Request::Logout, Ask::None, {}, code)}));
    // In, but the details refused: locked again on the device, said; an unlock asked before that logout is
    // answered waits for it.
    runAction(lockedRoad(
        {reply("sent", answer(true, p6), Face::Unlocking, Request::Login),
         reply(
             "right", [](QVHiddenLockFlow &f) { return f.loginReply(0); }, Face::Unlocking, Request::Info),
         reply(
             "details refused", [](QVHiddenLockFlow &f) { return f.infoReply(110005, 0); }, Face::None,
             Request::Logout, Ask::None, QStringLiteral("QV_Private_Remind_No_Permission")),
         open(false, false, Face::Checking, Request::Enabled),
         enabled(0, true, Face::Checking, Request::Status, Ask::None),
         reply(
             "password set", [](QVHiddenLockFlow &f) { return f.statusReply(0, true); }, Face::Checking,
             Request::Info),
         reply(
             "locked", [](QVHiddenLockFlow &f) { return f.infoReply(kQVHiddenSpaceLockedCode, 0); },
             Face::Locked, Request::None, Ask::Password),
         reply("waits", answer(true, p6), Face::Unlocking, Request::None),
         reply(
             "logged out", [](QVHiddenLockFlow &f) { return f.logoutReply(); }, Face::Unlocking,
             Request::Login)}));
}

TEST(HiddenLockFlow, AFileActionSaysEachFailedAnswerOnceAndStops) {
    struct Case {
        const char *what;
        QList<ActionRow> rows;
    };
    const QString state = QStringLiteral("QV_Private_Error_State");
    for (const int64_t code : {int64_t(110005), kQVTimedOutCode, kQVNoResponseCode}) {
        const Case cases[] = {
            {"switch",
             {open(false, false, Face::Checking, Request::Enabled),
              enabled(code, true, Face::None, Request::None, Ask::None, kStateKey)}},
            {"switch-on",
             {open(false, false, Face::Checking, Request::Enabled),
              enabled(0, false, Face::Off, Request::None, Ask::SwitchOn),
              reply(
                  "yes", [](QVHiddenLockFlow &f) { return f.switchOnAnswer(true); }, Face::SwitchingOn,
                  Request::SwitchOn),
              reply(
                  "refused", [code](QVHiddenLockFlow &f) { return f.switchOnReply(code); }, Face::None,
                  Request::None, Ask::None, QStringLiteral("QV_Private_Error_Turn_On"))}},
            {"status",
             {open(false, false, Face::Checking, Request::Enabled),
              enabled(0, true, Face::Checking, Request::Status, Ask::None),
              reply(
                  "refused", [code](QVHiddenLockFlow &f) { return f.statusReply(code, true); }, Face::None,
                  Request::None, Ask::None, state)}},
            {"first password",
             {open(false, false, Face::Checking, Request::Enabled),
              enabled(0, true, Face::Checking, Request::Status, Ask::None),
              reply(
                  "no password", [](QVHiddenLockFlow &f) { return f.statusReply(0, false); }, Face::SetPanel,
                  Request::None, Ask::NewPassword),
              reply(
                  "first password", [](QVHiddenLockFlow &f) { return f.newPasswordAnswer(true, p6); },
                  Face::Setting, Request::SetPassword),
              reply(
                  "refused", [code](QVHiddenLockFlow &f) { return f.setReply(code); }, Face::None,
                  Request::None, Ask::None, QStringLiteral("QV_Private_Error_Set_Password"))}},
            {"details",
             {open(true, false, Face::Checking, Request::Info),
              reply(
                  "refused", [code](QVHiddenLockFlow &f) { return f.infoReply(code, 0); }, Face::None,
                  Request::None, Ask::None, QStringLiteral("QV_Private_Error_Info"))}},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(code);
            runAction(c.rows);
        }
    }
}

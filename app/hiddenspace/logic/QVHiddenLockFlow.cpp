/*
 * Turns each user action and device answer into one Step, which carries the face to show and at
 * most one request. Nothing is sent from here: the caller sends the request and must bring its
 * answer back through the matching reply method. An unlock runs through unlock, loginReply and
 * infoReply, with m_infoAfterLogin telling the last one that a login came before. Both callers
 * share these methods, which branch on forAction(). m_logoutOut and m_loginWaits keep a login
 * behind an unanswered logout, and m_justSet carries a new password from its request to its first
 * use.
 */
#include "hiddenspace/logic/QVHiddenLockFlow.h"

#include <utility>

#include "hiddenspace/logic/QVHiddenPasswordRules.h"
#include "tools/QVResultCodes.h"

using Step = QVHiddenLockFlow::Step;
using Face = QVHiddenLockFlow::Face;
using Request = QVHiddenLockFlow::Request;

Step QVHiddenLockFlow::load(bool sessionUnlocked) {
    m_needReloadStatus = false;
    if (sessionUnlocked) {
        Step s = face(Face::Unlocked);
        s.showBrowser = true;
        return s;
    }
    Step s = face(Face::Checking);
    s.request = Request::Status;
    return s;
}

Step QVHiddenLockFlow::appear(bool sessionUnlocked) {
    // Only Locked and NoStatus jump to the browser; under Checking or Unlocking an answer is still
    // due and picks the face itself.
    if (sessionUnlocked && (m_face == Face::Locked || m_face == Face::NoStatus)) {
        m_needReloadStatus = false;
        Step s = face(Face::Unlocked);
        s.showBrowser = true;
        return s;
    }
    // Asking again does not clear the flag, its successful answer does. The Checking test
    // therefore stops a second showing from sending the same request twice.
    if (!m_needReloadStatus || m_face == Face::Checking) {
        Step s;
        // A fresh Step says None, so the current face is copied in; otherwise the caller would be
        // told to show nothing.
        s.face = m_face;
        return s;
    }
    Step s = face(Face::Checking);
    s.request = Request::Status;
    return s;
}

Step QVHiddenLockFlow::statusReply(int64_t code, bool isSet) {
    if (forAction()) {
        if (code != kQVSuccessCode) return ended(QStringLiteral("QV_Private_Error_State"));
        if (!isSet) {
            // This question comes from the status, not from a switch-on, so declining it must stay
            // quiet in newPasswordAnswer.
            m_afterSwitchOn = false;
            Step s = face(Face::SetPanel);
            s.ask = Ask::NewPassword;
            return s;
        }
        Step s = face(Face::Checking);
        // That a password exists does not tell whether the device holds the space locked; the
        // answer to Info does.
        s.request = Request::Info;
        return s;
    }
    if (code != 0) {
        m_needReloadStatus = true;
        return face(Face::NoStatus);
    }
    m_needReloadStatus = false;
    return face(isSet ? Face::Locked : Face::SetPanel);
}

Step QVHiddenLockFlow::setPassword(const QString &password, const QString &confirmation) {
    const QString error = hiddenrules::newPasswordError(password, confirmation);
    if (!error.isEmpty()) {
        Step s = face(Face::SetPanel);
        s.panelError = error;
        return s;
    }
    Step s = face(Face::Setting);
    s.request = Request::SetPassword;
    s.password = password;
    m_justSet = password;
    return s;
}

Step QVHiddenLockFlow::setReply(int64_t code) {
    if (forAction()) {
        if (code != kQVSuccessCode) {
            m_justSet.clear();
            return ended(QStringLiteral("QV_Private_Error_Set_Password"));
        }
        // With the root known no Info follows, so the password is dropped here. Otherwise
        // m_justSet must survive until actionInfoReply, which may need it to unlock.
        if (m_spaceKnown) {
            m_justSet.clear();
            Step s = ended();
            s.goesOn = true;
            return s;
        }
        // The space's details: a space the device keeps locked after its first password asks it next.
        Step s = face(Face::Checking);
        s.request = Request::Info;
        return s;
    }
    // Taken out before the code is looked at, so the member is empty on failure as well.
    const QString password = std::exchange(m_justSet, QString());
    if (code != 0) {
        Step s = face(Face::SetPanel);
        s.notice = QStringLiteral("隐藏空间密码设置失败");
        return s;
    }
    // The device answers the space's information only while it is unlocked: opened with the password just
    // set, as the lock view would with it typed again.
    return unlock(password);
}

Step QVHiddenLockFlow::unlock(const QString &password) {
    if (!hiddenrules::passwordLengthError(password).isEmpty()) {
        Step s = face(Face::Locked);
        s.notice = QStringLiteral("QV_Private_Remind_Set_Tip_Password");
        return forAction() ? askPassword(s) : s;
    }
    Step s = face(Face::Unlocking);
    // The face already says Unlocking although the step sends nothing; logoutReply sends the login
    // later. A second unlock during the wait replaces the held password, so the latest one counts.
    if (m_logoutOut) {
        m_loginWaits = true;
        m_waitingPassword = password;
        return s;
    }
    s.request = Request::Login;
    s.password = password;
    return s;
}

Step QVHiddenLockFlow::loginReply(int64_t code) {
    if (code != 0) {
        // A file action asks a wrong password again, with the reason; any other refusal ends it.
        const bool again = !forAction() || code == kQVWrongPasswordCode;
        // On the lock screen `again` is true for every code, so None is reached only by a file
        // action.
        Step s = face(again ? Face::Locked : Face::None);
        s.clearLockField = true;
        s.noticeCode = code;
        // No answer came: the device may have opened the space all the same. Locked there too.
        if (code == kQVTimedOutCode || code == kQVNoReplyCode || code == kQVNoResponseCode ||
            code == kQVLinkNoReplyCode || code == kQVLinkFailedCode) {
            s.request = Request::Logout;
            // Makes a retry wait in unlock() until logoutReply(), so this logout cannot overtake
            // the new login.
            m_logoutOut = true;
        }
        return forAction() && again ? askPassword(s) : s;
    }
    // Must be set before Info goes out: without it infoReply would treat the answer as one with no
    // login before it and would not open the space.
    m_infoAfterLogin = true;
    Step s = face(Face::Unlocking);
    s.clearLockField = true;
    s.request = Request::Info;
    return s;
}

Step QVHiddenLockFlow::infoReply(int64_t code, int64_t userId) {
    const bool afterLogin = m_infoAfterLogin;
    // Used once, so a later information answer is not mistaken for one that follows a login.
    m_infoAfterLogin = false;
    if (forAction()) return actionInfoReply(afterLogin, code, userId);
    if (code != 0) {
        Step s = face(afterLogin ? Face::Locked : Face::SetPanel);
        s.notice = QStringLiteral("QV_Private_Remind_No_Permission");
        // The device let us in but the space cannot be shown: lock it again there too.
        if (afterLogin) {
            s.request = Request::Logout;
            m_logoutOut = true;
        }
        return s;
    }
    // Without a login before it, a good answer stores the root but leaves the space Locked, with
    // no browser and no unlocked flag.
    Step s = face(afterLogin ? Face::Unlocked : Face::Locked);
    s.storeSpace = true;
    s.spaceUserId = userId;
    s.unlockedNow = afterLogin;
    s.showBrowser = afterLogin;
    return s;
}

Step QVHiddenLockFlow::lock() {
    // The face changes at once, without waiting for the device's answer.
    Step s = face(Face::Locked);
    s.lockedNow = true;
    s.request = Request::Logout;
    m_logoutOut = true;
    return s;
}

// Takes no code: a failed logout releases the waiting login too, which would otherwise stay at
// Unlocking with nothing sent.
Step QVHiddenLockFlow::logoutReply() {
    m_logoutOut = false;
    if (!m_loginWaits) {
        Step s;
        s.face = m_face;
        return s;
    }
    m_loginWaits = false;
    Step s = face(Face::Unlocking);
    s.request = Request::Login;
    s.password = m_waitingPassword;
    // The step keeps its own copy of the text, so clearing the member does not empty the request.
    m_waitingPassword.clear();
    return s;
}

Step QVHiddenLockFlow::resetCompleted(const QString &code, const QString &password) {
    Step s;
    s.face = m_face;
    // Code "1" with password "secret1" sends nothing, "1234" with "secret1" does. When nothing is
    // sent, the step merely repeats the current face.
    if (code.size() > 1 && password.size() > 1) {
        s.request = Request::Reset;
        s.code = code;
        s.password = password;
    }
    return s;
}

Step QVHiddenLockFlow::resetReply(int64_t code) {
    Step s;
    s.face = m_face;
    if (code == kQVSuccessCode) {
        s.notice = QStringLiteral("QV_SetUI_Success_Operation");
        s.resetDone = true;
    } else {
        s.resetRefused = code;
    }
    return s;
}

// With m_loginWaits off, a logout answer that arrives after this sends no login.
void QVHiddenLockFlow::loggedOut() {
    m_face = Face::None;
    m_needReloadStatus = false;
    m_infoAfterLogin = false;
    m_logoutOut = false;
    m_loginWaits = false;
    m_waitingPassword.clear();
    m_justSet.clear();
    m_spaceKnown = false;
    m_afterSwitchOn = false;
}

// ---- a file action ----

Step QVHiddenLockFlow::openForAction(bool sessionUnlocked, bool spaceKnown, const QString &stateFailedKey) {
    m_stateFailedKey = stateFailedKey;
    m_spaceKnown = spaceKnown;
    m_afterSwitchOn = false;
    m_infoAfterLogin = false;
    // m_logoutOut is not reset along with these: a logout from an earlier action may still be
    // unanswered, and a new unlock has to wait for it.
    m_loginWaits = false;
    m_waitingPassword.clear();
    m_justSet.clear();
    if (sessionUnlocked && spaceKnown) {
        Step s = ended();
        s.goesOn = true;
        return s;
    }
    Step s = face(Face::Checking);
    s.request = sessionUnlocked ? Request::Info : Request::Enabled;
    return s;
}

Step QVHiddenLockFlow::enabledReply(int64_t code, bool on) {
    if (code != kQVSuccessCode) return ended(m_stateFailedKey);
    if (!on) {
        Step s = face(Face::Off);
        s.ask = Ask::SwitchOn;
        return s;
    }
    Step s = face(Face::Checking);
    // Set for a space that was on already too, not only after a SwitchOn request.
    s.switchedOnNow = true;
    s.request = Request::Status;
    return s;
}

Step QVHiddenLockFlow::switchOnAnswer(bool yes) {
    if (!yes) return ended();
    Step s = face(Face::SwitchingOn);
    s.request = Request::SwitchOn;
    return s;
}

Step QVHiddenLockFlow::switchOnReply(int64_t code) {
    if (code != kQVSuccessCode) return ended(QStringLiteral("QV_Private_Error_Turn_On"));
    // Remembered for newPasswordAnswer: from here on, giving up leaves a space that is on but has
    // no password, which is said and shown.
    m_afterSwitchOn = true;
    Step s = face(Face::SetPanel);
    s.switchedOnNow = true;
    s.ask = Ask::NewPassword;
    return s;
}

Step QVHiddenLockFlow::newPasswordAnswer(bool confirmed, const QString &password) {
    const bool afterSwitchOn = m_afterSwitchOn;
    m_afterSwitchOn = false;
    // A wrong length ends the action here, whereas unlock() puts its question again.
    if (!confirmed || !hiddenrules::passwordLengthError(password).isEmpty()) {
        Step s = ended(afterSwitchOn ? QStringLiteral("QV_Private_Error_Set_Password") : QString());
        s.spaceShown = afterSwitchOn;
        return s;
    }
    Step s = face(Face::Setting);
    s.spaceShown = afterSwitchOn;
    s.request = Request::SetPassword;
    s.password = password;
    m_justSet = password;
    return s;
}

Step QVHiddenLockFlow::unlockAnswer(bool confirmed, const QString &password) {
    return confirmed ? unlock(password) : ended();
}

Step QVHiddenLockFlow::actionInfoReply(bool afterLogin, int64_t code, int64_t userId) {
    // Emptied whatever the answer, so the new password is tried at most once. If its login is
    // refused as wrong, loginReply asks the user.
    const QString justSet = std::exchange(m_justSet, QString());
    if (code == kQVSuccessCode) {
        m_spaceKnown = true;
        Step s = ended();
        s.storeSpace = true;
        s.spaceUserId = userId;
        // Details obtained without a login leave the session's flag alone.
        s.unlockedNow = afterLogin;
        s.goesOn = true;
        return s;
    }
    // Tested before the locked code: a space still reported locked right after a login ends the
    // action instead of starting another unlock.
    if (afterLogin) {
        // The device let us in but the space cannot be shown: lock it again there too.
        Step s = ended(QStringLiteral("QV_Private_Remind_No_Permission"));
        // The action is over, yet this step still carries a request that the caller has to send.
        s.request = Request::Logout;
        m_logoutOut = true;
        return s;
    }
    // A space locked on the device tells its details only once unlocked: its password first, the one just
    // set without asking.
    if (code == kQVHiddenSpaceLockedCode)
        return justSet.isEmpty() ? askPassword(face(Face::Locked)) : unlock(justSet);
    return ended(QStringLiteral("QV_Private_Error_Info"));
}

#include "hiddenspace/logic/QVHiddenLockFlow.h"

#include "hiddenspace/logic/QVHiddenPasswordRules.h"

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
    if (sessionUnlocked && (m_face == Face::Locked || m_face == Face::NoStatus)) {
        m_needReloadStatus = false;
        Step s = face(Face::Unlocked);
        s.showBrowser = true;
        return s;
    }
    if (!m_needReloadStatus || m_face == Face::Checking) {
        Step s;
        s.face = m_face;
        return s;
    }
    Step s = face(Face::Checking);
    s.request = Request::Status;
    return s;
}

Step QVHiddenLockFlow::statusReply(int64_t code, bool isSet) {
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
    return s;
}

Step QVHiddenLockFlow::setReply(int64_t code) {
    if (code != 0) {
        Step s = face(Face::SetPanel);
        s.notice = QStringLiteral("隐藏空间密码设置失败");
        return s;
    }
    // The device answers the space's information only while it is unlocked: the new password leads
    // straight to the lock view, and the information comes with the first unlock.
    return face(Face::Locked);
}

Step QVHiddenLockFlow::unlock(const QString &password) {
    if (!hiddenrules::passwordLengthError(password).isEmpty()) {
        Step s = face(Face::Locked);
        s.notice = QStringLiteral("QV_Private_Remind_Set_Tip_Password");
        return s;
    }
    Step s = face(Face::Unlocking);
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
        Step s = face(Face::Locked);
        s.clearLockField = true;
        s.noticeCode = code;
        return s;
    }
    m_infoAfterLogin = true;
    Step s = face(Face::Unlocking);
    s.clearLockField = true;
    s.request = Request::Info;
    return s;
}

Step QVHiddenLockFlow::infoReply(int64_t code, int64_t userId) {
    const bool afterLogin = m_infoAfterLogin;
    m_infoAfterLogin = false;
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
    Step s = face(afterLogin ? Face::Unlocked : Face::Locked);
    s.storeSpace = true;
    s.spaceUserId = userId;
    s.unlockedNow = afterLogin;
    s.showBrowser = afterLogin;
    return s;
}

Step QVHiddenLockFlow::lock() {
    Step s = face(Face::Locked);
    s.lockedNow = true;
    s.request = Request::Logout;
    m_logoutOut = true;
    return s;
}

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
    m_waitingPassword.clear();
    return s;
}

Step QVHiddenLockFlow::resetCompleted(const QString &code, const QString &password) {
    Step s;
    s.face = m_face;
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
    s.notice = code == 0 ? QStringLiteral("QV_SetUI_Success_Operation")
                         : QStringLiteral("QV_SetUI_Failed_Operation");
    return s;
}

void QVHiddenLockFlow::loggedOut() {
    m_face = Face::None;
    m_needReloadStatus = false;
    m_infoAfterLogin = false;
    m_logoutOut = false;
    m_loginWaits = false;
    m_waitingPassword.clear();
}

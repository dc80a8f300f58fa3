// The hidden-space lock screen's decisions, without widgets: which face shows (checking, set panel, lock
// view, browser), which request goes out and which text the user sees, for every action and reply.
//  - Setting a first password never unlocks: once the space's information is in, the lock view asks.
//  - The space counts as unlocked only once its information has arrived; an unlock whose information
//    request fails locks the device's space again.
//  - Locking tells the device (the hidden-space logout), so the device's space is locked too. An unlock
//    asked before that logout was answered waits for the answer: the two may travel on different
//    connections, and a logout the device handles after the login would lock the space just opened.
//  - Passwords pass through; one is held here only while such an unlock waits.
#pragma once

#include <QString>
#include <cstdint>

class QVHiddenLockFlow final {
  public:
    enum class Face { None, Checking, NoStatus, SetPanel, Setting, Locked, Unlocking, Unlocked };
    enum class Request { None, Status, SetPassword, Login, Info, Logout, Reset };

    struct Step {
        Face face = Face::None;
        Request request = Request::None;
        QString password;        // for SetPassword, Login and Reset
        QString code;            // for Reset
        QString notice;          // a text key for a self-dismissing notice
        int64_t noticeCode = 0;  // the notice is the error text of this device code (when nonzero)
        QString panelError;      // the set panel's error line (a key); empty hides it
        bool clearLockField = false;
        bool storeSpace = false;  // keep `spaceUserId` as the hidden space's root
        int64_t spaceUserId = 0;
        bool unlockedNow = false;  // the session's unlocked flag goes on
        bool lockedNow = false;    // ... goes off
        bool showBrowser = false;  // the browser in front, its root asked for its first page
    };

    Face face() const { return m_face; }
    bool needReloadStatus() const { return m_needReloadStatus; }

    // The tab loads: unlocked already (the session's flag and root both held) shows the browser.
    Step load(bool sessionUnlocked);
    // The tab shows again: the browser when the space was unlocked elsewhere meanwhile (a move into it
    // from the file list asks its password there); otherwise asks for the status only after a failed
    // status request.
    Step appear(bool sessionUnlocked = false);
    // The status reply: `isSet` a password exists.
    Step statusReply(int64_t code, bool isSet);
    // The set panel's confirm.
    Step setPassword(const QString &password, const QString &confirmation);
    Step setReply(int64_t code);
    // The lock view's enter.
    Step unlock(const QString &password);
    Step loginReply(int64_t code);
    // The space's information (183), after an unlock.
    Step infoReply(int64_t code, int64_t userId);
    // The lock button.
    Step lock();
    // The device answered a logout (whatever its code): an unlock that waited for it goes out now.
    Step logoutReply();
    // The reset window's completion: sent only when both texts hold more than one character.
    Step resetCompleted(const QString &code, const QString &password);
    Step resetReply(int64_t code);
    // The device session ended: locked, nothing held.
    void loggedOut();

  private:
    Step face(Face f) {
        m_face = f;
        Step s;
        s.face = f;
        return s;
    }
    Face m_face = Face::None;
    bool m_needReloadStatus = false;
    bool m_infoAfterLogin = false;
    bool m_logoutOut = false;   // a logout sent and not answered yet
    bool m_loginWaits = false;  // an unlock asked meanwhile, sent with the logout's answer
    QString m_waitingPassword;
};

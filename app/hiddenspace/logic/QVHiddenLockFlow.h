// The hidden space's way in, without widgets: which face shows (checking, set panel, lock view, browser),
// which request goes out and which text the user sees, for every action and reply. Two callers drive it:
// the hidden-space tab's lock screen, and a file-list action that needs the space open (a move into it),
// which asks its questions in dialogs (switch the space on, a first password, the space's password) and
// goes on once the space is open.
//  - A first password just set opens the space with it: the user is not asked for what they just typed.
//  - The space counts as unlocked only once its information has arrived; an unlock whose information
//    request fails, or that got no answer at all (the device may have opened the space), locks the
//    device's space again.
//  - Locking tells the device (the hidden-space logout), so the device's space is locked too. An unlock
//    asked before that logout was answered waits for the answer: the two may travel on different
//    connections, and a logout the device handles after the login would lock the space just opened.
//  - Passwords pass through; one is held here only while such an unlock waits, or from a first password's
//    request until its answer.
//  - A file action: the space's switch (asked to switch it on when off), then its password status (a first
//    password asked when it has none), then its details; a space locked on the device asks its password.
//    A wrong password (or one of the wrong length) is asked again with the reason; every other failure is
//    one notice and ends the action; a question declined sends nothing more.
#pragma once

#include <QString>
#include <cstdint>

#include "jobs/QVDeviceWait.h"

class QVHiddenLockFlow final {
  public:
    enum class Caller { LockScreen, FileAction };
    // Off and SwitchingOn are a file action's (the switch-on question, its request); for a file action None
    // also means ended (the action went on, or stopped).
    enum class Face {
        None,
        Checking,
        NoStatus,
        SetPanel,
        Setting,
        Locked,
        Unlocking,
        Unlocked,
        Off,
        SwitchingOn
    };
    enum class Request { None, Status, SetPassword, Login, Info, Logout, Reset, Enabled, SwitchOn };
    // A file action's question to the user: switch the space on, a first password, the space's password.
    enum class Ask { None, SwitchOn, NewPassword, Password };
    // A request the device leaves unanswered this long ends as a device that stopped answering: longer than
    // the link's own wait on either road (QVDeviceWait.h).
    static constexpr int64_t kRequestTimeoutMs = kQVDeviceAnswerTimeoutMs;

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
        // A file action's: the question to put (with Password, the notice is its error line instead of a
        // notice of its own), the space now switched on on the device, the main window to show the space's
        // entry, and the action to go on (the space is open and its root known).
        Ask ask = Ask::None;
        bool switchedOnNow = false;
        bool spaceShown = false;
        bool goesOn = false;
        // The reset's answer: done closes the reset window; a refusal (the device's code) is said on that
        // window, which stays open with what was typed.
        bool resetDone = false;
        int64_t resetRefused = 0;
    };

    explicit QVHiddenLockFlow(Caller caller = Caller::LockScreen) : m_caller(caller) {}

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
    // The reset's answer: success closes the window with a notice; any other code is the window's to say.
    Step resetReply(int64_t code);
    // The device session ended: locked, nothing held.
    void loggedOut();

    // ---- a file action (Caller::FileAction) ----
    // The action starts: the space unlocked in this session with its root known goes on at once; unlocked
    // without the root asks for its details; otherwise asks whether the space is on. `stateFailedKey`: the
    // notice when that answer fails. A way in still under way is dropped (with an unlock that waited).
    Step openForAction(bool sessionUnlocked, bool spaceKnown, const QString &stateFailedKey);
    // Whether the space is on (`on`): on asks for its password status, off asks to switch it on.
    Step enabledReply(int64_t code, bool on);
    // The switch-on question answered (declined: nothing is sent).
    Step switchOnAnswer(bool yes);
    Step switchOnReply(int64_t code);
    // The first-password question answered: confirmed with a password of legal length sets it. After a
    // switch-on the main window shows the space's entry whatever the answer, and a refusal is said.
    Step newPasswordAnswer(bool confirmed, const QString &password);
    // The space's-password question answered: confirmed unlocks (as unlock()), declined sends nothing.
    Step unlockAnswer(bool confirmed, const QString &password);

  private:
    Step ended(const QString &notice = {}) {
        Step s = face(Face::None);
        s.notice = notice;
        return s;
    }
    Step askPassword(Step s) {
        s.ask = Ask::Password;
        return s;
    }
    bool forAction() const { return m_caller == Caller::FileAction; }
    Step actionInfoReply(bool afterLogin, int64_t code, int64_t userId);
    Step face(Face f) {
        m_face = f;
        Step s;
        s.face = f;
        return s;
    }
    Caller m_caller;
    Face m_face = Face::None;
    bool m_needReloadStatus = false;
    bool m_infoAfterLogin = false;
    bool m_logoutOut = false;   // a logout sent and not answered yet
    bool m_loginWaits = false;  // an unlock asked meanwhile, sent with the logout's answer
    QString m_waitingPassword;
    QString m_justSet;  // the first password sent, until the space opened with it (or did not)
    // A file action's: the space's root known, the first-password question follows a switch-on, and the
    // notice of a failed switch answer.
    bool m_spaceKnown = false;
    bool m_afterSwitchOn = false;
    QString m_stateFailedKey;
};

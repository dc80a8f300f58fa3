// The cloud sign-in and the device connect, each one job read top to bottom in QVSessionSequence.cpp: every
// request a subjob (one at a time), the next step chosen when its answer comes. The starters below put the
// running sign-in and the running connect in QVSingletonData: a new one kills the one before it, a sign-out
// kills both, and a killed sequence's late answers are dropped with its subjobs, so nothing of an older
// attempt acts.
//  - The ending, a code for the waiting window (see QVSingletonData's completion slot) and the words the user
//    should read about it ("" for none), is handed to `Deliver` once, after the job has ended; a killed
//    sequence hands none. The job shows nothing itself: the window that waits shows the words, and follows
//    linkFailed() where a box of its own stands over the wait.
//  - A sign-in hands its "signed in" (kSignedIn) as soon as the access token is in place and then fetches the
//    profile, the picture and the status listener before it ends: a later sign-in or a sign-out kills that
//    tail too.
// Main thread only.
#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "jobs/QVCompositeJob.h"
#include "model/QVNasDeviceInfo.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasResponseInfo.h"
#include "session/QVModuleCompletion.h"

class QVSessionSequence final : public QVCompositeJob {
    Q_OBJECT
  public:
    using Deliver = std::function<void(QVModuleCompletionCode code, const QString &words)>;
    // Where a sequence starts.
    enum class Entry {
        PasswordSignIn,      // `login`: area code, phone number, password
        RefreshTokenSignIn,  // `token`
        AccessTokenSignIn,   // `token`
        BoundDevice,         // the account's remembered device, connected and logged in when found
        Connect,             // `device`, logged in when `autoLogin`
        BindAndConnect,      // `device`: status, bind, then connect and log in
    };
    struct Start {
        Entry entry = Entry::Connect;
        QVNasServiceUserInfoPtr login = {};
        QString token = {};
        QVNasDeviceInfoPtr device = {};
        bool autoLogin = true;
    };

    QVSessionSequence(Start start, Deliver deliver, QObject *parent = nullptr);

    // ---- starting the sign-in and the connect ----
    // Each starts a sequence whose ending comes through QVSingletonData's completion slot. A sign-in kills
    // the running sign-in and connect; a connect kills the running connect (a reconnect too).
    static void serviceLogin(const QString &areaCode, const QString &userName, const QString &password);
    static void qvNasLoginServiceByRefreshToken(const QString &refreshToken);
    static void qvNasLoginServiceByAccessToken(const QString &accessToken);
    // The account's remembered device: connected and logged in when the bound list has it, else
    // QVModuleCompletion::kConnectFailed.
    static void serviceGetBindDevices();
    static void qvStartConnectDevice(const QVNasDeviceInfoPtr &device, bool isAutoLogin);
    // Status, bind, then connect and log in.
    static void serviceBindFirstGetDeviceStatus(const QVNasDeviceInfoPtr &device);
    // The connection dropped: connect again to the held device under the reconnect box (its own ending;
    // the window's slot is kept).
    static void qvNasReconnectDevice();

    // The ending has been handed over (a killed sequence never hands one).
    bool delivered() const { return m_delivered; }

  Q_SIGNALS:
    // The connection to the device failed (the ending follows at once): a box over the wait goes now.
    void linkFailed();

  protected:
    void doStart() override;
    void subjobEnded(QVJob *job, int64_t code, const QString &text) override;

  private:
    using Answer = std::function<void(const QVNasResponseInfoPtr &)>;

    // ---- the cloud sign-in ----
    void startService(std::function<void()> started);
    void askRefreshToken(QVNasServiceUserInfoPtr login);
    void askAccessToken(const QString &refreshToken);
    void signedIn(const QString &accessToken);
    void askProfile();
    // ---- the remembered device ----
    void askBoundDevices();
    // ---- the device ----
    void connectDevice(const QVNasDeviceInfoPtr &device, bool autoLogin);
    void connectFailed(int64_t failType);
    void askStatus();
    void statusAnswered(const QVNasDeviceStatusInfoPtr &status);
    void bind(const QVNasDeviceInfoPtr &device);
    void bindAnswered(int64_t code);
    void askAuthCode();
    void logIn();
    void logInFailed(int64_t failType);
    void askUsers();
    void usersAnswered(int64_t code, const QList<QVNasDeviceUserInfoPtr> &users);

    // One request as a subjob: `send` gets the completion; `then` gets the response (null: none) on main
    // while the sequence runs. `what` names it in the log with the time it took.
    void ask(const char *what, std::function<void(QVNasCompletionBlock)> send, Answer then);
    // Hands `code` (and `words` for the user) to the waiting window without ending (the sign-in's kSignedIn
    // before its profile).
    void deliver(QVModuleCompletionCode code, const QString &words = QString());
    // Ends the sequence, then hands `code` and `words` over.
    void end(QVModuleCompletionCode code, const QString &words = QString());

    Start m_start;
    Deliver m_deliver;
    bool m_delivered = false;
    // What the running subjob's answer does.
    std::function<void(QVJob *)> m_then;
    // What a status answered 0 leads to: 1 the device login, 2 the bind.
    int m_statusCommand = 0;
    // A bind answered 120002 re-checks the status once; a second 120002 ends in kBindFailed.
    bool m_bindRecheckDone = false;
};

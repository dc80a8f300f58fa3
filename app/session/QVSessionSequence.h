// The cloud sign-in and the device connect, each one job read top to bottom in QVSessionSequence.cpp: every
// request a subjob (one at a time), the next step chosen when its answer comes. The starters below put the
// running sign-in and the running connect in QVSingletonData: a new one kills the one before it, a sign-out
// kills both, and a killed sequence's late answers are dropped with its subjobs, so nothing of an older
// attempt acts.
//  - The ending, a code for the window that holds the job (QVModuleCompletion) and the words the user should
//    read about it ("" for none), is emitted once by ended(), after the job has ended; a killed sequence
//    emits none. The job shows nothing itself: the window that holds it follows ended() (connected with the
//    window as the receiver, so a window gone hears nothing) and shows the words, and follows linkFailed()
//    where a box of its own stands over the wait.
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

    explicit QVSessionSequence(Start start, QObject *parent = nullptr);

    // ---- starting the sign-in and the connect ----
    // Each makes the sequence and holds it as the running sign-in or connect, and returns it not started:
    // the caller connects to ended() (and linkFailed()) and then calls start(), so that an ending that comes
    // inside start() is heard too. A sign-in kills the running sign-in and connect; a connect kills the
    // running connect (a reconnect too).
    [[nodiscard]] static QVSessionSequence *serviceLogin(const QString &areaCode, const QString &userName,
                                                         const QString &password);
    [[nodiscard]] static QVSessionSequence *qvNasLoginServiceByRefreshToken(const QString &refreshToken);
    [[nodiscard]] static QVSessionSequence *qvNasLoginServiceByAccessToken(const QString &accessToken);
    // The account's remembered device: connected and logged in when the bound list has it, else
    // QVModuleCompletion::kConnectFailed.
    [[nodiscard]] static QVSessionSequence *serviceGetBindDevices();
    [[nodiscard]] static QVSessionSequence *qvStartConnectDevice(const QVNasDeviceInfoPtr &device,
                                                                 bool isAutoLogin);
    // Status, bind, then connect and log in.
    [[nodiscard]] static QVSessionSequence *serviceBindFirstGetDeviceStatus(const QVNasDeviceInfoPtr &device);
    // The connection dropped: connect again to the held device under the reconnect box, which follows that
    // job itself (no window hears it).
    static void qvNasReconnectDevice();
    // The user asks for the device now (Try now, Start, Start all): a further reconnect try that waits for
    // its time runs at once. Nothing while the session is connected or a try runs.
    static void reconnectNow();

    // The sign-in and the connect held as running (null when none is held any more).
    static QVSessionSequence *runningSignIn();
    static QVSessionSequence *runningConnect();

    // The ending has been emitted (a killed sequence never emits one).
    bool delivered() const { return m_delivered; }
    // Ends a running sequence with this ending, as one of its steps would (tests stand in for a device's
    // answers with it). Nothing once it has ended or handed its ending over.
    void endWith(QVModuleCompletionCode code, const QString &words = QString());

  Q_SIGNALS:
    // The ending for the window that holds the job, once (a sign-in's kSignedIn comes while the job still
    // fetches the profile; every other ending after the job's result). Never after a kill.
    void ended(quint64 code, const QString &words);
    // The connection to the device failed (the ending follows at once): a box over the wait goes now.
    void linkFailed();

  protected:
    void doStart() override;
    void subjobEnded(QVJob *job, int64_t code, const QString &text) override;

  private:
    // A reconnect try ended: connected, or failed (the next try waits its pause while the main window is
    // open on the device).
    static void reconnectTried(bool connected);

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

    // The access token was refused or runs out: it is renewed (once per sequence), then `again`; a refused
    // renewal ends the sequence in kSignInExpired; one not answered goes on with `otherwise`.
    void renewThen(std::function<void()> again, std::function<void()> otherwise);
    // As ask(), for an account call, on the account calls' road (QVAccessTokenRenewal::call): renewed first
    // when due, refused for its access token renewed once and made again; a refused refresh token ends the
    // sequence in the words that say the sign-in has expired.
    void askAccount(const char *what, std::function<void(QVNasCompletionBlock)> send, Answer then);
    // Renews first when the access token runs out soon, then `next`.
    void withFreshToken(std::function<void()> next);

    // One request as a subjob: `send` gets the completion; `then` gets the response (null: none) on main
    // while the sequence runs. `what` names it in the log with the time it took.
    void ask(const char *what, std::function<void(QVNasCompletionBlock)> send, Answer then);
    // Emits ended(`code`, `words`) without ending the job (the sign-in's kSignedIn before its profile).
    void deliver(QVModuleCompletionCode code, const QString &words = QString());
    // Ends the sequence, then emits ended(`code`, `words`).
    void end(QVModuleCompletionCode code, const QString &words = QString());

    Start m_start;
    bool m_delivered = false;
    // What the running subjob's answer does.
    std::function<void(QVJob *)> m_then;
    // What a status answered 0 leads to: 1 the device login, 2 the bind.
    int m_statusCommand = 0;
    // A bind answered 120002 re-checks the status once; a second 120002 ends in kBindFailed.
    bool m_bindRecheckDone = false;
    // The access token was renewed in this sequence (a refusal after that is the call's answer).
    bool m_renewed = false;
};

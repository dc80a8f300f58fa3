// The application's one holder of the signed-in state: the current device and its address, the account,
// the space ids, the search and hidden-space state the file views share, the selected tab and the upload
// target; the running sign-in and connect (jobs started by QVSessionSequence, held here as plain jobs so
// that a sign-out or a disconnect can end them; the windows that start them hold them too and hear their
// endings from them).
// Main thread only.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <functional>

#include "jobs/QVJob.h"
#include "model/QVFileInfo.h"
#include "model/QVNasDeviceInfo.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasPathInfo.h"
#include "model/QVNasRequestInfo.h"
#include "model/QVNasResponseInfo.h"
#include "model/QVNasShareFileInfo.h"
#include "model/QVUserInfo.h"
#include "platform/Scheduler.h"
#include "session/QVModuleCompletion.h"

enum QVSelectedType : uint64_t {
    QVSelectedTypeAllFiles = 0,
    QVSelectedTypeUploading = 1,
    QVSelectedTypeDownloading = 2,
    QVSelectedTypeFinished = 3,
    QVSelectedTypeRecycleBin = 4,
    QVSelectedTypeHiddenSpace = 5,
    QVSelectedTypeShareList = 6,
};

class QVSingletonData final {
  public:
    static QVSingletonData &sharedManager() {
        static auto *const s = new QVSingletonData;  // never destroyed
        return *s;
    }
    QVSingletonData(const QVSingletonData &) = delete;
    QVSingletonData &operator=(const QVSingletonData &) = delete;

    // Plain fields.
    QString currentDevicePublicNetIp;
    bool isStartSDKService = false;
    bool isInitQRCodeService = false;
    bool isConnectDevice = false;
    int64_t netWorkStyle = 0;
    int64_t privateUserId = 0;
    int64_t publicUserId = 0;
    QVUserInfoPtr userInfo;
    QVNasDeviceOtaInfoPtr qvDeviceOtaInfo;
    QString searchKey;
    QVNasPathInfoPtr currentPresentCtrlPathInfo;
    QVNasRecycleInfoPtr qvRecycleInfo;
    bool isOpenHideSpace = false;
    bool isLoginHideSpace = false;
    QVFileInfoPtr qvHiddenSpaceInfo;
    QVNasRequestInfoPtr searchRequestInfo;

    QVNasDeviceInfoPtr currentDeviceInfo() const { return m_currentDeviceInfo; }
    void setCurrentDeviceInfo(const QVNasDeviceInfoPtr &d) { m_currentDeviceInfo = d; }
    // The device a connection was made to becomes the current one, with the address that connection found
    // (the LAN entry's, the tunnel's local end): a device from the bound list comes without one.
    void setConnectedDevice(const QVNasDeviceInfoPtr &d);
    // Keeps the record, takes its address unless it is the tunnel's, and gives it the account's code.
    void setCurrentConnectDeviceInfo(const QVNasDeviceInfoPtr &device);
    QVFileInfoPtr uploadTargetPath();  // the private space's root when none is held
    void setUploadTargetPath(const QVFileInfoPtr &p) { m_uploadTargetPath = p; }
    uint64_t selectedType() const { return m_selectedType; }
    // Stores a new value and posts "com.qvNas.TabChanged"; the same value posts nothing.
    void setSelectedType(uint64_t type);

    // Log-out clean-up: every session field goes back to its start value (the device, its address, the
    // ids, the tab, the search, the hidden space, the firmware information, the upload target); the
    // account loses its device fields (and, with clearTokens, its tokens), is stored, then dropped.
    void restoreSingletonData(bool clearTokens);
    void restoreFileBrowser() {}
    void restoreUploadPathInfoToRoot();

    // ---- progress and timing lines of the sequences ----
    void setAutoLoginModuleProgress(double percent);
    static double processCodeTimeConsuming(const QDateTime &start);

    // ---- the running sign-in and connect ----
    // QVSessionSequence starts them (a sign-in, a connect, a reconnect) and puts them here; a sign-out
    // (restoreSingletonData) kills both, and a device log-out or disconnect the connect: nothing of a killed
    // sequence acts afterwards.
    // A sign-in or connect is under way.
    bool isSequenceRunning() const;
    // The user gave up: the sign-in under way ends without an ending (nothing of it acts afterwards).
    void cancelSignIn();
    // The user gave up the connect: it ends without an ending, a tunnel connect under way is stopped at once
    // and the device's session, if any, is ended; `completion` once the tunnel is down.
    void cancelConnect(std::function<void()> completion = {});

    // Fetches the picture off the main thread (http and https only, at most 2 MiB, 5 s) and writes it
    // atomically once it decodes as an image.
    void processUserImage(const QString &url);
    // ---- the device session's other requests ----
    // The devices found on this network; `portHeld`: none can be, another copy of the program on this
    // computer holds LAN discovery's port.
    void singletonGetDeviceInfoList(
        std::function<void(const QList<QVNasDeviceInfoPtr> &, bool portHeld)> completion);
    void singletonLogoutDevice(std::function<void(bool)> completion);
    void singletonDisconnectDevice(std::function<void(bool)> completion);
    // `completion` gets true when the service stopped, false when it still runs (it refused, or calls of
    // it did not end within its bound).
    void singletonStopService(std::function<void(bool)> completion);

    // What a device session starts and ends in the features beyond the session (session/ includes none of
    // them): the program sets them at start; unset ones do nothing. Kept across resetForTests.
    struct FeatureHooks {
        std::function<void()> deviceReady;  // signed in to the device: the transfer queue starts its tasks
        std::function<void()> deviceGone;   // disconnected: the hidden space's cached pictures go
    };
    void setFeatureHooks(FeatureHooks hooks) { m_featureHooks = std::move(hooks); }
    // Where the reconnect shows its box: the main window's content (set by the shell), or none.
    void setReconnectBoxView(std::function<QObject *()> view) { m_reconnectBoxView = std::move(view); }
    bool isStartReconnect() const { return m_isStartReconnect; }
    // ---- the reconnect's further tries ----
    // While the main window is open on the device (the shell turns this on with the window, off when it
    // goes), a failed reconnect is tried again after a growing pause (2 s, 3 s, 5 s ... at most 2 minutes),
    // quietly: the window's notice says that the device is not connected and when the next try comes.
    // Off, or a sign-out or a disconnect, drops the try to come: none is left waiting.
    void setReconnectRetries(bool on);
    bool reconnectRetries() const { return m_reconnectRetries; }
    // The device is not connected and the session tries again by itself: a try waits (`nextTryMs`, the
    // clock's milliseconds) or runs (`trying`). "QVReconnectStateNotification" tells of each change.
    // The service refused to renew the access token: the sign-in has expired, no try comes, and the user is
    // told to sign in again (`signInExpired`).
    // The connection stands but the device's roads refuse (see deviceRequestEnded): `unreachable`.
    // `notConnected`: any of these, the bar shows.
    struct ReconnectState {
        bool notConnected = false;
        bool trying = false;
        int64_t nextTryMs = 0;
        bool signInExpired = false;
        bool unreachable = false;
    };
    ReconnectState reconnectState() const;
    // A try waits on its timer. One that waits for a device that discovery announces again on this
    // network (it answers once more) comes at once.
    bool isReconnectTryWaiting() const { return m_reconnectTimer.isActive(); }
    // The service refused the refresh token (a renewal of the access token): both tokens are given up (and
    // stored so), no further try comes, and the bar and the device list say that the sign-in has expired.
    // Cleared by a sign-in and a sign-out.
    void signInHasExpired();
    bool signInExpired() const { return m_signInExpired; }
    void clearSignInExpired() { m_signInExpired = false; }
    // ---- the device's roads ----
    // The one word on whether the device can be reached: discovery and the tunnel tell of a connection
    // that dropped (the reconnect above), and every request on the device's roads, commands and transfers,
    // tells whether it got through. A road code (the connection refused or lost, the device or the tunnel
    // silent: qvIsTransientCode) says the device was not reached; anything the device answered (success or
    // a refusal of its own), that it was; a local code, a cancel or the cloud's code says nothing. While the
    // last word is a refusal the bar says that the device cannot be reached (discovery may well still hear
    // it while its command port refuses); the first answer takes that back. "QVReconnectStateNotification"
    // tells of each change. Cleared with the reconnect's tries (a new session, a disconnect) and by a
    // reconnect that connected.
    void deviceRequestEnded(int64_t code);
    // A transfer's run: the device answered in it (bytes, a reply), else the code it stopped at on the road
    // (0: it did not stop there, which says nothing).
    void deviceRunEnded(bool answered, int64_t roadCode);
    bool deviceRoadsRefuse() const { return m_roadsRefuse; }
    // The last connect failed because the device could not be reached: the cloud called it offline, or it
    // was neither on this network nor reachable through the tunnel. Cleared by each new connect.
    bool lastConnectUnreachable() const { return m_lastConnectUnreachable; }
    // Of those: the P2P servers refused the device's UID (they do not know the device).
    bool lastConnectUidRefused() const { return m_lastConnectUidRefused; }
    QVNasDeviceInfoPtr haveBindDeviceInfo() const { return m_haveBindDeviceInfo; }
    // The held device as a field (the getter above never fills it in from the connect service).
    QVNasDeviceInfoPtr heldCurrentDeviceInfo() const { return m_currentDeviceInfo; }
    // Tests: back to the start state (every field cleared, the running sequences killed).
    void resetForTests();

  private:
    friend class QVSessionSequence;  // the sequences' steps write the session's fields and its running jobs
    QVSingletonData();
    void killSequences();

    QVNasDeviceInfoPtr m_currentDeviceInfo;
    QVFileInfoPtr m_uploadTargetPath;
    uint64_t m_selectedType = 0;
    QVNasDeviceInfoPtr m_haveBindDeviceInfo;
    bool m_isStartReconnect = false;
    // The further tries (see setReconnectRetries): the failed tries in a row, when the next one comes and
    // its timer.
    void stopReconnectTries();
    void postReconnectState();
    void setRoadsRefuse(bool refuse);
    bool m_roadsRefuse = false;
    bool m_reconnectRetries = false;
    int m_reconnectTries = 0;
    int64_t m_reconnectNextTryMs = 0;
    plat::TimerHandle m_reconnectTimer;
    std::function<QObject *()> m_reconnectBoxView;
    FeatureHooks m_featureHooks;
    bool m_lastConnectUnreachable = false;
    bool m_lastConnectUidRefused = false;
    bool m_signInExpired = false;
    // The newest picture request: an older one's answer is not stored.
    uint64_t m_userImageRequest = 0;
    QPointer<QVJob> m_signIn;
    QPointer<QVJob> m_connect;
};

// The sign-in and connect sequences on the scripted framework: one table per step.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <cctype>
#include <optional>
#include <string>

#include "QVNotifications.h"
#include "broker/QVNotifications.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "photos/logic/QVNasImageDownLibrary.h"
#include "platform/Clock.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "session/QVAccessData.h"
#include "session/QVAccessTokenRenewal.h"
#include "session/QVSessionSequence.h"
#include "session/QVSingletonData.h"
#include "session/QVSingletonInterfaceManage.h"
#include "testing/FakeFramework.h"
#include "testing/app_test_util.h"
#include "tools/QVPrivateTools.h"
#include "transfers/logic/QVOperateTransportManage.h"

namespace {

using namespace QVModuleCompletion;  // the sequences' endings by name

struct RecordingBox : QVProgressBoxHost {
    QStringList events;
    void removeBox() override { events << "remove"; }
    void showBox(QObject *, bool, const QString &text, Mode, int) override { events << "show:" + text; }
    void finishBox(const QString &text, int) override { events << "finish:" + text; }
};

QVariantMap map(std::initializer_list<std::pair<const char *, QVariant>> kv) {
    QVariantMap m;
    for (const auto &[k, v] : kv) m.insert(QString::fromLatin1(k), v);
    return m;
}

QVNasDeviceInfoPtr device(const char *id = "QV7F3A21") {
    auto d = std::make_shared<QVNasDeviceInfo>();
    d->device_id = QString::fromLatin1(id);
    d->dev_name = QStringLiteral("Living-room NAS");
    d->ip = QStringLiteral("127.0.0.2");
    return d;
}

QVariant status(int64_t s) {
    auto st = std::make_shared<QVNasDeviceStatusInfo>();
    st->deviceStatus = s;
    return QVariant::fromValue(st);
}

QVariant users(std::initializer_list<std::pair<const char *, int64_t>> list) {
    QList<QVNasDeviceUserInfoPtr> out;
    for (const auto &[name, id] : list) {
        auto u = std::make_shared<QVNasDeviceUserInfo>();
        u->nick_name = QString::fromUtf8(name);
        u->user_id = id;
        out.append(u);
    }
    return QVariant::fromValue(out);
}

// The whole road: connect, status 0, auth code, login, users.
void scriptLoginRoad(FakeFramework &fake, const QVariant &userList) {
    fake.script("getDeviceStatus", FakeAnswer().withData(status(0)));
    fake.script("qvNasGetDeviceAuthCode", FakeAnswer().withData(map({{"auth_code", "auth-123456"}})));
    fake.script("qvNasLoginDeviceWithIp", FakeAnswer().withData(qlonglong(777)));
    fake.script("qvNasGetDeviceUserInfoList", FakeAnswer().withData(userList));
}

class Sequence : public ::testing::Test {
  protected:
    void SetUp() override {
        data.resetForTests();
        data.setFeatureHooks(
            {.deviceReady =
                 [] { QVOperateTransportManage::shareTransportInstance().startAllTransportTask(); },
             .deviceGone = &QVNasImageDownLibrary::purgeHiddenSpaceCache});  // as the program
        QVAccessData::saveServiceUserInfo(nullptr);
        QVAccessData::saveIsAutoLoginService(true);
        fake.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        QVPrivateTools::setProgressBoxHost(&box);
        data.isStartSDKService = true;
    }
    void TearDown() override {
        fake.releaseAllHeld();
        apptest::drain();
        QVPrivateTools::setProgressBoxHost(nullptr);
        QVSingletonInterfaceManage::sharedManager().setFramework(nullptr);
        data.resetForTests();
        plat::Clock::clearFake();
    }
    // Hears the sequence's ending as its window would (codes, endingWords; `onEnded` after), and starts it.
    QVSessionSequence *follow(QVSessionSequence *job,
                              std::function<void(QVModuleCompletionCode)> onEnded = {}) {
        QObject::connect(job, &QVSessionSequence::ended, job, [this, onEnded](quint64 c, const QString &w) {
            codes.append(c);
            endingWords.append(w);
            if (onEnded) onEnded(c);
        });
        job->start();
        return job;
    }
    // Waits for the next code; nullopt when none came.
    std::optional<QVModuleCompletionCode> nextCode() {
        const int want = seen + 1;
        if (!apptest::spinUntil([&] { return codes.size() >= want; })) return std::nullopt;
        apptest::drain();
        return codes.at(seen++);
    }
    // A signed-in account, ready for the device steps.
    void signedIn() {
        data.userInfo = std::make_shared<QVUserInfo>();
        data.userInfo->userName = QStringLiteral("13800000000");
        data.userInfo->setAccessToken(QStringLiteral("access-abc"));
    }
    // Signed in, connected to a device and logged in to it as alice: the device the session holds.
    QVNasDeviceInfoPtr connectedToDevice() {
        signedIn();
        scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
        const auto d = device();
        data.setCurrentDeviceInfo(d);
        follow(QVSessionSequence::qvStartConnectDevice(d, true));
        EXPECT_EQ(nextCode(), kDeviceReady);
        return d;
    }
    FakeFramework fake;
    RecordingBox box;
    QVSingletonData &data = QVSingletonData::sharedManager();
    QList<QVModuleCompletionCode> codes;
    QStringList endingWords;  // beside each code, the words the window is to show
    int seen = 0;
};

// ---- cloud sign-in ----

struct CloudRow {
    int64_t refreshCode;
    bool refreshData;
    int64_t accessCode;
    bool accessData;
    QVModuleCompletionCode expected;
};

class CloudAnswers : public Sequence, public ::testing::WithParamInterface<CloudRow> {};

TEST_P(CloudAnswers, BecomeCodes) {
    const CloudRow r = GetParam();
    FakeAnswer refresh = FakeAnswer().withCode(r.refreshCode);
    if (r.refreshData) refresh = refresh.withData(map({{"refreshToken", "refresh-xyz"}, {"expires", 3600}}));
    fake.script("qvNasGetRefreshTokenByServiceUserInfo", refresh);
    FakeAnswer access = FakeAnswer().withCode(r.accessCode);
    if (r.accessData) access = access.withData(map({{"accessToken", "access-abc"}, {"exprect", 7200}}));
    fake.script("qvNasGetAccessTokenByRefreshToken", access);
    follow(QVSessionSequence::serviceLogin("86", "13800000000", "pw"));
    EXPECT_EQ(nextCode(), r.expected);
    EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), r.refreshCode == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CloudAnswers,
    ::testing::Values(
        CloudRow{210011, true, 0, true, kServiceRefused}, CloudRow{220003, true, 0, true, kServiceRefused},
        CloudRow{220001, true, 0, true, kServiceTimeout}, CloudRow{220002, true, 0, true, kServiceError},
        CloudRow{229999, false, 0, true, kNoReply}, CloudRow{0, true, 220005, true, kIssuedTokenRefused},
        CloudRow{0, true, 229999, false, kNoReply}, CloudRow{0, true, 0, true, kSignedIn},
        // A refusal with "data": null is still a refusal, not an unreachable service.
        CloudRow{220003, false, 0, true, kServiceRefused}, CloudRow{220002, false, 0, true, kServiceError},
        CloudRow{0, true, 220005, false, kIssuedTokenRefused}, CloudRow{0, true, 229999, false, kNoReply},
        // The password was accepted: the token the service then refuses does not make it wrong.
        CloudRow{0, true, 210011, true, kIssuedTokenRefused},
        CloudRow{0, true, 220003, false, kIssuedTokenRefused},
        CloudRow{0, true, 220001, true, kServiceTimeout}));

// A sign-in with a token (remembered, or scanned from the phone): every error reply but the service's
// time-out refuses the token, codes never seen before too; no reply keeps it.
TEST_F(Sequence, ATokenSignInIsRefusedByEveryAnswerButNoReplyAndTheTimeOut) {
    const struct {
        int64_t code;
        bool data;
        QVModuleCompletionCode expected;
    } rows[] = {
        {210011, true, kServiceRefused}, {220003, false, kServiceRefused}, {220001, true, kServiceTimeout},
        {220002, true, kServiceRefused}, {220500, false, kServiceRefused}, {229999, false, kNoReply},
        {-3, false, kServiceRefused},    {299999, true, kServiceRefused},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.code);
        fake.script("qvNasGetAccessTokenByRefreshToken",
                    FakeAnswer().withCode(r.code).withData(r.data ? QVariant(QVariantMap()) : QVariant()));
        follow(QVSessionSequence::qvNasLoginServiceByRefreshToken(QStringLiteral("rt-stored")));
        EXPECT_EQ(nextCode(), r.expected);
    }
}

TEST_F(Sequence, ExpiriesAreNowPlusLifetimeAndTheProfileFollowsTheCode) {
    plat::Clock::setFakeMs(1'800'000'000'000);
    fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                FakeAnswer().withData(map({{"refreshToken", "refresh-xyz"}, {"expires", 3600}})));
    fake.script("qvNasGetAccessTokenByRefreshToken",
                FakeAnswer().withData(map({{"accessToken", "access-abc"}, {"exprect", 7200}})));
    fake.script("qvNasGetUserInfo",
                FakeAnswer().withData(map({{"nickName", "Ann"}, {"userId", "u-1"}, {"userImage", ""}})));
    follow(QVSessionSequence::serviceLogin("86", "13800000000", "pw"));
    EXPECT_EQ(nextCode(), kSignedIn);
    ASSERT_TRUE(data.userInfo);
    EXPECT_EQ(data.userInfo->refreshExprect, 1'800'000'000.0 + 3600);
    EXPECT_EQ(data.userInfo->accessExprect, 1'800'000'000.0 + 7200);
    EXPECT_EQ(data.userInfo->accessToken(), "access-abc");
    EXPECT_EQ(fake.lastCall("setAccessToken").args.value(0).toString(), "access-abc");
    ASSERT_TRUE(apptest::spinUntil(
        [&] { return fake.callCount("qvNasAddUserStatusChangedListenWithServiceUserId") == 1; }));
    EXPECT_EQ(data.userInfo->nickName, "Ann");
    EXPECT_EQ(data.userInfo->serviceUserId, "u-1");
}

TEST_F(Sequence, AutoLoginOffStoresTheAccountBeforeTheToken) {
    QVAccessData::saveIsAutoLoginService(false);
    fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                FakeAnswer().withData(map({{"refreshToken", "refresh-xyz"}, {"expires", 3600}})));
    fake.script("qvNasGetAccessTokenByRefreshToken", FakeAnswer().held());
    follow(QVSessionSequence::serviceLogin("852", "61234567", "pw"));
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.callCount("qvNasGetAccessTokenByRefreshToken") == 1; }));
    const QVUserInfoPtr stored = QVAccessData::getServiceUserInfo();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->areaCode, "852");
    EXPECT_EQ(stored->userName, "61234567");
    EXPECT_EQ(stored->refreshToken(), "");
    EXPECT_EQ(data.userInfo->refreshToken(), "refresh-xyz");
}

TEST_F(Sequence, APasswordSignInStartsTheServiceFirstAndAFailedStartSendsNothing) {
    data.isStartSDKService = false;
    fake.setStarted(false);
    fake.script("qvSdkStartService", FakeAnswer().withCode(110001));
    follow(QVSessionSequence::serviceLogin("86", "13800000000", "pw"));
    EXPECT_EQ(nextCode(), kServiceNotStarted);
    EXPECT_EQ(fake.callCount("qvNasGetRefreshTokenByServiceUserInfo"), 0);
    EXPECT_FALSE(data.isStartSDKService);
}

struct BindListRow {
    QVariantList list;
    QVModuleCompletionCode expected;  // kConnectFailed: no match; else the connect starts
};

TEST_F(Sequence, BoundDeviceListFindsTheRememberedDevice) {
    signedIn();
    data.userInfo->setBindDeviceId("QV7F3A21");
    const QVariantMap other =
        map({{"deviceId", "QVOTHER"}, {"deviceName", "x"}, {"deviceType", "1"}, {"online", true}});
    const QVariantMap mine = map({{"deviceId", "QV7F3A21"},
                                  {"deviceName", "Living-room NAS"},
                                  {"deviceType", "2"},
                                  {"online", false}});
    fake.script("qvNasGetBindDeviceInfoList", FakeAnswer().withData(QVariantList{}));
    follow(QVSessionSequence::serviceGetBindDevices());
    EXPECT_EQ(nextCode(), kConnectFailed);
    fake.script("qvNasGetBindDeviceInfoList", FakeAnswer().withData(QVariantList{other}));
    follow(QVSessionSequence::serviceGetBindDevices());
    EXPECT_EQ(nextCode(), kConnectFailed);
    fake.script("qvNasGetBindDeviceInfoList", FakeAnswer().withCode(210001).withData(QVariantList{}));
    follow(QVSessionSequence::serviceGetBindDevices());
    EXPECT_EQ(nextCode(), kServiceRefused);
    fake.scriptConnect({FakeConnectOutcome::Error, 5, "offline"});
    fake.script("qvNasGetBindDeviceInfoList", FakeAnswer().withData(QVariantList{other, mine}));
    follow(QVSessionSequence::serviceGetBindDevices());
    EXPECT_EQ(nextCode(), kDeviceOffline);  // offline does not stop the attempt; the connect says so
    const auto d = fake.lastCall("qvNasConnect").args.value(0).value<QVNasDeviceInfoPtr>();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dev_name, "Living-room NAS");
    EXPECT_EQ(d->device_type, "2");
}

// ---- connect ----

struct FailRow {
    int64_t type;
    const char *message;  // "" for none
    QVModuleCompletionCode code;
};

class ConnectFail : public Sequence, public ::testing::WithParamInterface<FailRow> {};

TEST_P(ConnectFail, TypesBecomeCodesAndMessages) {
    signedIn();
    fake.scriptConnect({FakeConnectOutcome::Error, GetParam().type, "ignored"});
    follow(QVSessionSequence::qvStartConnectDevice(device(), true));
    EXPECT_EQ(nextCode(), GetParam().code);
    const QString msg = QString::fromUtf8(GetParam().message);
    // Offline, or neither on this network nor through the tunnel: the device cannot be reached.
    EXPECT_EQ(data.lastConnectUnreachable(), GetParam().type == 5 || GetParam().type == 7);
    // The job shows nothing itself: the words come with its ending, for the waiting window to show.
    EXPECT_TRUE(box.events.isEmpty()) << box.events.join('|').toStdString();
    EXPECT_EQ(endingWords.last(), msg);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ConnectFail,
    ::testing::Values(FailRow{1, "", kNoReply},
                      FailRow{2, "Parameter error: the connection could not start", kConnectFailed},
                      FailRow{3, "Could not get the device's connection details", kConnectFailed},
                      FailRow{4, "Could not get the P2P information", kConnectFailed},
                      FailRow{5, "", kDeviceOffline},
                      FailRow{6, "Still disconnecting; try again in a moment", kConnectFailed},
                      FailRow{7, "", kConnectFailed},  // the waiting window says it
                      FailRow{99, "Signing in to the device failed code=99", kConnectFailed}));

TEST_F(Sequence, ConnectedWithoutAutoLoginDeliversOneAndTakesTheAddress) {
    signedIn();
    follow(QVSessionSequence::qvStartConnectDevice(device(), false));
    EXPECT_EQ(nextCode(), kConnectedWithoutLogin);
    EXPECT_EQ(data.currentDevicePublicNetIp, "127.0.0.2");
    EXPECT_EQ(fake.callCount("getDeviceStatus"), 0);
}

// A device from the bound list has no address; the connection finds one (the LAN entry's, the tunnel's
// local end), and the current device, whose address stream addresses are built on, takes it.
// Whether it was current before the connection (a reconnect) or became it after (the device choice).
TEST_F(Sequence, TheCurrentDeviceTakesTheAddressItsConnectionFound) {
    for (const char *found : {"192.168.30.3", "127.0.0.1"}) {
        for (const bool before : {true, false}) {
            SCOPED_TRACE(std::string(found) + (before ? " current before" : " current after"));
            signedIn();
            const auto bound = device();
            bound->ip.clear();
            data.setCurrentDeviceInfo(before ? bound : nullptr);
            fake.setConnectedAddress(QString::fromLatin1(found));
            follow(QVSessionSequence::qvStartConnectDevice(bound, false));
            EXPECT_EQ(nextCode(), kConnectedWithoutLogin);
            if (!before) data.setConnectedDevice(bound);
            ASSERT_EQ(data.currentDeviceInfo(), bound);
            EXPECT_EQ(bound->ip, QString::fromLatin1(found));
            EXPECT_EQ(data.currentDevicePublicNetIp, QString::fromLatin1(found));
        }
    }
    // Another device's connection lends it nothing.
    const auto other = device("QV0OTHER");
    other->ip.clear();
    data.setConnectedDevice(other);
    EXPECT_TRUE(other->ip.isEmpty());
}

struct StatusRow {
    int64_t status;
    QVModuleCompletionCode code;
};

class DeviceStatus : public Sequence, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(DeviceStatus, BecomesACodeWithoutLoggingIn) {
    signedIn();
    fake.script("getDeviceStatus", FakeAnswer().withData(status(GetParam().status)));
    follow(QVSessionSequence::qvStartConnectDevice(device(), true));
    EXPECT_EQ(nextCode(), GetParam().code);
    EXPECT_EQ(fake.callCount("qvNasGetDeviceAuthCode"), 0);
    EXPECT_EQ(fake.callCount("qvNasBindDevice"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceStatus,
    ::testing::Values(StatusRow{1000, kFirmwareUpdateRequired}, StatusRow{1001, kDeviceUpdatingFirmware},
                      StatusRow{2000, kDeviceUpdatingDatabase}, StatusRow{2001, kDeviceNotReady2001},
                      StatusRow{3000, kDeviceNotReady3000}, StatusRow{3001, kDeviceInitialising},
                      StatusRow{3002, kDeviceInitialising}, StatusRow{3003, kDeviceSyncing},
                      StatusRow{3004, kDeviceSyncing}, StatusRow{3005, kDeviceExpanding},
                      StatusRow{3006, kDeviceExpanding},
                      StatusRow{4242, kConnectFailed},  // unknown: a code, not silence
                      StatusRow{-1, kConnectFailed}));

TEST_F(Sequence, StatusRequestFailureDeliversThree) {
    signedIn();
    fake.script("getDeviceStatus", FakeAnswer().withCode(110001));
    follow(QVSessionSequence::qvStartConnectDevice(device(), true));
    EXPECT_EQ(nextCode(), kConnectFailed);
}

struct UsersRow {
    QVariant list;
    int64_t listCode;
    QVModuleCompletionCode code;
    int64_t publicId, privateId;
};

class UserList : public Sequence, public ::testing::WithParamInterface<UsersRow> {};

TEST_P(UserList, GivesTheSpaceIds) {
    signedIn();
    data.publicUserId = 11;  // a previous session's ids
    data.privateUserId = 12;
    scriptLoginRoad(fake, GetParam().list);
    if (GetParam().listCode != 0) {
        fake.script("qvNasGetDeviceUserInfoList", FakeAnswer().withCode(GetParam().listCode));
        fake.script("qvNasGetDeviceUserInfoList", FakeAnswer().withCode(GetParam().listCode));
    }
    const auto d = device();
    data.setCurrentDeviceInfo(d);
    follow(QVSessionSequence::qvStartConnectDevice(d, true));
    EXPECT_EQ(nextCode(), GetParam().code);
    if (GetParam().code == kDeviceReady) {
        EXPECT_EQ(data.publicUserId, GetParam().publicId);
        EXPECT_EQ(data.privateUserId, GetParam().privateId);
        EXPECT_TRUE(data.isConnectDevice);
        EXPECT_EQ(d->device_token, 777);
        EXPECT_EQ(d->device_authCode, "auth-123456");
        EXPECT_EQ(fake.lastCall("qvNasLoginDeviceWithIp").args.value(0).toString(), "127.0.0.2");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, UserList,
    ::testing::Values(UsersRow{users({{"public", 2}, {"alice", 5}}), 0, kDeviceReady, 2, 5},
                      // several private users: the signed-in account's own (named by its phone number)
                      UsersRow{users({{"bob", 6}, {"public", 2}, {"13800000000", 9}, {"carol", 7}}), 0,
                               kDeviceReady, 2, 9},
                      // several, none named as the account: the first in the device's order
                      UsersRow{users({{"bob", 6}, {"public", 2}, {"carol", 7}}), 0, kDeviceReady, 2, 6},
                      UsersRow{users({{"public", 2}}), 0, kConnectFailed, 11, 12},  // no private user
                      UsersRow{users({}), 0, kConnectFailed, 11, 12},
                      UsersRow{QVariant(), 110001, kConnectFailed, 11, 12}));

TEST_F(Sequence, AnEmptyAuthCodeEndsInThreeBeforeAnyLogin) {
    for (const FakeAnswer &a : {FakeAnswer().withData(map({{"auth_code", ""}})),
                                FakeAnswer().withData(QVariantMap{}), FakeAnswer().withCode(229999)}) {
        signedIn();
        fake.script("getDeviceStatus", FakeAnswer().withData(status(0)));
        fake.script("qvNasGetDeviceAuthCode", a);
        follow(QVSessionSequence::qvStartConnectDevice(device(), true));
        EXPECT_EQ(nextCode(), kConnectFailed);
        EXPECT_EQ(fake.callCount("qvNasLoginDeviceWithIp"), 0);
        EXPECT_EQ(data.userInfo->authorizationCode(), "");
    }
}

struct LoginFailRow {
    int64_t type;
    bool rechecks;  // type 3: a new status check instead of a message
};

class LoginFail : public Sequence, public ::testing::WithParamInterface<LoginFailRow> {};

TEST_P(LoginFail, Types) {
    signedIn();
    fake.script("getDeviceStatus", FakeAnswer().withData(status(0)));
    fake.script("qvNasGetDeviceAuthCode", FakeAnswer().withData(map({{"auth_code", "auth-123456"}})));
    fake.script("qvNasLoginDeviceWithIp", FakeAnswer().withCode(GetParam().type));
    if (GetParam().rechecks) fake.script("getDeviceStatus", FakeAnswer().withData(status(1001)));
    follow(QVSessionSequence::qvStartConnectDevice(device(), true));
    const auto code = nextCode();
    EXPECT_FALSE(data.isConnectDevice);
    if (GetParam().rechecks) {
        EXPECT_EQ(code, kDeviceUpdatingFirmware);
        EXPECT_EQ(fake.callCount("getDeviceStatus"), 2);
        EXPECT_EQ(fake.callCount("qvNasDisconectDevice"), 0);
    } else {
        EXPECT_EQ(code, kConnectFailed);
        EXPECT_EQ(fake.callCount("qvNasDisconectDevice"), 1);
        EXPECT_EQ(endingWords.last(), QStringLiteral("%1 : %2")
                                          .arg(QStringLiteral("Signing in to the device failed"))
                                          .arg(GetParam().type));
        EXPECT_TRUE(box.events.isEmpty()) << box.events.join('|').toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, LoginFail,
                         ::testing::Values(LoginFailRow{1, false}, LoginFailRow{2, false},
                                           LoginFailRow{3, true}, LoginFailRow{4, false}));

// ---- bind ----

struct BindRow {
    QList<int64_t> bindCodes;  // answers of the bind, in order
    QVModuleCompletionCode code;
    int binds;
    const char *message;  // the words shown, "" for none
};

class Bind : public Sequence, public ::testing::WithParamInterface<BindRow> {};

TEST_P(Bind, Answers) {
    signedIn();
    for (int64_t c : GetParam().bindCodes) fake.script("qvNasBindDevice", FakeAnswer().withCode(c));
    fake.setDefaultAnswer("getDeviceStatus", FakeAnswer().withData(status(0)));
    fake.script("qvNasGetDeviceAuthCode", FakeAnswer().withData(map({{"auth_code", "auth-123456"}})));
    fake.script("qvNasLoginDeviceWithIp", FakeAnswer().withData(qlonglong(777)));
    fake.script("qvNasGetDeviceUserInfoList", FakeAnswer().withData(users({{"public", 2}, {"alice", 5}})));
    follow(QVSessionSequence::serviceBindFirstGetDeviceStatus(device()));
    EXPECT_EQ(nextCode(), GetParam().code);
    EXPECT_EQ(fake.callCount("qvNasBindDevice"), GetParam().binds);
    EXPECT_EQ(data.userInfo->bindDeviceId(), "QV7F3A21");
    if (*GetParam().message != 0) {
        EXPECT_EQ(endingWords.last(), QString::fromUtf8(GetParam().message));
    }
    if (GetParam().code == kDeviceReady) {
        EXPECT_EQ(fake.callCount("qvNasConnect"), 1);
        EXPECT_EQ(data.haveBindDeviceInfo(), nullptr);
    }
    apptest::drain();
    EXPECT_EQ(codes.size(), 1);  // nothing more: no endless bind loop
}

INSTANTIATE_TEST_SUITE_P(
    Table, Bind,
    ::testing::Values(BindRow{{0}, kDeviceReady, 1, ""}, BindRow{{220011}, kDeviceReady, 1, ""},
                      BindRow{{215000}, kBindFailed, 1, "Operation failed"},
                      BindRow{{120002, 0}, kDeviceReady, 2, ""},  // the re-check after 120002, then bound
                      // One re-check, then the bind fails.
                      BindRow{{120002, 120002, 120002}, kBindFailed, 2, ""}));

TEST_F(Sequence, BindLoopEndsWithTheDiskText) {
    signedIn();
    fake.setDefaultAnswer("qvNasBindDevice", FakeAnswer().withCode(120002));
    fake.setDefaultAnswer("getDeviceStatus", FakeAnswer().withData(status(0)));
    follow(QVSessionSequence::serviceBindFirstGetDeviceStatus(device()));
    EXPECT_EQ(nextCode(), kBindFailed);
    EXPECT_EQ(endingWords.last(), QVPrivateTools::getErrorMessage(120002));
    EXPECT_TRUE(box.events.isEmpty()) << box.events.join('|').toStdString();
    EXPECT_EQ(fake.callCount("getDeviceStatus"), 2);
}

// ---- the endings of a sign-in and its connect ----

FakeAnswer refreshAnswer() {
    return FakeAnswer().withData(map({{"refreshToken", "refresh-xyz"}, {"expires", 3600}}));
}

FakeAnswer accessAnswer(const char *token) {
    return FakeAnswer().withData(map({{"accessToken", token}, {"exprect", 7200}}));
}

enum class Ending {
    Connected,
    CloudRefuses,
    DeviceUnreachable,
    SignedOutDuringSignIn,
    SignedOutDuringConnect,
    SecondSignInSupersedes,
};

struct EndingRow {
    const char *name;
    Ending ending;
    QList<QVModuleCompletionCode> codes;  // what the waiting windows hear, in order: one per sequence
};

class Endings : public Sequence, public ::testing::WithParamInterface<EndingRow> {};

// A password sign-in, and on its "signed in" the device's connect and login, as the login window and the
// device choice run them. Whatever ends them, each sequence hands its window one code, and an answer that
// comes after a sign-out or a newer sign-in changes nothing.
TEST_P(Endings, EachSequenceEndsOnceAndNothingOfAnOlderOneActs) {
    const Ending e = GetParam().ending;
    int ready = 0;
    data.setFeatureHooks({.deviceReady = [&] { ++ready; }, .deviceGone = {}});
    const auto d = device();
    data.setCurrentDeviceInfo(d);
    const bool heldAccess = e == Ending::SignedOutDuringSignIn || e == Ending::SecondSignInSupersedes;
    fake.script("qvNasGetRefreshTokenByServiceUserInfo",
                e == Ending::CloudRefuses ? FakeAnswer().withCode(220003) : refreshAnswer());
    fake.script("qvNasGetAccessTokenByRefreshToken",
                heldAccess ? accessAnswer("access-old").held() : accessAnswer("access-abc"));
    if (e == Ending::DeviceUnreachable) fake.scriptConnect({FakeConnectOutcome::Error, 7, "unreachable"});
    fake.script("getDeviceStatus", FakeAnswer().withData(status(0)));
    fake.script("qvNasGetDeviceAuthCode", FakeAnswer().withData(map({{"auth_code", "auth-123456"}})));
    fake.script("qvNasLoginDeviceWithIp", FakeAnswer().withData(qlonglong(777)));
    const FakeAnswer userList = FakeAnswer().withData(users({{"public", 2}, {"alice", 5}}));
    fake.script("qvNasGetDeviceUserInfoList",
                e == Ending::SignedOutDuringConnect ? userList.held() : userList);
    // The device choice's connect starts on the sign-in's "signed in", as the windows run them.
    follow(QVSessionSequence::serviceLogin("86", "13800000000", "pw"), [&](QVModuleCompletionCode c) {
        if (c == kSignedIn && codes.size() == 1) follow(QVSessionSequence::qvStartConnectDevice(d, true));
    });

    switch (e) {
        case Ending::SignedOutDuringSignIn:
        case Ending::SignedOutDuringConnect:
            ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
            data.restoreSingletonData(true);
            EXPECT_FALSE(data.isSequenceRunning());
            break;
        case Ending::SecondSignInSupersedes:
            ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
            fake.script("qvNasGetRefreshTokenByServiceUserInfo", refreshAnswer());
            fake.script("qvNasGetAccessTokenByRefreshToken", accessAnswer("access-new"));
            follow(QVSessionSequence::serviceLogin("86", "13900000000", "pw2"));
            ASSERT_TRUE(apptest::spinUntil([&] { return !codes.isEmpty(); }));
            break;
        default:
            ASSERT_TRUE(apptest::spinUntil([&] { return codes.size() == GetParam().codes.size(); }));
    }
    // The late answers come now; they are handed to main and must change nothing there.
    fake.releaseAllHeld();
    apptest::drain();
    EXPECT_EQ(fake.heldCount(), 0);
    EXPECT_EQ(codes, GetParam().codes);

    switch (e) {
        case Ending::Connected:
            EXPECT_TRUE(data.isConnectDevice);
            EXPECT_EQ(data.privateUserId, 5);
            EXPECT_EQ(d->device_token, 777);
            EXPECT_EQ(ready, 1);
            break;
        case Ending::CloudRefuses:
            EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 0);
            EXPECT_EQ(data.userInfo, nullptr);
            break;
        case Ending::DeviceUnreachable:
            EXPECT_TRUE(data.lastConnectUnreachable());
            EXPECT_EQ(fake.callCount("getDeviceStatus"), 0);
            EXPECT_FALSE(data.isConnectDevice);
            break;
        case Ending::SignedOutDuringSignIn: {
            // The late token neither brings the account back nor is stored, and nothing is asked with it.
            EXPECT_EQ(data.userInfo, nullptr);
            const QVUserInfoPtr stored = QVAccessData::getServiceUserInfo();
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->accessToken(), "");
            EXPECT_EQ(stored->refreshToken(), "");
            EXPECT_EQ(fake.callCount("setAccessToken"), 0);
            EXPECT_EQ(fake.callCount("qvNasGetUserInfo"), 0);
            break;
        }
        case Ending::SignedOutDuringConnect:
            // The late user list gives no ids and starts no device session.
            EXPECT_FALSE(data.isConnectDevice);
            EXPECT_EQ(data.privateUserId, 0);
            EXPECT_EQ(data.publicUserId, 0);
            EXPECT_EQ(ready, 0);
            break;
        case Ending::SecondSignInSupersedes:
            ASSERT_TRUE(data.userInfo);
            EXPECT_EQ(data.userInfo->userName, "13900000000");
            EXPECT_EQ(data.userInfo->accessToken(), "access-new");
            EXPECT_EQ(fake.callCount("setAccessToken"), 1);
            EXPECT_EQ(fake.lastCall("setAccessToken").args.value(0).toString(), "access-new");
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, Endings,
    ::testing::Values(
        EndingRow{"signed in and connected", Ending::Connected, {kSignedIn, kDeviceReady}},
        EndingRow{"the cloud refuses", Ending::CloudRefuses, {kServiceRefused}},
        EndingRow{"the device cannot be reached", Ending::DeviceUnreachable, {kSignedIn, kConnectFailed}},
        EndingRow{"signed out during the sign-in", Ending::SignedOutDuringSignIn, {}},
        EndingRow{"signed out during the connect", Ending::SignedOutDuringConnect, {kSignedIn}},
        EndingRow{"a second sign-in supersedes the first", Ending::SecondSignInSupersedes, {kSignedIn}}),
    [](const ::testing::TestParamInfo<EndingRow> &info) {
        std::string name;
        for (const char *c = info.param.name; *c != 0; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// A sign-in and a connect running side by side: each ending reaches the one who holds that job, whichever
// started last (one shared slot handed both to the newest).
TEST_F(Sequence, TwoJobsInARowEachEndToTheirOwnFollower) {
    fake.script("qvNasGetRefreshTokenByServiceUserInfo", refreshAnswer());
    fake.script("qvNasGetAccessTokenByRefreshToken", accessAnswer("access-abc").held());
    QList<QVModuleCompletionCode> signInCodes;
    QVSessionSequence *signIn = QVSessionSequence::serviceLogin("86", "13800000000", "pw");
    QObject::connect(signIn, &QVSessionSequence::ended, signIn,
                     [&](quint64 c, const QString &) { signInCodes.append(c); });
    signIn->start();
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
    scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
    follow(QVSessionSequence::qvStartConnectDevice(device(), true));
    EXPECT_EQ(nextCode(), kDeviceReady);
    EXPECT_TRUE(signInCodes.isEmpty());
    fake.releaseAllHeld();
    ASSERT_TRUE(apptest::spinUntil([&] { return !signInCodes.isEmpty(); }));
    apptest::drain();
    EXPECT_EQ(signInCodes, (QList<QVModuleCompletionCode>{kSignedIn}));
    EXPECT_EQ(codes, (QList<QVModuleCompletionCode>{kDeviceReady}));
}

// ---- reconnect, log-out, stop ----

TEST_F(Sequence, ReconnectIsHeardByNoWindow) {
    connectedToDevice();
    scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
    fake.fireDisconnected();  // the connection dropped: a reconnect
    apptest::drain();
    EXPECT_TRUE(apptest::spinUntil([&] { return !data.isStartReconnect(); }));
    EXPECT_EQ(fake.callCount("qvNasConnect"), 2);
    EXPECT_EQ(codes.size(), 1);  // the window heard nothing of the reconnect
    EXPECT_TRUE(box.events.contains("show:" + QStringLiteral("The network changed. Reconnecting…")));
}

// The reconnect's box names what happened: a network change the computer saw, or the device's connection
// lost on its own (the network stayed as it was).
TEST_F(Sequence, TheReconnectsWordsNameWhatEndedTheConnection) {
    using Cause = QVNasDeviceConnectService::DropCause;
    const struct {
        Cause cause;
        QString shown, notShown;
    } rows[] = {
        {Cause::NetworkChanged, QStringLiteral("The network changed. Reconnecting…"),
         QStringLiteral("The connection to the device was lost. Reconnecting…")},
        {Cause::ConnectionLost, QStringLiteral("The connection to the device was lost. Reconnecting…"),
         QStringLiteral("The network changed. Reconnecting…")},
    };
    signedIn();
    const auto d = device();
    data.setCurrentDeviceInfo(d);
    for (const auto &row : rows) {
        scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
        follow(QVSessionSequence::qvStartConnectDevice(d, true));
        EXPECT_EQ(nextCode(), kDeviceReady);
        box.events.clear();
        scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
        fake.fireDisconnected(row.cause);
        apptest::drain();
        EXPECT_TRUE(apptest::spinUntil([&] { return !data.isStartReconnect(); }));
        EXPECT_TRUE(box.events.contains("show:" + row.shown)) << box.events.join('|').toStdString();
        EXPECT_FALSE(box.events.contains("show:" + row.notShown));
    }
}

// A connect the window starts while a reconnect still waits takes its place: the window hears its own
// code, and the reconnect's box goes without a word.
TEST_F(Sequence, AConnectDuringAReconnectTakesItsPlace) {
    const auto d = connectedToDevice();
    fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});
    fake.fireDisconnected();
    ASSERT_TRUE(data.isStartReconnect());
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.callCount("qvNasConnect") == 2; }));
    box.events.clear();
    follow(QVSessionSequence::qvStartConnectDevice(d, false));
    EXPECT_FALSE(data.isStartReconnect());
    EXPECT_EQ(box.events, QStringList{"remove"});
    EXPECT_EQ(nextCode(), kConnectedWithoutLogin);
    apptest::drain();
    EXPECT_EQ(codes.size(), 2);
}

TEST_F(Sequence, AFailedReconnectSaysSoInTheSessionsLanguage) {
    connectedToDevice();
    fake.scriptConnect({FakeConnectOutcome::Error, 7, {}});
    fake.fireDisconnected();
    apptest::drain();
    EXPECT_TRUE(apptest::spinUntil([&] { return !data.isStartReconnect(); }));
    EXPECT_TRUE(box.events.contains("finish:" + QStringLiteral("Could not reconnect to the device")))
        << box.events.join('|').toStdString();
}

// The reconnect follows its job: its box goes when the link fails, the job's words come next, then the
// reconnect's own.
TEST_F(Sequence, AReconnectShowsTheWordsOfItsFailedConnect) {
    connectedToDevice();
    fake.scriptConnect({FakeConnectOutcome::Error, 4, {}});
    box.events.clear();
    fake.fireDisconnected();
    apptest::drain();
    EXPECT_TRUE(apptest::spinUntil([&] { return !data.isStartReconnect(); }));
    // Each box shown takes the one before it away first ("remove").
    EXPECT_EQ(box.events,
              (QStringList{"remove", "show:" + QStringLiteral("The network changed. Reconnecting…"), "remove",
                           "remove", "show:" + QStringLiteral("Could not get the P2P information"),
                           "finish:" + QStringLiteral("Could not reconnect to the device")}))
        << box.events.join('|').toStdString();
    EXPECT_EQ(codes.size(), 1);  // the window heard nothing of the reconnect
}

// While the main window is open on the device, a failed reconnect is tried again after a growing pause
// (2 s, 3 s, 5 s ... then 2 minutes over and over), quietly (the window's notice tells of it), and nothing
// runs between two tries. Once the device answers, no try is left waiting and no window heard any of it.
TEST_F(Sequence, AFailedReconnectIsTriedAgainAfterAGrowingPause) {
    plat::FakeScheduler clock;
    connectedToDevice();
    data.setReconnectRetries(true);
    const int64_t pauses[] = {2000,  3000,  5000,  8000,  13000,  20000,
                              30000, 45000, 60000, 90000, 120000, 120000};
    // The first try and every further one fail but the last.
    for (size_t i = 0; i < std::size(pauses); ++i) fake.scriptConnect({FakeConnectOutcome::Error, 7, {}});
    scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
    box.events.clear();
    fake.fireDisconnected(QVNasDeviceConnectService::DropCause::ConnectionLost);
    int connects = 2;  // the connect and the reconnect's first try
    for (const int64_t pause : pauses) {
        SCOPED_TRACE(pause);
        ASSERT_TRUE(apptest::spinUntil([&] { return data.isReconnectTryWaiting(); }));
        EXPECT_EQ(fake.callCount("qvNasConnect"), connects);
        const QVSingletonData::ReconnectState state = data.reconnectState();
        EXPECT_TRUE(state.notConnected);
        EXPECT_FALSE(state.trying);
        EXPECT_EQ(state.nextTryMs - clock.nowMs(), pause);
        clock.advance(pause - 1);
        apptest::drain();
        EXPECT_EQ(fake.callCount("qvNasConnect"), connects);  // not before its time
        clock.advance(1);
        ++connects;
        ASSERT_TRUE(apptest::spinUntil([&] { return fake.callCount("qvNasConnect") == connects; }));
    }
    // The last try connected and logged in.
    ASSERT_TRUE(apptest::spinUntil([&] { return !data.isStartReconnect(); }));
    EXPECT_FALSE(data.isReconnectTryWaiting());
    EXPECT_FALSE(data.reconnectState().notConnected);
    EXPECT_EQ(fake.callCount("qvNasGetDeviceUserInfoList"), 2);
    EXPECT_EQ(codes.size(), 1);  // the window heard nothing of the reconnect
    // Only the first try showed its box; the others went quietly.
    EXPECT_EQ(box.events.filter(QRegularExpression("^show:")).size(), 1)
        << box.events.join('|').toStdString();
    clock.advance(600'000);
    apptest::drain();
    EXPECT_EQ(fake.callCount("qvNasConnect"), connects);
}

// The user's word tries at once (Try now, Start, Start all); leaving the device (the device list's
// disconnect, a sign-out, the main window gone) leaves no try waiting, and none comes later.
TEST_F(Sequence, TheUsersWordTriesAtOnceAndLeavingTheDeviceStopsTheTries) {
    plat::FakeScheduler clock;
    auto &transfers = QVOperateTransportManage::shareTransportInstance();
    const struct {
        const char *what;
        std::function<void()> act;
        bool triesNow;
    } rows[] = {
        {"Try now", [] { QVSessionSequence::reconnectNow(); }, true},
        {"Start all", [&] { transfers.startAllTransportTaskByType(QVTransportTaskTypeUpload); }, true},
        {"Start",
         [&] {
             auto task = std::make_shared<QVTaskInfo>();
             task->task_id = 424242;
             task->taskType = QVTransportTaskTypeDownload;
             transfers.startSingleTransportTask(task);
         },
         true},
        {"the device list", [this] { data.singletonDisconnectDevice({}); }, false},
        {"a sign-out", [this] { data.restoreSingletonData(true); }, false},
        {"the main window gone", [this] { data.setReconnectRetries(false); }, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        connectedToDevice();
        data.setReconnectRetries(true);
        fake.scriptConnect({FakeConnectOutcome::Error, 7, {}});
        if (row.triesNow)
            fake.scriptConnect({FakeConnectOutcome::Error, 7, {}});  // the try at once fails too
        fake.fireDisconnected(QVNasDeviceConnectService::DropCause::ConnectionLost);
        ASSERT_TRUE(apptest::spinUntil([&] { return data.isReconnectTryWaiting(); }));
        const int connects = fake.callCount("qvNasConnect");
        row.act();
        if (row.triesNow) {
            // At once: the clock has not moved.
            ASSERT_TRUE(apptest::spinUntil([&] { return fake.callCount("qvNasConnect") == connects + 1; }));
            // It failed too: the next pause is the one after the first.
            ASSERT_TRUE(apptest::spinUntil([&] { return data.isReconnectTryWaiting(); }));
            EXPECT_EQ(data.reconnectState().nextTryMs - clock.nowMs(), 3000);
        } else {
            EXPECT_FALSE(data.isReconnectTryWaiting());
            EXPECT_FALSE(data.reconnectState().notConnected);
            clock.advance(600'000);
            apptest::drain();
            EXPECT_EQ(fake.callCount("qvNasConnect"), connects);
        }
        data.setReconnectRetries(false);
        fake.clearCalls();
    }
}

// The first try after a drop runs under its box, and meanwhile the session counts as not connected and
// trying (the bar says so): a try through the tunnel may take a minute to fail. The device list's disconnect
// ends it.
TEST_F(Sequence, TheFirstTryAfterADropCountsAsNotConnected) {
    plat::FakeScheduler clock;
    connectedToDevice();
    data.setReconnectRetries(true);
    box.events.clear();
    fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});
    fake.fireDisconnected(QVNasDeviceConnectService::DropCause::ConnectionLost);
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.callCount("qvNasConnect") == 2; }));
    const QVSingletonData::ReconnectState state = data.reconnectState();
    EXPECT_TRUE(state.notConnected);
    EXPECT_TRUE(state.trying);
    EXPECT_EQ(box.events.filter(QRegularExpression("^show:")).size(), 1)
        << box.events.join('|').toStdString();
    std::optional<bool> done;
    data.singletonDisconnectDevice([&](bool ok) { done = ok; });
    ASSERT_TRUE(apptest::spinUntil([&] { return done.has_value(); }));
    EXPECT_FALSE(data.reconnectState().notConnected);
    data.setReconnectRetries(false);
}

// A try that waits for a device that discovery announces again on this network comes at once, and with it
// the session: the device answers again, so waiting out the pause would leave the bar up and the transfers
// waiting. Another device announced, or the device announced while no try waits, changes nothing.
TEST_F(Sequence, ATryWaitingForTheDeviceComesAtOnceWhenDiscoveryAnnouncesIt) {
    plat::FakeScheduler clock;
    const auto announce = [](const char *id) {
        auto seen = device(id);
        seen->ip = QStringLiteral("10.1.2.7");
        plat::NotificationCenter::defaultCenter().post(
            QString::fromLatin1(kNotif_QVAutoPushDeviceAddNotification), QVariant::fromValue(seen));
        apptest::drain();
    };
    connectedToDevice();
    data.setReconnectRetries(true);
    announce("QV7F3A21");  // connected: nothing to try
    EXPECT_EQ(fake.callCount("qvNasConnect"), 1);
    fake.scriptConnect({FakeConnectOutcome::Error, 7, {}});
    scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
    fake.fireDisconnected(QVNasDeviceConnectService::DropCause::ConnectionLost);
    ASSERT_TRUE(apptest::spinUntil([&] { return data.isReconnectTryWaiting(); }));
    EXPECT_TRUE(data.reconnectState().notConnected);
    announce("OTHER-NAS");
    EXPECT_TRUE(data.isReconnectTryWaiting());
    EXPECT_EQ(fake.callCount("qvNasConnect"), 2);
    announce("QV7F3A21");
    // At once, the clock unmoved: connected and logged in again.
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.callCount("qvNasConnect") == 3; }));
    ASSERT_TRUE(
        apptest::spinUntil([&] { return !data.isStartReconnect() && !data.isReconnectTryWaiting(); }));
    EXPECT_FALSE(data.reconnectState().notConnected);
    EXPECT_EQ(fake.callCount("qvNasGetDeviceUserInfoList"), 2);
    data.setReconnectRetries(false);
}

// A try whose link came up but whose login failed (the device refused its code) is not a connection: the
// next try connects and logs in again, rather than finding the bare link "still connected" and leaving the
// transfers waiting on a device that has no session.
TEST_F(Sequence, AReconnectTryThatFailedAfterItsLinkCameUpConnectsAndLogsInAgain) {
    plat::FakeScheduler clock;
    connectedToDevice();
    data.setReconnectRetries(true);
    fake.clearCalls();
    fake.scriptConnect({FakeConnectOutcome::Connected, 0, {}});
    fake.script("getDeviceStatus", FakeAnswer().withData(status(0)));
    fake.script("qvNasGetDeviceAuthCode", FakeAnswer().withCode(120005));
    fake.scriptConnect({FakeConnectOutcome::Connected, 0, {}});
    scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
    fake.fireDisconnected(QVNasDeviceConnectService::DropCause::ConnectionLost);
    ASSERT_TRUE(apptest::spinUntil([&] { return data.isReconnectTryWaiting(); }));
    EXPECT_EQ(fake.callCount("qvNasConnect"), 1);
    EXPECT_EQ(fake.callCount("qvNasLoginDeviceWithIp"), 0);
    clock.advance(data.reconnectState().nextTryMs - clock.nowMs());
    ASSERT_TRUE(
        apptest::spinUntil([&] { return !data.isStartReconnect() && !data.isReconnectTryWaiting(); }));
    apptest::drain();
    EXPECT_EQ(fake.callCount("qvNasConnect"), 2);
    EXPECT_EQ(fake.callCount("qvNasLoginDeviceWithIp"), 1);
    EXPECT_FALSE(data.reconnectState().notConnected);
    data.setReconnectRetries(false);
}

TEST_F(Sequence, NoReconnectWithoutAHeldDevice) {
    signedIn();
    follow(QVSessionSequence::qvStartConnectDevice(device(), false));
    EXPECT_EQ(nextCode(), kConnectedWithoutLogin);
    fake.fireDisconnected();
    apptest::drain();
    EXPECT_EQ(fake.callCount("qvNasConnect"), 1);
    EXPECT_FALSE(data.isStartReconnect());
}

TEST_F(Sequence, LogOutDisconnectsPostsAndStopEnds) {
    signedIn();
    data.isConnectDevice = true;
    int logouts = 0;
    QObject ctx;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_com_qvNas_UserLogout), &ctx, [&](const auto &...) { ++logouts; });
    std::optional<bool> loggedOut, stopped;
    data.singletonLogoutDevice([&](bool ok) { loggedOut = ok; });
    ASSERT_TRUE(apptest::spinUntil([&] { return loggedOut.has_value(); }));
    EXPECT_EQ(fake.callNames().filter(QRegularExpression("^qvNas(LogoutDevice|DisconectDevice)$")),
              (QStringList{"qvNasLogoutDevice", "qvNasDisconectDevice"}));
    EXPECT_EQ(logouts, 1);
    EXPECT_FALSE(data.isConnectDevice);
    data.singletonStopService([&](bool ok) { stopped = ok; });
    ASSERT_TRUE(apptest::spinUntil([&] { return stopped.has_value(); }));
    EXPECT_EQ(fake.callCount("qvSdkStopService"), 1);
    std::optional<QList<QVNasDeviceInfoPtr>> lan;
    data.singletonGetDeviceInfoList([&](const QList<QVNasDeviceInfoPtr> &l, bool) { lan = l; });
    ASSERT_TRUE(apptest::spinUntil([&] { return lan.has_value(); }));
    EXPECT_TRUE(lan->isEmpty());  // none found: an empty list, never none
}

TEST_F(Sequence, LogOutLocksAnUnlockedHiddenSpaceFirstAndForgetsIt) {
    signedIn();
    data.isConnectDevice = true;
    data.isLoginHideSpace = true;
    data.qvHiddenSpaceInfo = std::make_shared<QVFileInfo>();
    // A thumbnail of the hidden space, as the image library leaves it in its partition.
    const QString thumbnail = QVNasImageDownLibrary::cacheFolder(1, QVImageCacheHiddenSpace) + "/t1";
    {
        QFile f(thumbnail);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("picture");
    }
    bool seenLocked = false;
    QObject ctx;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(kNotif_com_qvNas_UserLogout), &ctx,
        [&](const auto &...) { seenLocked = !data.isLoginHideSpace && !data.qvHiddenSpaceInfo; });
    std::optional<bool> loggedOut;
    data.singletonLogoutDevice([&](bool ok) { loggedOut = ok; });
    ASSERT_TRUE(apptest::spinUntil([&] { return loggedOut.has_value(); }));
    EXPECT_EQ(
        fake.callNames().filter(QRegularExpression("^qvNas(LogoutHideSpace|LogoutDevice|DisconectDevice)$")),
        (QStringList{"qvNasLogoutHideSpace", "qvNasLogoutDevice", "qvNasDisconectDevice"}));
    EXPECT_TRUE(seenLocked);
    EXPECT_FALSE(QFile::exists(thumbnail));  // the partition goes with the session
    // Locked already: no hidden-space logout.
    fake.clearCalls();
    loggedOut.reset();
    data.singletonLogoutDevice([&](bool ok) { loggedOut = ok; });
    ASSERT_TRUE(apptest::spinUntil([&] { return loggedOut.has_value(); }));
    EXPECT_EQ(fake.callCount("qvNasLogoutHideSpace"), 0);
}

// ---- the access token inside a session ----

// The access token refused (expired, unknown) at each cloud call of the connect sequence and the bound list
// is renewed once with the held refresh token and the call goes on; a refused renewal ends the sequence in
// words that say the sign-in has expired, its tokens given up; a renewal not answered (no reply, a server's
// failure) keeps the tokens and the sequence fails as the call did, to be tried again later.
TEST_F(Sequence, ARefusedAccessTokenIsRenewedOnceAndTheCallGoesOn) {
    enum Where { AuthCode, P2PId, BoundList };
    const FakeAnswer renewed = FakeAnswer().withData(map({{"accessToken", "ak-renewed"}, {"exprect", 7200}}));
    const struct {
        const char *what;
        Where where;
        int64_t refusal;
        FakeAnswer renewal;
        bool refusedAgain;  // the call is refused after the renewal too
        QVModuleCompletionCode expected;
    } rows[] = {
        {"auth code, expired, renewed", AuthCode, 210005, renewed, false, kDeviceReady},
        {"auth code, unknown, renewed", AuthCode, 210004, renewed, false, kDeviceReady},
        {"P2P id, expired, renewed", P2PId, 210005, renewed, false, kDeviceReady},
        {"bound list, expired, renewed", BoundList, 210005, renewed, false, kDeviceReady},
        {"auth code, refused again", AuthCode, 210005, renewed, true, kConnectFailed},
        {"auth code, refresh refused", AuthCode, 210005, FakeAnswer().withCode(210006), false,
         kSignInExpired},
        {"P2P id, refresh expired", P2PId, 210005, FakeAnswer().withCode(210007), false, kSignInExpired},
        {"bound list, refresh refused", BoundList, 210004, FakeAnswer().withCode(210006), false,
         kSignInExpired},
        {"auth code, renewal timed out", AuthCode, 210005, FakeAnswer().withCode(229999), false,
         kConnectFailed},
        {"P2P id, renewal timed out", P2PId, 210005, FakeAnswer().withCode(229999), false, kConnectFailed},
        {"bound list, renewal timed out", BoundList, 210005, FakeAnswer().withCode(229999), false,
         kServiceRefused},
        {"P2P id, the service failed", P2PId, 210005, FakeAnswer().withCode(200003).withHttpStatus(500),
         false, kConnectFailed},
        {"auth code, refresh refused in a 500", AuthCode, 210005,
         FakeAnswer().withCode(210006).withHttpStatus(500), false, kSignInExpired},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // A framework of its own for each row: what a row left scripted stays with it.
        FakeFramework f;
        f.setStarted(true);
        QVSingletonInterfaceManage::sharedManager().setFramework(&f);
        data.resetForTests();
        data.isStartSDKService = true;
        signedIn();
        data.userInfo->setRefreshToken(QStringLiteral("rt-held"));
        data.userInfo->accessExprect = static_cast<double>(plat::Clock::nowMs()) / 1000 + 3600;
        QVAccessData::saveKeepSignInInFile(true);  // remembered, without a keyring too
        QVAccessData::saveServiceUserInfo(data.userInfo);
        const int refusals = row.refusedAgain ? 2 : 1;
        const QString step = row.where == AuthCode    ? QStringLiteral("qvNasGetDeviceAuthCode")
                             : row.where == BoundList ? QStringLiteral("qvNasGetBindDeviceInfoList")
                                                      : QStringLiteral("qvNasConnect");
        for (int i = 0; i < refusals; ++i) {
            if (row.where == AuthCode) {
                f.script("qvNasGetDeviceAuthCode", FakeAnswer().withCode(row.refusal));
            } else if (row.where == P2PId) {
                f.scriptConnect({FakeConnectOutcome::Error, 4, "getDeviceP2PInfo", 0, row.refusal});
            } else {
                f.script("qvNasGetBindDeviceInfoList", FakeAnswer().withCode(row.refusal));
            }
        }
        if (row.where == BoundList) {
            data.userInfo->setBindDeviceId("QV7F3A21");
            f.script("qvNasGetBindDeviceInfoList",
                     FakeAnswer().withData(QVariantList{map({{"deviceId", "QV7F3A21"},
                                                             {"deviceName", "Living-room NAS"},
                                                             {"deviceType", "2"},
                                                             {"online", true}})}));
        }
        scriptLoginRoad(f, users({{"public", 2}, {"alice", 5}}));
        f.script("qvNasGetAccessTokenByRefreshToken", row.renewal);
        const auto d = device();
        data.setCurrentDeviceInfo(d);
        follow(row.where == BoundList ? QVSessionSequence::serviceGetBindDevices()
                                      : QVSessionSequence::qvStartConnectDevice(d, true));
        EXPECT_EQ(nextCode(), row.expected);
        // Renewed once, with the held refresh token, and the call made again only after a renewal.
        EXPECT_EQ(f.callCount("qvNasGetAccessTokenByRefreshToken"), 1);
        EXPECT_EQ(f.lastCall("qvNasGetAccessTokenByRefreshToken").args.value(0).toString(), "rt-held");
        const bool renewedOk = row.renewal.responseCode == 0 && row.renewal.httpStatus == 0;
        EXPECT_EQ(f.callCount(step), renewedOk ? refusals + (row.refusedAgain ? 0 : 1) : 1);
        const QVUserInfoPtr stored = QVAccessData::getServiceUserInfo();
        ASSERT_TRUE(stored);
        if (row.expected == kSignInExpired) {
            EXPECT_EQ(endingWords.last(),
                      QStringLiteral("Your sign-in has expired. Sign in again to reach your devices."));
            EXPECT_TRUE(data.signInExpired());
            EXPECT_TRUE(data.userInfo->refreshToken().isEmpty());
            EXPECT_TRUE(stored->refreshToken().isEmpty());  // the next start asks for the password
            EXPECT_TRUE(stored->accessToken().isEmpty());
        } else {
            EXPECT_FALSE(data.signInExpired());
            EXPECT_EQ(stored->refreshToken(), "rt-held");
            EXPECT_EQ(data.userInfo->refreshToken(), "rt-held");
            EXPECT_EQ(data.userInfo->accessToken(), renewedOk ? "ak-renewed" : "access-abc");
            if (renewedOk) {
                EXPECT_EQ(f.lastCall("setAccessToken").args.value(0).toString(), "ak-renewed");
            }
        }
        data.resetForTests();
        f.releaseAllHeld();
        apptest::drain();
        QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        QVAccessData::getQvUserDefaults()->remove(QStringLiteral("QVKeepSignInInFile"));
        codes.clear();
        endingWords.clear();
        seen = 0;
    }
}

// The account calls outside the connect, each on the one road: refused for its access token, the token is
// renewed once with the held refresh token and the call asked again, and it does its work; the renewal
// refused, the call is not asked again and the session says that the sign-in has expired.
TEST_F(Sequence, EveryAccountCallIsRenewedOnceWhenRefusedForItsToken) {
    enum Call { Profile, StatusListener, BindableDevices, Bind };
    const struct {
        const char *what;
        Call call;
        const char *method;
    } calls[] = {
        {"profile", Profile, "qvNasGetUserInfo"},
        {"status listener", StatusListener, "qvNasAddUserStatusChangedListenWithServiceUserId"},
        {"bindable devices", BindableDevices, "qvNasGetCanBindDeviceList"},
        {"bind", Bind, "qvNasBindDevice"},
    };
    const FakeAnswer profile =
        FakeAnswer().withData(map({{"nickName", "Ann"}, {"userId", "u-1"}, {"userImage", ""}}));
    for (const auto &c : calls) {
        for (const bool refused : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (refused ? ", refresh refused" : ", renewed"));
            // A framework of its own for each row: what a row left scripted stays with it.
            FakeFramework f;
            f.setStarted(true);
            QVSingletonInterfaceManage::sharedManager().setFramework(&f);
            data.resetForTests();
            data.isStartSDKService = true;
            codes.clear();
            endingWords.clear();
            seen = 0;
            signedIn();
            data.userInfo->setRefreshToken(QStringLiteral("rt-held"));
            data.userInfo->accessExprect = static_cast<double>(plat::Clock::nowMs()) / 1000 + 3600;
            if (c.call == StatusListener) f.script("qvNasGetUserInfo", profile);
            f.script(QString::fromLatin1(c.method), FakeAnswer().withCode(210005));
            f.script("qvNasGetAccessTokenByRefreshToken",
                     refused
                         ? FakeAnswer().withCode(210006)
                         : FakeAnswer().withData(map({{"accessToken", "ak-renewed"}, {"exprect", 7200}})));
            if (c.call == Profile) f.script("qvNasGetUserInfo", profile);
            std::optional<QList<QVNasDeviceInfoPtr>> found;
            switch (c.call) {
                case Profile:
                case StatusListener:
                    follow(QVSessionSequence::qvNasLoginServiceByAccessToken(QStringLiteral("access-abc")));
                    EXPECT_EQ(nextCode(), kSignedIn);
                    break;
                case BindableDevices: {
                    const auto d = device();
                    f.script("qvNasGetCanBindDeviceList",
                             FakeAnswer().withData(QVariant::fromValue(QList<QVNasDeviceInfoPtr>{d})));
                    data.singletonGetDeviceInfoList(
                        [&](const QList<QVNasDeviceInfoPtr> &l, bool) { found = l; });
                    break;
                }
                case Bind:
                    scriptLoginRoad(f, users({{"public", 2}, {"alice", 5}}));
                    f.setDefaultAnswer("getDeviceStatus", FakeAnswer().withData(status(0)));
                    follow(QVSessionSequence::serviceBindFirstGetDeviceStatus(device()));
                    EXPECT_EQ(nextCode(), refused ? kSignInExpired : kDeviceReady);
                    break;
            }
            ASSERT_TRUE(apptest::spinUntil([&] {
                return !data.isSequenceRunning() && (c.call != BindableDevices || found.has_value());
            }));
            apptest::drain();
            EXPECT_EQ(f.callCount("qvNasGetAccessTokenByRefreshToken"), 1);
            EXPECT_EQ(f.lastCall("qvNasGetAccessTokenByRefreshToken").args.value(0).toString(), "rt-held");
            EXPECT_EQ(f.callCount(QString::fromLatin1(c.method)), refused ? 1 : 2);
            EXPECT_EQ(data.signInExpired(), refused);  // the bar and the device list say so
            if (refused) {
                if (c.call == Bind) {
                    EXPECT_EQ(
                        endingWords.last(),
                        QStringLiteral("Your sign-in has expired. Sign in again to reach your devices."));
                }
                if (c.call == Profile) {
                    EXPECT_EQ(f.callCount("qvNasAddUserStatusChangedListenWithServiceUserId"), 0);
                }
            } else {
                EXPECT_EQ(f.lastCall("setAccessToken").args.value(0).toString(), "ak-renewed");
                switch (c.call) {
                    case Profile:
                        EXPECT_EQ(data.userInfo->nickName, "Ann");
                        EXPECT_EQ(f.callCount("qvNasAddUserStatusChangedListenWithServiceUserId"), 1);
                        break;
                    case StatusListener:
                        EXPECT_EQ(f.lastCall("qvNasAddUserStatusChangedListenWithServiceUserId")
                                      .args.value(0)
                                      .toString(),
                                  "u-1");
                        break;
                    case BindableDevices:
                        ASSERT_TRUE(found.has_value());
                        EXPECT_EQ(found->size(), 1);
                        break;
                    case Bind:
                        EXPECT_EQ(f.callCount("qvNasLoginDeviceWithIp"), 1);
                        break;
                }
            }
            data.resetForTests();
            f.releaseAllHeld();
            apptest::drain();
            QVSingletonInterfaceManage::sharedManager().setFramework(&fake);
        }
    }
}

// Calls refused together for their token renew it once: the others wait for the one refresh under way, and
// a call refused with a token that was renewed since it went out is asked again without another one.
TEST_F(Sequence, AccountCallsRefusedTogetherRenewTheTokenOnce) {
    signedIn();
    data.userInfo->setRefreshToken(QStringLiteral("rt-held"));
    auto shareInfo = [](QVNasCompletionBlock done) {
        QVSingletonInterfaceManage::sharedManager().qvNasUserService()->qvNasGetUserShareInfo(
            std::move(done));
    };
    QList<int64_t> answers;
    auto heard = [&](const QVNasResponseInfoPtr &r) { answers << (r ? r->responseCode : -1); };
    // Three at once, all refused; the refresh held until all three wait for it.
    for (int i = 0; i < 3; ++i) fake.script("qvNasGetUserShareInfo", FakeAnswer().withCode(210005));
    fake.script("qvNasGetAccessTokenByRefreshToken",
                FakeAnswer().withData(map({{"accessToken", "ak-renewed"}, {"exprect", 7200}})).held());
    for (int i = 0; i < 3; ++i) QVAccessTokenRenewal::call(shareInfo, heard);
    ASSERT_TRUE(apptest::spinUntil([&] { return fake.heldCount() == 1; }));
    apptest::drain();
    EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 1);
    ASSERT_TRUE(fake.releaseHeld("qvNasGetAccessTokenByRefreshToken"));
    ASSERT_TRUE(apptest::spinUntil([&] { return answers.size() == 3; }));
    EXPECT_EQ(answers, (QList<int64_t>{0, 0, 0}));
    EXPECT_EQ(fake.callCount("qvNasGetUserShareInfo"), 6);
    EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 1);

    // One refused after another call's renewal has put a new token in place: asked again with it.
    fake.clearCalls();
    answers.clear();
    fake.script("qvNasGetUserShareInfo", FakeAnswer().withCode(210005).held());  // sent with ak-renewed
    fake.script("qvNasGetUserShareInfo", FakeAnswer().withCode(210005));
    fake.script("qvNasGetAccessTokenByRefreshToken",
                FakeAnswer().withData(map({{"accessToken", "ak-third"}, {"exprect", 7200}})));
    QVAccessTokenRenewal::call(shareInfo, heard);
    QVAccessTokenRenewal::call(shareInfo, heard);
    ASSERT_TRUE(apptest::spinUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(data.userInfo->accessToken(), "ak-third");
    ASSERT_TRUE(fake.releaseHeld("qvNasGetUserShareInfo"));
    ASSERT_TRUE(apptest::spinUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers, (QList<int64_t>{0, 0}));
    EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 1);
    EXPECT_EQ(fake.callCount("qvNasGetUserShareInfo"), 4);
}

// The access token is renewed by the clock ahead of its expiry (a quarter of a short lifetime before it),
// whatever the session does meanwhile; a renewal not answered is tried again a minute later and keeps the
// sign-in; a refused one ends it in the expired words, and no further renewal comes.
TEST_F(Sequence, TheClockRenewsTheAccessTokenAheadOfItsExpiry) {
    plat::FakeScheduler clock;
    auto token = [](const char *t) {
        return FakeAnswer().withData(map({{"accessToken", t}, {"exprect", 120}}));
    };
    auto renewals = [&] { return fake.callCount("qvNasGetAccessTokenByRefreshToken"); };
    auto settle = [&](int want) {
        EXPECT_TRUE(apptest::spinUntil([&] { return renewals() == want; }));
        apptest::drain();
    };
    data.userInfo = std::make_shared<QVUserInfo>();
    data.userInfo->setRefreshToken(QStringLiteral("rt-held"));  // as a remembered sign-in holds it
    fake.script("qvNasGetAccessTokenByRefreshToken", token("ak-1"));
    follow(QVSessionSequence::qvNasLoginServiceByRefreshToken(QStringLiteral("rt-held")));
    EXPECT_EQ(nextCode(), kSignedIn);
    ASSERT_TRUE(apptest::spinUntil([&] { return !data.isSequenceRunning(); }));
    settle(1);
    // Due 30 s before its 120 s run out.
    fake.script("qvNasGetAccessTokenByRefreshToken", token("ak-2"));
    clock.advance(89'000);
    settle(1);
    clock.advance(2'000);
    settle(2);
    EXPECT_EQ(fake.lastCall("qvNasGetAccessTokenByRefreshToken").args.value(0).toString(), "rt-held");
    EXPECT_EQ(data.userInfo->accessToken(), "ak-2");
    EXPECT_EQ(fake.lastCall("setAccessToken").args.value(0).toString(), "ak-2");
    // The next one comes for the new token; not answered, it is tried again a minute later.
    fake.script("qvNasGetAccessTokenByRefreshToken", FakeAnswer().withCode(229999));
    fake.script("qvNasGetAccessTokenByRefreshToken", token("ak-3"));
    clock.advance(91'000);
    settle(3);
    EXPECT_EQ(data.userInfo->accessToken(), "ak-2");
    EXPECT_FALSE(data.signInExpired());
    clock.advance(59'000);
    settle(3);
    clock.advance(2'000);
    settle(4);
    EXPECT_EQ(data.userInfo->accessToken(), "ak-3");
    // Refused: the sign-in has expired, and the clock renews no more.
    fake.script("qvNasGetAccessTokenByRefreshToken", FakeAnswer().withCode(210006));
    clock.advance(91'000);
    settle(5);
    EXPECT_TRUE(data.signInExpired());
    EXPECT_TRUE(data.userInfo->refreshToken().isEmpty());
    clock.advance(3'600'000);
    settle(5);
    // Signed out: none is left to come.
    data.restoreSingletonData(true);
    EXPECT_EQ(clock.pending(), 0);
}

// A token that runs out within the margin is renewed before the connect asks the cloud; one with time left,
// or whose expiry was never learnt, is not.
TEST_F(Sequence, AnAccessTokenAboutToRunOutIsRenewedBeforeTheConnect) {
    const struct {
        double secondsLeft;  // 0: no expiry known
        bool renewed;
    } rows[] = {{30, true}, {-10, true}, {3600, false}, {0, false}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.secondsLeft);
        fake.clearCalls();
        signedIn();
        data.userInfo->setRefreshToken(QStringLiteral("rt-held"));
        data.userInfo->accessExprect =
            row.secondsLeft == 0 ? 0 : static_cast<double>(plat::Clock::nowMs()) / 1000 + row.secondsLeft;
        fake.script("qvNasGetAccessTokenByRefreshToken",
                    FakeAnswer().withData(map({{"accessToken", "ak-renewed"}, {"exprect", 7200}})));
        scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
        follow(QVSessionSequence::qvStartConnectDevice(device(), true));
        EXPECT_EQ(nextCode(), kDeviceReady);
        const QStringList order =
            fake.callNames().filter(QRegularExpression("^(qvNasGetAccessTokenByRefreshToken|qvNasConnect)$"));
        EXPECT_EQ(order, row.renewed ? (QStringList{"qvNasGetAccessTokenByRefreshToken", "qvNasConnect"})
                                     : QStringList{"qvNasConnect"});
    }
}

// The reconnect: a renewal not answered is a blip, tried again at the next try (which renews and comes
// back); a refused one stops the tries, and the session says that the sign-in has expired.
TEST_F(Sequence, AReconnectRenewsTheTokenAndStopsOnlyWhenTheSignInHasExpired) {
    plat::FakeScheduler clock;
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "refused" : "not answered");
        connectedToDevice();
        data.userInfo->setRefreshToken(QStringLiteral("rt-held"));
        data.userInfo->accessExprect = static_cast<double>(clock.nowMs()) / 1000 + 3600;
        data.setReconnectRetries(true);
        fake.clearCalls();
        fake.scriptConnect({FakeConnectOutcome::Error, 4, "getDeviceP2PInfo", 0, 210005});
        fake.script("qvNasGetAccessTokenByRefreshToken",
                    refused ? FakeAnswer().withCode(210006) : FakeAnswer().withCode(229999));
        fake.scriptConnect({FakeConnectOutcome::Error, 4, "getDeviceP2PInfo", 0, 210005});
        fake.script("qvNasGetAccessTokenByRefreshToken",
                    FakeAnswer().withData(map({{"accessToken", "ak-renewed"}, {"exprect", 7200}})));
        scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
        fake.fireDisconnected(QVNasDeviceConnectService::DropCause::ConnectionLost);
        ASSERT_TRUE(apptest::spinUntil([&] { return !data.isStartReconnect(); }));
        apptest::drain();
        const QVSingletonData::ReconnectState state = data.reconnectState();
        EXPECT_TRUE(state.notConnected);
        EXPECT_EQ(state.signInExpired, refused);
        EXPECT_EQ(data.isReconnectTryWaiting(), !refused);
        clock.advance(2000);
        apptest::drain();
        if (refused) {
            EXPECT_EQ(fake.callCount("qvNasConnect"), 1);  // no further try
            EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 1);
            QVSessionSequence::reconnectNow();  // nor at the user's word
            apptest::drain();
            EXPECT_EQ(fake.callCount("qvNasConnect"), 1);
        } else {
            ASSERT_TRUE(apptest::spinUntil([&] { return !data.reconnectState().notConnected; }));
            EXPECT_EQ(fake.callCount("qvNasGetAccessTokenByRefreshToken"), 2);
            EXPECT_EQ(fake.callCount("qvNasConnect"), 3);  // refused, then again with the renewed token
            EXPECT_EQ(data.userInfo->accessToken(), "ak-renewed");
        }
        data.setReconnectRetries(false);
        data.restoreSingletonData(true);
    }
}

// The token request's replies: a server's failure (5xx with the service's error envelope, without one, a
// proxy's page, garbage; the service's internal-error family) keeps the token and says the service failed;
// no reply at all says the network; only a verdict on the token (10006, 10007, codes never seen) refuses it,
// and its verdict (10006, 10007) refuses it whatever the HTTP status it came with.
TEST_F(Sequence, OnlyAVerdictOnTheTokenRefusesItAServersFailureKeepsIt) {
    const struct {
        const char *what;
        int64_t code;
        int32_t http;
        QVModuleCompletionCode expected;
    } rows[] = {
        {"500 with the envelope", 200003, 500, kServiceError},
        {"502 with the envelope", 200003, 502, kServiceError},
        {"500 refused", 210006, 500, kServiceRefused},
        {"500 expired", 210007, 500, kServiceRefused},
        {"503 refused", 210006, 503, kServiceRefused},
        {"500 never seen", 210042, 500, kServiceError},
        {"500 without a body", 229999, 500, kServiceError},
        {"502 page", 229999, 502, kServiceError},
        {"garbage", 229999, 200, kServiceError},
        {"internal error", 200003, 200, kServiceError},
        {"no reply", 229999, 0, kNoReply},
        {"time-out", 220001, 200, kServiceTimeout},
        {"refused", 210006, 200, kServiceRefused},
        {"expired", 210007, 200, kServiceRefused},
        {"never seen", 210042, 200, kServiceRefused},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        fake.script("qvNasGetAccessTokenByRefreshToken",
                    FakeAnswer().withCode(row.code).withHttpStatus(row.http));
        follow(QVSessionSequence::qvNasLoginServiceByRefreshToken(QStringLiteral("rt-stored")));
        EXPECT_EQ(nextCode(), row.expected);
    }
}

// Try now during a try gives it up and starts a fresh one at once (never two connects at a time); the
// device list's disconnect stops a try under way at once instead of waiting for it.
TEST_F(Sequence, TryNowAndTheDeviceListActAtOnceDuringATry) {
    plat::FakeScheduler clock;
    for (const bool deviceList : {false, true}) {
        SCOPED_TRACE(deviceList ? "device list" : "try now");
        connectedToDevice();
        data.setReconnectRetries(true);
        fake.clearCalls();
        fake.scriptConnect({FakeConnectOutcome::Error, 7, {}});   // the first try fails
        fake.scriptConnect({FakeConnectOutcome::Silent, 0, {}});  // the next one waits
        fake.fireDisconnected(QVNasDeviceConnectService::DropCause::ConnectionLost);
        ASSERT_TRUE(apptest::spinUntil([&] { return data.isReconnectTryWaiting(); }));
        clock.advance(2000);
        ASSERT_TRUE(apptest::spinUntil([&] { return fake.callCount("qvNasConnect") == 2; }));
        ASSERT_TRUE(data.reconnectState().trying);
        if (!deviceList) {
            scriptLoginRoad(fake, users({{"public", 2}, {"alice", 5}}));
            QVSessionSequence::reconnectNow();
            EXPECT_EQ(fake.callNames().filter(QRegularExpression("^qvNas(CancelConnect|Connect)$")).mid(2),
                      (QStringList{"qvNasCancelConnect", "qvNasConnect"}));
            ASSERT_TRUE(apptest::spinUntil([&] { return !data.reconnectState().notConnected; }));
            EXPECT_EQ(fake.callCount("qvNasConnect"), 3);
        } else {
            std::optional<bool> done;
            data.singletonDisconnectDevice([&](bool ok) { done = ok; });
            ASSERT_TRUE(apptest::spinUntil([&] { return done.has_value(); }));
            EXPECT_EQ(fake.callCount("qvNasCancelConnect"), 1);
            EXPECT_FALSE(data.reconnectState().notConnected);
            clock.advance(600'000);
            apptest::drain();
            EXPECT_EQ(fake.callCount("qvNasConnect"), 2);
        }
        data.setReconnectRetries(false);
    }
}

}  // namespace

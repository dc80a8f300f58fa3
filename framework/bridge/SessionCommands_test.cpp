// The session and device-information requests end to end over the scripted SDK: one table of request x SDK
// outcome -> answer code, data and thread; the synchronous module flag; the account-status callback; the
// device operation's progress routing; and where the client uuid is read.
#include <gtest/gtest.h>

#include <QRegularExpression>
#include <atomic>
#include <cstring>
#include <thread>

#include "broker/QVNotifications.h"
#include "broker/broker_test_util.h"
#include "model/QVClientSDKTools.h"
#include "model/QVKeyChain.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/SecretStore.h"

using namespace fwtest;
using namespace fwtest::rows;

namespace {

// Builds one record for the device list. The record starts zeroed, so a field not put here reads
// as 0 or as an empty text. MAC and type are the same in every record, so a check can tell two
// devices apart only by the four arguments.
qv_dev_detail device(const char *ip, const char *name, const char *id, const char *p2p) {
    qv_dev_detail d{};
    put(d.ip, ip);
    put(d.device_name, name);
    put(d.dev_uuid, id);
    put(d.p2p_uuid, p2p);
    put(d.mac, "AA:BB:CC:DD:EE:FF");
    put(d.type_name, "T2");
    return d;
}

// Takes the shared object out of an answer's variant. A variant that is empty or holds another
// type gives a null pointer, not an error, so a null result here means that the answer carried no
// such object.
template <typename T>
std::shared_ptr<T> dataAs(const QVNasResponseInfo &r) {
    return r.responseData.value<std::shared_ptr<T>>();
}

// Adds an in-memory secret store to the started service, so what the requests keep, such as the
// client uuid, stays within one test. The base class supplies the fake SDK that the tests script
// and whose call log they read.
class SessionCommands : public ServiceOnFake {
  protected:
    // The store goes in before the base's set-up runs, so whatever that set-up starts already
    // finds this store and not one left from elsewhere.
    void SetUp() override {
        plat::SecretStore::setShared(store);
        ServiceOnFake::SetUp();
    }
    // The reverse order of SetUp: the base ends its work first, while the shared store is still
    // there, and only then is the store withdrawn.
    void TearDown() override {
        ServiceOnFake::TearDown();
        plat::SecretStore::setShared(nullptr);
        // The bridge is reached through a free function and is not a member of the fixture, so a
        // token set by a test, such as the 4242 of the table, would still be there in the next
        // one.
        bridge().setSrcToken(0);
    }
    // GoogleTest makes a new fixture object for each test, so each test also begins with a store
    // that holds nothing.
    std::shared_ptr<plat::InMemorySecretStore> store = std::make_shared<plat::InMemorySecretStore>();
};

// Runs each row as one request: script the fake, send, wait for the answer, then compare the
// command number, code, data, thread and the SDK call behind it. A new request needs a row with
// its success and its refusal; the loop after the table stays as it is.
TEST_F(SessionCommands, EachRequestAnswersItsCodeAndDataOnMain) {
    auto &b = broker();
    // The fake records arguments as text, so this is the text form of the number the loop gives
    // the bridge as its token before each row.
    const std::string token = "4242";
    const QString uuidRe = "^[0-9A-F]{32}$";
    const QByteArray longName = QByteArray(62, 'n') + "\xc3\xa9\xc3\xa9";  // 66 bytes, cut inside a character
    // A row reads in this order: name, scripting of the fake ({} for its defaults), the send, the
    // command number, the expected code, the check of the data, the SDK function to look for (null
    // when none may be called) and the leading arguments of that call ({} leaves them unchecked).
    const Row rows[] = {
        {"3 no device",
         {},
         [&](auto d) { return b.qvNasGetDeviceInfoListWithCompletion(d); },
         3,
         100001,
         [](const QVNasResponseInfo &r) {
             EXPECT_TRUE(r.responseData.value<QList<QVNasDeviceInfoPtr>>().isEmpty());
         },
         "ppc_get_dev_detail_list",
         {}},
        {"3 no device: discovery's port held by another program",
         outputs([](auto &o) { o.discoveryPortHeld = true; }),
         [&](auto d) { return b.qvNasGetDeviceInfoListWithCompletion(d); },
         3,
         kQVNasDeviceListPortHeld,
         [](const QVNasResponseInfo &r) {
             // The same empty list as in the row before. What tells the caller about the held port
             // is the code, which differs from the 100001 of a plain empty search.
             EXPECT_TRUE(r.responseData.value<QList<QVNasDeviceInfoPtr>>().isEmpty());
         },
         "ppc_discovery_retake_port",
         {}},
        {"3 two devices",
         outputs([](auto &o) {
             // A Chinese and an ASCII name in one list: the first shows that the SDK's UTF-8 bytes
             // become the right characters, and the second device shows that the fields are read
             // record by record.
             o.devices = {device("127.0.0.2", "客厅", "dev-2", "P2P-2"),
                          device("127.0.0.3", "Office", "dev-3", "P2P-3")};
         }),
         [&](auto d) { return b.qvNasGetDeviceInfoListWithCompletion(d); },
         3,
         0,
         [](const QVNasResponseInfo &r) {
             const auto list = r.responseData.value<QList<QVNasDeviceInfoPtr>>();
             // The lines below index the list, so a wrong size has to stop here. ASSERT returns
             // from this lambda only; the loop goes on with the remaining checks and rows.
             ASSERT_EQ(list.size(), 2);
             EXPECT_EQ(list[0]->ip, "127.0.0.2");
             EXPECT_EQ(list[0]->dev_name, "客厅");
             EXPECT_EQ(list[0]->device_id, "dev-2");
             EXPECT_EQ(list[1]->device_p2p_uuid, "P2P-3");
         },
         "ppc_get_dev_detail_list",
         {}},
        {"5 gateway",
         {},
         [&](auto d) { return b.qvNasDynamicSetGatewayWithGatewayIp("10.9.255.255", d); },
         5,
         0,
         noData,
         "ppc_set_Gateway",
         {"10.9.255.255"}},
        {"5 gateway refused",
         result("ppc_set_Gateway", -1),
         [&](auto d) { return b.qvNasDynamicSetGatewayWithGatewayIp("10.9.255.255", d); },
         5,
         -1,
         noData,
         "ppc_set_Gateway",
         {}},
        {"11 registered",
         {},
         [&](auto d) { return b.qvNasRegisterDeviceWithCompletion(d); },
         11,
         0,
         noData,
         "ppc_device_register",
         {}},
        {"11 refused",
         result("ppc_device_register", 1),
         [&](auto d) { return b.qvNasRegisterDeviceWithCompletion(d); },
         11,
         -1,
         noData,
         "ppc_device_register",
         {}},
        {"13 login",
         outputs([](auto &o) { o.loginToken = 0x1234567890LL; }),
         [&](auto d) { return b.qvNasLoginDeviceWithAuthCode("AUTH-1", "127.0.0.2", d); },
         13,
         0,
         [](const QVNasResponseInfo &r) { EXPECT_EQ(r.responseData.toLongLong(), 0x1234567890LL); },
         "ppc_login_by_authcode",
         {"AUTH-1", "127.0.0.2"}},
        {"13 refused login keeps the old token",
         result("ppc_login_by_authcode", 16001),
         [&](auto d) { return b.qvNasLoginDeviceWithAuthCode("bad", "127.0.0.2", d); },
         13,
         116001,
         [](const QVNasResponseInfo &r) { EXPECT_EQ(r.responseData.toLongLong(), 4242); },
         "ppc_login_by_authcode",
         {"bad", "127.0.0.2", "4242"}},
        {"14 logout",
         {},
         [&](auto d) { return b.qvNasLogoutDeviceWithCompletion(d); },
         14,
         0,
         noData,
         "ppc_logout",
         {token}},
        {"15 bind code",
         outputs([](auto &o) { o.bindCode = "BC-0001"; }),
         [&](auto d) { return b.qvNasGetDeviceBindCodeByIP("127.0.0.3", d); },
         15,
         0,
         [](const QVNasResponseInfo &r) { EXPECT_EQ(r.responseData.toString(), "BC-0001"); },
         "ppc_get_BindCode",
         {"127.0.0.3"}},
        {"15 reply without a bind code",
         {},
         [&](auto d) { return b.qvNasGetDeviceBindCodeByIP("127.0.0.3", d); },
         15,
         0,
         [](const QVNasResponseInfo &r) { EXPECT_EQ(r.responseData.toString(), ""); },
         "ppc_get_BindCode",
         {}},
        {"15 without an address",
         outputs([](auto &o) { o.bindCode = "BC"; }),
         [&](auto d) { return b.qvNasGetDeviceBindCodeByIP(QString(), d); },
         15,
         -1,
         [](const QVNasResponseInfo &r) {
             // An invalid variant also turns into an empty string, so toString() alone could not
             // tell an empty text from no data. The failed request must still answer with a text.
             EXPECT_TRUE(r.responseData.isValid());
             EXPECT_EQ(r.responseData.toString(), "");
         },
         "ppc_get_BindCode",
         {""}},
        {"18 version",
         outputs([](auto &o) { o.version = "V2.3.1_20261201"; }),
         [&](auto d) { return b.qvNasGetDeviceVersionWithCompletion(d); },
         18,
         0,
         [](const QVNasResponseInfo &r) { EXPECT_EQ(r.responseData.toString(), "V2.3.1_20261201"); },
         "ppc_RouterGetFWVersion",
         {token}},
        {"18 failed still has a text",
         result("ppc_RouterGetFWVersion", -1),
         [&](auto d) { return b.qvNasGetDeviceVersionWithCompletion(d); },
         18,
         -1,
         [](const QVNasResponseInfo &r) {
             // As for the bind code, a failure answers an empty text and not an empty variant, and
             // only isValid() can tell the two apart.
             EXPECT_TRUE(r.responseData.isValid());
             EXPECT_EQ(r.responseData.toString(), "");
         },
         "ppc_RouterGetFWVersion",
         {}},
        {"18 a full 32-byte version",
         outputs([](auto &o) { o.version = std::string(40, 'v'); }),
         [&](auto d) { return b.qvNasGetDeviceVersionWithCompletion(d); },
         18,
         0,
         [](const QVNasResponseInfo &r) { EXPECT_EQ(r.responseData.toString(), QString(32, 'v')); },
         "ppc_RouterGetFWVersion",
         {}},
        {"20 syncing",
         outputs([](auto &o) {
             // The status number decides which object travels as the message: in these rows 3003
             // brings the sync one, 1000 the update, 3001 the initialising and 3005 the expanding
             // one, while 2 brings none.
             o.status.status = 3003;
             // The value needs more than 32 bits, so a narrowing anywhere on its way to the answer
             // would change it.
             o.status.dataSyncTime = 1700000000123LL;
         }),
         [&](auto d) { return b.qvNasGetDeviceStatus("127.0.0.2", d); },
         20,
         0,
         [](const QVNasResponseInfo &r) {
             const auto s = dataAs<QVNasDeviceStatusInfo>(r);
             ASSERT_TRUE(s);
             EXPECT_EQ(s->deviceStatus, 3003);
             // The message is a variant inside the status object. Asking it for a type other than
             // the one stored gives null, so the ASSERT below also proves that 3003 chose the sync
             // type.
             const auto sync = s->deviceStatusMessage.value<QVNasDeviceStatusSyncInfoPtr>();
             ASSERT_TRUE(sync);
             EXPECT_EQ(sync->dataSyncTime, 1700000000123LL);
         },
         "ppc_DGetDeviceStatus",
         {"127.0.0.2", token}},
        {"20 forced update",
         outputs([](auto &o) {
             o.status.status = 1000;
             put(o.status.version, "V3.0.0");
             put(o.status.description, "fixes");
             o.status.size = 123456789;
         }),
         [&](auto d) { return b.qvNasGetDeviceStatus("127.0.0.2", d); },
         20,
         0,
         [](const QVNasResponseInfo &r) {
             // Both steps are typed: first the status object out of the answer, then the update
             // object out of its message. Status 1000 is what makes the second one an update
             // object.
             const auto ota =
                 dataAs<QVNasDeviceStatusInfo>(r)->deviceStatusMessage.value<QVNasDeviceOtaInfoPtr>();
             ASSERT_TRUE(ota);
             EXPECT_EQ(ota->version(), "V3.0.0");
             EXPECT_EQ(ota->otaDescription(), "fixes");
             EXPECT_EQ(ota->fileSize, 123456789);
         },
         "ppc_DGetDeviceStatus",
         {}},
        {"20 initialising",
         outputs([](auto &o) {
             o.status.status = 3001;
             o.status.initMode = 2;
         }),
         [&](auto d) { return b.qvNasGetDeviceStatus("127.0.0.2", d); },
         20,
         0,
         [](const QVNasResponseInfo &r) {
             // For status 3001 the message must hold the initialising object; its mode comes from
             // the record's initMode, 2 in this row.
             const auto init =
                 dataAs<QVNasDeviceStatusInfo>(r)->deviceStatusMessage.value<QVNasDeviceStatusInitInfoPtr>();
             ASSERT_TRUE(init);
             EXPECT_EQ(init->mode, 2);
         },
         "ppc_DGetDeviceStatus",
         {}},
        {"20 expanding",
         outputs([](auto &o) {
             o.status.status = 3005;
             // Three different small numbers, so one check of their sum covers them: 1 + 2 + 3 =
             // 6, while a field left at 0 would give 5, 4 or 3.
             o.status.curDiskCapacity = 1;
             o.status.expanCapacity = 2;
             o.status.expanTime = 3;
         }),
         [&](auto d) { return b.qvNasGetDeviceStatus("127.0.0.2", d); },
         20,
         0,
         [](const QVNasResponseInfo &r) {
             const auto e =
                 dataAs<QVNasDeviceStatusInfo>(r)->deviceStatusMessage.value<QVNasDeviceStatusExpanInfoPtr>();
             ASSERT_TRUE(e);
             EXPECT_EQ(e->curDiskCapacity + e->expanCapacity + e->expanTime, 6);
         },
         "ppc_DGetDeviceStatus",
         {}},
        {"20 plain status has no message",
         outputs([](auto &o) { o.status.status = 2; }),
         [&](auto d) { return b.qvNasGetDeviceStatus(QString(), d); },
         20,
         0,
         [](const QVNasResponseInfo &r) {
             const auto s = dataAs<QVNasDeviceStatusInfo>(r);
             ASSERT_TRUE(s);
             EXPECT_EQ(s->deviceStatus, 2);
             // Here the variant has to be invalid, not a null pointer of some message type: a
             // caller can ask isValid() to learn that the status has nothing more to say.
             EXPECT_FALSE(s->deviceStatusMessage.isValid());
         },
         "ppc_DGetDeviceStatus",
         {""}},
        {"20 failed",
         result("ppc_DGetDeviceStatus", 10001),
         [&](auto d) { return b.qvNasGetDeviceStatus("127.0.0.2", d); },
         20,
         110001,
         noData,
         "ppc_DGetDeviceStatus",
         {}},
        {"50 users",
         outputs([](auto &o) {
             // Both records start zeroed and get only a name and an id. The check reads the name
             // of the first and the id of the second, so the order of the list is covered too.
             user_list_item a{}, c{};
             put(a.nick_name, "alice");
             a.user_id = 7;
             put(c.nick_name, "bob");
             c.user_id = 8;
             o.fileUsers = {a, c};
         }),
         [&](auto d) { return b.qvNasGetDeviceUserInfoListWithCompletion(d); },
         50,
         0,
         [](const QVNasResponseInfo &r) {
             const auto users = r.responseData.value<QList<QVNasDeviceUserInfoPtr>>();
             ASSERT_EQ(users.size(), 2);
             EXPECT_EQ(users[0]->nick_name, "alice");
             EXPECT_EQ(users[1]->user_id, 8);
         },
         "ppc_FileGetUserList",
         {token}},
        {"50 no list is a failure",
         outputs([](auto &o) { o.userListNull = true; }),
         [&](auto d) { return b.qvNasGetDeviceUserInfoListWithCompletion(d); },
         50,
         -1,
         [](const QVNasResponseInfo &r) {
             // The SDK call itself reports no error in this row, it only hands back no list. The
             // answer is then -1 with no users, which keeps it apart from a successful answer with
             // an empty list.
             EXPECT_TRUE(r.responseData.value<QList<QVNasDeviceUserInfoPtr>>().isEmpty());
         },
         "ppc_FileGetUserList",
         {}},
        {"117 space",
         outputs([](auto &o) {
             put(o.space.userName, "alice");
             o.space.usedSpace = 10;
             o.space.allocateSpace = 20;
             o.space.diskTotalSize = 30;
             o.space.diskFreeSize = 40;
             o.space.limitSet = 1;
         }),
         [&](auto d) { return b.qvNasGetUserSpaceWithCompletion(d); },
         117,
         0,
         [](const QVNasResponseInfo &r) {
             const auto s = dataAs<QVNasDeviceUserSpaceInfo>(r);
             ASSERT_TRUE(s);
             EXPECT_EQ(s->userName, "alice");
             // The four sizes are 10, 20, 30 and 40, so a total of 100 needs each of them to
             // arrive; one left at 0 lowers the sum by its own value.
             EXPECT_EQ(s->usedSpace + s->allocateSpace + s->diskTotalSize + s->diskFreeSize, 100);
             EXPECT_EQ(s->spaceLimitSet, 1);
         },
         "ppc_FileGetUserSpace",
         {token}},
        {"117 failed has no data",
         result("ppc_FileGetUserSpace", 10002),
         [&](auto d) { return b.qvNasGetUserSpaceWithCompletion(d); },
         117,
         110002,
         noData,
         "ppc_FileGetUserSpace",
         {}},
        {"118 information",
         outputs([](auto &o) {
             // With no zero byte in the field, a reader that looked for a terminator would run on
             // into the next field. The expected text is exactly 32 letters, the length of the
             // field.
             std::memset(o.nasInfo.deviceModel, 'M', sizeof o.nasInfo.deviceModel);  // full, no terminator
             put(o.nasInfo.mac, "00:11:22:33:44:55");
             put(o.nasInfo.stmVer, "stm-9");
             o.nasInfo.version_flag = 3;
             // Set to something other than 0 so that the check below can tell a time that was
             // copied from one left at its default.
             o.nasInfo.time = 99;
         }),
         [&](auto d) { return b.qvNasGetDeviceInfoWithCompletion(d); },
         118,
         0,
         [](const QVNasResponseInfo &r) {
             const auto i = dataAs<QVNasDeviceAdvancedInfo>(r);
             ASSERT_TRUE(i);
             EXPECT_EQ(i->device_model, QString(32, 'M'));
             EXPECT_EQ(i->mac, "00:11:22:33:44:55");
             EXPECT_EQ(i->stmVer, "stm-9");
             EXPECT_EQ(i->version_flag, 3);
             EXPECT_EQ(i->time, 0);  // not copied
         },
         "ppc_GeNasDeviceInfo",
         {token}},
        {"118 failed still answers the object",
         result("ppc_GeNasDeviceInfo", 10003),
         [&](auto d) { return b.qvNasGetDeviceInfoWithCompletion(d); },
         118,
         110003,
         [](const QVNasResponseInfo &r) {
             const auto i = dataAs<QVNasDeviceAdvancedInfo>(r);
             ASSERT_TRUE(i);
             // isNull() and not isEmpty(): after a failure the object is there, but its texts were
             // never assigned. An empty text read from the record would be non-null and fail here.
             EXPECT_TRUE(i->device_model.isNull());
             EXPECT_EQ(i->version_flag, 0);
         },
         "ppc_GeNasDeviceInfo",
         {}},
        {"150 p2p",
         outputs([](auto &o) {
             o.p2p.sid = 5;  // the device fills only mode, NAT type and address
             o.p2p.mode = 1;
             o.p2p.nat_type = 3;
             put(o.p2p.remote_ip, "203.0.113.9");
             o.p2p.remote_port = 9000;
         }),
         [&](auto d) { return b.qvNasGetP2PClientInfoWithCompletion(d); },
         150,
         0,
         [](const QVNasResponseInfo &r) {
             const auto p = dataAs<QVNasPeerTunnelSessionInfo>(r);
             ASSERT_TRUE(p);
             EXPECT_EQ(p->nMode, 1);
             EXPECT_EQ(p->nNatType, 3);
             EXPECT_EQ(p->szRemoteIP, "203.0.113.9");
             // The record was given sid 5 and port 9000, yet the answer has to show 0 for both,
             // and for the version. Had they been copied, the sum would be 9005.
             EXPECT_EQ(p->nSID + p->nRemotePort + p->nVersion, 0);
         },
         "ppc_p2p_get_client_info",
         {token}},
        {"150 failed",
         result("ppc_p2p_get_client_info", 10004),
         [&](auto d) { return b.qvNasGetP2PClientInfoWithCompletion(d); },
         150,
         110004,
         [](const QVNasResponseInfo &r) {
             const auto p = dataAs<QVNasPeerTunnelSessionInfo>(r);
             ASSERT_TRUE(p);
             EXPECT_TRUE(p->szRemoteIP.isNull());
             EXPECT_EQ(p->nMode + p->nNatType, 0);
         },
         "ppc_p2p_get_client_info",
         {}},
        {"151 a 64-byte name without terminator",
         outputs([&](auto &o) { o.nickName = longName.toStdString(); }),
         [&](auto d) { return b.qvNasGetDeviceNickNameWithCompletion(d); },
         151,
         0,
         [](const QVNasResponseInfo &r) {
             // The 62 letters and one two-byte "é" make 64 bytes, the size in the row's name; the
             // name sent has 66. Reading has to end with the field, as no terminator follows.
             EXPECT_EQ(r.responseData.toString(), QString(62, 'n') + "é");  // the cut "é" is dropped
         },
         "ppc_GetDeviceNickName",
         {token}},
        {"151 no name",
         {},
         [&](auto d) { return b.qvNasGetDeviceNickNameWithCompletion(d); },
         151,
         0,
         [](const QVNasResponseInfo &r) { EXPECT_EQ(r.responseData.toString(), ""); },
         "ppc_GetDeviceNickName",
         {}},
        {"152 set name",
         {},
         [&](auto d) { return b.qvNasSetDeviceNickNameWithName("书房 NAS", d); },
         152,
         0,
         noData,
         "ppc_SetDeviceNickName",
         {"书房 NAS", token}},
        {"157 listen",
         {},
         [&](auto d) { return b.qvNasAddUserStatusChangedListenWithServiceUserId("u-77", d); },
         157,
         0,
         noData,
         "ppc_userStatusChangedListen",
         {"u-77"}},
        {"157 without a user id answers -1",
         {},
         [&](auto d) { return b.qvNasAddUserStatusChangedListenWithServiceUserId("", d); },
         157,
         -1,
         noData,
         nullptr,
         {}},
        {"158 cancel",
         {},
         [&](auto d) { return b.qvNasExitUserStatusChangedListenWithCompletion(d); },
         158,
         0,
         noData,
         "ppc_cancel_userStatusChangedListen",
         {}},
        {"159 users, a repeated id replaced",
         outputs([](auto &o) {
             // The third record repeats id 7 under another name. The answer is a dictionary by id,
             // so three records become two entries and the later record wins: 7 reads "alice-2".
             user_list_info a{}, c{}, a2{};
             a.userId = 7;
             put(a.nickName, "alice");
             c.userId = 8;
             put(c.nickName, "bob");
             put(c.imagePath, "/img/b.png");
             a2.userId = 7;
             put(a2.nickName, "alice-2");
             o.users = {a, c, a2};
         }),
         [&](auto d) { return b.qvNasGetUserListWithCompletion(d); },
         159,
         0,
         [](const QVNasResponseInfo &r) {
             const auto l = dataAs<QVNasDeviceUserListInfo>(r);
             ASSERT_TRUE(l);
             const auto &dict = l->deviceUserDictionary();
             ASSERT_EQ(dict.size(), 2);
             EXPECT_EQ(dict.value(7)->nick_name, "alice-2");
             EXPECT_EQ(dict.value(8)->imageUrl, "/img/b.png");
         },
         "ppc_GetUserList",
         {token}},
        {"159 empty",
         {},
         [&](auto d) { return b.qvNasGetUserListWithCompletion(d); },
         159,
         0,
         [](const QVNasResponseInfo &r) {
             // A device without users still answers an object, with an empty dictionary in it, so
             // a caller can read the dictionary without asking first whether there is one. The
             // failed request below does the same.
             EXPECT_TRUE(dataAs<QVNasDeviceUserListInfo>(r)->deviceUserDictionary().isEmpty());
         },
         "ppc_GetUserList",
         {}},
        {"159 failed",
         result("ppc_GetUserList", 10288),
         [&](auto d) { return b.qvNasGetUserListWithCompletion(d); },
         159,
         110288,
         [](const QVNasResponseInfo &r) {
             EXPECT_TRUE(dataAs<QVNasDeviceUserListInfo>(r)->deviceUserDictionary().isEmpty());
         },
         "ppc_GetUserList",
         {}},
        {"173 nothing to do",
         outputs([](auto &o) {
             // The fake sends a progress report although this request passes an empty handler. The
             // report has nowhere to go, and the answer must come with code 0 all the same.
             o.execReports = {{1, 1, 2}};
         }),
         [&](auto d) { return b.qvNasRouterDeviceExec("127.0.0.2", 0, {}, d); },
         173,
         0,
         noData,
         "ppc_router_DeviceExec",
         {"", "0", "127.0.0.2", token}},
        {"173 failed",
         result("ppc_router_DeviceExec", 20001),
         [&](auto d) { return b.qvNasRouterDeviceExec(QString(), 3001, {}, d); },
         173,
         120001,
         noData,
         "ppc_router_DeviceExec",
         {"", "3001", ""}},
    };
    // The rows share one fake, one bridge and one broker, so each turn first puts back what an
    // earlier row may have changed and then looks only at the calls made since.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Drops the outputs of the row before. Without it, the two devices of one row or its
        // status record would still be there for a later row that relies on the defaults.
        fake->editOutputs([](auto &o) { o = FakeDeviceSdk::Outputs{}; });
        // Has to come before the row's own script, which may set a failure. It also undoes an
        // earlier one: "18 failed" leaves -1 on the version call, and the next version row expects
        // 0.
        fake->script(row.sdkFunction ? row.sdkFunction : "", 0);
        if (row.script) row.script(*fake);
        // Set for each row, so that the rows expecting 4242 do not depend on what a login or a
        // logout before them did to the token.
        bridge().setSrcToken(4242);
        // The fake's log grows over the whole test; its length now marks where the calls of this
        // row begin.
        const size_t before = fake->calls().size();
        std::atomic<bool> onMain{false};
        std::atomic<int> calls{0};
        QVNasResponseInfoPtr response;
        auto req = row.send([&](const QVNasResponseInfoPtr &r) {
            onMain = plat::isMainThread();
            response = r;
            // Raised last, after the thread and the response are stored. The wait below reads this
            // atomic, so once it sees 1 the plain shared pointer can be read as well.
            ++calls;
        });
        ASSERT_TRUE(req);
        EXPECT_EQ(req->clientCommand, row.command);
        // Waits for the first answer, then drains, so that a second answer still on its way would
        // raise the count above the 1 checked next.
        ASSERT_TRUE(spinUntil([&] { return calls.load() > 0; }));
        drain();
        EXPECT_EQ(calls.load(), 1);
        EXPECT_TRUE(onMain);
        EXPECT_EQ(response->clientCommand, row.command);
        // The table shows how codes are formed: a positive SDK result comes back with 100000
        // added, so 16001 answers 116001, and -1 stays -1. A refused registration departs from
        // this: its 1 answers -1.
        EXPECT_EQ(response->responseCode, row.code);
        row.check(*response);
        const auto all = fake->calls();
        const std::vector<FakeDeviceSdk::Call> made(all.begin() + static_cast<long>(before), all.end());
        if (row.sdkFunction == nullptr) {
            // The message reads front() of the list, which is fine on an empty one too: GoogleTest
            // evaluates what is streamed only when the check has failed, and then there is a call
            // to name.
            EXPECT_TRUE(made.empty()) << "the SDK was called: " << made.front().fn;
        } else {
            // Searched by name, not taken as the first call, since a request may call the SDK more
            // than once. The ASSERT below leaves the test before the end iterator could be read.
            auto it = std::find_if(made.begin(), made.end(),
                                   [&](const auto &c) { return c.fn == row.sdkFunction; });
            ASSERT_NE(it, made.end()) << row.sdkFunction << " not called";
            EXPECT_NE(it->thread, std::this_thread::get_id()) << "the SDK call ran on main";
            // The row's arguments are compared as a prefix: a row may give fewer than the call
            // recorded, and {} compares none.
            for (size_t i = 0; i < row.sdkArgs.size() && i < it->args.size(); ++i) {
                // The first argument of command 173 is the sequence number, which exists only once
                // the request is sent. Its rows hold "" in that place, and the real number is
                // compared after the loop.
                if (!(row.command == 173 && i == 0)) {
                    EXPECT_EQ(it->args[i], row.sdkArgs[i]) << "argument " << i;
                }
            }
            if (row.command == 173) {
                EXPECT_EQ(it->args[0], std::to_string(req->clientCommandSeq));
            }
        }
    }
    // Checked after the whole table, so it covers the rows where a user list was handed out, where
    // it was empty and where the call failed.
    EXPECT_EQ(fake->liveUserLists(), 0) << "a user list was not freed";
    // Each row had its answer, so the broker must hold no completion any more; one left behind
    // would be counted here.
    EXPECT_EQ(broker().completionCount(), 0);
}

// Registers twice on a store that counts its uses by thread. This shows together that an empty
// stored uuid is replaced, that the second registration sends the same uuid again, and that
// neither touches the store on the main thread.
TEST_F(SessionCommands, RegistrationSendsOneStoredUuidCutNamesAndReadsItOffMain) {
    // A store that notes the threads it is used on.
    struct Recording final : plat::SecretStore {
        plat::InMemorySecretStore inner;
        // Atomic because the store is used on the workers while the test reads the counts on main.
        std::atomic<int> onMain{0}, uses{0};
        void note() {
            ++uses;
            if (plat::isMainThread()) ++onMain;
        }
        // note() returns nothing, so the comma operator runs it first and then gives the result of
        // the inner store. The use is counted even when the inner call fails.
        bool save(const QString &k, const QByteArray &v) override { return note(), inner.save(k, v); }
        std::optional<QByteArray> load(const QString &k) override { return note(), inner.load(k); }
        bool remove(const QString &k) override { return note(), inner.remove(k); }
        bool keepsInKeyring() override { return inner.keepsInKeyring(); }
    };
    auto rec = std::make_shared<Recording>();
    plat::SecretStore::setShared(rec);
    ASSERT_TRUE(QVKeyChainDataManager::saveUUID(""));  // an empty uuid kept by an older run is replaced
    // The save just above ran on main and was counted. Without this reset the check for store uses
    // on main would fail on the test's own call.
    rec->onMain = 0;
    for (int i = 0; i < 2; ++i) {
        const auto r = answerOf([](auto d) { return broker().qvNasRegisterDeviceWithCompletion(d); });
        ASSERT_TRUE(r);
        EXPECT_EQ(r->responseCode, 0);
    }
    EXPECT_GT(rec->uses.load(), 0);
    // Has to stand before the readUUID() below, which uses the store on main itself and would
    // raise this count.
    EXPECT_EQ(rec->onMain.load(), 0) << "the keychain was read on the main thread";
    const auto sent = fake->callsOf("ppc_device_register");
    ASSERT_EQ(sent.size(), 2u);
    const std::optional<QString> stored = QVKeyChainDataManager::readUUID();
    ASSERT_TRUE(stored);
    // The stored value was an empty text before the first registration, so 32 upper-case
    // hexadecimal digits here mean that a new uuid was made and saved.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{32}$").match(*stored).hasMatch());
    EXPECT_EQ(sent[0].args[1], stored->toStdString());
    EXPECT_EQ(sent[1].args[1], sent[0].args[1]);
    // The machine's name, cut to the record's 32 bytes at a character boundary.
    char expected[33];
    // The buffer has 33 bytes, 32 for the name and one for the terminator, which the comparison
    // below needs to find the end of the text.
    QVClientSDKTools::copyToField(expected, sizeof expected, QVClientSDKTools::deviceString().toUtf8());
    EXPECT_EQ(sent[0].args[0], std::string(expected));
}

// This request has no completion: it returns the flag directly, so its SDK call has to run on the
// calling thread.
TEST_F(SessionCommands, ModuleFlagIsAnsweredOnTheCallersThread) {
    fake->editOutputs([](auto &o) { o.modules = {{3, 1}, {4, 0}, {8, 1}}; });
    struct Case {
        int64_t type;
        bool expected;
    };
    // False has two sources here: type 4 is known to the device with flag 0, while 5 and 0 are not
    // in its list at all. Both have to read as unsupported.
    for (const Case c : {Case{3, true}, Case{8, true}, Case{4, false}, Case{5, false}, Case{0, false}}) {
        EXPECT_EQ(broker().qvNasGetModuleSupportFlag(c.type), c.expected) << c.type;
        const auto calls = fake->callsOf("ppc_isModuleSupport");
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().thread, std::this_thread::get_id());
    }
}

// A plain TEST without the fixture, since it needs a service that has been stopped again. Two
// fakes are used: one for the start and stop, and a second whose call log must stay empty.
TEST(SessionCommandsStopped, ModuleFlagAndContextCallsWithoutAServiceAnswerWithoutTheSdk) {
    // A service started and stopped on one fake: the answers' road is set up, no context is left.
    auto before = std::make_shared<FakeDeviceSdk>();
    bridge().setDeviceSdk(before);
    const auto started =
        answerOf([](auto d) { return broker().qvNasStartServiceWithGatewayIp("10.1.2.3", d); });
    ASSERT_TRUE(started && started->responseCode == 0);
    const auto stopped = answerOf([](auto d) { return broker().qvNasStopServiceWithCompletion(d); });
    ASSERT_TRUE(stopped && stopped->responseCode == 0);
    // Lets the workers of the first service finish before the fake is exchanged, so that no late
    // call of theirs lands in the log of the second one.
    plat::WorkPool::global().waitForDone(5000);
    auto fake = std::make_shared<FakeDeviceSdk>();
    bridge().setDeviceSdk(fake);
    // The new fake would say yes to type 3. The false expected next can therefore only come from
    // the missing service, not from the SDK's reply.
    fake->editOutputs([](auto &o) { o.modules = {{3, 1}}; });
    EXPECT_FALSE(broker().qvNasGetModuleSupportFlag(3));
    const Send sends[] = {
        [](auto d) { return broker().qvNasLoginDeviceWithAuthCode("a", "127.0.0.2", d); },
        [](auto d) { return broker().qvNasLogoutDeviceWithCompletion(d); },
        [](auto d) { return broker().qvNasAddUserStatusChangedListenWithServiceUserId("u", d); },
        [](auto d) { return broker().qvNasRouterDeviceExec("127.0.0.2", 3001, {}, d); },
        [](auto d) { return broker().qvNasDynamicSetGatewayWithGatewayIp("10.0.0.255", d); },
    };
    for (const Send &s : sends) {
        const auto r = answerOf(s);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->responseCode, -1) << r->clientCommand;
    }
    EXPECT_TRUE(fake->calls().empty());
    // The same wait as before the exchange: the fake is taken from the bridge only when no worker
    // is left that might use it.
    plat::WorkPool::global().waitForDone(5000);
    bridge().setDeviceSdk(nullptr);
}

// Each text pushed by the SDK becomes one notification with a number: 1 when the text contains
// "PasswordChanged", otherwise 0. A text of another kind is still announced, not dropped.
TEST_F(SessionCommands, AccountStatusPushesReportOneForAPasswordChange) {
    ASSERT_EQ(answerOf([](auto d) {
                  return broker().qvNasAddUserStatusChangedListenWithServiceUserId("u-1", d);
              })->responseCode,
              0);
    struct Case {
        const char *message;
        qlonglong status;
    };
    // The match is a search within the text and minds upper and lower case: the JSON text contains
    // the word and gives 1, "passwordchanged" gives 0. A null pointer and bytes that are not UTF-8
    // count as texts without the word.
    const Case cases[] = {{"PasswordChanged", 1}, {"{\"type\":\"userPasswordChangedByAdmin\"}", 1},
                          {"passwordchanged", 0}, {"NickChanged", 0},
                          {nullptr, 0},           {"\xff\xfe", 0}};
    for (const Case &c : cases) {
        std::atomic<bool> got{false};
        // Starts at -1, which is neither of the two possible numbers, so a notification without a
        // usable object cannot pass for a 0.
        std::atomic<qlonglong> status{-1};
        std::thread::id on;
        auto token = plat::NotificationCenter::defaultCenter().addObserver(
            QLatin1String(kNotif_QVAutoPushUserStatusChangeNotification), nullptr,
            [&](const plat::Notification &n) {
                status = n.object.toLongLong();
                on = std::this_thread::get_id();
                got = true;
            });
        const std::thread::id pushThread = fake->fireUserStatus(c.message);
        // Checked without any wait: the observer has to have run by the time fireUserStatus
        // returns, and on the thread that pushed, not on main.
        ASSERT_TRUE(got.load()) << (c.message ? c.message : "(null)");
        EXPECT_EQ(status.load(), c.status) << (c.message ? c.message : "(null)");
        EXPECT_EQ(on, pushThread);
    }
}

// Two device operations are in flight together and both send the same three reports. Each handler
// has to see its own series and nothing of the other's.
TEST_F(SessionCommands, EachDeviceOperationsProgressReachesItsOwnHandler) {
    fake->editOutputs([](auto &o) { o.execReports = {{0, 0, 10}, {1, 4, 10}, {2, 10, 10}}; });
    // Holds both operations inside the SDK until both have arrived. Without it the first could end
    // before the second starts, and a mix-up of their handlers would not show.
    fake->holdExec(true);
    struct Seen {
        std::mutex mu;
        std::vector<int64_t> done;
        std::vector<bool> onMain;
    };
    Seen first, second;
    // The handler keeps only a reference to its Seen, so both must live until their operations
    // have ended; the two waits for the answers see to that.
    auto handler = [](Seen &s) {
        return [&s](const QVNasExecTaskProgressInfoPtr &p) {
            std::lock_guard l(s.mu);
            s.done.push_back(p->currentProgress);
            s.onMain.push_back(plat::isMainThread());
        };
    };
    auto a1 = std::make_shared<Answer>(), a2 = std::make_shared<Answer>();
    broker().qvNasRouterDeviceExec("127.0.0.2", 3001, handler(first), a1->completion());
    ASSERT_TRUE(fake->waitExecsHeld(1, 5000));
    broker().qvNasRouterDeviceExec("127.0.0.3", 3002, handler(second), a2->completion());
    ASSERT_TRUE(fake->waitExecsHeld(2, 5000));
    fake->holdExec(false);
    ASSERT_TRUE(a1->wait());
    ASSERT_TRUE(a2->wait());
    EXPECT_EQ(a1->get()->responseCode, 0);
    for (Seen *s : {&first, &second}) {
        std::lock_guard l(s->mu);
        // The exact list catches both kinds of mix-up: a report gone to the wrong handler would be
        // missing from one list and be one too many in the other.
        EXPECT_EQ(s->done, (std::vector<int64_t>{0, 4, 10}));
        for (bool m : s->onMain) EXPECT_FALSE(m) << "progress runs on the operation's worker";
    }
}

}  // namespace

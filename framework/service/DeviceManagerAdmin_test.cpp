// Device administration through the device manager service over the scripted SDK: one table of service
// method x scripted SDK outcome -> the SDK call and its arguments, the answer's code, command and data, the
// threads; the reorders of the service, the start values of failed reads, the disk record's two slots.
#include <gtest/gtest.h>

#include <QList>
#include <cstring>
#include <thread>

#include "broker/broker_test_util.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasDeviceUserInfo.h"
#include "model/QVNasFileListInfo.h"
#include "platform/Log.h"
#include "service/QVNasDeviceManagerService.h"

using namespace fwtest;
using namespace fwtest::rows;

namespace {

// The edit is copied into the returned Script, so it can run later, when runRows applies the
// script to the fresh fake of that row. It gets the fake's AdminOutputs to change in place.
// Outputs the edit leaves alone keep the fake's own defaults, which is why some rows expect values
// they never set.
Script admin(std::function<void(FakeDeviceSdk::AdminOutputs &)> edit) {
    return [edit](FakeDeviceSdk &f) { f.editAdmin(edit); };
}
// Accepts any variant that converts to the number, whatever its integer type.
Check number(int64_t v) {
    return [v](const QVNasResponseInfo &r) {
        // An invalid variant also converts to 0, so without this assertion number(0) would pass on
        // an answer that carries no data at all.
        ASSERT_TRUE(r.responseData.isValid());
        EXPECT_EQ(r.responseData.toLongLong(), v);
    };
}
Check boolean(bool v) {
    return [v](const QVNasResponseInfo &r) {
        // The type is pinned because a variant holding the number 1 would also convert to true;
        // the answer has to hold a real bool.
        ASSERT_EQ(r.responseData.typeId(), QMetaType::Bool);
        EXPECT_EQ(r.responseData.toBool(), v);
    };
}
Check text(const char *v) {
    return [v](const QVNasResponseInfo &r) {
        // An invalid variant turns into an empty string as well, so the type check is what makes
        // text("") mean "a string is present and empty" rather than "no data".
        ASSERT_EQ(r.responseData.typeId(), QMetaType::QString);
        EXPECT_EQ(r.responseData.toString(), QString::fromUtf8(v));
    };
}
// The fake records the arguments of a call as text, so the session token is compared in its
// decimal form.
std::string tok() {
    return std::to_string(kToken);
}

// Builds one SDK disk record. The braces zero the fields not set here, and the devNode check for
// an empty string relies on that. A disabled value other than 0 marks the temperature as not
// available even though temperatureCelsius still holds a number.
disk_status_info disk(const char *model, const char *serial, int32_t temperature, int32_t disabled) {
    disk_status_info d{};
    d.devNumber = 1;
    put(d.devModel, model);
    put(d.serialNumber, serial);
    // The capacity does not fit in 32 bits, so a narrowing copy on the way to the model would
    // change it and fail the comparison.
    d.diskCapacity = 4000787030016LL;
    d.healthStatus = 0;
    d.temperatureCelsius = temperature;
    d.temperatureDisable = disabled;
    return d;
}

// Builds one SDK record of a user's space limit. The used space follows from the id, so user 3
// gets 300 and user 4 gets 400, which tells the records apart.
space_limit_info limitUser(int32_t id, const char *phone, const char *nick, int32_t type) {
    space_limit_info u{};
    u.userId = id;
    // A decoy: the model's userName has to come from phoneNumber, and this text would show up in
    // the comparison if the SDK's userName were copied instead.
    put(u.userName, "not-this");
    put(u.phoneNumber, phone);
    put(u.nickName, nick);
    u.usedSpace = 100 * id;
    u.limitSpace = 5000;
    u.limitSet = 1;
    u.userType = type;
    return u;
}

// Gives a null pointer when the answer holds no data or another type, so callers assert on the
// result before they read through it.
QVNasDiskStatusListPtr disks(const QVNasResponseInfo &r) {
    return r.responseData.value<QVNasDiskStatusListPtr>();
}

// Fixture of the three tables below. It adds the service to the fake SDK set-up of TableOnFake,
// and runRows applies the same checks to the rows of each table.
class DeviceManagerAdmin : public TableOnFake {
  protected:
    // The base set-up runs first, so the service is created on top of what it prepares. One
    // service then serves the whole test, although runRows asks for a fresh fake per row.
    void SetUp() override {
        TableOnFake::SetUp();
        service = std::make_shared<QVNasDeviceManagerService>();
    }
    // Sends one request per row and compares answer, threads and SDK call. It must return void
    // because of the ASSERT macros: a failed one here leaves the function, so later rows do not
    // run. An ASSERT inside a row's check only leaves that check, and the SDK call of the row is
    // still compared.
    void runRows(const std::vector<Row> &rows) {
        for (const Row &row : rows) {
            SCOPED_TRACE(row.name);
            // Comes before the script, which would otherwise edit a fake that is about to be
            // replaced. It also drops the calls recorded for earlier rows, which the count of
            // exactly one call below depends on.
            freshFake();
            if (row.script) row.script(*fake);
            // Written by the completion through a reference, so it has to outlive the wait in
            // answerOf.
            bool onMain = false;
            const auto r = answerOf([&](QVNasCompletionBlock done) {
                // Wraps the completion to note its thread. The note is taken before done is
                // called, since done hands the answer over to the waiting test, which then reads
                // onMain.
                return row.send([&onMain, done](const QVNasResponseInfoPtr &resp) {
                    onMain = plat::isMainThread();
                    done(resp);
                });
            });
            ASSERT_TRUE(r);
            EXPECT_TRUE(onMain);
            EXPECT_EQ(r->clientCommand, row.command);
            EXPECT_EQ(r->responseCode, row.code);
            // Rows that give {} as their check leave the data of the answer unexamined; noData is
            // the check for rows that expect none.
            if (row.check) row.check(*r);
            const auto calls = fake->callsOf(row.sdkFunction);
            // Exactly one call: none would mean the request never reached the SDK, two would mean
            // it was sent again. Refused and failed rows are held to this too, so the empty
            // password of 301 does arrive at the SDK and the -1 comes after the call.
            ASSERT_EQ(calls.size(), 1u) << row.sdkFunction;
            // The SDK call must leave the test's thread, while the answer comes back on the main
            // thread.
            EXPECT_NE(calls[0].thread, std::this_thread::get_id());
            // Compares the arguments in order, token included. Rows whose SDK order differs from
            // the service order use distinct values, so a swap cannot pass unnoticed.
            EXPECT_EQ(calls[0].args, row.sdkArgs);
            // Space limit lists that the SDK hands out must be given back. The 314 rows are the
            // ones that ask for such a list, on success and on failure; for other rows the count
            // simply stays 0.
            EXPECT_EQ(fake->liveSpaceLimitLists(), 0);
        }
    }
    QVNasDeviceManagerServicePtr service;
};

// An SDK failure is answered as 100000 plus its code: 5 gives 100005 and 10017 gives 110017. The
// data of a failed read is the start value of that command: -1 for 300, 307, 321 and 323, 0 for
// 172 and 345, the empty text for 319. Flags of 308 and 322 are reduced to 0 or 1, so 2 and 7 both
// go out as 1. The sleep time 1 << 33 must arrive whole as 8589934592.
TEST_F(DeviceManagerAdmin, PasswordsBindFlagsAndPowerAnswerTheirValues) {
    auto &s = *service;
    // The row lambdas keep this reference while runRows replaces the fake again and again, so the
    // broker has to stay the same object throughout the test.
    auto &b = broker();
    const std::vector<Row> rows = {
        {"300 status at an address",
         admin([](auto &o) { o.pwdStatus = 1; }),
         [&](auto d) { return s.qvNasGetAdminPasswordStateWithIp("10.0.0.9", d); },
         300,
         0,
         number(1),
         "ppc_AdminGetPwdStatus",
         {"10.0.0.9", tok()}},
        {"300 without an address sends the empty text",
         {},
         [&](auto d) { return s.qvNasGetAdminPasswordStateWithIp(QString(), d); },
         300,
         0,
         number(0),
         "ppc_AdminGetPwdStatus",
         {"", tok()}},
        {"300 failed answers -1",
         result("ppc_AdminGetPwdStatus", 5),
         [&](auto d) { return s.qvNasGetAdminPasswordStateWithIp("10.0.0.9", d); },
         300,
         100005,
         number(-1),
         "ppc_AdminGetPwdStatus",
         {"10.0.0.9", tok()}},
        {"301 set at an address",
         {},
         [&](auto d) { return s.qvNasSetAdminPassword("s3cret-pw", "10.0.0.9", d); },
         301,
         0,
         noData,
         "ppc_AdminSetPwd",
         {"10.0.0.9", "s3cret-pw", tok()}},
        {"301 empty password is refused",
         {},
         [&](auto d) { return s.qvNasSetAdminPassword("", "10.0.0.9", d); },
         301,
         -1,
         noData,
         "ppc_AdminSetPwd",
         {"10.0.0.9", "", tok()}},
        {"302 (old, new) reaches the SDK as old, new",
         {},
         [&](auto d) { return s.qvNasMotifyAdminPassword("old-pw", "new-pw", d); },
         302,
         0,
         noData,
         "ppc_AdminModifyPwd",
         {"old-pw", "new-pw", tok()}},
        {"303 login",
         {},
         [&](auto d) { return s.qvNasloginAdmin("s3cret-pw", d); },
         303,
         0,
         noData,
         "ppc_AdminLogin",
         {"s3cret-pw", tok()}},
        {"303 wrong password",
         result("ppc_AdminLogin", 10017),
         [&](auto d) { return s.qvNasloginAdmin("bad", d); },
         303,
         110017,
         noData,
         "ppc_AdminLogin",
         {"bad", tok()}},
        {"303 without a password key answers -1",
         {},
         [&](auto d) {
             // Goes to the broker directly with an empty parameter set, because the service's
             // login takes a password argument. The missing key reaches the SDK as a null pointer,
             // recorded as "<null>", which differs from the "" of an empty password.
             return b.submitRequest(303, {}, std::move(d), {},
                                    [](QVNasSDKManager &lib, const QVNasTaskInfoPtr &t) {
                                        // The callback receives the base manager, and the login
                                        // call belongs to the device manager class. static_cast
                                        // does no check at run time, so it relies on the object
                                        // really being a QVNasSDKManagerDevice.
                                        static_cast<QVNasSDKManagerDevice &>(lib).qvDAdminLoginWithPwd(t);
                                    });
         },
         303,
         -1,
         noData,
         "ppc_AdminLogin",
         {"<null>", tok()}},
        {"307 bind flag",
         {},
         [&](auto d) { return s.qvNasGetDeviceBindEnable(d); },
         307,
         0,
         number(1),
         "ppc_AdminGetBindFlag",
         {tok()}},
        {"307 failed answers -1",
         result("ppc_AdminGetBindFlag", 3),
         [&](auto d) { return s.qvNasGetDeviceBindEnable(d); },
         307,
         100003,
         number(-1),
         "ppc_AdminGetBindFlag",
         {tok()}},
        {"308 flag 2 is sent as 1",
         {},
         [&](auto d) { return s.qvNasSetDeviceBindFlag(2, d); },
         308,
         0,
         noData,
         "ppc_AdminSetBindFlag",
         {"1", tok()}},
        {"308 flag 0",
         {},
         [&](auto d) { return s.qvNasSetDeviceBindFlag(0, d); },
         308,
         0,
         noData,
         "ppc_AdminSetBindFlag",
         {"0", tok()}},
        {"309 invitation by the broker",
         {},
         [&](auto d) { return b.qvNasAdminInviteBindWithUserName("guest", d); },
         309,
         0,
         noData,
         "ppc_AdminInviteBind",
         {"guest", tok()}},
        {"321 remote bind flag",
         admin([](auto &o) { o.remoteBindFlag = 0; }),
         [&](auto d) { return s.qvNasGetDeviceRemoteBindEnable(d); },
         321,
         0,
         number(0),
         "ppc_AdminGetRemoteBindFlag",
         {tok()}},
        {"321 failed answers -1",
         result("ppc_AdminGetRemoteBindFlag", 9),
         [&](auto d) { return s.qvNasGetDeviceRemoteBindEnable(d); },
         321,
         100009,
         number(-1),
         "ppc_AdminGetRemoteBindFlag",
         {tok()}},
        {"322 flag 7 goes on as 1",
         {},
         [&](auto d) { return s.qvNasSetDeviceRemoteBindFlag(7, d); },
         322,
         0,
         noData,
         "ppc_AdminSetRemoteBindFlag",
         {"1", tok()}},
        {"319 share bind",
         {},
         [&](auto d) { return s.qvNasGetSharedBindUrl(d); },
         319,
         0,
         text("http://bind.example/share"),
         "ppc_AdminShareBind",
         {"1024", tok()}},
        {"319 bytes that are not UTF-8 keep their valid prefix",
         admin([](auto &o) { o.shareBind = std::string("http://b/\xff\xfe"); }),
         [&](auto d) { return s.qvNasGetSharedBindUrl(d); },
         319,
         0,
         text("http://b/"),
         "ppc_AdminShareBind",
         {"1024", tok()}},
        {"319 failed answers the empty text",
         result("ppc_AdminShareBind", 4),
         [&](auto d) { return s.qvNasGetSharedBindUrl(d); },
         319,
         100004,
         text(""),
         "ppc_AdminShareBind",
         {"1024", tok()}},
        {"172 samba",
         {},
         [&](auto d) { return s.qvNasGetSambaStatus(d); },
         172,
         0,
         number(5),
         "ppc_GetSambaStatus",
         {tok()}},
        {"172 failed answers 0",
         result("ppc_GetSambaStatus", 2),
         [&](auto d) { return s.qvNasGetSambaStatus(d); },
         172,
         100002,
         number(0),
         "ppc_GetSambaStatus",
         {tok()}},
        {"171 samba set",
         {},
         [&](auto d) { return s.qvNasSetSambaStatus(1, d); },
         171,
         0,
         noData,
         "ppc_SetSambaStatus",
         {"1", tok()}},
        {"323 self start",
         {},
         [&](auto d) { return s.qvNasAdminGetSelfStartStatus(d); },
         323,
         0,
         number(1),
         "ppc_AdminGetSelfStartStatus",
         {tok()}},
        {"323 failed answers -1",
         result("ppc_AdminGetSelfStartStatus", 1),
         [&](auto d) { return s.qvNasAdminGetSelfStartStatus(d); },
         323,
         100001,
         number(-1),
         "ppc_AdminGetSelfStartStatus",
         {tok()}},
        {"324 self start set",
         {},
         [&](auto d) { return s.qvNasAdminSetSelfStartStatus(0, d); },
         324,
         0,
         noData,
         "ppc_AdminSetSelfStart",
         {"0", tok()}},
        {"326 reboot",
         {},
         [&](auto d) { return s.qvNasAdminSetDeviceReboot(d); },
         326,
         0,
         noData,
         "ppc_AdminSetDeviceReboot",
         {tok()}},
        {"345 sleep time in minutes",
         {},
         [&](auto d) { return s.qvNasAdminGetDeviceSleepTime(d); },
         345,
         0,
         number(30),
         "ppc_AdminGetDeviceSleepTime",
         {tok()}},
        {"345 failed answers 0",
         result("ppc_AdminGetDeviceSleepTime", 8),
         [&](auto d) { return s.qvNasAdminGetDeviceSleepTime(d); },
         345,
         100008,
         number(0),
         "ppc_AdminGetDeviceSleepTime",
         {tok()}},
        {"344 token first, 64-bit minutes",
         {},
         [&](auto d) { return s.qvNasAdminSetDeviceSleepTime(int64_t{1} << 33, d); },
         344,
         0,
         noData,
         "ppc_AdminSetDeviceSleepTime",
         {tok(), "8589934592"}},
    };
    // Runs while the references captured by the rows are still in scope; the rows must not be kept
    // beyond this function.
    runRows(rows);
}

// Failed reads in this table still answer with an object or a list holding start values, so
// receivers can read it without a null check. Two setters change the argument order on the way to
// the SDK: 313 takes limit and flag but sends flag and limit, with 5 << 32 arriving as
// 21474836480, and 315 takes user, limit, flag but sends user, flag, limit.
TEST_F(DeviceManagerAdmin, SpaceLimitsDisksAndSystemAnswerTheirModels) {
    auto &s = *service;
    auto &b = broker();
    // Captured by reference in the first row and copied into the fake only when that row runs, so
    // it has to be complete before runRows and live until it returns.
    admin_sys_info sys{};
    // A name outside ASCII shows that the SDK's bytes are read as UTF-8.
    put(sys.deviceName, "书房");
    put(sys.fileSystem, "ext4");
    sys.bootTime = 1700000000;
    sys.cpuRate = 12.5;
    sys.ramRate = 40.25;
    // Has to exist before the rows run, since the disk count row searches it for a message written
    // while its request is handled.
    plat::LogCapture log;
    const std::vector<Row> rows = {
        {"304 system information",
         admin([&](auto &o) { o.sys = sys; }),
         [&](auto d) { return s.qvNasGetAdminSysInfo(d); },
         304,
         0,
         [](const QVNasResponseInfo &r) {
             const auto i = r.responseData.value<QVNasDeviceSysInfoPtr>();
             ASSERT_TRUE(i);
             EXPECT_EQ(i->deviceName, QStringLiteral("书房"));
             EXPECT_EQ(i->fileSystem, QStringLiteral("ext4"));
             EXPECT_EQ(i->bootTime, 1700000000);
             EXPECT_DOUBLE_EQ(i->cpuRate, 12.5);
             EXPECT_DOUBLE_EQ(i->ramRate, 40.25);
         },
         "ppc_AdminGetSysInfo",
         {tok()}},
        {"304 failed carries an empty object",
         result("ppc_AdminGetSysInfo", 6),
         [&](auto d) { return s.qvNasGetAdminSysInfo(d); },
         304,
         100006,
         [](const QVNasResponseInfo &r) {
             const auto i = r.responseData.value<QVNasDeviceSysInfoPtr>();
             // A failed read carries an object, not a null pointer; its fields are the empty name
             // and the boot time 0.
             ASSERT_TRUE(i);
             EXPECT_TRUE(i->deviceName.isEmpty());
             EXPECT_EQ(i->bootTime, 0);
         },
         "ppc_AdminGetSysInfo",
         {tok()}},
        {"305 two disks, one without temperature",
         admin([](auto &o) {
             o.diskMode = 1;
             // The second disk reports 40 degrees together with the disabled mark, to show that
             // the mark wins over the number.
             o.disks = {disk("WDC WD40", "WD-1", 36, 0), disk("ST4000", "ST-2", 40, 1)};
         }),
         [&](auto d) { return s.qvNasGetDiskStatusInfos(d); },
         305,
         0,
         [](const QVNasResponseInfo &r) {
             const auto l = disks(r);
             ASSERT_TRUE(l);
             EXPECT_EQ(l->diskMode, 1);
             ASSERT_EQ(l->diskStatusList.size(), 2);
             EXPECT_EQ(l->diskStatusList[0]->devModel, QStringLiteral("WDC WD40"));
             EXPECT_EQ(l->diskStatusList[0]->temperatureCelsius, 36);
             EXPECT_FALSE(l->diskStatusList[0]->temperatureDisable);
             EXPECT_EQ(l->diskStatusList[0]->devNode, QStringLiteral(""));
             EXPECT_EQ(l->diskStatusList[1]->serialNumber, QStringLiteral("ST-2"));
             EXPECT_TRUE(l->diskStatusList[1]->temperatureDisable);
             // The SDK gave 40 here, but with the temperature disabled the model keeps 0.
             EXPECT_EQ(l->diskStatusList[1]->temperatureCelsius, 0);
             EXPECT_EQ(l->diskStatusList[1]->diskCapacity, 4000787030016LL);
         },
         "ppc_AdminGetDiskStatusInfo",
         {tok()}},
        {"305 a count of three keeps the record's two",
         admin([](auto &o) {
             // Three disks are offered for a record with two slots, and the reported count is set
             // to 3 as well. The reader has to limit itself to the slots instead of following the
             // count, or it would read past the record.
             o.disks = {disk("A", "1", 30, 0), disk("B", "2", 31, 0), disk("C", "3", 32, 0)};
             o.diskCount = 3;
         }),
         [&](auto d) { return s.qvNasGetDiskStatusInfos(d); },
         305,
         0,
         [&](const QVNasResponseInfo &r) {
             const auto l = disks(r);
             ASSERT_TRUE(l);
             // Count 3 is cut to 2: A and B stay in their order and C is dropped. The answer is
             // still a success, and the log message is the sign that something was left out.
             ASSERT_EQ(l->diskStatusList.size(), 2);
             EXPECT_EQ(l->diskStatusList[0]->devModel, QStringLiteral("A"));
             EXPECT_EQ(l->diskStatusList[1]->devModel, QStringLiteral("B"));
             EXPECT_TRUE(log.contains(QStringLiteral("disk count 3 beyond the record's 2 slots")));
         },
         "ppc_AdminGetDiskStatusInfo",
         {tok()}},
        {"305 an empty list answers the mode",
         admin([](auto &o) { o.diskMode = 2; }),
         [&](auto d) { return s.qvNasGetDiskStatusInfos(d); },
         305,
         0,
         [](const QVNasResponseInfo &r) {
             const auto l = disks(r);
             ASSERT_TRUE(l);
             // The mode is carried over even when there is no disk to list.
             EXPECT_EQ(l->diskMode, 2);
             EXPECT_TRUE(l->diskStatusList.isEmpty());
         },
         "ppc_AdminGetDiskStatusInfo",
         {tok()}},
        {"305 failed carries an empty list",
         result("ppc_AdminGetDiskStatusInfo", 7),
         [&](auto d) { return s.qvNasGetDiskStatusInfos(d); },
         305,
         100007,
         [](const QVNasResponseInfo &r) {
             const auto l = disks(r);
             ASSERT_TRUE(l);
             // Mode 0 is the start value; the fake's output is not taken over when the call fails.
             EXPECT_EQ(l->diskMode, 0);
             EXPECT_TRUE(l->diskStatusList.isEmpty());
         },
         "ppc_AdminGetDiskStatusInfo",
         {tok()}},
        {"310 space limit status",
         {},
         [&](auto d) { return s.qvNasGetSpaceLimitStatus(d); },
         310,
         0,
         number(1),
         "ppc_AdminGetSpaceLimitStatus",
         {tok()}},
        {"310 failed answers -1",
         result("ppc_AdminGetSpaceLimitStatus", 2),
         [&](auto d) { return s.qvNasGetSpaceLimitStatus(d); },
         310,
         100002,
         number(-1),
         "ppc_AdminGetSpaceLimitStatus",
         {tok()}},
        {"311 set",
         {},
         [&](auto d) { return s.qvNasSetSpaceLimitStatus(1, d); },
         311,
         0,
         noData,
         "ppc_AdminSetSpaceLimitStatus",
         {"1", tok()}},
        {"312 no limit",
         admin([](auto &o) { o.limitSpace = 0; }),
         [&](auto d) { return s.qvNasGetSpaceLimitDefaultInfo(d); },
         312,
         0,
         [](const QVNasResponseInfo &r) {
             const auto i = r.responseData.value<QVNasDeviceUserDefaultSpaceLimitInfoPtr>();
             ASSERT_TRUE(i);
             EXPECT_EQ(i->limitSpace, 0);
             // The 1 is the fake's default. It separates this answer from the failed one below,
             // where the limit is 0 too but the flag is 0 as well.
             EXPECT_EQ(i->spaceLimitSet, 1);
         },
         "ppc_AdminGetSpaceLimitDefault",
         {tok()}},
        {"312 failed answers 0 and 0",
         result("ppc_AdminGetSpaceLimitDefault", 3),
         [&](auto d) { return s.qvNasGetSpaceLimitDefaultInfo(d); },
         312,
         100003,
         [](const QVNasResponseInfo &r) {
             const auto i = r.responseData.value<QVNasDeviceUserDefaultSpaceLimitInfoPtr>();
             ASSERT_TRUE(i);
             EXPECT_EQ(i->limitSpace, 0);
             EXPECT_EQ(i->spaceLimitSet, 0);
         },
         "ppc_AdminGetSpaceLimitDefault",
         {tok()}},
        {"313 a limit beyond 32 bits",
         {},
         [&](auto d) { return s.qvNasSetSpaceLimitDefaultInfoWithlimitSpace(int64_t{5} << 32, 1, d); },
         313,
         0,
         noData,
         "ppc_AdminSetSpaceLimitDefault",
         {"1", "21474836480", tok()}},
        {"314 list: the user name is the phone number",
         admin([](auto &o) {
             // The two users differ in type as well as in name, so the check on the second entry's
             // userType shows that it is read per record.
             o.limits = {limitUser(3, "13800000003", "Ann", 0), limitUser(4, "1390", "Bo", 1)};
         }),
         [&](auto d) { return s.qvNasGetUserSpaceInfos(d); },
         314,
         0,
         [](const QVNasResponseInfo &r) {
             const auto l = r.responseData.value<QList<QVNasDeviceUserSpaceLimitInfoPtr>>();
             ASSERT_EQ(l.size(), 2);
             EXPECT_EQ(l[0]->userId, 3);
             EXPECT_EQ(l[0]->userName, QStringLiteral("13800000003"));
             EXPECT_EQ(l[0]->nickName, QStringLiteral("Ann"));
             // 100 times the id 3, as limitUser fills it in.
             EXPECT_EQ(l[0]->usedSpace, 300);
             EXPECT_EQ(l[0]->limitSpace, 5000);
             EXPECT_EQ(l[0]->spaceLimitSet, 1);
             // The SDK record is built without any picture address, so the model's field stays
             // empty.
             EXPECT_TRUE(l[0]->imageUrl.isEmpty());
             EXPECT_EQ(l[1]->userType, 1);
         },
         "ppc_AdminGetSpaceLimitListResult",
         {tok()}},
        {"314 failed answers the SDK's code and an empty list",
         result("ppc_AdminGetSpaceLimitListResult", 7),
         [&](auto d) { return s.qvNasGetUserSpaceInfos(d); },
         314,
         100007,
         [](const QVNasResponseInfo &r) {
             // An invalid variant would also convert to an empty list, so validity is asserted
             // first: a failure has to carry a list, even though it has no entries.
             ASSERT_TRUE(r.responseData.isValid());
             EXPECT_TRUE(r.responseData.value<QList<QVNasDeviceUserSpaceLimitInfoPtr>>().isEmpty());
         },
         "ppc_AdminGetSpaceLimitListResult",
         {tok()}},
        {"315 (7, 5000, 1) reaches the SDK as user 7, flag 1, limit 5000",
         {},
         [&](auto d) { return s.qvNasSetUserSpace(7, 5000, 1, d); },
         315,
         0,
         noData,
         "ppc_AdminSetSpaceLimit",
         {"7", "1", "5000", tok()}},
        {"316 clear a user",
         {},
         [&](auto d) { return s.qvNasClearUser(9, 1, d); },
         316,
         0,
         noData,
         "ppc_AdminClearUser",
         {"9", "1", tok()}},
        {"317 plug-in backup by the broker",
         {},
         [&](auto d) { return b.qvNasAdminGetPlugInBackupInfoWithCompletion(d); },
         317,
         0,
         [](const QVNasResponseInfo &r) {
             const auto i = r.responseData.value<QVNasDevicePlugBackupConfigInfoPtr>();
             ASSERT_TRUE(i);
             EXPECT_EQ(i->usbBackupMode, 0);
             // The two modes differ in the fake's defaults, so exchanged fields would be noticed;
             // on failure both are 0.
             EXPECT_EQ(i->ptpBackupMode, 1);
         },
         "ppc_AdminGetUsbbackupMode",
         {tok()}},
        {"317 failed answers 0 and 0",
         result("ppc_AdminGetUsbbackupMode", 1),
         [&](auto d) { return b.qvNasAdminGetPlugInBackupInfoWithCompletion(d); },
         317,
         100001,
         [](const QVNasResponseInfo &r) {
             const auto i = r.responseData.value<QVNasDevicePlugBackupConfigInfoPtr>();
             ASSERT_TRUE(i);
             EXPECT_EQ(i->ptpBackupMode, 0);
         },
         "ppc_AdminGetUsbbackupMode",
         {tok()}},
        {"318 plug-in backup set by the broker",
         {},
         [&](auto d) {
             // The values are the reverse of the defaults read by 317. They must arrive as "1",
             // "0", that is USB mode first and PTP mode second.
             auto i = std::make_shared<QVNasDevicePlugBackupConfigInfo>();
             i->usbBackupMode = 1;
             i->ptpBackupMode = 0;
             return b.qvNasAdminSetPlugInBackupInfo(i, d);
         },
         318,
         0,
         noData,
         "ppc_AdminSetUsbbackupMode",
         {"1", "0", tok()}},
        {"159 the device's users",
         {},
         [&](auto d) { return s.qvNasGetDeviceAllUserList(d); },
         159,
         0,
         {},
         "ppc_GetUserList",
         {tok()}},
        {"the filter-flag listing gives 134",
         {},
         [&](auto d) {
             // The types 1 and 3 arrive as "1,3,0" followed by the number 2, so the trailing 0 is
             // not part of the count. The 10, second in this call, comes last before the token at
             // the SDK. No check is given, so the row covers the code, the command and the
             // arguments but not the data.
             return b.qvNasGetFileMutilTypeListWithStartIndex(0, 10, {1, 3}, 1, int64_t{0}, d);
         },
         134,
         0,
         {},
         "ppc_FileGetMutilTypeList",
         {"1,3,0", "2", "0", "0", "10", tok()}},
    };
    runRows(rows);
}

// The type argument picks one of the two times: 1 stands for start-up, 2 for shut-down. Reading
// fills only the chosen field and leaves the other at 0; writing sends only the chosen one, so
// times(3600, 7200, 1) goes out as 3600 for type 1. Unlike the other reads here, a failed 359
// answers with no data, whereas a failed 347 answers false.
TEST_F(DeviceManagerAdmin, TimerSwitchFlagAndValues) {
    auto &s = *service;
    // Fills both times, so a 350 row shows which of them is picked for its type.
    auto times = [](int64_t up, int64_t down, int64_t pool) {
        auto i = std::make_shared<QVNasDeviceSwitchTimeInfo>();
        i->startUpTime = up;
        i->shutDownTime = down;
        i->poolType = pool;
        return i;
    };
    auto timeInfo = [](int64_t up, int64_t down, int64_t pool) -> Check {
        // Captures by value, because the check runs in runRows, long after the parameters of
        // timeInfo are gone.
        return [=](const QVNasResponseInfo &r) {
            const auto i = r.responseData.value<QVNasDeviceSwitchTimeInfoPtr>();
            ASSERT_TRUE(i);
            EXPECT_EQ(i->startUpTime, up);
            // Checking both times also catches a value written to the field of the other type.
            EXPECT_EQ(i->shutDownTime, down);
            EXPECT_EQ(i->poolType, pool);
        };
    };
    const std::vector<Row> rows = {
        {"347 flag",
         {},
         [&](auto d) { return s.qvNasAdminGetDevTimerSwitchFlag(d); },
         347,
         0,
         boolean(true),
         "ppc_getDeviceTimerSwitchFlag",
         {tok()}},
        {"347 failed answers false",
         result("ppc_getDeviceTimerSwitchFlag", 4),
         [&](auto d) { return s.qvNasAdminGetDevTimerSwitchFlag(d); },
         347,
         100004,
         boolean(false),
         "ppc_getDeviceTimerSwitchFlag",
         {tok()}},
        {"348 any true value is sent as 1",
         {},
         [&](auto d) { return s.qvNasAdminSetDevTimerSwitchFlag(2, d); },
         348,
         0,
         noData,
         "ppc_setDeviceTimerSwitchFlag",
         {"1", tok()}},
        {"348 false",
         {},
         [&](auto d) { return s.qvNasAdminSetDevTimerSwitchFlag(0, d); },
         348,
         0,
         noData,
         "ppc_setDeviceTimerSwitchFlag",
         {"0", tok()}},
        {"359 type 1 sets only the start-up time",
         admin([](auto &o) {
             // The SDK gives one number of seconds and one further value for the asked type. For
             // type 1 they become startUpTime 3600 and poolType 1, with shutDownTime left at 0.
             // The type 2 row leaves timerOnce unset and expects poolType 0.
             o.timerSeconds = 3600;
             o.timerOnce = 1;
         }),
         [&](auto d) { return s.qvNasAdminGetDevTimerSwitchValues(1, d); },
         359,
         0,
         timeInfo(3600, 0, 1),
         "ppc_getDeviceTimerSwitchValues",
         {"1", tok()}},
        {"359 type 2 sets only the shut-down time",
         admin([](auto &o) { o.timerSeconds = 7200; }),
         [&](auto d) { return s.qvNasAdminGetDevTimerSwitchValues(2, d); },
         359,
         0,
         timeInfo(0, 7200, 0),
         "ppc_getDeviceTimerSwitchValues",
         {"2", tok()}},
        {"359 failed carries no data",
         result("ppc_getDeviceTimerSwitchValues", 3),
         [&](auto d) { return s.qvNasAdminGetDevTimerSwitchValues(1, d); },
         359,
         100003,
         noData,
         "ppc_getDeviceTimerSwitchValues",
         {"1", tok()}},
        {"350 type 1 sends the start-up time",
         {},
         [&](auto d) { return s.qvNasAdminSetDevTimerSwitchValues(1, times(3600, 7200, 1), d); },
         350,
         0,
         noData,
         "ppc_setDeviceTimerSwitchValues",
         {"1", "3600", "1", tok()}},
        {"350 type 2 sends the shut-down time",
         {},
         [&](auto d) { return s.qvNasAdminSetDevTimerSwitchValues(2, times(3600, 7200, 0), d); },
         350,
         0,
         noData,
         "ppc_setDeviceTimerSwitchValues",
         {"2", "7200", "0", tok()}},
    };
    runRows(rows);
}

}  // namespace

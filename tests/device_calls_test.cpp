// The device management calls end to end against the emulator in strict mode: administration, settings
// and status, hidden space, timers and modules, shares, the recycle bin, account data, firmware status and
// device operations.
#include "command/device_calls.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/log_lines_test_util.h"
#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "command/frame_state.h"
#include "command/ppc_qv_client.h"
#include "command/qv_net_connect.h"
#include "command/task_process.h"
#include "cross_test_util.h"
#include "device.h"
#include "emulator_session.h"
#include "handlers.h"
#include "handlers_admin.h"
#include "handlers_device_user.h"
#include "link/connect_pool.h"
#include "link/qvcrypt.h"
#include "runtime/ppclib.h"

namespace fs = std::filesystem;

namespace {

// Checks the device management calls by pairing what the client returns with the state the
// emulated device holds. The emulator's handlers and the tests share an AdminState, reached
// through with_state under its mutex: a test presets it, makes the call, then looks at what the
// device recorded. answer() swaps in a fixed reply for one command where the client's reading of a
// reply is the subject. Request counters taken before and after show which calls were refused
// without being sent. Long operations report through a task's chunk_cb, which finds the test's own
// record in user_ctx.
constexpr char kAuth[] = "auth-calls";

class DeviceCalls : public EmulatorSession {
  protected:
    DeviceCalls() : EmulatorSession("device_calls", kAuth, true) {}

    // Runs `fn` under the state's lock.
    void with_state(const std::function<void(qvemu::AdminState &)> &fn) {
        // The lock is held for the whole of fn, so several checks made in one call see one
        // consistent state.
        std::lock_guard lk(st_->mu);
        fn(*st_);
    }
    // Replaces `cmd` by a handler that answers `error` with the whole `data` text.
    void answer(int cmd, int error, const std::string &data) {
        // error and data are captured by value because the handler stays installed after answer()
        // has returned.
        dev_->set_handler(cmd, [error, data](qvemu::Device &, const qvemu::Request &) {
            qvemu::Reply r;
            r.error = error;
            // With empty text, data is not set at all, so answer(20, 10099, "") is a reply that
            // consists of its header error only.
            if (!data.empty()) r.data = data;
            return r;
        });
    }
};

// ---- administration ----

TEST_F(DeviceCalls, AdministrationSetsAreSeenByTheirGets) {
    const int64_t t = token_;
    // -7 marks an output that was not written; none of the values read back in this test is -7.
    int a = -7, b = -7;
    int64_t space = -7;
    // One setting each: set() sends the value, get() reads it back over a separate exchange, and
    // want is what the device must then report.
    struct Case {
        const char *name;
        std::function<int()> set;
        std::function<int(int *)> get;  // the value read back
        int want;
    };
    const std::vector<Case> cases = {
        {"bind flag", [&] { return QV_AdminSetBindFlag(1, t); },
         [&](int *v) { return QV_AdminGetBindFlag(v, t); }, 1},
        {"remote bind flag", [&] { return QV_AdminSetRemoteBindFlag(3, t); },
         [&](int *v) { return QV_AdminGetRemoteBindFlag(v, t); }, 3},
        {"local bind flag", [&] { return QV_AdminSetLocalBindFlag(4, t); },
         [&](int *v) { return QV_AdminGetLocalBindFlag(v, t); }, 4},
        {"space limit switch", [&] { return QV_AdminSetSpaceLimitStatus(1, t); },
         [&](int *v) { return QV_AdminGetSpaceLimitStatus(v, t); }, 1},
        {"self start", [&] { return QV_AdminSetSelfStart(0, t); },
         [&](int *v) { return QV_AdminGetSelfStartStatus(v, t); }, 0},
        {"space limit default", [&] { return QV_AdminSetSpaceLimitDefault(2, int64_t{5} << 33, t); },
         [&](int *v) {
             const int r = QV_AdminGetSpaceLimitDefault(v, &space, t);
             // 5 << 33 is 42949672960, whose low 32 bits are all zero, so a value cut to 32 bits
             // on the way would read back as 0.
             EXPECT_EQ(space, int64_t{5} << 33);
             return r;
         },
         2},
        {"usb and ptp backup modes", [&] { return QV_AdminSetUsbbackupMode(1, 2, t); },
         [&](int *v) {
             int ptp = -1;
             const int r = QV_AdminGetUsbbackupMode(v, &ptp, t);
             EXPECT_EQ(ptp, 2);
             return r;
         },
         1},
        {"administrator password", [&] { return QV_AdminSetPwd(addr_, "first-pw", t); },
         [&](int *v) { return QV_AdminGetPwdStatus(addr_, v, t); }, 0},
    };
    // The order matters at the end: the last case leaves "first-pw" as the administrator password,
    // which the calls after the loop go on from.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        int v = -7;
        EXPECT_EQ(c.set(), 0);
        EXPECT_EQ(c.get(&v), 0);
        EXPECT_EQ(v, c.want);
    }

    // The other calls of the family, each one exchange.
    EXPECT_EQ(QV_AdminModifyPwd("wrong-old", "second-pw", t), 10017);
    with_state([](qvemu::AdminState &s) { EXPECT_EQ(s.admin_password, "first-pw"); });  // unchanged
    EXPECT_EQ(QV_AdminModifyPwd("first-pw", "second-pw", t), 0);
    EXPECT_EQ(QV_AdminLogin("second-pw", t), 0);
    // The password replaced just before must no longer work, and a wrong one gives 10017 at login
    // as it does at a change.
    EXPECT_EQ(QV_AdminLogin("first-pw", t), 10017);
    admin_sys_info sys{};
    EXPECT_EQ(QV_AdminGetSysInfo(&sys, t), 0);
    EXPECT_STREQ(sys.deviceName, "QVNAS");
    disk_status_list disks{};
    EXPECT_EQ(QV_AdminGetDiskStatusInfo(&disks, t), 0);
    EXPECT_EQ(disks.count, 1);
    EXPECT_EQ(QV_AdminInviteBind("guest", t), 0);
    EXPECT_EQ(QV_AdminSetSpaceLimit(1, 1, 4096, t), 0);
    space_limit_info **limits = QV_AdminGetSpaceLimitList(t);
    // These are ASSERTs because the next lines read through the pointers; the lists are released
    // with their own free functions.
    ASSERT_NE(limits, nullptr);
    ASSERT_NE(limits[0], nullptr);
    EXPECT_EQ(limits[0]->limitSpace, 4096);
    qv_space_limit_list_free(limits);
    user_list_info **users = nullptr;
    EXPECT_EQ(QV_GetUserList(&users, t), 0);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users[0]->userId, 1);
    qv_user_list_free(users);
    char url[16];
    EXPECT_EQ(QV_AdminShareBind(url, sizeof url, t), 0);
    // The link is longer than the buffer: 15 characters arrive in 16 bytes, cut to fit with the
    // terminator kept.
    EXPECT_EQ(std::strlen(url), sizeof url - 1);
    EXPECT_EQ(QV_AdminGetTempAndFan(&a, &b, t), 0);
    EXPECT_EQ(a, 48);
    EXPECT_EQ(b, 1800);
    // Comes after the calls that read user 1 and its space limit, because it removes that user
    // from the device.
    EXPECT_EQ(QV_AdminClearUser(1, 1, t), 0);  // strict mode checks its "Timeout: 30000"
    EXPECT_EQ(dev_->users().size(), 0u);
    with_state([](qvemu::AdminState &s) { EXPECT_EQ(s.invited, std::vector<std::string>{"guest"}); });
}

TEST_F(DeviceCalls, AdministrationRefusesMissingArgumentsUnsent) {
    // Compared again after the table has run: an equal count proves that the -1 came from the
    // client's own check and not from a reply.
    const uint64_t before = dev_->counters().requests_http;
    const int64_t t = token_;
    // space and v are valid targets for the arguments that are not under test, so each case lacks
    // just the one its label names.
    int64_t space = 0;
    int v = 0;
    // The labels start with the device command number of the call, followed where needed by the
    // argument that is missing or empty.
    const std::vector<std::pair<const char *, std::function<int()>>> cases = {
        {"300 status", [&] { return QV_AdminGetPwdStatus(addr_, nullptr, t); }},
        {"300 address", [&] { return QV_AdminGetPwdStatus(nullptr, &v, t); }},
        {"301 password", [&] { return QV_AdminSetPwd(addr_, nullptr, t); }},
        {"302 old", [&] { return QV_AdminModifyPwd(nullptr, "x", t); }},
        {"302 new", [&] { return QV_AdminModifyPwd("x", nullptr, t); }},
        {"303", [&] { return QV_AdminLogin(nullptr, t); }},
        {"301 empty password", [&] { return QV_AdminSetPwd(addr_, "", t); }},
        {"302 empty new", [&] { return QV_AdminModifyPwd("x", "", t); }},
        {"303 empty", [&] { return QV_AdminLogin("", t); }},
        {"314 no slot", [&] { return QV_AdminGetSpaceLimitListResult(nullptr, t); }},
        {"304", [&] { return QV_AdminGetSysInfo(nullptr, t); }},
        {"305", [&] { return QV_AdminGetDiskStatusInfo(nullptr, t); }},
        {"307", [&] { return QV_AdminGetBindFlag(nullptr, t); }},
        {"309", [&] { return QV_AdminInviteBind(nullptr, t); }},
        {"310", [&] { return QV_AdminGetSpaceLimitStatus(nullptr, t); }},
        {"312", [&] { return QV_AdminGetSpaceLimitDefault(nullptr, &space, t); }},
        {"317", [&] { return QV_AdminGetUsbbackupMode(&v, nullptr, t); }},
        {"322", [&] { return QV_AdminShareBind(nullptr, 8, t); }},
        {"323", [&] { return QV_GetUserList(nullptr, t); }},
        {"324", [&] { return QV_AdminGetRemoteBindFlag(nullptr, t); }},
        {"330", [&] { return QV_AdminGetSelfStartStatus(nullptr, t); }},
        {"332", [&] { return QV_AdminGetTempAndFan(nullptr, &v, t); }},
        {"343", [&] { return QV_AdminGetLocalBindFlag(nullptr, t); }},
    };
    for (const auto &[name, call] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), -1);
    }
    EXPECT_EQ(dev_->counters().requests_http, before);
}

TEST_F(DeviceCalls, PasswordCallsReachASecondDeviceNobodyLoggedInTo) {
    const std::string other_root = root_ + "_other";
    fs::create_directories(other_root);
    const std::string other_addr = cross_test::device_addr(1);
    // The second device uses the same port on another loopback address, because the client keeps
    // one device port for its calls and tells devices apart by address.
    qvemu::Device other(other_root, other_addr, dev_->port());
    auto other_state = qvemu::install_admin_handlers(other);
    ASSERT_TRUE(other.start()) << other.last_error();
    int status = -1;
    // The token is 0, since there was no login on this device: the password status and the first
    // password have to work without one.
    EXPECT_EQ(QV_AdminGetPwdStatus(other_addr.c_str(), &status, 0), 0);
    EXPECT_EQ(status, 1);  // none set there
    EXPECT_EQ(QV_AdminSetPwd(other_addr.c_str(), "other-pw", 0), 0);
    EXPECT_EQ(QV_AdminGetPwdStatus(other_addr.c_str(), &status, 0), 0);
    EXPECT_EQ(status, 0);
    {
        std::lock_guard lk(other_state->mu);
        EXPECT_EQ(other_state->admin_password, "other-pw");
    }
    // The first device must still have no password, which shows that the address argument, not the
    // current device, decided where the call went.
    with_state([](qvemu::AdminState &s) { EXPECT_TRUE(s.admin_password.empty()); });
    // An address of 33 characters is refused with -1 instead of being cut to some other address.
    EXPECT_EQ(QV_AdminGetPwdStatus(std::string(33, '1').c_str(), &status, 0), -1);
    // Stopped first, so its violations are final when they are read and its folder is no longer in
    // use when it is removed.
    other.stop();
    for (const auto &v : other.violations()) ADD_FAILURE() << v.what << "\n" << v.request;
    fs::remove_all(other_root);
}

TEST_F(DeviceCalls, HeaderErrorWithFullDataLeavesOutputsAlone) {
    // These replies carry complete, well-formed data next to the error 10099. The header error has
    // to win, so none of the data may reach the caller.
    answer(310, 10099, R"([{"limitEnable":1}])");
    answer(312, 10099, R"([{"limitSet":3,"limitSpace":77}])");
    answer(323, 10099, R"({"userList":[{"userId":5,"nickName":"n","imagePath":"/p"}]})");
    answer(314, 10099, R"({"spaceLimitList":[{"userId":5}]})");
    int v = -7;
    int64_t space = -7;
    EXPECT_EQ(QV_AdminGetSpaceLimitStatus(&v, token_), 10099);
    EXPECT_EQ(QV_AdminGetSpaceLimitDefault(&v, &space, token_), 10099);
    EXPECT_EQ(v, -7);
    EXPECT_EQ(space, -7);
    // Starts as a non-null pointer that is never followed, so the null afterwards shows that the
    // call itself cleared the output on failure.
    user_list_info **users = reinterpret_cast<user_list_info **>(&v);
    EXPECT_EQ(QV_GetUserList(&users, token_), 10099);
    EXPECT_EQ(users, nullptr);
    // This call returns the list directly, so a failure can only show as null, without the
    // device's code.
    EXPECT_EQ(QV_AdminGetSpaceLimitList(token_), nullptr);
}

// ---- settings and status ----

TEST_F(DeviceCalls, DeviceStatusFillsOnlyItsFields) {
    // status is the value expected in the record, and check looks at the fields that this status
    // is to fill or to leave alone.
    struct Case {
        const char *data;
        int status;
        std::function<void(const qv_dev_status &)> check;
    };
    const std::vector<Case> cases = {
        {R"([{"status":3001,"initMode":2}])", 3001, [](const qv_dev_status &s) { EXPECT_EQ(s.initMode, 2); }},
        {R"([{"status":3003,"dataSyncTime":1700000000123}])", 3003,
         [](const qv_dev_status &s) { EXPECT_EQ(s.dataSyncTime, 1700000000123); }},
        {R"([{"status":3005,"curDiskCapacity":10,"expanCapacity":20,"expanTime":30}])", 3005,
         [](const qv_dev_status &s) {
             EXPECT_EQ(s.curDiskCapacity, 10);
             EXPECT_EQ(s.expanCapacity, 20);
             EXPECT_EQ(s.expanTime, 30);
         }},
        {R"([{"status":3002,"initMode":9}])", 3002,
         [](const qv_dev_status &s) { EXPECT_EQ(s.curDiskCapacity, 0x4141414141414141); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.data);
        answer(20, 0, c.data);
        qv_dev_status s;
        // Every byte becomes 0x41, so a 64-bit field the call did not touch reads
        // 0x4141414141414141, as the case with status 3002 expects.
        std::memset(&s, 0x41, sizeof s);
        EXPECT_EQ(QV_DGetDeviceStatus(&s, addr_, token_), 0);
        EXPECT_EQ(s.status, c.status);
        c.check(s);
        EXPECT_EQ(s.description[500], 0x41);  // the firmware part is left alone
    }
}

TEST_F(DeviceCalls, DeviceStatusFallsBackOnTransportFailureOnly) {
    // The HTTP side closes without an answer: the framed firmware check decides.
    dev_->set_handler(20, [](qvemu::Device &, const qvemu::Request &) {
        qvemu::Reply r;
        r.raw_writer = [](int) { return false; };
        return r;
    });
    qv_dev_status s{};
    s.status = 77;
    EXPECT_EQ(QV_DGetDeviceStatus(&s, addr_, token_), 0);  // force 0: record untouched
    EXPECT_EQ(s.status, 77);
    // Now the framed check finds a forced update, so the second call fills the record and sets
    // status to 1000, where the first left the marker 77.
    with_state([](qvemu::AdminState &st) {
        st.fw_status = 1;
        st.fw_force = 1;
    });
    EXPECT_EQ(QV_DGetDeviceStatus(&s, addr_, token_), 0);
    EXPECT_EQ(s.status, 1000);
    EXPECT_STREQ(s.product, "QV-NAS");
    EXPECT_STREQ(s.version, "2.4.1");
    EXPECT_STREQ(s.description, "fixes");
    EXPECT_EQ(s.size, 52428800);
    // Both calls above fell back, so at least two framed requests have arrived.
    EXPECT_GE(dev_->counters().requests_framed, 2u);

    // A device that answers with a refusal is not read as ready.
    const uint64_t framed = dev_->counters().requests_framed;
    // The HTTP exchange itself works this time and the reply carries an error. That code is
    // returned as it is, and the unchanged framed count shows that there was no fallback.
    answer(20, 10099, "");
    s.status = 77;
    EXPECT_EQ(QV_DGetDeviceStatus(&s, addr_, token_), 10099);
    EXPECT_EQ(s.status, 77);
    EXPECT_EQ(dev_->counters().requests_framed, framed);
}

TEST_F(DeviceCalls, FirmwareCheckAndSimpleSettings) {
    soft_version_info svi{};
    int force = -1, status = -1;
    // With no update waiting the result is 0; once the state holds one, the same call returns
    // 10284 and fills in the version and both flags.
    EXPECT_EQ(QV_OTA2HasLatestVersion("en", addr_, &svi, &force, &status, token_), 0);
    EXPECT_EQ(force, 0);
    with_state([](qvemu::AdminState &st) {
        st.fw_status = 1;
        st.fw_force = 1;
    });
    EXPECT_EQ(QV_OTA2HasLatestVersion("en", addr_, &svi, &force, &status, token_), 10284);
    EXPECT_EQ(force, 1);
    EXPECT_EQ(status, 1);
    EXPECT_STREQ(svi.version, "2.4.1");

    // device is the value set and want the value read back: 5 comes back as 5, while 0, 1 and 2
    // all come back as 1.
    struct Samba {
        int device;
        int want;
    };
    for (Samba c : {Samba{5, 5}, Samba{0, 1}, Samba{1, 1}, Samba{2, 1}}) {
        EXPECT_EQ(QV_SetSambaStatus(c.device, token_), 0);
        int v = -1;
        EXPECT_EQ(QV_GetSambaStatus(&v, token_), 0);
        EXPECT_EQ(v, c.want) << c.device;
    }

    EXPECT_EQ(QV_NotifyServerDataSync(), 0);  // strict mode checks the header without "token"
    with_state([](qvemu::AdminState &st) { EXPECT_EQ(st.data_sync_notices, 1); });

    char name[64] = {};
    EXPECT_EQ(QV_SetDeviceNickName("living room", token_), 0);
    EXPECT_EQ(QV_GetDeviceNickName(name, token_), 0);
    EXPECT_STREQ(name, "living room");

    int64_t minutes = -1;
    EXPECT_EQ(QV_AdminSetDeviceSleepTime(token_, 45), 0);
    EXPECT_EQ(QV_AdminGetDeviceSleepTime(token_, &minutes), 0);
    EXPECT_EQ(minutes, 45);

    // Counts the requests for command 338 so far; the empty and the null zone below must not add
    // to it.
    const uint64_t zone_sets = sent(338);
    EXPECT_EQ(QV_AdminSetDeviceTimeZone("", token_), -1);
    EXPECT_EQ(QV_AdminSetDeviceTimeZone(nullptr, token_), -1);
    EXPECT_EQ(sent(338), zone_sets);
    EXPECT_EQ(QV_AdminSetDeviceTimeZone("America/Argentina/Buenos_Aires", token_), 0);
    // The device receives the first 16 characters of the name: "America/" is 8 and "Argentin"
    // another 8.
    with_state([](qvemu::AdminState &st) { EXPECT_EQ(st.time_zone, "America/Argentin"); });
    // Filled with x to show what is written. "America" takes seven characters and its terminator
    // the eighth, so the zone just fits this buffer.
    char zone[8] = "xxxxxxx";
    EXPECT_EQ(QV_AdminGetDeviceTimeZone(zone, sizeof zone, token_), 0);
    EXPECT_STREQ(zone, "America");
    EXPECT_EQ(QV_AdminGetDeviceTimeZone(nullptr, 8, token_), -1);

    qv_zone_list *zones = nullptr;
    EXPECT_EQ(QV_AdminGetDeviceTimeZoneList(&zones, token_), 0);
    ASSERT_NE(zones, nullptr);
    EXPECT_EQ(zones->count, 2);
    qv_zone_list_free(zones);

    char *smart = nullptr;
    EXPECT_EQ(QV_AdminGetSmartInfo(&smart, token_), 0);
    ASSERT_NE(smart, nullptr);
    EXPECT_NE(std::strstr(smart, "PASSED"), nullptr);
    // The text is a heap block that belongs to the caller and is released with plain free.
    std::free(smart);

    // The device records these three fields as "1/2/7", with the first one last.
    qv_record_hide rec{7, 1, 2};
    EXPECT_EQ(QV_SetRecentRecordHide(&rec, token_), 0);
    EXPECT_EQ(QV_UsbBackupCancel(token_), 0);
    EXPECT_EQ(QV_AdminSetDeviceReboot(token_), 0);
    with_state([](qvemu::AdminState &st) {
        EXPECT_EQ(st.hidden_records, std::vector<std::string>{"1/2/7"});
        EXPECT_EQ(st.usb_backup_cancels, 1);
        EXPECT_EQ(st.reboots, 1);
    });
}

// ---- hidden space ----

TEST_F(DeviceCalls, HiddenSpaceInItsOrderOfUse) {
    fs::create_directories(root_ + "/vault");
    std::ofstream(root_ + "/vault/secret.txt") << "s";
    // 9 is neither of the two answers, so a flag the call did not write would be noticed.
    uint32_t flag = 9;
    EXPECT_EQ(QV_HideSpaceIsEnable(&flag, token_), 0);
    EXPECT_EQ(flag, 0u);
    EXPECT_EQ(QV_HideSpaceEnable(token_), 0);
    // Enabling is not repeatable: the second attempt gets the device's 10013, and the space stays
    // enabled.
    EXPECT_EQ(QV_HideSpaceEnable(token_), 10013);
    EXPECT_EQ(QV_HideSpaceIsEnable(&flag, token_), 0);
    EXPECT_EQ(flag, 1u);

    const uint64_t pwd_sets = sent(179);
    // Eleven characters of three bytes each: short when counted in characters but over the limit
    // of 32 when counted in bytes, which is how the check counts.
    const std::string eleven_threes = [] {
        std::string s;
        for (int i = 0; i < 11; ++i) s += "\xe5\xaf\x86";  // 33 bytes
        return s;
    }();
    // 5 bytes is too short and 33 too long. The 32-byte password and the six-byte "sixsix" used
    // below both get as far as the device.
    for (const std::string &bad : {std::string(5, 'a'), std::string(33, 'a'), eleven_threes})
        EXPECT_EQ(QV_HideSpacePwdSet(bad.c_str(), token_), -1) << bad.size();
    EXPECT_EQ(QV_HideSpacePwdSet(nullptr, token_), -1);
    EXPECT_EQ(sent(179), pwd_sets);
    const std::string pw32(32, 'p');
    EXPECT_EQ(QV_HideSpacePwdSet(pw32.c_str(), token_), 0);
    with_state([&](qvemu::AdminState &st) { EXPECT_EQ(st.hide_pwd, pw32); });
    // A valid length, so this is the device's refusal: a password that is already set cannot be
    // set again with this call.
    EXPECT_EQ(QV_HideSpacePwdSet("sixsix", token_), 10015);
    EXPECT_EQ(QV_HideSpacePwdIsSet(&flag, token_), 0);
    EXPECT_EQ(flag, 1u);

    hide_space_info *info = nullptr;
    // The password is set but nobody has logged in to the space yet, so the device answers 10019
    // and there is nothing to free.
    EXPECT_EQ(QV_GetHideSpaceInfo(token_, &info), 10019);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(QV_HideSpaceLogin("wrongpw", token_), 10017);
    EXPECT_EQ(QV_HideSpaceLogin(pw32.c_str(), token_), 0);
    ASSERT_EQ(QV_GetHideSpaceInfo(token_, &info), 0);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->nick_name, "private");
    // The listing needs the bucket of the hidden space, which is only known from the info fetched
    // after the login.
    path_info folder{"/vault", info->bucket_id, 0};
    file_list_info *page = nullptr;
    ASSERT_EQ(QV_hideSpaceFileGetList(&folder, 0, 50, 0, &page, token_), 0);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->count, 1);
    ppc_destory_file_list(page->list);
    std::free(page);
    std::free(info);

    EXPECT_EQ(QV_HideSpaceLogout(token_), 0);
    // The same request that worked a moment ago fails after the logout with the code seen before
    // the login.
    EXPECT_EQ(QV_hideSpaceFileGetList(&folder, 0, 50, 0, &page, token_), 10019);

    // Forgotten password: the code the device "sent", wrong first, then right with 7 digits sent as 6.
    EXPECT_EQ(QV_RouterSmsVerifyCode(token_), 0);
    std::string code;
    // Reads the code from the device's state, standing in for the user who would receive it as a
    // message.
    with_state([&](qvemu::AdminState &st) { code = st.sms_code; });
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(QV_HideSpacePwdReset("000000", "newpass1", token_), 10016);
    EXPECT_EQ(QV_HideSpacePwdReset((code + "9").c_str(), "newpass1", token_), 0);
    EXPECT_EQ(QV_HideSpacePwdReset(nullptr, "newpass1", token_), -1);
    EXPECT_EQ(QV_HideSpaceLogin("newpass1", token_), 0);

    // A token the device never issued.
    EXPECT_EQ(QV_HideSpaceIsEnable(&flag, token_ + 1), 13002);
}

TEST_F(DeviceCalls, HiddenSpacePageCarriesTheSpaceBucket) {
    // Presets the enabled space and its password directly, so the test can start at the login.
    with_state([](qvemu::AdminState &st) {
        st.hide_enabled = true;
        st.hide_pwd = "secret1";
    });
    std::string seen;
    ASSERT_EQ(QV_HideSpaceLogin("secret1", token_), 0);
    // Keeps the request text for the checks below and then lets the emulator's ordinary listing
    // answer, so the client still gets a valid page.
    dev_->set_handler(185, [&seen](qvemu::Device &d, const qvemu::Request &req) {
        seen = req.text;
        return qvemu::folder_listing(d, req);
    });
    path_info folder{"/", 1001, 0};
    file_list_info *page = nullptr;
    // The same page is asked for twice, so that a cached answer would show as a missing second
    // request.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(QV_hideSpaceFileGetList(&folder, 0, 10, 2, &page, token_), 0);
        ppc_destory_file_list(page->list);
        std::free(page);
    }
    EXPECT_EQ(sent(185), 2u);  // never answered from a cache
    // The bucket 1001 has to go out twice, as user and as bucket, and fileType as 0 although the
    // call passes a 2 after the page size.
    EXPECT_NE(seen.find("\"srcUserId\": 1001"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"srcBucketId\": 1001"), std::string::npos) << seen;
    EXPECT_NE(seen.find("\"fileType\": 0"), std::string::npos) << seen;
}

// ---- timers and modules ----

TEST_F(DeviceCalls, TimersAndModules) {
    // The device answers 5, and the caller must see 1: a non-zero switch value is reduced to a
    // plain flag.
    answer(336, 0, R"([{"flag":5}])");
    uint8_t flag = 9;
    EXPECT_EQ(QV_getDeviceTimerSwitchFlag(&flag, token_), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(QV_getDeviceTimerSwitchFlag(nullptr, token_), -1);

    EXPECT_EQ(QV_setDeviceTimerSwitchValues(0, 3600, 1, token_), 0);
    int32_t secs = -1, once = -1;
    EXPECT_EQ(QV_getDeviceTimerSwitchValues(0, &secs, &once, token_), 0);
    EXPECT_EQ(secs, 3600);
    EXPECT_EQ(once, 1);
    // This reply has the seconds but lacks the second value. The call fails as a whole, and the 60
    // that did arrive must not be stored either.
    answer(327, 0, R"([{"time_seconds":60}])");
    secs = once = -5;
    EXPECT_EQ(QV_getDeviceTimerSwitchValues(1, &secs, &once, token_), -1);
    EXPECT_EQ(secs, -5);
    EXPECT_EQ(once, -5);
    EXPECT_EQ(QV_getDeviceTimerSwitchValues(1, nullptr, &once, token_), -1);

    module_support_dnode *list = nullptr;
    EXPECT_EQ(QV_getModuleSupportList(&list, token_), 0);
    // 0 means supported here, as in a return code, and anything else means not supported.
    EXPECT_EQ(ppc_find_module_support(list, 3), 0);
    EXPECT_NE(ppc_find_module_support(list, 2), 0);  // McuModule 0
    // A second fetch replaces the list (ASan sees a leak otherwise).
    EXPECT_EQ(QV_getModuleSupportList(&list, token_), 0);
    ppc_destory_module_support_list(&list);

    // The service context's list as login and logout keep it.
    ppc_router_task *ctx = ppc_router_task_new();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ppc_module_list_fetch(ctx, token_), 0);
    EXPECT_EQ(ppc_isModuleSupport(ctx, 4), 0);
    EXPECT_EQ(ppc_isModuleSupport(ctx, 2), -1);
    // After clearing, module 4, found just before, counts as unsupported: an empty list supports
    // nothing.
    ppc_module_list_clear(ctx);
    EXPECT_EQ(ppc_isModuleSupport(ctx, 4), -1);
    ppc_router_task_free(ctx);
}

// ---- shares ----

TEST_F(DeviceCalls, ShareLinks) {
    fs::create_directories(root_ + "/pics");
    std::ofstream(root_ + "/pics/a.jpg") << "abc";
    share_file_item item{"/pics", 1};
    share_file_item *items[] = {&item};
    share_info *created = nullptr;
    // 604800 seconds are seven days, and the created record has to carry the same expiry.
    ASSERT_EQ(QV_createShare(items, 1, 1, 604800, &created, token_), 0);
    ASSERT_NE(created, nullptr);
    EXPECT_STRNE(created->sharePw, "");  // chosen by the device
    EXPECT_EQ(created->shareExpect, 604800u);
    std::free(created);

    share_list *list = nullptr;
    ASSERT_EQ(QV_getShareList(0, 0, &list, token_), 0);
    ASSERT_EQ(list->count, 1);
    // The list is linked through a member inside each record; share_info_of gets from that link
    // back to the record around it.
    share_info *first = share_info_of(list->link.next);
    const int64_t id = static_cast<int64_t>(first->shareId);
    // Id and link are copied out before the list is freed, since both are needed until the share
    // is cancelled at the end.
    const std::string url = first->shareUrl;
    share_list_free(list);

    share_file_list *files = nullptr;
    ASSERT_EQ(QV_AccountGetShareFileList(static_cast<int32_t>(id), "/pics", 0, 0, &files, token_), 0);
    EXPECT_EQ(files->count, 1);
    share_file_list_free(files);
    share_file_info *f = nullptr;
    // Asks for 2 bytes of the three-byte file, so dataSize must be 2, while the attribute call
    // below reports the full 3.
    ASSERT_EQ(QV_AccountGetShareFileData(static_cast<int32_t>(id), "/pics/a.jpg", 0, 0, 2,
                                         "http://127.0.0.9:1/never", &f, token_),
              0);
    EXPECT_EQ(f->dataSize, 2u);
    std::free(f);
    ASSERT_EQ(QV_AccountGetShareFileAttr(static_cast<int32_t>(id), "/pics/a.jpg", 0, 0, 3, &f, token_), 0);
    EXPECT_EQ(f->size, 3u);
    std::free(f);
    // The upload address given to the data call must reach the device unchanged and only once.
    with_state([](qvemu::AdminState &st) {
        EXPECT_EQ(st.upload_urls, std::vector<std::string>{"http://127.0.0.9:1/never"});
    });

    const uint64_t before = dev_->counters().requests_http;
    EXPECT_EQ(QV_AccountGetShareFileList(1, nullptr, 0, 0, &files, token_), -1);
    EXPECT_EQ(QV_AccountGetShareFileData(1, "/x", 0, 0, 1, nullptr, &f, token_), -1);
    EXPECT_EQ(QV_AccountGetShareFileAttr(1, "/x", 0, 0, 1, nullptr, token_), -1);
    EXPECT_EQ(QV_cancelShare(int64_t{1} << 32 | id, url.c_str(), token_), -1);  // would cut to `id`
    // The four refused calls above sent nothing, and the share is still there to be cancelled
    // properly at the end.
    EXPECT_EQ(dev_->counters().requests_http, before);

    // Texts are cut at 1024 bytes.
    std::string seen;
    // Records the path as the device receives it and then refuses, since only the length of the
    // text matters here.
    dev_->set_handler(206, [&seen](qvemu::Device &, const qvemu::Request &req) {
        seen = qvemu::arg_str(req, "path");
        return qvemu::error_reply(14000);
    });
    EXPECT_EQ(QV_AccountGetShareFileAttr(1, std::string(1500, 'z').c_str(), 0, 0, 1, &f, token_), 14000);
    EXPECT_EQ(seen.size(), 1024u);

    // Succeeds with the true id, so the refused call with a higher bit set did not cancel this
    // share.
    EXPECT_EQ(QV_cancelShare(id, url.c_str(), token_), 0);
    with_state([](qvemu::AdminState &st) { EXPECT_TRUE(st.shares.empty()); });
}

TEST_F(DeviceCalls, ShareIdsBeyond32BitsAreRefused) {
    // The next id is 4294967297, whose low 32 bits are 1. Cancelling it after a cut to 32 bits
    // would name share 1 instead.
    with_state([](qvemu::AdminState &st) { st.next_share_id = (int64_t{1} << 32) + 1; });
    share_file_item item{"/", 1};
    share_file_item *items[] = {&item};
    share_info *created = nullptr;
    ASSERT_EQ(QV_createShare(items, 1, 0, 0, &created, token_), 0);
    std::free(created);
    share_list *list = nullptr;
    ASSERT_EQ(QV_getShareList(0, 0, &list, token_), 0);
    const int64_t id = static_cast<int64_t>(share_info_of(list->link.next)->shareId);
    share_list_free(list);
    // Listing hands out the full 64-bit id; only cancelling refuses it, and the share then remains
    // on the device.
    EXPECT_EQ(id, (int64_t{1} << 32) + 1);
    EXPECT_EQ(QV_cancelShare(id, "", token_), -1);
    with_state([](qvemu::AdminState &st) { EXPECT_EQ(st.shares.size(), 1u); });
}

// ---- recycle bin ----

resyscle_list_info keys_of(std::vector<resyscle_dnode> &nodes, std::vector<resyscle_dnode *> &ptrs) {
    // The result borrows both vectors: it points into ptrs, whose entries point into nodes.
    // Neither may be resized or destroyed while the list is in use, and after a change to nodes
    // the list has to be built again. A null pointer closes it.
    ptrs.clear();
    for (auto &n : nodes) ptrs.push_back(&n);
    ptrs.push_back(nullptr);
    resyscle_list_info l{};
    l.rDnode = ptrs.data();
    return l;
}

// Record of one task's callbacks, found again through user_ctx. It counts the chunks and those
// that arrive with another task id, and when cancel_after is above 0 it cancels from inside the
// callback at that chunk.
struct TaskSpy {
    static void on_chunk(client_file_task *t) {
        auto *spy = static_cast<TaskSpy *>(t->user_ctx);
        ++spy->chunks;
        if (t->id.load() != spy->want_id) ++spy->wrong_id;
        if (spy->cancel_after > 0 && spy->chunks == spy->cancel_after) {
            // The time is noted before the cancel is set, so the latency worked out from it
            // includes the whole reaction.
            spy->cancelled_at = std::chrono::steady_clock::now();
            t->cancel_status.store(-1);
        }
    }
    int chunks = 0;
    int wrong_id = 0;
    int64_t want_id = 0;
    int cancel_after = 0;
    std::chrono::steady_clock::time_point cancelled_at;
};

client_file_task *new_task(int64_t token, int64_t id, TaskSpy *spy) {
    // The caller owns the task, and the spy has to outlive it because the callback writes to it.
    // want_id is set here as well, so a spy follows the task made for it last.
    auto *t = new client_file_task{};
    t->token = token;
    t->id = id;
    // -1 stands for no open file; 0 would be a valid descriptor.
    t->fd = -1;
    t->chunk_cb = TaskSpy::on_chunk;
    t->user_ctx = spy;
    spy->want_id = id;
    return t;
}

TEST_F(DeviceCalls, RecycleBinRestoresDeletesAndEmpties) {
    path_info p[3] = {{"/r1.txt", 1, 0}, {"/r2.txt", 1, 0}, {"/r3.txt", 1, 0}};
    path_info *paths[] = {&p[0], &p[1], &p[2], nullptr};
    for (int i = 1; i <= 3; ++i) std::ofstream(root_ + "/r" + std::to_string(i) + ".txt") << i;
    delete_list_req del{};
    del.pathList = paths;
    del.totalCount = 3;
    TaskSpy spy;
    std::unique_ptr<client_file_task> task(new_task(token_, 41, &spy));
    // This delete does not destroy the files: they leave their folder, and the bin lists three
    // entries afterwards.
    ASSERT_EQ(QV_FileDeleteListCb(&del, task.get()), 0);
    EXPECT_FALSE(fs::exists(root_ + "/r1.txt"));

    resyscle_list_info *page = nullptr;
    ASSERT_EQ(QV_ResyscleGetList(&page, 0, 10, token_), 0);
    ASSERT_EQ(page->totalCount, 3);
    std::vector<int> keys;
    // Ends at the null pointer after the last entry. The keys are copied because they are needed
    // after the page is freed.
    for (int i = 0; page->rDnode[i] != nullptr; ++i) keys.push_back(page->rDnode[i]->key);
    EXPECT_STREQ(page->rDnode[0]->path, "/r1.txt");
    ppc_free_resyscle_list(page);

    resyscle_info survive{};
    survive.survive_time = 7 * 86400;
    EXPECT_EQ(QV_ResyscleSetInfo(&survive, token_), 0);
    resyscle_info *info = nullptr;
    ASSERT_EQ(QV_ResyscleGetInfo(&info, token_), 0);
    EXPECT_EQ(info->survive_time, 7 * 86400);
    ppc_free_resyscle_info(info);

    std::vector<resyscle_dnode> nodes(2);
    // Only the key is filled in, since it is what picks the entry in the bin.
    nodes[0].key = keys[0];
    nodes[1].key = keys[1];
    std::vector<resyscle_dnode *> ptrs;
    resyscle_list_info restore = keys_of(nodes, ptrs);
    TaskSpy rspy;
    std::unique_ptr<client_file_task> rtask(new_task(token_, 42, &rspy));
    ASSERT_EQ(QV_ResyscleRestoreList(&restore, rtask.get()), 0);
    EXPECT_EQ(rspy.chunks, 4);  // start, two entries, end
    EXPECT_EQ(rspy.wrong_id, 0);
    EXPECT_TRUE(fs::exists(root_ + "/r1.txt"));
    EXPECT_TRUE(fs::exists(root_ + "/r2.txt"));

    // Shrinking nodes leaves the old pointer array one entry too long, so the list for the delete
    // is built anew.
    nodes.resize(1);
    nodes[0].key = keys[2];
    resyscle_list_info remove = keys_of(nodes, ptrs);
    ASSERT_EQ(QV_ResyscleDeleteList(&remove, rtask.get()), 0);
    with_state([](qvemu::AdminState &st) { EXPECT_TRUE(st.bin.empty()); });

    std::ofstream(root_ + "/r4.txt") << 4;
    path_info p4{"/r4.txt", 1, 0};
    path_info *paths4[] = {&p4, nullptr};
    del.pathList = paths4;
    ASSERT_EQ(QV_FileDeleteListCb(&del, task.get()), 0);
    ASSERT_EQ(QV_ResyscleEmpty(rtask.get()), 0);
    with_state([](qvemu::AdminState &st) {
        EXPECT_TRUE(st.bin.empty());
        // Two entries restored, one deleted and one emptied make 4.
        EXPECT_EQ(st.bin_ops_done, 4);
    });
    EXPECT_FALSE(fs::exists(root_ + "/r4.txt"));
}

TEST_F(DeviceCalls, RecycleOperationsMustEndDone) {
    TaskSpy spy;
    std::unique_ptr<client_file_task> task(new_task(token_, 43, &spy));
    // The device now answers in one whole reply instead of a stream, and that must not pass for a
    // finished operation.
    with_state([](qvemu::AdminState &st) { st.recycle_whole_reply = true; });
    EXPECT_NE(QV_ResyscleEmpty(task.get()), 0);
    with_state([](qvemu::AdminState &st) {
        st.recycle_whole_reply = false;
        // Streamed again, but the end status is 3, which must not count as done either.
        st.recycle_status_override = 3;
    });
    EXPECT_NE(QV_ResyscleEmpty(task.get()), 0);
    with_state([](qvemu::AdminState &st) { st.recycle_status_override = 0; });
    // With both changes taken back the same task succeeds, so the two failures came from the
    // replies and left nothing behind in the task.
    EXPECT_EQ(QV_ResyscleEmpty(task.get()), 0);
    const uint64_t before = dev_->counters().requests_http;
    EXPECT_EQ(QV_ResyscleEmpty(nullptr), -1);
    EXPECT_EQ(QV_ResyscleRestoreList(nullptr, task.get()), -1);
    EXPECT_EQ(dev_->counters().requests_http, before);
}

TEST_F(DeviceCalls, CancellingALargeRestoreLeavesTheRestInTheBin) {
    constexpr int kEntries = 1000;
    with_state([&](qvemu::AdminState &st) {
        // A short pause between chunks keeps the restore running long enough to be cancelled
        // partway.
        st.bin_chunk_interval_ms = 1;
        st.bin_dir = root_ + ".recycle";
        fs::create_directories(st.bin_dir);
        for (int i = 0; i < kEntries; ++i) {
            qvemu::RecycleEntry e;
            // The keys are handed out in sequence; the request built below counts on them being 1
            // to 1000.
            e.key = st.next_bin_key++;
            e.name = "f" + std::to_string(i);
            e.path = "/restored/" + e.name;
            e.stored = st.bin_dir + "/" + std::to_string(e.key);
            // Each entry needs its stored file, because a restore brings it back from there.
            std::ofstream(e.stored) << i;
            st.bin.push_back(e);
        }
    });
    std::vector<resyscle_dnode> nodes(kEntries);
    for (int i = 0; i < kEntries; ++i) nodes[static_cast<size_t>(i)].key = i + 1;
    std::vector<resyscle_dnode *> ptrs;
    resyscle_list_info list = keys_of(nodes, ptrs);
    TaskSpy spy;
    spy.cancel_after = 50;
    std::unique_ptr<client_file_task> task(new_task(token_, 44, &spy));
    EXPECT_EQ(QV_ResyscleRestoreList(&list, task.get()), 20008);
    const auto latency = std::chrono::steady_clock::now() - spy.cancelled_at;
    EXPECT_LT(latency, std::chrono::seconds(2));  // generous: about a chunk in practice
    // The device stops when the client leaves: most entries stay in the bin.
    for (int i = 0; i < 100; ++i) {
        size_t left = 0;
        with_state([&](qvemu::AdminState &st) { left = st.bin.size(); });
        if (left < kEntries && i > 10) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    with_state([&](qvemu::AdminState &st) {
        EXPECT_GT(st.bin.size(), static_cast<size_t>(kEntries / 2));
        // The cancel comes at the 50th chunk. The first chunk only marks the start, so 49 entries
        // had been handled by then.
        EXPECT_GE(st.bin_ops_done, 49);
    });
}

// ---- account ----

TEST_F(DeviceCalls, AccountCalls) {
    EXPECT_EQ(QV_AccountCheckBindCode("BC123456", "user-1"), 0);  // strict mode: headers without "token"
    EXPECT_NE(QV_AccountCheckBindCode("BC000000", "user-1"), 0);
    EXPECT_EQ(QV_AccountSetUserInfo("user-1", "Ann", "http://127.0.0.9/a.png"), 0);
    char code[65];
    // Filled without a terminator, so the text comparison below holds only if the call writes its
    // own.
    std::memset(code, 'k', sizeof code);
    EXPECT_EQ(QV_AccountGetAuthCode("user-1", code), 0);
    EXPECT_STREQ(code, "AUTH-user-1-1");
    char uuid[33] = {};
    EXPECT_EQ(QV_AccountGetP2pInfo(uuid), 0);
    EXPECT_STREQ(uuid, "QVP2P-0123456789abcdef");
    with_state([](qvemu::AdminState &st) {
        EXPECT_EQ(st.user_info["user-1"].first, "Ann");
        // From now on the device answers the code request with empty data. The call has to fail
        // with -1 and leave the buffer as it was.
        st.auth_code_empty_data = true;
    });
    std::memset(code, 'k', sizeof code);
    EXPECT_EQ(QV_AccountGetAuthCode("user-1", code), -1);
    EXPECT_EQ(code[0], 'k');

    // Short heap texts are read only up to their end; over-long ones are refused unsent.
    const uint64_t before = dev_->counters().requests_http;
    // Exactly "ab" and its terminator on the heap, so reading a fixed length instead of stopping
    // at the end would leave the block.
    auto short_text = std::make_unique<char[]>(3);
    std::strcpy(short_text.get(), "ab");
    EXPECT_EQ(QV_AccountSetUserInfo(short_text.get(), short_text.get(), "u"), 0);
    EXPECT_EQ(QV_AccountCheckBindCode(std::string(33, 'b').c_str(), "u"), -1);
    EXPECT_EQ(QV_AccountGetAuthCode(std::string(65, 'u').c_str(), code), -1);
    EXPECT_EQ(QV_AccountGetAuthCode(nullptr, code), -1);
    EXPECT_EQ(QV_AccountGetP2pInfo(nullptr), -1);
    // Only the call with the short texts was sent. The texts of 33 and 65 characters and the null
    // arguments add nothing to the count.
    EXPECT_EQ(dev_->counters().requests_http, before + 1);
}

// Values from the device go out only whole, with their terminator, into buffers of exactly the documented
// size (heap blocks, so that a byte past the end is an ASan report): one that does not fit is refused with
// 10002 and the buffer is left as it was.
TEST_F(DeviceCalls, AccountValuesThatDoNotFitTheCallersBufferAreRefused) {
    // size is the full size of the output buffer with its terminator, serve puts a value on the
    // device, and call fetches it.
    struct Case {
        const char *name;
        size_t size;
        std::function<void(qvemu::AdminState &, const std::string &)> serve;
        std::function<int(char *)> call;
    };
    const std::vector<Case> cases = {
        {"authorisation code", QV_AUTH_CODE_OUT_SIZE,
         [](qvemu::AdminState &st, const std::string &v) { st.auth_code_fixed = v; },
         [](char *out) { return QV_AccountGetAuthCode("user-1", out); }},
        {"peer-to-peer uuid", QV_P2P_UUID_OUT_SIZE,
         [](qvemu::AdminState &st, const std::string &v) { st.p2p_uuid = v; },
         [](char *out) { return QV_AccountGetP2pInfo(out); }},
    };
    for (const auto &c : cases) {
        // The lengths lie on both sides of the limit: size - 1 characters fit with the terminator,
        // while size characters already leave no room for it.
        for (const size_t len : {c.size - 1, c.size, c.size + 1}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(len) + " characters");
            const std::string value(len, 'C');
            with_state([&](qvemu::AdminState &st) { c.serve(st, value); });
            auto out = std::make_unique<char[]>(c.size);
            std::memset(out.get(), 'k', c.size);
            const int rc = c.call(out.get());
            if (len < c.size) {
                EXPECT_EQ(rc, 0);
                EXPECT_EQ(std::string(out.get()), value);
            } else {
                EXPECT_EQ(rc, 10002);
                // Compared over the full size, since an untouched buffer holds no terminator to
                // stop at.
                EXPECT_EQ(std::string(out.get(), c.size), std::string(c.size, 'k'));
            }
        }
    }
}

// ---- firmware status and device operations ----

TEST_F(DeviceCalls, OtaStatusFromTheFramedSideWhenHttpFails) {
    with_state([](qvemu::AdminState &st) {
        // Makes the HTTP side fail, so the progress of 40 and the versions can only come from the
        // framed exchange.
        st.fw_http_fails = true;
        st.ota_status = 0;
        st.ota_process = 40;
    });
    ota_info info{};
    ASSERT_EQ(QV_get_ota_status(addr_, 2000, &info, token_), 0);
    EXPECT_EQ(info.process, 40);
    EXPECT_STREQ(info.deviceId, "QVDEV0001");
    EXPECT_STREQ(info.target_ver, "2.4.1");
    EXPECT_STREQ(info.current_ver, "2.4.0");
    EXPECT_GE(dev_->counters().requests_framed, 1u);

    // A refusal over HTTP stands.
    answer(165, 10099, "");
    ota_info untouched{};
    // A marker: the refusal must not write to the record.
    untouched.process = -3;
    EXPECT_EQ(QV_get_ota_status(addr_, 2000, &untouched, token_), 10099);
    EXPECT_EQ(untouched.process, -3);
}

TEST_F(DeviceCalls, DeviceOperationReportsEveryChunk) {
    struct Seen {
        std::vector<int64_t> progress;
    } seen;
    auto task = std::make_unique<client_file_task>();
    task->token = token_;
    task->fd = -1;
    // seen outlives the task's use. The callback is a lambda without captures, so it reaches the
    // vector only through user_ctx.
    task->user_ctx = &seen;
    task->chunk_cb = [](client_file_task *t) {
        static_cast<Seen *>(t->user_ctx)->progress.push_back(t->cur_progress.load());
    };
    EXPECT_EQ(QV_RouterDevExec(6, addr_, task.get()), 0);
    // 100 appears twice: a chunk that repeats the last value is still reported and not merged with
    // it.
    EXPECT_EQ(seen.progress, (std::vector<int64_t>{10, 50, 100, 100}));
    EXPECT_EQ(task->status.load(), 2);
    // The operation number passed to the call has to be found in the task afterwards, and the
    // device must have run it once.
    EXPECT_EQ(task->dev_status, 6);
    with_state([](qvemu::AdminState &st) { EXPECT_EQ(st.exec_ops, std::vector<int>{6}); });
}

}  // namespace

namespace {

// A listener that never accepts, its queue filled: further connects get no answer at all.
struct BlackHole {
    int listen_fd = -1;
    std::vector<int> fillers;
    uint16_t port = 0;
    // The port is left at 0, so the system picks a free one and getsockname reads it back. If
    // binding or listening fails, port stays 0, which the test checks first.
    explicit BlackHole(const char *addr) {
        listen_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, addr, &a.sin_addr);
        if (::bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || ::listen(listen_fd, 0) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(listen_fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 4; ++i) {
            // Non-blocking, because these connects are meant to fill the queue and the later ones
            // may never complete; blocking sockets could hold up the constructor itself.
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
            fillers.push_back(fd);
        }
    }
    ~BlackHole() {
        // The fillers are kept open until here, since closing them earlier could make room in the
        // queue for the connect under test.
        for (int fd : fillers) ::close(fd);
        if (listen_fd >= 0) ::close(listen_fd);
    }
};

TEST(FramedFallback, ConnectIsBoundedByTheRequestTimeout) {
    const std::string addr = cross_test::device_addr();
    BlackHole hole(addr.c_str());
    ASSERT_NE(hole.port, 0);
    // This test does not use the fixture, so it turns the log off and on again itself.
    qv::set_log_enabled(false);
    client_info ci;
    ASSERT_EQ(qv_frame_init_addr(&ci, 165, 0, addr.c_str()), 0);
    // Set after the initialisation, because ci starts out uninitialised: the port leads to the
    // silent listener, and 300 is the timeout the connect has to obey.
    ci.port = hole.port;
    ci.timeout = 300;
    ota_info rec{};
    ci.otaInfo = &rec;
    const auto start = std::chrono::steady_clock::now();
    // Runs the request directly. A connect that gets no answer ends with 15000.
    EXPECT_EQ(_qv_check_prcs_task(&ci), 15000);
    // Generous against the timeout of 300; it only tells a bounded connect from one left to the
    // system's much longer limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    qv::set_log_enabled(true);
}

}  // namespace

namespace {

TEST_F(DeviceCalls, LogDownload) {
    std::string log;
    for (int i = 0; i < 3000; ++i) log += "line " + std::to_string(i) + "\n";
    with_state([&](qvemu::AdminState &st) {
        st.logs[1] = log;
        st.logs[2] = "short\n";
    });
    const std::string out = root_ + "_device.log";
    // The new log is 28890 bytes, shorter than these 100000, so the exact comparison below fails
    // if the old tail is left behind.
    std::ofstream(out) << std::string(100000, 'o');  // an older, longer log
    struct Count {
        static void cb(client_file_task *t) { ++*static_cast<int *>(t->user_ctx); }
    };
    int progress = 0;
    auto task = std::make_unique<client_file_task>();
    task->token = token_;
    task->fd = -1;
    task->chunk_cb = Count::cb;
    task->user_ctx = &progress;
    ASSERT_EQ(QV_LogFileDownload(out.c_str(), 1, task.get()), 0);
    std::ifstream in(out, std::ios::binary);
    const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, log);
    EXPECT_GE(progress, 1);

    ASSERT_EQ(QV_LogFileDownload(out.c_str(), 2, task.get()), 0);
    // "short\n" is 6 bytes, so the second download over the first must shrink the file again.
    EXPECT_EQ(fs::file_size(out), 6u);

    EXPECT_EQ(QV_LogFileDownload(out.c_str(), 9, task.get()), 10202);  // the device's JSON error
    // A folder that is not there: the disk's fault, with its errno.
    EXPECT_EQ(QV_LogFileDownload((root_ + "_missing/dir/x.log").c_str(), 1, task.get()),
              QV_ERR_LOCAL_ERRNO_BASE - ENOENT);

    // The download must not write through a link: both the symbolic and the hard link give 13116,
    // and the four bytes of "keep" stay in the target.
    const std::string target = root_ + "_elsewhere";
    std::ofstream(target) << "keep";
    const std::string link = root_ + "_link.log";
    fs::remove(link);
    fs::create_symlink(target, link);
    EXPECT_EQ(QV_LogFileDownload(link.c_str(), 1, task.get()), 13116);
    EXPECT_EQ(fs::file_size(target), 4u);
    // Removes the link only; the target stays for the hard link.
    fs::remove(link);
    fs::create_hard_link(target, link);  // a second name of another file
    EXPECT_EQ(QV_LogFileDownload(link.c_str(), 1, task.get()), 13116);
    EXPECT_EQ(fs::file_size(target), 4u);

    // Already cancelled before the start, the call returns 20008. This comes last because the flag
    // stays set on the task.
    task->cancel_status = -1;
    EXPECT_EQ(QV_LogFileDownload(out.c_str(), 1, task.get()), 20008);
    for (const auto &p : {out, target, link}) fs::remove(p);
}

// A log saved to a folder whose disk fails (read-only, not the user's, full, gone; at the creation or at a
// write) gives the fault's result from the one table of local faults, as a file download does, and leaves
// no cut log behind.
TEST_F(DeviceCalls, LogDownloadToAFailingDiskGivesTheDisksFault) {
    cross_test::FaultyDisk disk(root_ + "_logdisk");
    // Without the FUSE disk none of these faults can be produced, so the test is skipped with the
    // reason and does not fail.
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    std::string log;
    // At least 200000 bytes, so the rules that act at byte 100000 strike in the middle of the log.
    for (int i = 0; log.size() < 200000; ++i) log += "line " + std::to_string(i) + "\n";
    with_state([&](qvemu::AdminState &st) { st.logs[1] = log; });
    // Each rule names the operation and the error it gives, for writes also the position. Some
    // errors have a result of their own; for others it is QV_ERR_LOCAL_ERRNO_BASE minus the errno.
    const struct {
        const char *rule;
        int want;
    } cases[] = {
        {"create EROFS", QV_ERR_FOLDER_NOT_WRITABLE},
        {"create EACCES", QV_ERR_LOCAL_NO_PERMISSION},
        {"create ENOSPC", QV_ERR_DISK_FULL},
        {"create ENOTCONN", QV_ERR_LOCAL_ERRNO_BASE - ENOTCONN},
        {"write ENOSPC 100000", QV_ERR_DISK_FULL},
        {"write ECONNABORTED 100000", QV_ERR_LOCAL_ERRNO_BASE - ECONNABORTED},
        {"write EIO 100000", QV_ERR_LOCAL_ERRNO_BASE - EIO},
    };
    auto task = std::make_unique<client_file_task>();
    task->token = token_;
    task->fd = -1;
    const std::string out = (disk.folder() / "device.log").string();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rule);
        disk.set(c.rule);
        EXPECT_EQ(QV_LogFileDownload(out.c_str(), 1, task.get()), c.want);
        // Lifted before the folder is looked at, so that the check sees a working disk and the
        // next case starts clean.
        disk.lift();
        EXPECT_FALSE(fs::exists(out));
    }
    // A lock the disk cannot take: its fault, not another writer's hold.
    disk.set("lock ENOLCK");
    EXPECT_EQ(QV_LogFileDownload(out.c_str(), 1, task.get()), QV_ERR_LOCAL_ERRNO_BASE - ENOLCK);
    disk.lift();
    // A normal download after the faults shows that none of them left anything at the path that
    // blocks the next one.
    ASSERT_EQ(QV_LogFileDownload(out.c_str(), 1, task.get()), 0);
    EXPECT_EQ(fs::file_size(out), log.size());
}

// A new log is the user's file, with the mode the user's umask gives even under the program's narrowed
// umask; a log written over an existing file keeps that file's mode.
TEST_F(DeviceCalls, LogDownloadModes) {
    with_state([&](qvemu::AdminState &st) { st.logs[1] = "line\n"; });
    const std::string out = root_ + "_modes.log";
    fs::remove(out);
    auto task = std::make_unique<client_file_task>();
    task->token = token_;
    task->fd = -1;
    // umask returns the previous mask, so user holds the one the process was started with, while
    // 077 is in force during both downloads.
    const mode_t user = umask(077);
    const int fresh = QV_LogFileDownload(out.c_str(), 1, task.get());
    std::ofstream(out + ".kept") << "old";
    // Given 0640 explicitly, a mode that neither 077 nor a fresh download's 0666 leads to, so it
    // can only be the old file's own.
    fs::permissions(out + ".kept", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const int over = QV_LogFileDownload((out + ".kept").c_str(), 1, task.get());
    // Put back before the first ASSERT, since a failed one leaves the test and would keep the
    // narrowed mask for the rest of the process.
    umask(user);
    ASSERT_EQ(fresh, 0);
    ASSERT_EQ(over, 0);
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    // With a user mask of 022 this is 0644; the narrowed mask alone would have given 0600.
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~user);
    ASSERT_EQ(stat((out + ".kept").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    for (const auto &p : {out, out + ".kept"}) fs::remove(p);
}

// A log of many blocks: progress comes while the bytes arrive, and a cancel part-way through returns
// 20008 with no cut log left at the path, whether or not an older log was there.
TEST_F(DeviceCalls, LogDownloadProgressAndCancelPartWay) {
    std::string log;
    // Lines are added until the log reaches 1 MiB (1048576 bytes), enough for many separate
    // progress reports.
    for (int i = 0; log.size() < (1u << 20); ++i)
        log += "entry " + std::to_string(i) + " of the device log\n";
    with_state([&](qvemu::AdminState &st) { st.logs[3] = log; });
    // Keeps each progress value and the latest total. The callback compares the number of reports
    // so far with cancel_at; that number is at least 1, so a cancel_at of 0 never matches.
    struct Watch {
        std::vector<int64_t> seen;
        int64_t total = 0;
        size_t cancel_at = 0;  // 0: never
        static void cb(client_file_task *t) {
            auto *w = static_cast<Watch *>(t->user_ctx);
            w->seen.push_back(t->cur_progress.load());
            w->total = t->total_progress.load();
            if (w->seen.size() == w->cancel_at) t->cancel_status = -1;
        }
    };
    const std::string out = root_ + "_big.log";
    {
        fs::remove(out);
        Watch w;
        auto task = std::make_unique<client_file_task>();
        task->token = token_;
        task->fd = -1;
        task->chunk_cb = Watch::cb;
        task->user_ctx = &w;
        ASSERT_EQ(QV_LogFileDownload(out.c_str(), 3, task.get()), 0);
        EXPECT_EQ(w.total, static_cast<int64_t>(log.size()));
        ASSERT_GE(w.seen.size(), 10u);
        // Progress may repeat a value but must not go back.
        EXPECT_TRUE(std::is_sorted(w.seen.begin(), w.seen.end()));
        EXPECT_GT(w.seen.front(), 0);
        EXPECT_LT(w.seen[w.seen.size() / 2], w.total);  // reported during the download, not only at its end
        EXPECT_EQ(w.seen.back(), w.total);
        EXPECT_EQ(fs::file_size(out), log.size());
    }
    for (const bool older : {false, true}) {
        SCOPED_TRACE(older ? "an older log at the path" : "no file at the path");
        fs::remove(out);
        if (older) std::ofstream(out) << std::string(3000, 'o');
        Watch w;
        // Cancels at the third report, when part of the log has already been received.
        w.cancel_at = 3;
        auto task = std::make_unique<client_file_task>();
        task->token = token_;
        task->fd = -1;
        task->chunk_cb = Watch::cb;
        task->user_ctx = &w;
        EXPECT_EQ(QV_LogFileDownload(out.c_str(), 3, task.get()), 20008);
        EXPECT_GE(w.seen.size(), 3u);  // the blocks of the read in hand are still reported
        // The last value below the full size shows that the cancel took effect before the end and
        // not after a complete download.
        EXPECT_LT(w.seen.back(), static_cast<int64_t>(log.size()));
        // This holds for the older log too: writing had begun, so its content was no longer whole,
        // and no file is better than a mixed one.
        EXPECT_FALSE(fs::exists(out));
    }
    // Nothing written (a refusal by the device): an older log stays as it was.
    std::ofstream(out) << "older";
    auto task = std::make_unique<client_file_task>();
    task->token = token_;
    task->fd = -1;
    // Log 9 does not exist on the device, so no byte arrives: the older file keeps its 5 bytes,
    // and a missing file is not created.
    EXPECT_EQ(QV_LogFileDownload(out.c_str(), 9, task.get()), 10202);
    EXPECT_EQ(fs::file_size(out), 5u);
    fs::remove(out);
    EXPECT_EQ(QV_LogFileDownload(out.c_str(), 9, task.get()), 10202);
    EXPECT_FALSE(fs::exists(out));
}

// Short target paths, relative to the working folder, with and without the partial-file suffix: each gets
// the whole log and nothing beside it.
TEST_F(DeviceCalls, LogDownloadToShortPaths) {
    const std::string log = "boot ok\nservice started\n";
    with_state([&](qvemu::AdminState &st) { st.logs[1] = log; });
    const fs::path dir = root_ + "_short";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path was = fs::current_path();
    // Relative paths need the working folder changed, which affects the whole process. It is put
    // back before the folder is removed.
    fs::current_path(dir);
    // The lengths lie around the four characters of the suffix: shorter than it, equal and longer,
    // then the suffix alone and with one character before it.
    for (const char *path : {"a", "abc", "abcd", "abcde", ".qvc", "a.qvc"}) {
        SCOPED_TRACE(path);
        auto task = std::make_unique<client_file_task>();
        task->token = token_;
        task->fd = -1;
        EXPECT_EQ(QV_LogFileDownload(path, 1, task.get()), 0);
        std::ifstream in(path, std::ios::binary);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), log);
        fs::remove(path);
        // Once the log is removed the folder has to be empty, so no partial or other helper file
        // was left beside it.
        EXPECT_TRUE(fs::is_empty(dir));
    }
    fs::current_path(was);
    fs::remove_all(dir);
}

// Data placed one byte late by the device is refused as the file download refuses it (10005); a fresh path
// is left without a file, an older log stays whole, and the next clean download is exact.
TEST_F(DeviceCalls, LogDownloadRefusesARangeThatStartsLate) {
    const std::string log = "first line\nsecond line\n";
    with_state([&](qvemu::AdminState &st) {
        st.logs[1] = log;
        // Makes the device start its range one byte late, so the data would land in the wrong
        // place if it were accepted.
        st.log_range_late = 1;
    });
    const std::string out = root_ + "_late.log";
    auto task = std::make_unique<client_file_task>();
    task->token = token_;
    task->fd = -1;
    fs::remove(out);
    EXPECT_EQ(QV_LogFileDownload(out.c_str(), 1, task.get()), 10005);
    EXPECT_FALSE(fs::exists(out));
    std::ofstream(out) << "older";
    // The refusal comes before the older file is touched, so its text is still complete
    // afterwards.
    EXPECT_EQ(QV_LogFileDownload(out.c_str(), 1, task.get()), 10005);
    std::ifstream older(out, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(older)), std::istreambuf_iterator<char>()),
              "older");
    // The same task then gets the whole log over the older file, so the two refusals left nothing
    // that stands in the way.
    with_state([&](qvemu::AdminState &st) { st.log_range_late = 0; });
    EXPECT_EQ(QV_LogFileDownload(out.c_str(), 1, task.get()), 0);
    std::ifstream in(out, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), log);
    fs::remove(out);
}

}  // namespace

namespace {

// Secrets never reach the log, debug lines included.
TEST_F(DeviceCalls, SecretsStayOutOfTheLog) {
    with_state([](qvemu::AdminState &st) {
        st.bind_codes["user-7"] = "BINDSECRET";
        st.p2p_uuid = "P2PSECRETUUID";
    });
    // Held in an optional so that the capture can be ended before the checks, whose own output
    // contains the secrets.
    std::optional<qvtest::SdkLines> log(std::in_place, true);
    EXPECT_EQ(QV_AdminSetPwd(addr_, "ADMINSECRET1", token_), 0);
    EXPECT_EQ(QV_AdminModifyPwd("ADMINSECRET1", "ADMINSECRET2", token_), 0);
    // Wrong and refused values are included on purpose, since failure paths are where an argument
    // is easily written to a log.
    EXPECT_EQ(QV_AdminLogin("ADMINSECRET3", token_), 10017);
    EXPECT_EQ(QV_HideSpaceEnable(token_), 0);
    EXPECT_EQ(QV_HideSpacePwdSet("HIDESECRET1", token_), 0);
    EXPECT_EQ(QV_HideSpaceLogin("HIDESECRET2", token_), 10017);
    EXPECT_EQ(QV_HideSpacePwdSet("x", token_), -1);
    EXPECT_EQ(QV_RouterSmsVerifyCode(token_), 0);
    std::string sms;
    with_state([&](qvemu::AdminState &st) { sms = st.sms_code; });
    EXPECT_EQ(QV_HideSpacePwdReset(sms.c_str(), "HIDESECRET4", token_), 0);
    EXPECT_EQ(QV_HideSpacePwdReset("999999", "HIDESECRET5", token_), 10016);
    EXPECT_EQ(QV_AccountCheckBindCode("BINDSECRET", "user-7"), 0);
    char code[65] = {};
    EXPECT_EQ(QV_AccountGetAuthCode("user-7", code), 0);
    char uuid[33] = {};
    EXPECT_EQ(QV_AccountGetP2pInfo(uuid), 0);
    const std::string text = log->all();
    log.reset();
    // An empty capture would pass every search below without proving anything.
    EXPECT_FALSE(text.empty());
    // "ADMINSECRET" and "HIDESECRET" cover the numbered passwords used above. The token is
    // searched for as its JSON field, so the same digits elsewhere do not count.
    for (const std::string &secret :
         {std::string("ADMINSECRET"), std::string("HIDESECRET"), sms, std::string("BINDSECRET"),
          std::string(code), std::string("P2PSECRETUUID"), "\"token\":" + std::to_string(token_)})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
}

}  // namespace

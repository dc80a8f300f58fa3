// The runtime's entry points per device command against the emulator: every forwarder sends its own
// command once and hands back what the device answered; the entry points that change their arguments put
// the right values on the wire; the recycle-bin operations report each progress chunk with their sequence
// number.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/qv_errors.h"
#include "command/file_uri.h"
#include "cross_test_util.h"
#include "device.h"
#include "emulator_session.h"
#include "handlers.h"
#include "handlers_admin.h"
#include "handlers_device_user.h"
#include "handlers_fileops.h"
#include "runtime/ppc_forward.h"
#include "runtime/ppc_tracked.h"

namespace fs = std::filesystem;

namespace {

// Calls the ppc_ entry points against an emulated device and compares three things: the return
// value, the device's own counters and the request or callback contents. The fixture's script()
// replaces the device's answer for one command, and sent() and commands_sent() are read before and
// after a call, so the tests work with differences. Streamed operations report through on_event
// into one global log, which take_heard() empties between runs. Later tests use the emulator's own
// bin and file copies in place of scripted answers, and the last one checks the backup list
// helpers without a device.
constexpr char kAuth[] = "auth-forward";
// A header error no call gives of its own.
constexpr int kRefusal = 10777;

class Forward : public EmulatorSession {
  protected:
    Forward() : EmulatorSession("forward", kAuth, true) {}

    // Every command request but the link's own (175).
    uint64_t commands_sent() const {
        // The device counts HTTP and framed requests apart. Adding them makes the result
        // independent of the transport that carried a command.
        const auto c = dev_->counters();
        return c.requests_http + c.requests_framed - sent(175);
    }
    // `cmd` answered by `reply` from now on; the request's key object goes to `*args` as JSON text.
    void script(int cmd, std::string *args, std::function<qvemu::Reply()> reply) {
        dev_->set_handler(cmd, [args, reply](qvemu::Device &, const qvemu::Request &req) {
            json_object *a = qvemu::request_args(req);
            // A request without a key object leaves an empty string, so text from an earlier
            // request cannot be taken for this one.
            if (args != nullptr) *args = a != nullptr ? qvemu::json_text(a) : "";
            return reply();
        });
    }
};

// Calls that hand out a pointer count as refused when they give none.
int refused_if_null(const void *p, const std::function<void()> &release) {
    if (p == nullptr) return kRefusal;
    release();
    return 0;
}

// Each row pairs an entry point with the command number it should send. The device refuses that
// command with kRefusal, so a returned 10777 shows that the call reached the device and that its
// error came back unchanged. No row needs a realistic success answer, which is why the arguments
// can be simple placeholders.
TEST_F(Forward, EveryForwarderSendsItsCommandOnceAndHandsBackTheDevicesAnswer) {
    const int64_t t = token_;
    path_info docs{"/docs", 1, 0};
    path_info *docs_list[] = {&docs, nullptr};
    const char *tags[] = {"red", nullptr};  // the tag lists end at their null entry
    const int32_t types[] = {1, 2};
    // The out-parameters below are shared between rows. They must be declared before the table,
    // because its lambdas capture them by reference.
    int a = 0, b = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    uint8_t u8 = 0;
    int64_t i64 = 0;
    char text[1024] = {};
    char *heap_text = nullptr;
    file_list_info *list = nullptr;
    file_list_page *page = nullptr;
    recent_list *recent = nullptr;
    disk_dnode *disks = nullptr;
    user_space_dnode space{};
    file_stat st{};
    qv_record_hide hide{};
    qv_dev_status status{};
    soft_version_info version{};
    p2p_client_info p2p{};
    time_sync_info time_sync{};
    sys_sync_info sys_sync{};
    nas_device_info nas{};
    hide_space_info *hidden = nullptr;
    share_file_item item{"/docs/a.jpg", 1};
    share_file_item *items[] = {&item, nullptr};
    share_info *share = nullptr;
    share_list *shares = nullptr;
    share_file_list *share_files = nullptr;
    share_file_info *share_file = nullptr;
    resyscle_info *bin_info = nullptr;
    resyscle_info bin_setting{};
    admin_sys_info sys{};
    disk_status_list disk_status{};
    user_list_info **user_list = nullptr;
    qv_zone_list *zones = nullptr;
    backup_uuid_head uuids;
    ppc_init_backup_uuid_list(&uuids);
    // Builds a list of one node by hand. The list is circular through its head: the node's next
    // and prev are the end marker, and the head's next and prev are the node. The count has to be
    // set to 1 separately, since linking does not touch it.
    auto *node = static_cast<backup_uuid_dnode *>(std::calloc(1, sizeof(backup_uuid_dnode)));
    std::snprintf(node->file_uuid, sizeof node->file_uuid, "uuid-1");
    node->next = node->prev = backup_uuid_end(&uuids);
    uuids.next = uuids.prev = node;
    uuids.count = 1;

    // `name` only labels a failure. `cmd` is both the command scripted to refuse and the one whose
    // counter must rise, so a wrong number here makes the row fail.
    struct Row {
        const char *name;
        int cmd;
        std::function<int()> call;
    };
    const std::vector<Row> rows = {
        // Listings and files
        {"ppc_FileGetStorage", 100, [&] { return ppc_FileGetStorage(&disks, t); }},
        {"ppc_FileGetList", 101, [&] { return ppc_FileGetList(&docs, 0, 50, 0, &page, t); }},
        {"ppc_FileGetListUncached", 101, [&] { return ppc_FileGetListUncached(&docs, 0, 50, 0, &page, t); }},
        {"ppc_FileIsExist", 104, [&] { return ppc_FileIsExist(&docs, t, &i32); }},
        {"ppc_stat", 105, [&] { return ppc_stat(&docs, &st, t); }},
        {"ppc_FileGetTypeList", 120, [&] { return ppc_FileGetTypeList(1, 0, &list, 0, 50, t); }},
        {"ppc_DirGetTypeList", 123, [&] { return ppc_DirGetTypeList(1, 0, 3, 0, 50, &list, t); }},
        {"ppc_FileGetTypeListByPath", 124,
         [&] { return ppc_FileGetTypeListByPath(1, 0, &docs, &list, 0, 50, t); }},
        {"ppc_FileDelTypeListByPath", 125, [&] { return ppc_FileDelTypeListByPath(1, &docs, t); }},
        {"ppc_FileRelaxUpload", 147,
         [&] { return ppc_FileRelaxUpload(10, 1700000000, "md5", "0123abcd", &docs, &i32, t); }},
        {"ppc_FileGetUserSpace", 148, [&] { return ppc_FileGetUserSpace(&space, t); }},
        {"ppc_FileGetUserList", 150,
         [&] {
             // This call returns its list directly and has no error code to give, so a null
             // pointer stands for the refusal.
             user_list_item **users = ppc_FileGetUserList(t);
             return refused_if_null(users, [&] { ppc_free_user_list(users); });
         }},
        {"ppc_FileGetRecordsList", 151, [&] { return ppc_FileGetRecordsList(0, 20, 3, t, &recent); }},
        {"ppc_FileSetRecordsHide", 152, [&] { return ppc_FileSetRecordsHide(7, 1, 1, t); }},
        {"ppc_FileSetStore", 153, [&] { return ppc_FileSetStore(&docs, 1, t); }},
        {"ppc_FileSetTag", 154, [&] { return ppc_FileSetTag(&docs, tags, 1, t); }},
        {"ppc_FileListTag", 156, [&] { return ppc_FileListTag(docs_list, 1, tags, 1, 0, t); }},
        {"ppc_FileGetMutilTypeList", 158,
         [&] { return ppc_FileGetMutilTypeList(types, 2, 0, &list, 0, 50, t); }},
        {"ppc_FileGetMutilTypeListPro", 158,
         [&] { return ppc_FileGetMutilTypeListPro(types, 2, 0, &list, 0, 50, 1, t); }},
        {"ppc_FileGetAggregationList", 161, [&] { return ppc_FileGetAggregationList(0, 20, 4, t, &recent); }},
        {"ppc_SetRecentRecordHide", 169, [&] { return ppc_SetRecentRecordHide(&hide, t); }},
        // Backup
        {"ppc_BackupFileIsExist", 134, [&] { return ppc_BackupFileIsExist("uuid-1", t); }},
        {"ppc_Backup_CheckUuidList", 138, [&] { return ppc_Backup_CheckUuidList(&uuids, t); }},
        {"ppc_Backup_CheckFileUuidList", 155, [&] { return ppc_Backup_CheckFileUuidList(&uuids, 0, 50, t); }},
        // Device and firmware
        {"ppc_DGetDeviceStatus", 20, [&] { return ppc_DGetDeviceStatus(&status, addr_, t); }},
        {"ppc_OTA2HasLatestVersion", 164,
         [&] { return ppc_OTA2HasLatestVersion("en", addr_, &version, &a, &b, t); }},
        {"ppc_p2p_get_client_info", 170, [&] { return ppc_p2p_get_client_info(&p2p, t); }},
        {"ppc_GetDeviceNickName", 171, [&] { return ppc_GetDeviceNickName(text, t); }},
        {"ppc_SetDeviceNickName", 172, [&] { return ppc_SetDeviceNickName("den", t); }},
        {"ppc_RouterSetUdiskUpgrade", 48, [&] { return ppc_RouterSetUdiskUpgrade(t); }},
        {"ppc_RouterSetSyncTime", 50, [&] { return ppc_RouterSetSyncTime(&time_sync, t); }},
        {"ppc_RouterSetSyncSystem", 51, [&] { return ppc_RouterSetSyncSystem(&sys_sync, t); }},
        {"ppc_RouterGetFWVersion", 52, [&] { return ppc_RouterGetFWVersion(text, t); }},
        {"ppc_RouterGetVersionFlag", 55, [&] { return ppc_RouterGetVersionFlag(&i32, t); }},
        {"ppc_RouterSetVersionFlag", 56, [&] { return ppc_RouterSetVersionFlag(1, t); }},
        {"ppc_GeNasDeviceInfo", 249, [&] { return ppc_GeNasDeviceInfo(&nas, t); }},
        // Hidden space
        {"ppc_HideSpaceIsEnable", 176, [&] { return ppc_HideSpaceIsEnable(&u32, t); }},
        {"ppc_HideSpaceEnable", 177, [&] { return ppc_HideSpaceEnable(t); }},
        {"ppc_HideSpacePwdIsSet", 178, [&] { return ppc_HideSpacePwdIsSet(&u32, t); }},
        {"ppc_HideSpacePwdSet", 179, [&] { return ppc_HideSpacePwdSet("secret", t); }},
        {"ppc_RouterSmsVerifyCode", 180, [&] { return ppc_RouterSmsVerifyCode(t); }},
        {"ppc_HideSpacePwdReset", 181, [&] { return ppc_HideSpacePwdReset("123456", "secret", t); }},
        {"ppc_HideSpaceLogin", 182, [&] { return ppc_HideSpaceLogin("secret", t); }},
        {"ppc_HideSpaceLogout", 183, [&] { return ppc_HideSpaceLogout(t); }},
        {"ppc_GetHideSpaceInfo", 184, [&] { return ppc_GetHideSpaceInfo(t, &hidden); }},
        {"ppc_hideSpaceFileGetList", 185,
         [&] { return ppc_hideSpaceFileGetList(&docs, 0, 50, 0, &list, t); }},
        // Shares
        {"ppc_createShare", 187, [&] { return ppc_createShare(items, 1, 0, 7, &share, t); }},
        {"ppc_getShareList", 188, [&] { return ppc_getShareList(0, 20, &shares, t); }},
        // Account
        {"ppc_AccountCheckBindCode", 200, [&] { return ppc_AccountCheckBindCode("bind-1", "user-1"); }},
        {"ppc_AccountSetUserInfo", 201,
         [&] { return ppc_AccountSetUserInfo("user-1", "Ann", "https://a/b.png"); }},
        {"ppc_AccountGetAuthCode", 202, [&] { return ppc_AccountGetAuthCode("user-1", text); }},
        {"ppc_AccountGetP2pInfo", 203, [&] { return ppc_AccountGetP2pInfo(text); }},
        {"ppc_AccountGetShareFileList", 204,
         [&] { return ppc_AccountGetShareFileList(3, "/", 0, 20, &share_files, t); }},
        {"ppc_AccountGetShareFileData", 205,
         [&] { return ppc_AccountGetShareFileData(3, "/a.jpg", 1, 0, 9, "https://up/", &share_file, t); }},
        {"ppc_AccountGetShareFileAttr", 206,
         [&] { return ppc_AccountGetShareFileAttr(3, "/a.jpg", 1, 0, 9, &share_file, t); }},
        // Recycle bin
        {"ppc_RecycleGetInfo", 214, [&] { return ppc_RecycleGetInfo(&bin_info, t); }},
        {"ppc_RecycleSetInfo", 215, [&] { return ppc_RecycleSetInfo(&bin_setting, t); }},
        // Administration
        {"ppc_AdminGetPwdStatus", 300, [&] { return ppc_AdminGetPwdStatus(addr_, &a, t); }},
        {"ppc_AdminSetPwd", 301, [&] { return ppc_AdminSetPwd(addr_, "pw", t); }},
        {"ppc_AdminModifyPwd", 302, [&] { return ppc_AdminModifyPwd("pw", "pw2", t); }},
        {"ppc_AdminLogin", 303, [&] { return ppc_AdminLogin("pw", t); }},
        {"ppc_AdminGetSysInfo", 304, [&] { return ppc_AdminGetSysInfo(&sys, t); }},
        {"ppc_AdminGetDiskStatusInfo", 305, [&] { return ppc_AdminGetDiskStatusInfo(&disk_status, t); }},
        {"ppc_AdminGetBindFlag", 307, [&] { return ppc_AdminGetBindFlag(&a, t); }},
        {"ppc_AdminSetBindFlag", 308, [&] { return ppc_AdminSetBindFlag(1, t); }},
        {"ppc_AdminInviteBind", 309, [&] { return ppc_AdminInviteBind("bob", t); }},
        {"ppc_AdminGetSpaceLimitStatus", 310, [&] { return ppc_AdminGetSpaceLimitStatus(&a, t); }},
        {"ppc_AdminSetSpaceLimitStatus", 311, [&] { return ppc_AdminSetSpaceLimitStatus(1, t); }},
        {"ppc_AdminGetSpaceLimitDefault", 312, [&] { return ppc_AdminGetSpaceLimitDefault(&a, &i64, t); }},
        {"ppc_AdminSetSpaceLimitDefault", 313, [&] { return ppc_AdminSetSpaceLimitDefault(1, 1 << 20, t); }},
        {"ppc_AdminGetSpaceLimitList", 314,
         [&] {
             space_limit_info **limits = ppc_AdminGetSpaceLimitList(t);
             return refused_if_null(limits, [&] {
                 // The array ends at a null entry. The entries and the array are separate
                 // allocations, so the entries go first, while the array can still be read.
                 for (space_limit_info **p = limits; *p != nullptr; ++p) std::free(*p);
                 std::free(limits);
             });
         }},
        {"ppc_AdminSetSpaceLimit", 315, [&] { return ppc_AdminSetSpaceLimit(5, 1, 1 << 20, t); }},
        {"ppc_AdminClearUser", 316, [&] { return ppc_AdminClearUser(5, 1, t); }},
        {"ppc_AdminGetUsbbackupMode", 317, [&] { return ppc_AdminGetUsbbackupMode(&a, &b, t); }},
        {"ppc_AdminSetUsbbackupMode", 318, [&] { return ppc_AdminSetUsbbackupMode(1, 0, t); }},
        {"ppc_GetSambaStatus", 319, [&] { return ppc_GetSambaStatus(&a, t); }},
        {"ppc_SetSambaStatus", 320, [&] { return ppc_SetSambaStatus(1, t); }},
        {"ppc_AdminShareBind", 322, [&] { return ppc_AdminShareBind(text, sizeof text, t); }},
        {"ppc_GetUserList", 323, [&] { return ppc_GetUserList(&user_list, t); }},
        {"ppc_AdminGetRemoteBindFlag", 324, [&] { return ppc_AdminGetRemoteBindFlag(&a, t); }},
        {"ppc_AdminSetRemoteBindFlag", 325, [&] { return ppc_AdminSetRemoteBindFlag(1, t); }},
        {"ppc_getDeviceTimerSwitchValues", 327,
         [&] { return ppc_getDeviceTimerSwitchValues(1, &i32, &a, t); }},
        {"ppc_setDeviceTimerSwitchValues", 328,
         [&] { return ppc_setDeviceTimerSwitchValues(1, 3600, 0, t); }},
        {"ppc_AdminGetSelfStartStatus", 330, [&] { return ppc_AdminGetSelfStartStatus(&a, t); }},
        {"ppc_AdminSetSelfStart", 331, [&] { return ppc_AdminSetSelfStart(1, t); }},
        {"ppc_AdminGetTempAndFan", 332, [&] { return ppc_AdminGetTempAndFan(&a, &b, t); }},
        {"ppc_AdminSetDeviceReboot", 333, [&] { return ppc_AdminSetDeviceReboot(t); }},
        {"ppc_AdminSetDeviceSleepTime", 334, [&] { return ppc_AdminSetDeviceSleepTime(t, 600); }},
        {"ppc_AdminGetDeviceSleepTime", 335, [&] { return ppc_AdminGetDeviceSleepTime(t, &i64); }},
        {"ppc_getDeviceTimerSwitchFlag", 336, [&] { return ppc_getDeviceTimerSwitchFlag(&u8, t); }},
        {"ppc_setDeviceTimerSwitchFlag", 337, [&] { return ppc_setDeviceTimerSwitchFlag(1, t); }},
        {"ppc_AdminSetDeviceTimeZone", 338, [&] { return ppc_AdminSetDeviceTimeZone("UTC", t); }},
        {"ppc_AdminGetDeviceTimeZone", 339, [&] { return ppc_AdminGetDeviceTimeZone(text, sizeof text, t); }},
        {"ppc_AdminGetDeviceTimeZoneList", 340, [&] { return ppc_AdminGetDeviceTimeZoneList(&zones, t); }},
        {"ppc_AdminGetSmartInfo", 341, [&] { return ppc_AdminGetSmartInfo(&heap_text, t); }},
        {"ppc_UsbBackupCancel", 342, [&] { return ppc_UsbBackupCancel(t); }},
        {"ppc_AdminGetLocalBindFlag", 343, [&] { return ppc_AdminGetLocalBindFlag(&a, t); }},
        {"ppc_AdminSetLocalBindFlag", 344, [&] { return ppc_AdminSetLocalBindFlag(1, t); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Installed again for each row, which also covers command 158, used by two rows. A null
        // `args` means that the request contents are not recorded.
        script(row.cmd, nullptr, [] { return qvemu::error_reply(kRefusal); });
        // Two counters are read because one is not enough. If a call for 101 also sent 100, the
        // count for 101 would still rise by 1, but the total would rise by 2 and fail the last
        // check.
        const uint64_t before = sent(row.cmd), all_before = commands_sent();
        EXPECT_EQ(row.call(), kRefusal);
        EXPECT_EQ(sent(row.cmd) - before, 1u);
        EXPECT_EQ(commands_sent() - all_before, 1u) << "another command went out too";
    }
    ppc_free_backup_uuid_list(&uuids);
    // A refused call must leave its out-pointer null. `page` and `list` are each passed to several
    // rows, so checking them after the loop covers the listing calls together.
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(list, nullptr);
}

// The signed file address needs no exchange: the same text as the command layer's, nothing sent.
TEST_F(Forward, TheSignedFileAddressIsMadeLocally) {
    // The total is taken before either function runs, so the final comparison covers both of them.
    // Each returns its own heap string, which the caller frees.
    const uint64_t before = commands_sent();
    char *mine = ppc_FGetUriByToken("/docs/a b.jpg", 3, token_);
    char *theirs = qvFGetUriByToken("/docs/a b.jpg", 3, token_);
    ASSERT_NE(mine, nullptr);
    ASSERT_NE(theirs, nullptr);
    EXPECT_STREQ(mine, theirs);
    std::free(mine);
    std::free(theirs);
    EXPECT_EQ(commands_sent(), before);
}

// Here the device accepts the calls, and the test looks at what reached it. Each case records the
// request's key object as JSON text and searches it for the expected pieces, so neither the key
// order nor additional keys matter.
TEST_F(Forward, EntryPointsThatChangeTheirArgumentsSendWhatTheCallExpects) {
    // The backup folder named by a registered device: identity_test (registration needs the service).
    resyscle_list_info *bin = nullptr;
    // A default Reply counts as success with no data, which suits calls that only need a return
    // value of 0.
    auto nothing = [] { return qvemu::Reply{}; };
    // The listing call has a page to parse, so it gets a well-formed one with no entries.
    auto bin_page = [] {
        qvemu::Reply r;
        r.data = R"({"count":0,"totalCount":0,"resyscleList":[]})";
        return r;
    };
    struct Case {
        const char *name;
        int cmd;
        std::function<int()> call;
        std::function<qvemu::Reply()> reply;
        std::vector<std::string> on_wire;  // pieces of the request's key object
    };
    // The share ids test the widening from 32 bits at both ends: -1 must arrive as -1 and not as
    // 4294967295, and 2147483647 must arrive unchanged. The recycle pages use a different offset
    // and length, such as 100 and 25, so swapped arguments would show up.
    const std::vector<Case> cases = {
        {"share id -1 widened with its sign",
         189,
         [&] { return ppc_cancelShare(-1, "https://s/x", token_); },
         nothing,
         {"\"shareId\":-1"}},
        {"largest share id",
         189,
         [&] { return ppc_cancelShare(INT32_MAX, "https://s/x", token_); },
         nothing,
         {"\"shareId\":2147483647"}},
        {"recycle page: offset and length in place",
         210,
         [&] {
             // The result is kept in `r` so that the page can be freed before the lambda returns.
             // `bin` is shared by both recycle cases, and each one frees what its own call
             // delivered.
             const int r = ppc_RecycleGetList(0, 50, &bin, token_);
             ppc_free_resyscle_list(bin);
             return r;
         },
         bin_page,
         {"\"offset\":0", "\"length\":50"}},
        {"recycle page further on",
         210,
         [&] {
             const int r = ppc_RecycleGetList(100, 25, &bin, token_);
             ppc_free_resyscle_list(bin);
             return r;
         },
         bin_page,
         {"\"offset\":100", "\"length\":25"}},
        {"cloud sync notice", 166, [] { return ppc_NotifyServerDataSync(); }, nothing, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh string for each case. The handler writes to it during c.call(), and a later case
        // with the same command installs a handler that points to its own string.
        std::string args;
        script(c.cmd, &args, c.reply);
        const uint64_t before = sent(c.cmd);
        EXPECT_EQ(c.call(), 0);
        EXPECT_EQ(sent(c.cmd) - before, 1u);
        // A case with no pieces, such as the cloud sync notice, is checked only for its return
        // value and for being sent once.
        for (const std::string &piece : c.on_wire) EXPECT_NE(args.find(piece), std::string::npos) << args;
    }
    // A backup folder without a device entry: nothing is sent.
    path_info dir{"/Backup", 1, 0};
    // Read again here, because the cases above have already raised the total. An unchanged total
    // together with QV_ERR_ARG shows that the missing device entry is refused before any request
    // is made.
    const uint64_t before = commands_sent();
    EXPECT_EQ(ppc_FileMkdirBackup(&dir, nullptr, token_), QV_ERR_ARG);
    EXPECT_EQ(commands_sent(), before);
}

// Collects callback events as text. Both the callback and the test take the mutex, so the log
// holds up whichever thread delivers the callbacks.
struct Heard {
    std::mutex mu;
    std::vector<std::string> events;  // "id status cur/total" per callback
};
// Global because on_event is a plain function that receives only the task and has no parameter for
// a test's own log.
Heard g_heard;

// Copies the task's fields into text at the moment of the callback. The same task goes on changing
// as chunks arrive, so keeping the pointer would show only later values. Sequence number 41 with
// status 1 and one of three entries done gives "41 1 1/3".
void on_event(client_file_task *task) {
    std::lock_guard lk(g_heard.mu);
    g_heard.events.push_back(std::to_string(task->id.load()) + " " + std::to_string(task->status.load()) +
                             " " + std::to_string(task->cur_progress.load()) + "/" +
                             std::to_string(task->total_progress.load()));
}

// Returns the events and leaves the log empty in one step under the lock. The tests also call it
// just to discard what an earlier run left behind.
std::vector<std::string> take_heard() {
    std::lock_guard lk(g_heard.mu);
    return std::exchange(g_heard.events, {});
}

// For sequence number 41 the chunks carry status 1 with count 1, status 1 with count 2, and status
// 2 with count 3. The events must read "41 1 1/3", "41 1 2/3" and "41 2 2/3": the last one keeps
// the count of 2, because the closing chunk does not update the counters.
TEST_F(Forward, RecycleOperationsReportEveryChunkWithTheirSequenceNumber) {
    auto three_chunks = [] {
        qvemu::Reply r;
        for (int i = 1; i <= 3; ++i)
            r.chunks.push_back("[{\"status\":" + std::to_string(i < 3 ? 1 : 2) +
                               ",\"curCount\":" + std::to_string(i) + ",\"totalCount\":3}]");
        return r;
    };
    // `ptrs` holds addresses of elements in `nodes`, so `nodes` gets its full size at once and
    // must not grow afterwards. Reallocation would leave the pointers dangling.
    std::vector<resyscle_dnode> nodes(3);
    std::vector<resyscle_dnode *> ptrs;
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i].key = static_cast<int32_t>(i + 1);
        ptrs.push_back(&nodes[i]);
    }
    // The pointer array ends with a null entry that `count` leaves out, so there are four pointers
    // for a count of 3.
    ptrs.push_back(nullptr);
    resyscle_list_info three{};
    three.rDnode = ptrs.data();
    three.count = 3;
    // The sequence numbers 41, -7 and INT32_MAX check that the caller's value comes back in the
    // events with its sign and full range intact.
    struct Case {
        const char *name;
        int cmd;
        int32_t seq;
        std::function<int(int32_t, file_task_cb)> run;
    };
    const std::vector<Case> cases = {
        {"restore", 211, 41,
         [&](int32_t seq, file_task_cb cb) { return ppc_RecycleRestoreFileList(seq, &three, cb, token_); }},
        {"delete for good", 212, -7,
         [&](int32_t seq, file_task_cb cb) { return ppc_RecycleDeleteFileList(seq, &three, cb, token_); }},
        {"empty", 213, INT32_MAX,
         [&](int32_t seq, file_task_cb cb) { return ppc_RecycleEmpty(seq, cb, token_); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        script(c.cmd, nullptr, three_chunks);
        take_heard();
        // The device's chunk counter confirms that three chunks were really streamed, so a missing
        // event would point to the client side. It is read before the first run only; the second
        // run, without a callback, is not counted.
        const uint64_t chunks_before = dev_->counters().chunks_by_cmd[c.cmd];
        EXPECT_EQ(c.run(c.seq, on_event), 0);
        EXPECT_EQ(dev_->counters().chunks_by_cmd[c.cmd] - chunks_before, 3u);
        const std::string s = std::to_string(c.seq);
        // The counters follow the chunks of status 1; the closing chunk brings its status only.
        EXPECT_EQ(take_heard(), (std::vector<std::string>{s + " 1 1/3", s + " 1 2/3", s + " 2 2/3"}));
        // Without a callback the operation runs all the same.
        EXPECT_EQ(c.run(c.seq, nullptr), 0);
        EXPECT_TRUE(take_heard().empty());
    }
    // A device that refuses: its error comes back.
    script(211, nullptr, [] { return qvemu::error_reply(kRefusal); });
    // The refusal arrives as an ordinary error reply with no chunks, and the call must return the
    // device's code even though a callback was given.
    EXPECT_EQ(ppc_RecycleRestoreFileList(1, &three, on_event, token_), kRefusal);
}

// Against the emulator's own bin: one callback per chunk it streams (a start, one per entry, an end).
TEST_F(Forward, ARestoreOfTheEmulatorsBinHearsEveryChunk) {
    {
        // The emulator's state is shared with its handlers, so it is filled under its mutex. The
        // enclosing block releases the lock before the first request goes out.
        std::lock_guard lk(st_->mu);
        st_->bin_dir = root_ + ".recycle";
        fs::create_directories(st_->bin_dir);
        for (int i = 0; i < 3; ++i) {
            qvemu::RecycleEntry e;
            // Each entry takes a new key, and its stored file is named after that key. `path` is
            // where a restore must put the file again, below the emulator's root.
            e.key = st_->next_bin_key++;
            e.name = "f" + std::to_string(i);
            e.path = "/restored/" + e.name;
            e.stored = st_->bin_dir + "/" + std::to_string(e.key);
            std::ofstream(e.stored) << i;
            st_->bin.push_back(e);
        }
    }
    resyscle_list_info *page = nullptr;
    // The page fetched here is itself the argument of the restore, so it can be freed only after
    // that call has returned.
    ASSERT_EQ(ppc_RecycleGetList(0, 10, &page, token_), 0);
    ASSERT_EQ(page->totalCount, 3);
    take_heard();
    EXPECT_EQ(ppc_RecycleRestoreFileList(9, page, on_event, token_), 0);
    ppc_free_resyscle_list(page);
    const auto heard = take_heard();
    // Command 211 is sent once in this test, so the device's counter can be compared directly,
    // without an earlier reading.
    ASSERT_EQ(heard.size(), dev_->counters().chunks_by_cmd[211]);
    ASSERT_FALSE(heard.empty());
    // Sequence number 9, final status 2, three of three. The count is already 3 here because the
    // chunk for the last entry brought it before the closing chunk arrived.
    EXPECT_EQ(heard.back(), "9 2 3/3");
    // The events alone would not prove a restore, so the files must exist at their original paths
    // and the bin must be empty.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(root_ + "/restored/f" + std::to_string(i)));
    std::lock_guard lk(st_->mu);
    EXPECT_TRUE(st_->bin.empty());
}

// A cancel followed at once by a close of every pooled connection (what a logout does) ends a streamed copy
// as cancelled, not as a lost connection, however the two land against the reader's checks.
TEST_F(Forward, ACopyCancelledAndCutAtOnceEndsCancelled) {
    // The pause of 30 ms between chunks stretches the copy of 20 files, which leaves time to
    // cancel while it is still streaming.
    qvemu::FileOpOptions slow;
    slow.chunk_interval_ms = 30;
    qvemu::install_fileop_handlers(*dev_, slow);
    fs::create_directories(root_ + "/c");
    for (int i = 0; i < 20; ++i) std::ofstream(root_ + "/c/f" + std::to_string(i)) << i;
    path_info src{"/c", 0, 0};
    // The outcome depends on where the reader is when the cancel and the cut arrive. Several
    // rounds give the two a chance to land at different points.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const std::string out = "/out" + std::to_string(round);  // a fresh target each round
        fs::create_directories(root_ + out);
        // `dst` is built from the buffer of `out`, so `out` has to stay alive until the copier
        // thread has been joined.
        path_info dst{out.c_str(), 0, 0};
        client_file_task *task = client_file_task_new();
        task->id = 70 + round;
        task->token = token_;
        // The value -2 means that the copy has not returned yet. The wait below stops on any other
        // value, so a copy that fails early ends the loop and does not hang the test.
        std::atomic<int> copy{-2};
        std::thread copier([&] { copy = QV_FileCopyCb(0, &src, &dst, task); });
        while (task->cur_progress.load() < 1 && copy.load() == -2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The order matters: the cancel mark is set before the connections are closed. A reader
        // that finds its connection gone can then already see the cancel and report
        // QV_ERR_CANCELLED.
        task->cancel_status = -1;
        qv_close_all_connection();
        // The copier uses the task, the paths and `copy` by address, so it must be joined before
        // the result is read and the task is freed.
        copier.join();
        EXPECT_EQ(copy.load(), QV_ERR_CANCELLED);
        client_file_task_free(task);
    }
}

// An empty list is a head whose next and prev are its own end marker, with a count of 0. The head
// starts with a count of 5 to show that init really resets it. Freeing an empty list must leave
// the links usable, and both functions must accept a null head, for which init still returns 0.
TEST(BackupUuidList, InitGivesAnEmptyListThatFreeLeavesAlone) {
    backup_uuid_head head{};
    head.count = 5;
    EXPECT_EQ(ppc_init_backup_uuid_list(&head), 0);
    EXPECT_EQ(head.next, backup_uuid_end(&head));
    EXPECT_EQ(head.prev, backup_uuid_end(&head));
    EXPECT_EQ(head.count, 0u);
    ppc_free_backup_uuid_list(&head);
    EXPECT_EQ(head.next, backup_uuid_end(&head));
    EXPECT_EQ(head.count, 0u);
    ppc_free_backup_uuid_list(nullptr);
    EXPECT_EQ(ppc_init_backup_uuid_list(nullptr), 0);
}

}  // namespace

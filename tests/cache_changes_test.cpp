// Every command whose row says it changes the device, run through its SDK call against the emulator: the
// cached listings that were served before it are asked of the device again right after it, and show what
// the device holds now. The walk goes over the rows of both command tables, so a command marked later
// needs a case here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/client_file_task.h"
#include "base/dev_detail.h"
#include "codec/device_user_process.h"
#include "codec/file_list.h"
#include "codec/file_parse_list.h"
#include "codec/file_parse_task.h"
#include "codec/file_process.h"
#include "command/device_calls.h"
#include "command/file_stream_calls.h"
#include "command/file_upload.h"
#include "command/ppc_qv_client.h"
#include "command/ppc_sys_file_client.h"
#include "command/relax_upload.h"
#include "command/task_process.h"
#include "emulator_session.h"
#include "firmware.h"
#include "handlers.h"
#include "runtime/cache_test_util.h"
#include "runtime/command_cache.h"
#include "runtime/fake_peer_test.h"
#include "runtime/ota_update.h"
#include "runtime/ppc_qv_command_cache.h"

namespace fs = std::filesystem;

namespace {

std::string names_of(file_dnode *n) {
    // Each name gets a closing semicolon, as in "a.jpg;b.jpg;", and a null list gives an empty
    // string.
    std::string s;
    for (; n != nullptr; n = n->next) s += std::string(n->name) + ";";
    return s;
}

// Lets a unique_ptr hand the task back to the SDK's own free function, so an early return in a
// case does not leak it.
struct TaskDeleter {
    void operator()(client_file_task *t) const { client_file_task_free(t); }
};
using Task = std::unique_ptr<client_file_task, TaskDeleter>;

// Fixture with an emulator session, a folder /docs holding a.jpg, and the cache opened for the
// same token. The tests compare sent(cmd) before and after a listing: an unchanged count means the
// cache answered, one more means the device was asked. Files written under root_ appear on the
// device without an SDK call, so the cache does not learn of them.
class CacheChanges : public EmulatorSession {
  protected:
    CacheChanges() : EmulatorSession("cache_changes", "auth-changes", true) {}

    void SetUp() override {
        EmulatorSession::SetUp();
        // A fatal assertion in the base SetUp leaves only that function, so the failure has to be
        // checked here before the session's members are used.
        if (HasFatalFailure()) return;
        fs::create_directories(root_ + "/docs");
        // Several cases name this file as their target (153, 154 and 156), and so does the delete
        // that fails part way.
        std::ofstream(root_ + "/docs/a.jpg") << "a";
        fs::create_directories(local_);
        // No update waiting: the update command is answered at once.
        qvemu::FirmwareScript fw;
        fw.status = 0;
        fw_ = std::make_shared<qvemu::FirmwareState>(fw);
        qvemu::install_firmware_script(*dev_, fw_);
        // The emulator has no model of these two: a plain success stands in for the device's.
        for (int cmd : {152, 153})
            dev_->set_handler(cmd, [](qvemu::Device &, const qvemu::Request &) { return qvemu::Reply{}; });
        ASSERT_EQ(cache_test::open_with_fake_peers(cache_.path, token_), 0);
    }
    void TearDown() override {
        // The cache is closed before the base takes the session down. fw_ is still null if SetUp
        // returned early, since TearDown runs even then.
        cache_test::close_with_fake_peers(cache_.path);
        if (fw_) fw_->stop();
        EmulatorSession::TearDown();
    }

    // The returned owner frees the task at the end of the caller's scope, so the raw pointer taken
    // from it must not be used after that.
    Task task(int64_t id = 0) {
        Task t(client_file_task_new());
        t->token = token_;
        t->id = id;
        return t;
    }
    // Returns the names in /docs as the SDK gives them, from the cache or from the device, or
    // "error" on a nonzero code. The names are copied before the nodes are freed, and the page
    // struct is released apart from its list.
    std::string folder_page() {
        file_list_page *page = nullptr;
        path_info docs{"/docs", 0, 0};
        if (QV_FileGetList(&docs, 0, 200, 0, &page, token_) != 0) return "error";
        std::string s = names_of(page->list);
        ppc_destory_file_list(page->list);
        std::free(page);
        return s;
    }
    // Hands back only the return code, as the tests judge this listing by whether it reached the
    // device. A list that was handed out is freed even after an error.
    int recent_page() {
        recent_list *rl = nullptr;
        const int ret = QV_FileGetRecordsList(0, 50, 0, token_, &rl);
        if (rl != nullptr) ppc_free_recent_list(rl);
        return ret;
    }
    // Lists until a repeat is answered by the cache (a cache busy with its writer is a miss and may drop
    // the store, so the first repeat is not always one); false when none is after many tries.
    bool cached(const std::function<int()> &list, int cmd) {
        for (int i = 0; i < 50; ++i) {
            if (list() != 0) return false;
            QVDataCacheFlush();
            // Read between the two listings, so an unchanged count proves that the second did not
            // reach the device. A listing that fails ends the search at once with false.
            const uint64_t before = sent(cmd);
            if (list() != 0) return false;
            QVDataCacheFlush();
            if (sent(cmd) == before) return true;
        }
        return false;
    }
    // Turns the page text into the code that cached() expects, 0 for success.
    int folder_listed() { return folder_page() == "error" ? -1 : 0; }
    // Puts a file on the device and deletes it through the SDK, so that the bin holds it; its key.
    int binned(const std::string &name) {
        std::ofstream(root_ + "/" + name) << name;
        // Must stay alive through the delete, since the path_info below points at its characters.
        const std::string at = "/" + name;
        path_info p{at.c_str(), 1, 0};
        path_info *paths[] = {&p, nullptr};
        delete_list_req del{};
        del.pathList = paths;
        del.totalCount = 1;
        Task t = task(5);
        EXPECT_EQ(QV_FileDeleteListCb(&del, t.get()), 0);
        resyscle_list_info *page = nullptr;
        EXPECT_EQ(QV_ResyscleGetList(&page, 0, 50, token_), 0);
        int key = -1;
        // Scans up to the null entry that ends the array; page itself may still be null if the
        // listing failed.
        for (int i = 0; page != nullptr && page->rDnode[i] != nullptr; ++i)
            if (at == page->rDnode[i]->path) key = page->rDnode[i]->key;
        if (page != nullptr) ppc_free_resyscle_list(page);
        return key;
    }
    // Only the key is filled in, the rest of the node is zeroed. Code 211 restores; another code
    // deletes for good.
    int recycle(int cmd, int key) {
        resyscle_dnode node{};
        node.key = key;
        resyscle_dnode *nodes[] = {&node, nullptr};
        resyscle_list_info list{};
        list.rDnode = nodes;
        Task t = task(6);
        return cmd == 211 ? QV_ResyscleRestoreList(&list, t.get()) : QV_ResyscleDeleteList(&list, t.get());
    }
    // Overwrites a file of the same name, so each case picks a name of its own.
    std::string local_file(const std::string &name, const std::string &bytes) {
        const std::string path = local_ + "/" + name;
        std::ofstream(path) << bytes;
        return path;
    }

    // How each command that changes the device is made to run. `setup` runs before the listings are
    // cached, so that what it sends is not what empties the cache.
    struct Change {
        std::function<void()> setup;
        // Returns the SDK's code, which the walk expects to be 0. It is a callable of its own so
        // that the walk can cache the listings between setup and run.
        std::function<int()> run;
    };
    std::map<int, Change> changes();

    cache_test::TempDir cache_;
    // The process id keeps test processes that run at the same time out of each other's files.
    const std::string local_ = testing::TempDir() + "cache_changes_local_" + std::to_string(::getpid());
    std::shared_ptr<qvemu::FirmwareState> fw_;
    // This member and the next two carry what a setup found out to the run of the same case.
    std::string sms_code_;
    int bin_key_ = -1;
    char relax_value_[QV_AUTH_VALUE_SIZE] = {};
};

// Builds one case per command, keyed by its code. The walk follows the rows of the tables and not
// the order of this map, and some cases lean on what an earlier one left on the device: 182 on the
// password set by 181, 189 on the share made by 187, 302 on the password set by 301. Their rows
// have to come in that order. Many lambdas hold this, so the map must not outlive the fixture.
std::map<int, CacheChanges::Change> CacheChanges::changes() {
    const int64_t t = token_;
    auto no_setup = [] {};
    // No call of the SDK sends these: what is left to show is that the report of one empties the cache.
    auto unsent = [this](int cmd) {
        // cmd is captured by value because the lambda runs after unsent has returned.
        return Change{[] {},
                      [this, cmd] {
                          qv_command_cache_changed(token_, cmd);
                          return 0;
                      }};
    };
    std::map<int, Change> m;
    m[57] = unsent(57);
    m[131] = unsent(131);
    m[162] = unsent(162);
    m[102] = {no_setup, [t] {
                  path_info p{"/made102", 0, 0};
                  return handle_mkdir_task(&p, 0755, t);
              }};
    // The source is written straight to the device's folder beforehand, because the rename needs a
    // file to act on; 109, 159, 160 and 167 prepare theirs in the same way.
    m[103] = {[this] { std::ofstream(root_ + "/r103.txt") << "x"; },
              [t] {
                  path_info from{"/r103.txt", 0, 0}, to{"/r103b.txt", 0, 0};
                  return handle_rename_task(&from, &to, t);
              }};
    m[109] = {[this] { std::ofstream(root_ + "/d109.txt") << "x"; },
              [t] {
                  path_info p{"/d109.txt", 0, 0};
                  return handle_unlink_task(&p, t);
              }};
    m[107] = {no_setup, [this] {
                  path_info target{"/up107.bin", 1, 0};
                  Task up = task();
                  // The temporary string lives until the whole call expression ends, so its
                  // c_str() stays valid during the upload.
                  return QV_FileUpload(local_file("up107", "uploaded").c_str(), &target, up.get());
              }};
    m[125] = {no_setup, [t] {
                  path_info p{"/docs", 1, 0};
                  return QV_FileDelTypeListByPath(1, &p, t);
              }};
    m[132] = {no_setup, [this] {
                  // Declared before the task that points to it and so destroyed after it. The path
                  // is freed below; free accepts null if the call left it unset.
                  backup_result_info result{};
                  Task up = task();
                  up->backup_result = &result;
                  const int ret = QV_BackupFile("uuid-132", "pics", "pc-1",
                                                local_file("b132", "backup").c_str(), up.get());
                  std::free(result.path);
                  return ret;
              }};
    m[146] = {no_setup, [this] {
                  backup_result_info result{};
                  Task up = task();
                  up->backup_result = &result;
                  const int ret = QV_BackupDeviceFile("uuid-146", "usb-7",
                                                      local_file("b146", "device").c_str(), up.get());
                  std::free(result.path);
                  return ret;
              }};
    m[136] = {no_setup, [t] {
                  path_info dir{"/backup136", 1, 0};
                  return QV_FileMkdirBackup(&dir, "pc-1", t);
              }};
    m[147] = {[this] {
                  std::ofstream(root_ + "/original147.bin") << "instant upload bytes";
                  const std::string copy = local_file("copy147", "instant upload bytes");
                  // A fatal assertion in a lambda returns only from the lambda: the failure is
                  // recorded, but the walk still goes on to run.
                  ASSERT_EQ(QV_GetRelaxUploadAuthValue(copy.c_str(), "md5", relax_value_, nullptr), 0);
              },
              [this] {
                  path_info target{"/instant147.bin", 1, 0};
                  int32_t status = -1;
                  // 20 is the length of "instant upload bytes", which setup wrote both to the
                  // device and to the local copy that relax_value_ was worked out from.
                  return QV_FileRelaxUpload(20, 0, "md5", relax_value_, &target, &status, token_);
              }};
    m[152] = {no_setup, [t] { return QV_FileSetRecordsHide(7, 107, 1, t); }};
    m[153] = {no_setup, [t] {
                  path_info p{"/docs/a.jpg", 1, 0};
                  return QV_FileSetStore(&p, 1, t);
              }};
    m[154] = {no_setup, [t] {
                  path_info p{"/docs/a.jpg", 1, 0};
                  const char *tags[] = {"holiday"};
                  return QV_FileSetTag(&p, tags, 1, t);
              }};
    m[156] = {no_setup, [t] {
                  path_info p{"/docs/a.jpg", 1, 0};
                  path_info *paths[] = {&p, nullptr};
                  const char *tags[] = {"family", nullptr};
                  return QV_FileListTag(paths, 1, tags, 1, 0, t);
              }};
    m[159] = {[this] { std::ofstream(root_ + "/c159.txt") << "x"; },
              [this] {
                  // The target is the listed folder itself, so the copy adds a name to it besides
                  // the fresh file.
                  path_info src{"/c159.txt", 1, 0}, dst{"/docs", 1, 0};
                  Task op = task(159);
                  return QV_FileCopyCb(159, &src, &dst, op.get());
              }};
    m[160] = {[this] { std::ofstream(root_ + "/m160.txt") << "x"; },
              [this] {
                  path_info src{"/m160.txt", 1, 0}, dst{"/docs", 1, 0};
                  Task op = task(160);
                  return QV_FileMoveCb(160, &src, &dst, op.get());
              }};
    m[167] = {[this] { std::ofstream(root_ + "/d167.txt") << "x"; },
              [this] {
                  path_info p{"/d167.txt", 1, 0};
                  path_info *paths[] = {&p, nullptr};
                  delete_list_req del{};
                  del.pathList = paths;
                  del.totalCount = 1;
                  Task op = task(167);
                  return QV_FileDeleteListCb(&del, op.get());
              }};
    m[163] = {no_setup, [this] {
                  int32_t status = -1;
                  Task op = task(163);
                  return QV_OtaUpdate(1, addr_, &status, op.get(), token_, nullptr);
              }};
    m[166] = {no_setup, [] { return QV_NotifyServerDataSync(); }};
    m[169] = {no_setup, [t] {
                  qv_record_hide rec{7, 1, 2};
                  return QV_SetRecentRecordHide(&rec, t);
              }};
    m[172] = {no_setup, [t] { return QV_SetDeviceNickName("living room", t); }};
    m[173] = {no_setup, [this] {
                  Task op = task();
                  return QV_RouterDevExec(6, addr_, op.get());
              }};
    m[177] = {no_setup, [t] { return QV_HideSpaceEnable(t); }};
    m[179] = {no_setup, [t] { return QV_HideSpacePwdSet("first-pw", t); }};
    m[180] = {no_setup, [t] { return QV_RouterSmsVerifyCode(t); }};
    m[181] = {[this] {
                  // The lock on the emulator's state is let go when setup ends, before run sends
                  // anything.
                  std::lock_guard lk(st_->mu);
                  sms_code_ = st_->sms_code;
              },
              [this] { return QV_HideSpacePwdReset(sms_code_.c_str(), "second-pw", token_); }};
    m[182] = {no_setup, [t] { return QV_HideSpaceLogin("second-pw", t); }};
    m[183] = {no_setup, [t] { return QV_HideSpaceLogout(t); }};
    m[187] = {no_setup, [t] {
                  share_file_item item{"/docs", 1};
                  share_file_item *items[] = {&item};
                  share_info *created = nullptr;
                  const int ret = QV_createShare(items, 1, 0, 0, &created, t);
                  std::free(created);
                  return ret;
              }};
    m[189] = {no_setup, [t] {
                  share_list *list = nullptr;
                  // A failed or an empty listing gives -100, which the walk reports because it
                  // expects 0.
                  if (QV_getShareList(0, 0, &list, t) != 0 || list->count < 1) return -100;
                  share_info *first = share_info_of(list->link.next);
                  // Id and URL are copied out first, since the list they are read from is freed
                  // before the cancel.
                  const int64_t id = static_cast<int64_t>(first->shareId);
                  const std::string url = first->shareUrl;
                  share_list_free(list);
                  return QV_cancelShare(id, url.c_str(), t);
              }};
    m[201] = {no_setup, [] { return QV_AccountSetUserInfo("user-1", "Ann", "http://127.0.0.9/a.png"); }};
    m[202] = {no_setup, [] {
                  char code[65] = {};
                  return QV_AccountGetAuthCode("user-1", code);
              }};
    // Filling the bin takes a delete, which is itself a command that empties the cache. Done in
    // setup, it leaves the restore as the only change in run.
    m[211] = {[this] { bin_key_ = binned("bin211.txt"); }, [this] { return recycle(211, bin_key_); }};
    m[212] = {[this] { bin_key_ = binned("bin212.txt"); }, [this] { return recycle(212, bin_key_); }};
    // The key is dropped here: emptying needs only a bin that holds something.
    m[213] = {[this] { binned("bin213.txt"); },
              [this] {
                  Task op = task(213);
                  return QV_ResyscleEmpty(op.get());
              }};
    m[215] = {no_setup, [t] {
                  resyscle_info survive{};
                  survive.survive_time = 7 * 86400;
                  return QV_ResyscleSetInfo(&survive, t);
              }};
    m[301] = {no_setup, [this] { return QV_AdminSetPwd(addr_, "admin-1", token_); }};
    m[302] = {no_setup, [t] { return QV_AdminModifyPwd("admin-1", "admin-2", t); }};
    m[308] = {no_setup, [t] { return QV_AdminSetBindFlag(1, t); }};
    m[309] = {no_setup, [t] { return QV_AdminInviteBind("guest", t); }};
    m[311] = {no_setup, [t] { return QV_AdminSetSpaceLimitStatus(1, t); }};
    m[313] = {no_setup, [t] { return QV_AdminSetSpaceLimitDefault(1, 4096, t); }};
    m[315] = {no_setup, [t] { return QV_AdminSetSpaceLimit(1, 1, 4096, t); }};
    m[316] = {no_setup, [t] { return QV_AdminClearUser(1, 1, t); }};
    m[318] = {no_setup, [t] { return QV_AdminSetUsbbackupMode(1, 1, t); }};
    m[320] = {no_setup, [t] { return QV_SetSambaStatus(1, t); }};
    m[325] = {no_setup, [t] { return QV_AdminSetRemoteBindFlag(1, t); }};
    m[328] = {no_setup, [t] { return QV_setDeviceTimerSwitchValues(0, 3600, 1, t); }};
    m[331] = {no_setup, [t] { return QV_AdminSetSelfStart(1, t); }};
    m[333] = {no_setup, [t] { return QV_AdminSetDeviceReboot(t); }};
    m[334] = {no_setup, [t] { return QV_AdminSetDeviceSleepTime(t, 45); }};
    m[337] = {no_setup, [t] { return QV_setDeviceTimerSwitchFlag(1, t); }};
    m[338] = {no_setup, [t] { return QV_AdminSetDeviceTimeZone("Europe/Paris", t); }};
    m[342] = {no_setup, [t] { return QV_UsbBackupCancel(t); }};
    m[344] = {no_setup, [t] { return QV_AdminSetLocalBindFlag(1, t); }};
    // The device-user table.
    m[12] = {no_setup, [t] {
                 qv_dev_detail dev{};
                 std::strcpy(dev.device_name, "desk");
                 std::strcpy(dev.dev_uuid, "uuid-desk");
                 return QV_RegisterDevice(&dev, t);
             }};
    m[48] = {no_setup, [t] { return QV_RouterSetUdiskUpgrade(t); }};
    m[50] = {no_setup, [t] {
                 time_sync_info sync{};
                 std::strcpy(sync.time_value, "2026-12-12 06:00:00");
                 std::strcpy(sync.time_zone, "UTC");
                 return QV_RouterSetSyncTime(&sync, t);
             }};
    m[51] = {no_setup, [t] {
                 sys_sync_info sync{1, 1};
                 return QV_RouterSetSyncSystem(&sync, t);
             }};
    m[56] = {no_setup, [t] { return QV_RouterSetVersionFlag(1, t); }};
    m[58] = {no_setup, [t] { return QV_RouterSetUpgradeFW(t); }};
    return m;
}

// Takes each marked command through the same steps: setup, both listings cached, a file added
// behind the cache, the command, then both listings again. Each listing must reach the device
// exactly once more, and the folder must show the new file.
TEST_F(CacheChanges, EveryCommandThatChangesTheDeviceLeavesTheNextListingsFresh) {
    std::vector<int> marked;
    for (size_t i = 0; i < QV_FILE_CMD_COUNT; ++i)
        if (file_cmd_table()[i].effect == QV_CHANGES) marked.push_back(file_cmd_table()[i].code);
    for (size_t i = 0; i < QV_DEVICE_USER_CMD_COUNT; ++i)
        if (device_user_table()[i].effect == QV_CHANGES) marked.push_back(device_user_table()[i].code);
    std::map<int, Change> cases = changes();
    // Guards against a walk over nothing: if the tables marked no command, the loop below would
    // pass without a single check.
    ASSERT_GT(marked.size(), 60u);
    for (int cmd : marked) {
        SCOPED_TRACE("cmd " + std::to_string(cmd));
        auto it = cases.find(cmd);
        // Fatal, so a missing case ends the whole walk instead of using an iterator at the end of
        // the map.
        ASSERT_NE(it, cases.end()) << "no case for a command that changes the device";
        it->second.setup();
        // Both listings cached: a repeat reaches nothing.
        ASSERT_TRUE(cached([this] { return folder_listed(); }, 101));
        ASSERT_TRUE(cached([this] { return recent_page(); }, 151));
        // Taken only now, since the caching above may have asked the device several times.
        const uint64_t folder_asked = sent(101), recent_asked = sent(151);
        // The device's folder changes behind the cache; only the command tells it.
        const std::string name = "fresh" + std::to_string(cmd) + ".jpg";
        std::ofstream(root_ + "/docs/" + name) << "x";
        // Not fatal, so the listings are still checked when the command itself fails.
        EXPECT_EQ(it->second.run(), 0);
        const std::string page = folder_page();
        // An unchanged count would mean an old page from the cache; two more would mean that the
        // folder was also listed by something else, such as the command.
        EXPECT_EQ(sent(101), folder_asked + 1);
        // A failed listing returns "error", which lacks the name and so fails here too.
        EXPECT_NE(page.find(name), std::string::npos) << page;
        EXPECT_EQ(recent_page(), 0);
        EXPECT_EQ(sent(151), recent_asked + 1);
        // Used cases are taken out, so what remains after the loop belongs to no marked command. A
        // code marked twice would find its case gone and fail the lookup.
        cases.erase(it);
    }
    for (const auto &[cmd, c] : cases) ADD_FAILURE() << "a case for cmd " << cmd << ", which reads only";
}

// A command that fails may have done part of what it was asked: the cache is emptied all the same.
TEST_F(CacheChanges, AChangeThatFailsPartWayStillEmptiesTheCache) {
    const std::string fresh = root_ + "/docs/half-done.jpg";
    // Replaces the emulator's delete: a.jpg stays where it is and a new file appears, so its name
    // can show up below only if the device is asked after the failed call.
    dev_->set_handler(109, [fresh](qvemu::Device &, const qvemu::Request &) {
        std::ofstream(fresh) << "x";  // part of the work is done, then the device gives up
        return qvemu::error_reply(14000);
    });
    ASSERT_TRUE(cached([this] { return folder_listed(); }, 101));
    const uint64_t asked = sent(101);
    path_info p{"/docs/a.jpg", 0, 0};
    // The device's own error code has to come back to the caller although the cache is emptied.
    EXPECT_EQ(handle_unlink_task(&p, token_), 14000);
    const std::string page = folder_page();
    EXPECT_EQ(sent(101), asked + 1);
    EXPECT_NE(page.find("half-done.jpg"), std::string::npos) << page;
}

// The two reports from the field: a hidden record, then the records; a renamed user, then the user list.
TEST_F(CacheChanges, HidingARecordOrRenamingAUserIsSeenAtOnce) {
    // listing is the code whose requests are counted, list the call that sends it, and change the
    // command that has to empty the cache.
    struct Case {
        const char *what;
        int listing;
        std::function<int()> list;
        std::function<int()> change;
    };
    const int64_t t = token_;
    const Case cases[] = {
        {"hide a recent record", 151, [this] { return recent_page(); },
         [t] {
             qv_record_hide rec{7, 1, 2};
             return QV_SetRecentRecordHide(&rec, t);
         }},
        {"rename a user", 323,
         [t] {
             user_list_info **users = nullptr;
             const int ret = QV_GetUserList(&users, t);
             // Freed whatever the code was, since the contents are not looked at.
             if (users != nullptr) qv_user_list_free(users);
             return ret;
         },
         [] { return QV_AccountSetUserInfo("user-1", "Bea", "http://127.0.0.9/b.png"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Fatal, because without a cached listing the count below would prove nothing.
        ASSERT_TRUE(cached(c.list, c.listing));
        const uint64_t asked = sent(c.listing);
        ASSERT_EQ(c.change(), 0);
        ASSERT_EQ(c.list(), 0);
        // Shows that the device was asked again; the contents of the new listing are not compared.
        EXPECT_EQ(sent(c.listing), asked + 1);
    }
}

}  // namespace

// The USB-backup service over the scripted SDK: one table of service method x scripted SDK outcome -> the
// request handle, the SDK call and its arguments (or none), the answer's code, command, data and threads;
// then every field of a pushed USB status as the delegate's record shows it.
#include <gtest/gtest.h>

#include <QList>
#include <cstring>
#include <limits>
#include <thread>

#include "broker/QVNotifications.h"
#include "broker/broker_test_util.h"
#include "model/QVNasDeviceStatusInfo.h"
#include "model/QVNasUSBInfo.h"
#include "platform/NotificationCenter.h"
#include "service/QVNasStorageService.h"

using namespace fwtest;

namespace {

using Send = std::function<QVNasRequestInfoPtr(QVNasUSBBackupService &, QVNasCompletionBlock)>;
using Script = std::function<void(FakeDeviceSdk &)>;
using Check = std::function<void(const QVNasResponseInfo &)>;

// Set on the bridge before each test and expected back as the last argument of the SDK calls in
// the table.
constexpr int64_t kToken = 777;

// One case of the table. `script` prepares the fake device and may be empty; `send` makes the
// service call; the remaining fields are what must come out. With `sdkCalled` false the answer is
// still checked, but `sdkFunction` must not have been called.
struct Row {
    const char *name;
    Script script;
    Send send;
    int32_t command;  // of the handle and of the answer
    int64_t code;
    Check check;
    const char *sdkFunction;
    std::vector<std::string> sdkArgs;  // every argument; unused when the call must not happen
    bool sdkCalled = true;
};

// Sets the two modes the fake device reports. The values are captured by copy because the script
// runs long after this function has returned.
Script modes(int usb, int ptp) {
    return [=](FakeDeviceSdk &f) {
        f.editAdmin([=](FakeDeviceSdk::AdminOutputs &o) {
            o.usbMode = usb;
            o.ptpMode = ptp;
        });
    };
}
// Makes the SDK function `fn` return `r`. `also` runs first and can fill the outputs as well, so
// that a row can show that outputs of a failed call are not passed on.
Script failing(const char *fn, int r, Script also = {}) {
    return [=](FakeDeviceSdk &f) {
        if (also) also(f);
        f.script(fn, r);
    };
}
Check plug(int64_t usb, int64_t ptp) {
    return [=](const QVNasResponseInfo &r) {
        const auto i = r.responseData.value<QVNasDevicePlugBackupConfigInfoPtr>();
        // ASSERT leaves only this lambda, which it can do because the lambda returns void. It
        // keeps a missing record from being dereferenced below.
        ASSERT_TRUE(i);
        EXPECT_EQ(i->usbBackupMode, usb);
        EXPECT_EQ(i->ptpBackupMode, ptp);
    };
}
void noData(const QVNasResponseInfo &r) {
    EXPECT_FALSE(r.responseData.isValid()) << "unexpected data";
}
// Builds a new setting for each send. The modes are 64-bit, wider than what the SDK call takes, so
// that rows can pass values outside the 32-bit range.
Send setting(int64_t usb, int64_t ptp) {
    return [=](QVNasUSBBackupService &s, QVNasCompletionBlock d) {
        auto i = std::make_shared<QVNasDevicePlugBackupConfigInfo>();
        i->usbBackupMode = usb;
        i->ptpBackupMode = ptp;
        return s.qvNasSetPlugInBackupInfo(i, std::move(d));
    };
}
// The fake records arguments as text, so the expected token has to be text too.
std::string tok() {
    return std::to_string(kToken);
}

class USBBackupService : public ServiceOnFake {
  protected:
    void SetUp() override {
        ServiceOnFake::SetUp();
        bridge().setSrcToken(kToken);
    }
    void TearDown() override {
        ServiceOnFake::TearDown();
        // The token was set on a bridge that is still in use after the base teardown, so it is put
        // back to 0 rather than left for what runs next.
        bridge().setSrcToken(0);
    }
};

TEST_F(USBBackupService, EachMethodAnswersItsCommandCodeAndDataOnMain) {
    // Held in 64 bits so that `i32min - 1` below is really -2147483649 and does not overflow.
    constexpr int64_t i32max = std::numeric_limits<int32_t>::max();
    constexpr int64_t i32min = std::numeric_limits<int32_t>::min();
    const auto get = [](QVNasUSBBackupService &s, QVNasCompletionBlock d) {
        return s.qvNasGetPlugInBackupInfo(std::move(d));
    };
    // Failures show two code rules: a negative result such as -1 is answered unchanged, while the
    // device error 10019 is answered as 110019, 100000 higher. The failed reads script the modes
    // as 5 and 5 yet expect 0 and 0, so stale outputs would be noticed. In the refused PTP row,
    // -2147483649 cut to 32 bits would become 2147483647, a different mode, which is why the range
    // is checked before sending.
    const std::vector<Row> rows = {
        {"317 both automatic", modes(0, 0), get, 317, 0, plug(0, 0), "ppc_AdminGetUsbbackupMode", {tok()}},
        {"317 USB automatic, PTP never",
         modes(0, 1),
         get,
         317,
         0,
         plug(0, 1),
         "ppc_AdminGetUsbbackupMode",
         {tok()}},
        {"317 any value kept as the device gave it",
         modes(-3, 7),
         get,
         317,
         0,
         plug(-3, 7),
         "ppc_AdminGetUsbbackupMode",
         {tok()}},
        {"317 failed answers the SDK's code and 0, 0",
         failing("ppc_AdminGetUsbbackupMode", -1, modes(5, 5)),
         get,
         317,
         -1,
         plug(0, 0),
         "ppc_AdminGetUsbbackupMode",
         {tok()}},
        {"317 a device error",
         failing("ppc_AdminGetUsbbackupMode", 10019, modes(5, 5)),
         get,
         317,
         110019,
         plug(0, 0),
         "ppc_AdminGetUsbbackupMode",
         {tok()}},
        {"318 USB never, PTP automatic",
         {},
         setting(1, 0),
         318,
         0,
         noData,
         "ppc_AdminSetUsbbackupMode",
         {"1", "0", tok()}},
        {"318 both automatic",
         {},
         setting(0, 0),
         318,
         0,
         noData,
         "ppc_AdminSetUsbbackupMode",
         {"0", "0", tok()}},
        {"318 the 32-bit ends go out whole",
         {},
         setting(i32max, i32min),
         318,
         0,
         noData,
         "ppc_AdminSetUsbbackupMode",
         {"2147483647", "-2147483648", tok()}},
        {"318 failed",
         failing("ppc_AdminSetUsbbackupMode", 10019),
         setting(1, 1),
         318,
         110019,
         noData,
         "ppc_AdminSetUsbbackupMode",
         {"1", "1", tok()}},
        // 2^32 cut to 32 bits would be 0: "never" turned into "automatic".
        {"318 a USB mode of 2^32 is refused, nothing sent",
         {},
         setting(int64_t{1} << 32, 1),
         318,
         -1,
         noData,
         "ppc_AdminSetUsbbackupMode",
         {},
         false},
        {"318 a PTP mode below 32 bits is refused, nothing sent",
         {},
         setting(0, i32min - 1),
         318,
         -1,
         noData,
         "ppc_AdminSetUsbbackupMode",
         {},
         false},
        {"318 without a setting answers -1, nothing sent",
         {},
         [](QVNasUSBBackupService &s, QVNasCompletionBlock d) {
             return s.qvNasSetPlugInBackupInfo(nullptr, std::move(d));
         },
         318,
         -1,
         noData,
         "ppc_AdminSetUsbbackupMode",
         {},
         false},
    };
    QVNasUSBBackupService service;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new fake for every row starts with no recorded calls and no script left from the row
        // before. It must be installed on the bridge before the send, as the service object itself
        // is the same throughout.
        fake = std::make_shared<FakeDeviceSdk>();
        bridge().setDeviceSdk(fake);
        if (row.script) row.script(*fake);
        auto a = std::make_shared<Answer>();
        bool onMain = false;
        // Read just before the send, so the handle must carry the next number. This holds for
        // refused rows too: they also get a handle and use up one sequence number.
        const int32_t before = broker().lastSequenceNumber();
        const auto handle = row.send(service, [a, &onMain](const QVNasResponseInfoPtr &r) {
            // Noted before the answer is passed on, so the flag is already set when the wait below
            // sees the answer.
            onMain = plat::isMainThread();
            a->completion()(r);
        });
        ASSERT_TRUE(handle);
        EXPECT_EQ(handle->clientCommand, row.command);
        EXPECT_EQ(handle->clientCommandSeq, before + 1);
        // Stops the test when no answer came, since the response is dereferenced right after.
        ASSERT_TRUE(a->wait());
        const auto r = a->get();
        EXPECT_TRUE(onMain);
        EXPECT_EQ(r->clientCommand, row.command);
        EXPECT_EQ(r->responseCode, row.code);
        if (row.check) row.check(*r);
        const auto calls = fake->callsOf(row.sdkFunction);
        // Looked at only after the answer has arrived, when a refused request has run its course.
        // The `continue` is needed because there is no call whose thread or arguments could be
        // read.
        if (!row.sdkCalled) {
            EXPECT_TRUE(calls.empty()) << row.sdkFunction << " called";
            continue;
        }
        ASSERT_EQ(calls.size(), 1u) << row.sdkFunction;
        // The SDK call must run on another thread than the sender's, although the completion
        // arrives on the main one. A blocking device call would otherwise hold up the caller.
        EXPECT_NE(calls[0].thread, std::this_thread::get_id());
        // Compares the whole list, so order counts: USB mode, PTP mode, then the token for a set,
        // and the token alone for a get.
        EXPECT_EQ(calls[0].args, row.sdkArgs);
    }
}

// Two services made apart behave the same: the state is the device's, not the object's.
TEST_F(USBBackupService, ASetIsReadBackThroughAnotherServiceObject) {
    QVNasUSBBackupService one, two;
    EXPECT_EQ(answerOf([&](auto d) { return setting(1, 0)(one, d); })->responseCode, 0);
    const auto set = fake->callsOf("ppc_AdminSetUsbbackupMode");
    ASSERT_EQ(set.size(), 1u);
    // The fake does not connect its set call with its get outputs, so the test plays the device:
    // it takes the recorded arguments and makes them the modes to report. With 1 and 0 as
    // different values, a swap of USB and PTP on one side would show in the final check.
    fake->editAdmin([&](FakeDeviceSdk::AdminOutputs &o) {
        o.usbMode = std::stoi(set[0].args[0]);
        o.ptpMode = std::stoi(set[0].args[1]);
    });
    const auto r = answerOf([&](auto d) { return two.qvNasGetPlugInBackupInfo(d); });
    ASSERT_TRUE(r);
    plug(1, 0)(*r);
}

// A pushed status reaches the observers of the notification as one record per USB device, in the pushed
// order, every field from its own field of the SDK's record.
TEST_F(USBBackupService, EveryFieldOfAPushedStatusReachesItsRecord) {
    // Written by the observer on the pushing thread and polled by the test, hence the mutex. It is
    // declared before the registration token, so on an early exit the token is destroyed first and
    // the observer does not outlive what it refers to.
    struct Seen {
        std::mutex mu;
        QList<QList<QVNasUSBInfoPtr>> lists;
        std::vector<std::thread::id> threads;
    } seen;
    auto token = plat::NotificationCenter::defaultCenter().addObserver(
        QLatin1String(kNotif_QVAutoPushUsbBackupInfoListNotification), nullptr,
        [&](const plat::Notification &n) {
            std::lock_guard l(seen.mu);
            seen.lists << n.object.value<QList<QVNasUSBInfoPtr>>();
            seen.threads.push_back(std::this_thread::get_id());
        });
    // Zero-fills both records. The second one sets few fields, and the zeros in the rest are
    // checked at the end.
    qv_usb_status s[2]{};
    s[0].status = 3;
    std::strcpy(s[0].device_name, "Camera \xc3\xa9t\xc3\xa9");
    std::strcpy(s[0].device_uuid, "uuid-0001");
    // The counts differ from one another, as do the byte totals, so a field copied from its
    // neighbour gives a wrong number and not a lucky match.
    s[0].count_all = 11;
    s[0].count_already = 12;
    s[0].count_seek = 13;
    s[0].scan_cnt_dev = 24;
    // The byte totals lie above 32 bits with a small remainder: cut to 32 bits, this one would
    // arrive as 1 and the next as 2.
    s[0].bytes_all = (int64_t{1} << 40) + 1;
    s[0].bytes_already = (int64_t{1} << 33) + 2;
    s[0].bytes_seek = (int64_t{1} << 34) + 3;
    s[0].scan_bytes_dev = (int64_t{1} << 41) + 4;
    s[0].is_scan_over = 1;
    s[0].tm_now = 1'700'000'100;
    s[0].tm_start = 1'700'000'000;
    s[0].remain_time = 4321;
    s[0].speed = 65536;
    s[0].version = 1;
    s[0].backup_state = 2;
    // A name filling all 64 bytes without a terminator stays within its field.
    std::memset(s[1].device_name, 'n', sizeof s[1].device_name);
    std::strcpy(s[1].device_uuid, "uuid-0002");
    s[1].backup_state = 1;
    // Returns the id of the thread the push ran on, which is compared below with the thread the
    // observer saw.
    const auto pushThread = fake->fireUsbStatus({s[0], s[1]});
    ASSERT_TRUE(spinUntil([&] {
        // Taken anew for each poll and released in between, so the observer can get in to store
        // its list.
        std::lock_guard l(seen.mu);
        return !seen.lists.isEmpty();
    }));
    // Ends the observation before the results are read, so a later push cannot add to them.
    token.reset();
    std::lock_guard l(seen.mu);
    // Two devices pushed together must give one notification holding two records, not one
    // notification each.
    ASSERT_EQ(seen.lists.size(), 1);
    // The notification is delivered on the pushing thread itself, with no hop to the main thread
    // as command answers have. An observer that touches the user interface has to switch threads
    // on its own.
    EXPECT_EQ(seen.threads[0], pushThread);
    const auto &list = seen.lists[0];
    ASSERT_EQ(list.size(), 2);
    const QVNasUSBInfo &a = *list[0];
    EXPECT_EQ(a.status, 3);
    // The name travels as UTF-8, so the two bytes c3 a9 must become one character.
    EXPECT_EQ(a.dev_name, QString::fromUtf8("Camera \xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(a.dev_uuid, "uuid-0001");
    EXPECT_EQ(a.total_cnt_dev, 11);
    EXPECT_EQ(a.already_cnt_dev, 12);
    // The names differ between the two sides here: the SDK's `count_seek` and `bytes_seek` arrive
    // as the record's skip fields.
    EXPECT_EQ(a.skip_cnt_dev, 13);
    EXPECT_EQ(a.scan_cnt_dev, 24);
    EXPECT_EQ(a.total_bytes_dev, (int64_t{1} << 40) + 1);
    EXPECT_EQ(a.already_bytes_dev, (int64_t{1} << 33) + 2);
    EXPECT_EQ(a.skip_bytes_dev, (int64_t{1} << 34) + 3);
    EXPECT_EQ(a.scan_bytes_dev, (int64_t{1} << 41) + 4);
    EXPECT_TRUE(a.is_scan_over);
    // Comes from `tm_now`, 100 seconds after `tm_start` in this record, so exchanging the two
    // times would be noticed.
    EXPECT_EQ(a.tm_curent_s, 1'700'000'100);
    EXPECT_EQ(a.tm_start_s, 1'700'000'000);
    EXPECT_EQ(a.remain_time, 4321);
    EXPECT_EQ(a.speed_byte, 65536);
    EXPECT_EQ(a.version, 1);
    EXPECT_EQ(a.backup_state, 2);
    const QVNasUSBInfo &b = *list[1];
    // Exactly 64 characters: the conversion has to stop at the size of the field, because there is
    // no terminator to stop it.
    EXPECT_EQ(b.dev_name, QString(64, QLatin1Char('n')));
    EXPECT_EQ(b.dev_uuid, "uuid-0002");
    EXPECT_EQ(b.backup_state, 1);
    // Still zero from the initialisation, which also shows that the first record's values did not
    // carry over into the second.
    EXPECT_FALSE(b.is_scan_over);
    EXPECT_EQ(b.version, 0);
}

}  // namespace

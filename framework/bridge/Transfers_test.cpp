// Transfers and file operations through the broker and the bridge over the scripted SDK: the progress
// throttle on the fake clock, what each operation hands the SDK and answers, and the cancels.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "broker/broker_test_util.h"
#include "model/QVClientSDKTools.h"
#include "platform/MainQueue.h"
#include "platform/Scheduler.h"
#include "platform/WorkLane.h"
#include "platform/WorkPool.h"

using namespace fwtest;
using Report = FakeDeviceSdk::Report;

namespace {

// Makes a path on the device. The fake records it with its bucket, so devicePath("/a") shows up as
// "/a@3" in the expected arguments, and a bucket of 5 as "@5".
QVNasPathInfoPtr devicePath(const char *path, int64_t bucket = 3) {
    return QVNasPathInfo::sharePath(QString::fromUtf8(path), bucket);
}

// Adds nothing to the started service: a test that needs a token sets it and clears it again
// itself, as the operations table does with 77.
class Transfers : public ServiceOnFake {};

// ---- the throttle, on the fake clock ----

struct Step {
    int req;        // which request reports
    int64_t gapMs;  // fake time moved before the report
    int32_t status;
    int64_t done, total;
    // Whether the report reaches the caller at once. A request's last report still arrives when
    // this is false, only later, as its call ends.
    bool passes;
};
struct ThrottleCase {
    const char *name;
    int requests;     // downloads running at once, or one after the other when `sequential`
    bool sequential;  // each request answers before the next one starts
    // In the order in which they happen, over all requests of the case: each gap counts from the
    // step before, whichever request that step belonged to.
    std::vector<Step> steps;
};

// The size at which the throttle changes: totals up to and including 1 MiB get a gap of 0.2 s,
// larger ones a gap of 1 s.
constexpr int64_t kMiB = 1048576;

// A report passes when more than the gap has gone by since the last one of its own request that
// passed. In the status 2 case, reports come at 0, 50, 150 and 201 ms. The one at 50 bypasses the
// rule without moving the time, so 150 is held, and 201 passes because it is measured from 0;
// measured from 50 it would be only 151.
const ThrottleCase kThrottle[] = {
    {"total 1 MiB passes reports 0.25 s apart",
     1,
     false,
     {{0, 0, 0, 1, kMiB, true},
      {0, 250, 0, 2, kMiB, true},
      {0, 250, 0, 3, kMiB, true},
      {0, 250, 0, 4, kMiB, true}}},
    {"total 1 MiB + 1 passes one a second",
     1,
     false,
     {{0, 0, 0, 1, kMiB + 1, true},
      {0, 250, 0, 2, kMiB + 1, false},
      {0, 250, 0, 3, kMiB + 1, false},
      {0, 250, 0, 4, kMiB + 1, false},
      {0, 250, 0, 5, kMiB + 1, false},  // exactly 1 s: not more than the gap
      {0, 1, 0, 6, kMiB + 1, true}}},
    {"a gap of exactly 0.2 s is dropped",
     1,
     false,
     {{0, 0, 0, 1, kMiB, true}, {0, 200, 0, 2, kMiB, false}, {0, 1, 0, 3, kMiB, true}}},
    {"status 2 bypasses and leaves the time",
     1,
     false,
     {{0, 0, 0, 1, 100, true},
      {0, 50, 2, 2, 100, true},
      {0, 100, 0, 3, 100, false},
      {0, 51, 0, 4, 100, true}}},
    {"done == total always arrives",
     1,
     false,
     {{0, 0, 0, 10, 100, true}, {0, 10, 0, 50, 100, false}, {0, 10, 0, 100, 100, true}}},
    {"the first report after a previous transfer passes",
     2,
     true,
     {{0, 0, 0, 1, 100, true}, {1, 10, 0, 1, 100, true}, {1, 10, 0, 2, 100, false}}},
    {"two downloads are throttled apart",
     2,
     false,
     {{0, 0, 0, 1, kMiB, true},
      {1, 50, 0, 1, kMiB, true},
      {0, 100, 0, 2, kMiB, false},
      {1, 160, 0, 2, kMiB, true},
      {0, 51, 0, 3, kMiB, true}}},
};

// Feeds each case's reports by hand and collects what the caller saw, request by request. The
// expected list is built from the steps as they are fed: those marked as passing, and then the
// last one if it was held back.
TEST_F(Transfers, ThrottlePerRequestOnTheFakeClock) {
    for (const ThrottleCase &c : kThrottle) {
        SCOPED_TRACE(c.name);
        // Made before the first request, so the throttle measures with this clock from the start.
        // Time then moves only through advance().
        plat::FakeScheduler sched;
        FakeDeviceSdk::TransferScript script;
        // A fed transfer stays inside its SDK call: it sends what feedReport gives it and returns
        // only on finishFed. The test therefore decides when each report comes and when the call
        // ends.
        script.fed = true;
        fake->scriptTransfer("ppc_file_download", script);
        Progress progress;
        std::vector<int32_t> seqs;
        std::vector<std::shared_ptr<Answer>> answers;
        // Starts one download and keeps its sequence number. Reports are fed and collected under
        // that number, while the steps name a request by its position in these vectors.
        const auto start = [&] {
            answers.push_back(std::make_shared<Answer>());
            seqs.push_back(broker()
                               .qvNasDownloadFileToLocalPath("/tmp/dl", devicePath("/a.bin"),
                                                             progress.block(), answers.back()->completion())
                               ->clientCommandSeq);
        };
        const auto finish = [&](int req) {
            fake->finishFed(seqs[static_cast<size_t>(req)]);
            ASSERT_TRUE(answers[static_cast<size_t>(req)]->wait());
            EXPECT_EQ(answers[static_cast<size_t>(req)]->get()->responseCode, 0);
        };
        // A sequential case starts only its first request here; the others start inside the loop,
        // each after the one before has answered.
        for (int r = 0; r < (c.sequential ? 1 : c.requests); ++r) start();
        std::map<int, std::vector<int64_t>> want;
        // A request's last report, when held back, passes as its call ends.
        std::map<int, const Step *> last;
        for (const Step &s : c.steps) {
            // The first step that names a request not yet started ends the previous one and starts
            // it. In that case the second request reports 10 ms after the first one did and still
            // passes, since it has no earlier report of its own.
            if (c.sequential && s.req >= static_cast<int>(seqs.size())) {
                finish(s.req - 1);
                start();
            }
            // The time moves before the report is fed, so a step's gap is the distance from the
            // report before it, not to the one after it.
            sched.advance(s.gapMs);
            ASSERT_TRUE(fake->feedReport(seqs[static_cast<size_t>(s.req)], {s.status, s.done, s.total}));
            if (s.passes) want[s.req].push_back(s.done);
            last[s.req] = &s;
        }
        // What is held back is not lost, but only the newest survives. In the "done == total" case
        // the 50 is followed by 100 and never arrives; in the sequential case the closing 2 is
        // held and then arrives with the end of the call.
        for (const auto &[req, s] : last)
            if (!s->passes) want[req].push_back(s->done);
        // In a sequential case the earlier requests were finished inside the loop, so only the
        // last is still open. Otherwise all of them are.
        for (int r = c.sequential ? static_cast<int>(seqs.size()) - 1 : 0; r < static_cast<int>(seqs.size());
             ++r)
            finish(r);
        for (size_t r = 0; r < seqs.size(); ++r) {
            std::vector<int64_t> got;
            for (const auto &call : progress.of(seqs[r])) {
                got.push_back(call.done);
                EXPECT_FALSE(call.onMain);  // on the transfer's worker, inside its call
            }
            EXPECT_EQ(got, want[static_cast<int>(r)]) << "request " << r;
        }
    }
}

// A burst of reports and then nothing (the device stopped sending, the SDK's call waits): the last report
// held back reaches the caller once its second is over, or as the call ends if that comes first (a cut),
// before the answer. Nothing passes twice.
TEST_F(Transfers, AReportHeldBackPassesWithinItsGapOrAsTheCallEnds) {
    // The total is far above 1 MiB, so the gap is one second. 2048 MiB is also one more than a
    // signed 32-bit number can hold, so the sizes have to travel as 64-bit values.
    constexpr int64_t kTotal = 2048 * kMiB, kLast = 300 * kMiB;
    for (const bool callEnds : {false, true}) {
        SCOPED_TRACE(callEnds ? "the call ends first" : "silence");
        plat::FakeScheduler sched;
        FakeDeviceSdk::TransferScript script;
        script.fed = true;
        // A cut is played as a call that returns -3. The held report has to arrive in that case
        // too, and the answer carries the -3 unchanged.
        script.result = callEnds ? -3 : 0;
        fake->scriptTransfer("ppc_file_download", script);
        Progress progress;
        std::atomic<size_t> reportsAtAnswer{0};
        Answer answer;
        // Declared ahead of the call because the completion reads it. The fed transfer cannot
        // answer before finishFed, so the number has been assigned by the time it is read.
        int32_t seq = 0;
        const auto done = answer.completion();
        seq = broker()
                  .qvNasDownloadFileToLocalPath("/tmp/dl", devicePath("/big.iso"), progress.block(),
                                                [&](const QVNasResponseInfoPtr &r) {
                                                    // The count is taken before done() lets the waiting
                                                    // test go on, so it holds exactly the reports that
                                                    // came ahead of the answer.
                                                    reportsAtAnswer = progress.of(seq).size();
                                                    done(r);
                                                })
                  ->clientCommandSeq;
        // The size last shown to the caller, or -1 when nothing has been shown yet, which no
        // report of this test carries.
        const auto shown = [&] {
            const auto calls = progress.of(seq);
            return calls.empty() ? int64_t{-1} : calls.back().done;
        };
        // The first report of a request passes at once and starts its second; everything fed in
        // the loop below falls inside that second.
        ASSERT_TRUE(fake->feedReport(seq, {0, 16384, kTotal}));
        // Five reports at 100 to 500 ms, of 60, 120, 180, 240 and 300 MiB. Each replaces the one
        // held before it, so 300 MiB is the only one still waiting.
        for (int64_t i = 1; i <= 5; ++i) {
            sched.advance(100);
            ASSERT_TRUE(fake->feedReport(seq, {0, i * kLast / 5, kTotal}));
        }
        EXPECT_EQ(shown(), 16384);
        if (!callEnds) {
            // The timer is set on main; it fires one second after the last report that passed.
            ASSERT_TRUE(spinUntil([&] { return sched.pending() > 0; }));
            // 500 ms more makes exactly one second since the report that passed. The rule asks for
            // more than the gap, so nothing may show yet; the single millisecond after it releases
            // the report.
            sched.advance(500);
            fwtest::drain();
            EXPECT_EQ(shown(), 16384) << "not before its second is over";
            sched.advance(1);
            ASSERT_TRUE(spinUntil([&] { return shown() == kLast; })) << shown();
        }
        fake->finishFed(seq);
        ASSERT_TRUE(answer.wait());
        EXPECT_EQ(answer.get()->responseCode, callEnds ? -3 : 0);
        EXPECT_EQ(shown(), kLast);
        // Two in both cases: the 16384 that passed at once and the 300 MiB that had been held.
        EXPECT_EQ(reportsAtAnswer.load(), 2u) << "the held report came before the answer, once";
        // A timer still set after the answer would fire within these five seconds and show the
        // report again. The count must stay at two.
        sched.advance(5000);
        fwtest::drain();
        EXPECT_EQ(progress.of(seq).size(), 2u);
    }
}

// ---- what each operation hands the SDK and answers ----

struct OpCase {
    const char *name;
    const char *fn;  // the SDK function called, "" for none
    // Given to the fake as the function's result; the code expected in the answer is a field of
    // its own, since 10202 from the SDK answers 110202.
    int scripted;    // its result
    std::function<QVNasRequestInfoPtr(QVNasCompletionBlock)> send;
    int32_t command;
    int64_t code;
    std::vector<std::string> args;  // the call's recorded arguments after the sequence number ({} unchecked)
    QVariant data;                  // expected "data" (invalid: none)
};

// Sends each operation once and compares the answer with the single SDK call behind it. Three more
// things are checked after the rows: the local checks, the instant upload of a file the device
// lacks, and the total that a delete starts with.
TEST_F(Transfers, OperationsTable) {
    auto &b = broker();
    // Two tags, which the fake records as their count and the joined texts: "2" and "trip|2019".
    const auto upload = QVNasUploadDataInfo::shareInfoByPath(
        "/home/u/a.jpg", "a.jpg", devicePath("/photos/a.jpg"), "", {"trip", "2019"}, 0, 5);
    // A transfer's local check runs on the worker before the exchange: a code other than 0 answers it.
    std::atomic<int> localChecks{0}, localChecksOnMain{0};
    // Makes a local check that returns the given code. The code is captured by value because the
    // check runs later on a worker; the counters are captured by reference and live as long as the
    // test.
    auto localCheck = [&](int64_t code) -> QVNasLocalCheck {
        return [&, code] {
            ++localChecks;
            if (plat::isMainThread()) ++localChecksOnMain;
            return code;
        };
    };
    const std::vector<OpCase> cases = {
        {"download, its local check passing",
         "ppc_file_download",
         0,
         [&](auto d) {
             return b.qvNasDownloadFileToLocalPath("/tmp/in", devicePath("/docs/a.txt"), {}, d,
                                                   localCheck(0));
         },
         51,
         0,
         {"/tmp/in", "/docs/a.txt@3", "77"},
         {}},
        {"download refused by its local check sends nothing",
         "",
         0,
         [&](auto d) {
             // The code of the check becomes the answer's code as it is: -5 stays -5, and no SDK
             // function is called.
             return b.qvNasDownloadFileToLocalPath("/tmp/in", devicePath("/docs/a.txt"), {}, d,
                                                   localCheck(-5));
         },
         51,
         -5,
         {},
         {}},
        {"download",
         "ppc_file_download",
         0,
         [&](auto d) { return b.qvNasDownloadFileToLocalPath("/tmp/in", devicePath("/docs/a.txt"), {}, d); },
         51,
         0,
         {"/tmp/in", "/docs/a.txt@3", "77"},
         {}},
        {"download refused",
         "ppc_file_download",
         10202,
         [&](auto d) { return b.qvNasDownloadFileToLocalPath("/tmp/in", devicePath("/nope"), {}, d); },
         51,
         110202,
         {},
         {}},
        {"bucket beyond int32 sends nothing",
         "",
         0,
         [&](auto d) {
             // 1 << 33 does not fit the 32 bits of the SDK's bucket. Cut to them it would become
             // 0, another bucket, so the request has to be refused with -1 before anything is
             // sent.
             return b.qvNasDownloadFileToLocalPath("/tmp/in", devicePath("/a", 1LL << 33), {}, d);
         },
         51,
         -1,
         {},
         {}},
        {"upload with tags",
         "ppc_upload_FileTag",
         0,
         [&](auto d) { return b.qvNasFilePathUploadWithData(upload, {}, d); },
         119,
         0,
         {"/home/u/a.jpg", "2", "trip|2019", "/photos/a.jpg@3", "77"},
         {}},
        {"upload, its local check passing",
         "ppc_upload_FileTag",
         0,
         [&](auto d) { return b.qvNasFilePathUploadWithData(upload, {}, d, localCheck(0)); },
         119,
         0,
         {"/home/u/a.jpg", "2", "trip|2019", "/photos/a.jpg@3", "77"},
         {}},
        {"upload refused by its local check sends nothing",
         "",
         0,
         [&](auto d) { return b.qvNasFilePathUploadWithData(upload, {}, d, localCheck(-5)); },
         119,
         -5,
         {},
         {}},
        {"delete",
         "ppc_delete_FileListCb",
         0,
         [&](auto d) {
             // A delete takes several paths in one request. The fake records one argument for
             // each, and their number comes back in the totals checked at the end of the test.
             return b.qvNasDeleteListCbWithList({devicePath("/a"), devicePath("/b")}, {}, d);
         },
         167,
         0,
         {"/a@3", "/b@3"},
         {}},
        {"copy",
         "ppc_file_CopyCb",
         0,
         [&](auto d) { return b.qvNasCopyToWithFromInfo(devicePath("/a"), devicePath("/dst", 5), {}, d); },
         135,
         0,
         {"/a@3", "/dst@5", "77"},
         {}},
        {"move",
         "ppc_file_MoveCb",
         10202,
         [&](auto d) { return b.qvNasMoveToWithFromInfo(devicePath("/a"), devicePath("/dst"), {}, d); },
         136,
         110202,
         {"/a@3", "/dst@3", "77"},
         {}},
        {"check value",
         "ppc_get_RelaxUploadAuthValue",
         0,
         [&](auto d) { return b.qvNasGetRelaxUploadAuthValueWithPath("/home/u/a.jpg", 1, 2, {}, d); },
         114,
         0,
         {"/home/u/a.jpg", "md5"},
         QStringLiteral("0123456789abcdef0123456789abcdef_5")},
        {"check value of an unreadable file",
         "ppc_get_RelaxUploadAuthValue",
         -1,
         [&](auto d) { return b.qvNasGetRelaxUploadAuthValueWithPath("/nope", 1, 2, {}, d); },
         114,
         -1,
         {},
         QStringLiteral("")},
        {"instant upload of a held file",
         "ppc_FileRelaxUpload",
         0,
         [&](auto d) {
             return b.qvNasRelaxUploadWithAuthValue("v_5", devicePath("/p/a.jpg"), 5, 1700000000, d);
         },
         116,
         0,
         {},
         {}},
        {"instant upload refused",
         "ppc_FileRelaxUpload",
         10008,
         [&](auto d) { return b.qvNasRelaxUploadWithAuthValue("v_5", devicePath("/p/a.jpg"), 5, 1, d); },
         116,
         110008,
         {},
         {}},
    };
    // The token shows up as the last argument, "77", in the download, upload, copy and move rows.
    bridge().setSrcToken(77);
    for (const OpCase &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t downloadsBefore = fake->callsOf("ppc_file_download").size();
        // An empty name means that the row expects no SDK call. Otherwise the count before sending
        // is kept, as several rows use the same function and the log is not cleared.
        const size_t before = *c.fn ? fake->callsOf(c.fn).size() : 0;
        if (*c.fn) {
            // The row's result is given through both of the fake's ways of scripting, so a row
            // does not have to say which of them its function follows. Setting it each time also
            // removes a failure left by an earlier row.
            FakeDeviceSdk::TransferScript sc;
            sc.result = c.scripted;
            fake->scriptTransfer(c.fn, sc);
            fake->script(c.fn, c.scripted);
        }
        const auto r = answerOf(c.send);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->clientCommand, c.command);
        EXPECT_EQ(r->responseCode, c.code);
        EXPECT_EQ(r->responseData, c.data);
        // There is no call to compare in these rows, so they end here, after a look at the
        // download count, which must not have moved.
        if (!*c.fn) {
            EXPECT_EQ(fake->callsOf("ppc_file_download").size(), downloadsBefore);
            continue;
        }
        const auto calls = fake->callsOf(c.fn);
        ASSERT_EQ(calls.size(), before + 1);
        if (!c.args.empty()) {
            const auto &args = calls.back().args;
            // Calls that carry the request's number first: compare what follows it.
            const size_t skip = args.size() > c.args.size() ? args.size() - c.args.size() : 0;
            EXPECT_EQ(std::vector<std::string>(args.begin() + static_cast<long>(skip), args.end()), c.args);
        }
    }
    // Four rows carry a check: a passing and a refusing one each for download and upload. A check
    // that ran twice or not at all would change the count.
    EXPECT_EQ(localChecks, 4);
    EXPECT_EQ(localChecksOnMain, 0);
    // The instant upload of a file the device does not hold: status 0 answers 1.
    FakeDeviceSdk::TransferScript notHeld;
    // The call succeeds with result 0, but the device reports status 0 for the file. The answer
    // must not look like a success: it is 1 with the usual 100000 added.
    notHeld.deviceStatus = 0;
    fake->scriptTransfer("ppc_FileRelaxUpload", notHeld);
    fake->script("ppc_FileRelaxUpload", 0);
    EXPECT_EQ(answerOf([&](auto d) {
                  return b.qvNasRelaxUploadWithAuthValue("v_5", devicePath("/p/a.jpg"), 5, 1, d);
              })->responseCode,
              100001);
    // A delete passes the number of its paths as the total before the device counts.
    const auto totals = fake->deleteTotalsAtEntry();
    ASSERT_FALSE(totals.empty());
    // The delete row sent "/a" and "/b", so the total was already 2 when the SDK was entered.
    EXPECT_EQ(totals.back(), 2);
    bridge().setSrcToken(0);
}

// Copy and delete get the same five reports, and each has to arrive as sent, in order and with its
// status. Their progress does not pass through the throttle of the downloads.
TEST_F(Transfers, CopyReportsEveryChunkAndDeleteEveryCount) {
    FakeDeviceSdk::TransferScript sc;
    // The list begins with a report whose total is still 0 and ends with one of status 2 that
    // repeats the final count; neither may be dropped or merged.
    sc.reports = {{0, 0, 0}, {1, 1, 3}, {1, 2, 3}, {1, 3, 3}, {2, 3, 3}};
    fake->scriptTransfer("ppc_file_CopyCb", sc);
    fake->scriptTransfer("ppc_delete_FileListCb", sc);
    // No time passes between the reports. Under the downloads' rule the second one, 1 of 3, would
    // be held back for coming 0 ms after the first, so its arrival shows that no throttle is at
    // work.
    plat::FakeScheduler sched;  // time stands still: nothing of these is throttled
    // One collector serves both operations and sorts by sequence number, so a report filed under
    // the wrong request would show in the counts below.
    Progress progress;
    Answer copy, del;
    const int32_t copySeq = broker()
                                .qvNasCopyToWithFromInfo(devicePath("/a"), devicePath("/b"),
                                                         progress.copyBlock(), copy.completion())
                                ->clientCommandSeq;
    const int32_t delSeq =
        broker()
            .qvNasDeleteListCbWithList({devicePath("/a")}, progress.block(), del.completion())
            ->clientCommandSeq;
    ASSERT_TRUE(copy.wait());
    ASSERT_TRUE(del.wait());
    for (int32_t seq : {copySeq, delSeq}) {
        const auto calls = progress.of(seq);
        // Both lists are read with the same index in the loop below, so their lengths have to
        // match before it starts.
        ASSERT_EQ(calls.size(), sc.reports.size());
        for (size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].status, sc.reports[i].status);
            EXPECT_EQ(calls[i].done, sc.reports[i].done);
            EXPECT_EQ(calls[i].total, sc.reports[i].total);
            EXPECT_FALSE(calls[i].onMain);
        }
    }
}

// ---- cancels ----

TEST_F(Transfers, CancelOneOfTwoDownloadsStopsOnlyIt) {
    FakeDeviceSdk::TransferScript sc;
    sc.fed = true;
    fake->scriptTransfer("ppc_file_download", sc);
    Progress progress;
    Answer a, b, cancel;
    const auto ra =
        broker().qvNasDownloadFileToLocalPath("/tmp", devicePath("/a"), progress.block(), a.completion());
    const auto rb =
        broker().qvNasDownloadFileToLocalPath("/tmp", devicePath("/b"), progress.block(), b.completion());
    // One report for each before the cancel: it proves that both calls are inside the SDK, where
    // the cancel can find the task to mark.
    ASSERT_TRUE(fake->feedReport(ra->clientCommandSeq, {0, 10, 100}));
    ASSERT_TRUE(fake->feedReport(rb->clientCommandSeq, {0, 10, 100}));
    broker().qvNasCancelDownloadFileWithRequest(ra, cancel.completion());
    EXPECT_EQ(fake->callsOf("ppc_cancel_task").size(), 1u);  // marked before the cancel returned
    // From here on nothing of the first download reaches its callback, not even a late report.
    const size_t reportsOfA = progress.of(ra->clientCommandSeq).size();
    // Plays a report that was already on its way, by handing it straight to the broker. The count
    // taken just before must not grow.
    broker().qvDiskTransportRequest(ra, 0, 50, 100);
    ASSERT_TRUE(cancel.wait());
    // The cancel and the cancelled download are two requests with two answers: 346 with code 0 for
    // the cancel, 51 with 120008 for the download.
    EXPECT_EQ(cancel.get()->clientCommand, 346);
    EXPECT_EQ(cancel.get()->responseCode, 0);
    ASSERT_TRUE(a.wait());
    EXPECT_EQ(a.get()->clientCommand, 51);
    EXPECT_EQ(a.get()->responseCode, 120008);
    EXPECT_EQ(progress.of(ra->clientCommandSeq).size(), reportsOfA);
    // The other one goes on to its end.
    ASSERT_TRUE(fake->feedReport(rb->clientCommandSeq, {0, 100, 100}));
    fake->finishFed(rb->clientCommandSeq);
    ASSERT_TRUE(b.wait());
    EXPECT_EQ(b.get()->responseCode, 0);
    EXPECT_EQ(progress.of(rb->clientCommandSeq).back().done, 100);
    const auto cancels = fake->callsOf("ppc_cancel_task");
    ASSERT_EQ(cancels.size(), 1u);
    // The last argument is the sequence number of the first download. It ties the mark to this one
    // transfer, so the second stays untouched.
    EXPECT_EQ(cancels[0].args, (std::vector<std::string>{"0", "2", std::to_string(ra->clientCommandSeq)}));
}

// ---- on a lane of the caller's ----

TEST_F(Transfers, DownloadsOnALaneRunTwoAtATimeAndOneTakenBackBeforeItStartsNeverReachesTheDevice) {
    // Four downloads on a lane of two: a and b run, c and d wait. The cancel removes c from the
    // queue, and d takes the place that a leaves.
    FakeDeviceSdk::TransferScript sc;
    sc.fed = true;
    fake->scriptTransfer("ppc_file_download", sc);
    auto lane = plat::WorkLane::create(plat::WorkPool::global(), 2);
    Progress progress;
    Answer a, b, c, d, cancel;
    QVNasRequestInfoPtr ra, rb, rc, rd;
    {
        ra = broker().qvNasDownloadFileToLocalPath("/tmp", devicePath("/a"), progress.block(), a.completion(),
                                                   {}, lane);
        rb = broker().qvNasDownloadFileToLocalPath("/tmp", devicePath("/b"), progress.block(), b.completion(),
                                                   {}, lane);
        rc = broker().qvNasDownloadFileToLocalPath("/tmp", devicePath("/c"), progress.block(), c.completion(),
                                                   {}, lane);
        rd = broker().qvNasDownloadFileToLocalPath("/tmp", devicePath("/d"), progress.block(), d.completion(),
                                                   {}, lane);
    }
    // Reads the fake's log anew at each use, so the waits below see calls that were added in the
    // meantime.
    auto downloads = [&] { return fake->callsOf("ppc_file_download"); };
    ASSERT_TRUE(spinUntil([&] { return downloads().size() == 2; }));
    EXPECT_EQ(lane->queued(), 2);
    // c has not started: its cancel takes it back, and it answers as cancelled.
    broker().qvNasCancelDownloadFileWithRequest(rc, cancel.completion());
    // Read right after the cancel returned, without a wait: c is taken out of the queue inside the
    // cancel itself, and only d remains.
    EXPECT_EQ(lane->queued(), 1);
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(c.get()->clientCommand, 51);
    EXPECT_EQ(c.get()->responseCode, 120008);
    ASSERT_TRUE(cancel.wait());
    // a ends: the thread that ran it takes d at once.
    fake->finishFed(ra->clientCommandSeq);
    // The third download to reach the device is d and not c, although c was sent earlier. By now c
    // has already been answered.
    ASSERT_TRUE(spinUntil([&] { return downloads().size() == 3; }));
    const auto calls = downloads();
    EXPECT_EQ(calls[2].args[0], std::to_string(rd->clientCommandSeq));
    // a and b reach the device in either order: d runs on a's thread.
    const auto ranA = std::find_if(calls.begin(), calls.begin() + 2, [&](const auto &call) {
        return call.args[0] == std::to_string(ra->clientCommandSeq);
    });
    // Only the first two entries are searched, since the third is d. Which of them is a depends on
    // the threads, so it is found by its sequence number.
    ASSERT_NE(ranA, calls.begin() + 2);
    EXPECT_EQ(calls[2].thread, ranA->thread);
    fake->finishFed(rb->clientCommandSeq);
    fake->finishFed(rd->clientCommandSeq);
    for (Answer *x : {&a, &b, &d}) {
        ASSERT_TRUE(x->wait());
        EXPECT_EQ(x->get()->responseCode, 0);
    }
    // The whole log is searched once more at the end: c must not have been sent later either,
    // after places in the lane had become free.
    for (const auto &call : downloads()) EXPECT_NE(call.args[0], std::to_string(rc->clientCommandSeq));
    EXPECT_EQ(c.calls, 1);
    // An answer can arrive while the thread that gave it is still leaving its job, so the lane is
    // given time to become idle.
    ASSERT_TRUE(spinUntil([&] { return lane->running() == 0; }));
}

// A stop closes the lane first (what waits there is taken back), then cancels every request it sent: only
// those the device runs get the device's cancel; the ones taken back answer as cancelled, and so do their
// cancels, without the device hearing of them.
TEST_F(Transfers, ACancelOfARequestTakenBackFromItsLaneSendsTheDeviceNothing) {
    FakeDeviceSdk::TransferScript sc;
    sc.fed = true;
    fake->scriptTransfer("ppc_file_download", sc);
    auto lane = plat::WorkLane::create(plat::WorkPool::global(), 2);
    Progress progress;
    constexpr int kCount = 5;
    // Held by pointer, so each Answer stays in its place while the vector grows and requests
    // already sent are using it.
    std::vector<std::unique_ptr<Answer>> answers, cancels;
    std::vector<QVNasRequestInfoPtr> requests;
    {
        for (int i = 0; i < kCount; ++i) {
            answers.push_back(std::make_unique<Answer>());
            requests.push_back(broker().qvNasDownloadFileToLocalPath(
                "/tmp", devicePath(("/f" + std::to_string(i)).c_str()), progress.block(),
                answers.back()->completion(), {}, lane));
        }
    }
    const auto downloads = [&] { return fake->callsOf("ppc_file_download"); };
    // Held: the device runs them (a cancel before that would find no task to mark).
    ASSERT_TRUE(spinUntil([&] { return downloads().size() == 2 && fake->transfersHeld() == 2; }));
    // The sequence numbers of the two that run are taken from the fake's log, and the set of
    // device cancels is compared with them later.
    std::set<std::string> running;
    for (const auto &call : downloads()) running.insert(call.args[0]);
    // The last first: a cancel of a running one frees its place, which the next queued would take.
    cancels.resize(kCount);
    // The order is 4, 3, 2, 1, 0. The three waiting ones go first, so when 1 and 0 are cancelled
    // there is nothing left in the queue to move up into their places.
    for (int i = kCount - 1; i >= 0; --i) {
        cancels[size_t(i)] = std::make_unique<Answer>();
        broker().qvNasCancelDownloadFileWithRequest(requests[size_t(i)], cancels[size_t(i)]->completion());
        if (i == 2) {
            EXPECT_EQ(lane->queued(), 0);  // the three queued taken back by their cancels
        }
    }
    std::set<std::string> cancelled;
    for (const auto &call : fake->callsOf("ppc_cancel_task")) cancelled.insert(call.args[2]);
    EXPECT_EQ(cancelled, running) << "the device's cancel only for the two it runs";
    // The sets compared above would hide a second cancel of the same task, so the number of calls
    // is checked as well.
    EXPECT_EQ(fake->callsOf("ppc_cancel_task").size(), 2u);
    for (int i = 0; i < kCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(cancels[size_t(i)]->wait());
        // The caller sees no difference between the two kinds: each cancel answers 0 and each
        // download 120008, whether it was running or still waiting.
        EXPECT_EQ(cancels[size_t(i)]->get()->responseCode, 0);
        ASSERT_TRUE(answers[size_t(i)]->wait());
        EXPECT_EQ(answers[size_t(i)]->get()->responseCode, 120008);
    }
    EXPECT_EQ(downloads().size(), 2u) << "nothing taken back reached the device";
    ASSERT_TRUE(spinUntil([&] { return lane->running() == 0; }));
}

// Twelve downloads go through two places while the main thread never runs an event. This holds
// only if neither the start of the next download nor its answer needs the main thread.
TEST_F(Transfers, ALaneKeepsTheDeviceReceivingWhileMainIsBlocked) {
    auto lane = plat::WorkLane::create(plat::WorkPool::global(), 2);
    constexpr int kCount = 12;
    std::vector<std::unique_ptr<Answer>> answers;
    for (int i = 0; i < kCount; ++i) {
        answers.push_back(std::make_unique<Answer>());
        broker().qvNasDownloadFileToLocalPath("/tmp", devicePath(("/f" + std::to_string(i)).c_str()), nullptr,
                                              answers.back()->completion(), {}, lane);
    }
    // Main runs no event: every download reaches the device and every answer comes, on the lane's threads.
    const auto answered = [&] {
        return std::all_of(answers.begin(), answers.end(), [](const auto &x) { return x->get() != nullptr; });
    };
    // A plain loop with a limit of its own, which yields and runs no events. A wait that served
    // the main queue would let the test pass even if the answers depended on it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!answered() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Checked before the answers are required, so a failure also tells how many downloads had
    // reached the device by then.
    EXPECT_EQ(fake->callsOf("ppc_file_download").size(), static_cast<size_t>(kCount));
    ASSERT_TRUE(answered());
    for (const auto &x : answers) EXPECT_EQ(x->get()->responseCode, 0);
}

// One kind of operation with the cancel that belongs to it. The cancels differ by kind in command
// number and SDK call: 346 for an upload, 137 for copy and delete, 115 for a check value.
struct CancelCase {
    const char *name;
    const char *fn;  // the cancelled operation's SDK function
    std::function<QVNasRequestInfoPtr(Progress &, QVNasCompletionBlock)> start;
    std::function<QVNasRequestInfoPtr(const QVNasRequestInfoPtr &, QVNasCompletionBlock)> cancel;
    const char *cancelFn;  // the SDK call that marks it
    int32_t cancelCommand;
    int32_t command;
    // True for the upload, whose progress callback stays until its answer; false for the other
    // rows, where the cancel takes the callback away before it returns.
    bool lateReportArrives;  // a report after the cancel method returned still finds the callback
    QVariant data;
};

// Starts each kind, cancels it while it is held inside the SDK, and follows both answers. After
// the table, a download that has already ended is cancelled as well.
TEST_F(Transfers, CancelsAnswerAndTheCancelledRequestAnswers120008) {
    auto &b = broker();
    const std::vector<CancelCase> cases = {
        {"upload: progress stays filed until its answer",
         "ppc_upload_FileTag",
         [&](Progress &p, auto d) {
             return b.qvNasFilePathUploadWithData(
                 QVNasUploadDataInfo::shareInfoByPath("/l/a", "a", devicePath("/a"), "", {}, 0, 1), p.block(),
                 d);
         },
         [&](const auto &r, auto d) { return b.qvNasCloseUploadOperateWithRequest(r, d); },
         "ppc_cancel_task",
         346,
         119,
         true,
         {}},
        {"copy by 137",
         "ppc_file_CopyCb",
         [&](Progress &p, auto d) {
             return b.qvNasCopyToWithFromInfo(devicePath("/a"), devicePath("/b"), p.copyBlock(), d);
         },
         [&](const auto &r, auto d) { return b.qvNasCancelOperateTaskWithRequest(r, d); },
         "ppc_cancel_FileTask",
         137,
         135,
         false,
         {}},
        {"delete by 137",
         "ppc_delete_FileListCb",
         [&](Progress &p, auto d) { return b.qvNasDeleteListCbWithList({devicePath("/a")}, p.block(), d); },
         [&](const auto &r, auto d) { return b.qvNasCancelOperateTaskWithRequest(r, d); },
         "ppc_cancel_FileTask",
         137,
         167,
         false,
         {}},
        {"check value by 115", "ppc_get_RelaxUploadAuthValue",
         [&](Progress &p, auto d) {
             // A cancelled check value still answers with an empty text as its data, the same as
             // when its file cannot be read.
             return b.qvNasGetRelaxUploadAuthValueWithPath("/l/a", 1, 1, p.block(), d);
         },
         [&](const auto &r, auto d) { return b.qvNasCancelRelaxUploadAuthValueWithRequest(r, d); },
         "ppc_cancel_GetRelaxUploadAuthValue", 115, 114, false, QStringLiteral("")},
    };
    for (const CancelCase &c : cases) {
        SCOPED_TRACE(c.name);
        FakeDeviceSdk::TransferScript sc;
        // The call neither reports nor returns until its cancel comes. Any progress seen later in
        // this row is therefore the test's own late report.
        sc.holdUntilCancel = true;
        fake->scriptTransfer(c.fn, sc);
        Progress progress;
        Answer op, cancel;
        const auto handle = c.start(progress, op.completion());
        // The cancel marks a task inside the SDK, so the operation has to be there first; an
        // earlier cancel would find nothing to mark.
        ASSERT_TRUE(fake->waitTransfersHeld(1, 5000));
        // Copy and delete share one cancel function and the log is kept from row to row, so the
        // new mark is counted from here.
        const size_t marksBefore = fake->callsOf(c.cancelFn).size();
        std::atomic<int> cancelAnswers{0};
        std::atomic<bool> cancelOnMain{false};
        c.cancel(handle, [&, done = cancel.completion()](const QVNasResponseInfoPtr &r) {
            cancelOnMain = plat::isMainThread();
            ++cancelAnswers;
            done(r);
        });
        // The mark is set when the cancel returns; its answer comes later, on main.
        EXPECT_EQ(fake->callsOf(c.cancelFn).size(), marksBefore + 1);
        // The cancel answers on the main thread, which is busy with this test and has run no event
        // since. A count above 0 would mean that the answer was given inside the cancel call.
        EXPECT_EQ(cancelAnswers.load(), 0);
        // Both kinds of late report are sent, as a table row does not say which one its callback
        // takes. Either of them arriving makes the list non-empty.
        b.qvDiskTransportRequest(handle, 0, 1, 2);
        b.qvDiskCopyOrMoveWithRequest(handle, std::make_shared<QVNasOperateProgressInfo>());
        EXPECT_EQ(!progress.of(handle->clientCommandSeq).empty(), c.lateReportArrives);
        ASSERT_TRUE(cancel.wait());
        EXPECT_EQ(cancel.get()->clientCommand, c.cancelCommand);
        EXPECT_EQ(cancel.get()->responseCode, 0);
        ASSERT_TRUE(op.wait());
        EXPECT_EQ(op.get()->clientCommand, c.command);
        EXPECT_EQ(op.get()->responseCode, 120008);
        EXPECT_EQ(op.get()->responseData, c.data);
        // The condition is never true, so this just lets 50 ms go by, in which a second answer
        // from the cancel or the operation could come in. Both counts must still be 1 afterwards.
        spinUntil([] { return false; }, 50);  // nothing answers twice
        EXPECT_EQ(cancelAnswers.load(), 1);
        EXPECT_TRUE(cancelOnMain.load());
        EXPECT_EQ(op.calls, 1);
        // Puts back the default script, so the function no longer waits for a cancel once this row
        // is over.
        fake->scriptTransfer(c.fn, {});
    }
    // A cancel of a request that has ended finds nothing and answers 0.
    const auto done = std::make_shared<Answer>();
    const auto handle = b.qvNasDownloadFileToLocalPath("/tmp", devicePath("/a"), {}, done->completion());
    ASSERT_TRUE(done->wait());
    // With the download over there is no task left. The cancel still succeeds with 346 and 0, so a
    // caller may cancel without knowing whether the transfer has just ended, and the download is
    // not answered again.
    const auto late = answerOf([&](auto d) { return b.qvNasCancelDownloadFileWithRequest(handle, d); });
    EXPECT_EQ(late->clientCommand, 346);
    EXPECT_EQ(late->responseCode, 0);
    EXPECT_EQ(done->calls, 1);
}

// Blocks 64 transfers, sixteen of each of four kinds, and cancels them one by one. A cancel has to
// be answered while the remaining transfers still occupy their threads.
TEST_F(Transfers, SixtyFourBlockedTransfersEachCancelAnswersQuickly) {
    FakeDeviceSdk::TransferScript sc;
    sc.holdUntilCancel = true;
    for (const char *fn :
         {"ppc_file_download", "ppc_upload_FileTag", "ppc_file_CopyCb", "ppc_get_RelaxUploadAuthValue"})
        fake->scriptTransfer(fn, sc);
    auto &b = broker();
    struct Held {
        QVNasRequestInfoPtr handle;
        std::shared_ptr<Answer> answer = std::make_shared<Answer>();
    };
    // Sized at once: each element is built on its own, so its initialiser gives every request an
    // Answer that no other one shares.
    std::vector<Held> held(64);
    const auto item = QVNasUploadDataInfo::shareInfoByPath("/l/a", "a", devicePath("/a"), "", {}, 0, 1);
    for (size_t i = 0; i < held.size(); ++i) {
        auto done = held[i].answer->completion();
        // The remainder by four picks the kind, here and again in the cancel loop. The two
        // switches have to keep the same order, because each cancel method fits its own kind of
        // request.
        switch (i % 4) {
            case 0:
                held[i].handle = b.qvNasDownloadFileToLocalPath("/tmp", devicePath("/a"), {}, done);
                break;
            case 1:
                held[i].handle = b.qvNasFilePathUploadWithData(item, {}, done);
                break;
            case 2:
                held[i].handle = b.qvNasCopyToWithFromInfo(devicePath("/a"), devicePath("/b"), {}, done);
                break;
            default:
                held[i].handle = b.qvNasGetRelaxUploadAuthValueWithPath("/l/a", 1, 1, {}, done);
                break;
        }
    }
    // All 64 have to be inside the SDK at the same time. If some were still waiting for a thread,
    // the cancels below would meet fewer blocked transfers than the test is about.
    ASSERT_TRUE(fake->waitTransfersHeld(64, 10000));
    for (size_t i = 0; i < held.size(); ++i) {
        Answer cancel;
        switch (i % 4) {
            case 0:
                b.qvNasCancelDownloadFileWithRequest(held[i].handle, cancel.completion());
                break;
            case 1:
                b.qvNasCloseUploadOperateWithRequest(held[i].handle, cancel.completion());
                break;
            case 2:
                b.qvNasCancelOperateTaskWithRequest(held[i].handle, cancel.completion());
                break;
            default:
                b.qvNasCancelRelaxUploadAuthValueWithRequest(held[i].handle, cancel.completion());
                break;
        }
        // Waited for within the same turn, so the local Answer is still alive when the completion
        // runs, and each cancel is timed against the transfers left at that moment.
        ASSERT_TRUE(cancel.wait());
        EXPECT_EQ(cancel.get()->responseCode, 0) << i;
        // A cancel does not queue behind the transfers still held: it is answered while they still are.
        EXPECT_GE(fake->transfersHeld(), int(held.size() - 1 - i)) << i;
    }
    for (size_t i = 0; i < held.size(); ++i) {
        ASSERT_TRUE(held[i].answer->wait()) << i;
        EXPECT_EQ(held[i].answer->get()->responseCode, 120008) << i;
    }
}

// The device's name becomes part of a local file name. Whatever the name contains, the file must
// lie directly in the caches folder, and a name with nothing usable in it is replaced by "device".
TEST_F(Transfers, LogDownloadPathStaysInTheCachesFolder) {
    const QString version = QCoreApplication::applicationVersion();
    // The version is part of the file name, so it is fixed at 2.1 for the table and put back at
    // the end, as it belongs to the whole test program.
    QCoreApplication::setApplicationVersion(QStringLiteral("2.1"));
    const QString caches = QVClientSDKTools::getCachesPath();
    struct Row {
        QString device;
        QString file;
    };
    // Slashes, backslashes, control characters and leading dots are dropped: "../../x" leaves "x",
    // and ".." leaves nothing and becomes "device". The last row has 40 characters of 3 bytes
    // each; 21 of them make 63 bytes, and a 22nd would make 66, over the limit of 64.
    const std::vector<Row> rows = {
        {"NAS1", "NAS1_iOS_2.1.zip"},
        {"../../x", "x_iOS_2.1.zip"},
        {"", "device_iOS_2.1.zip"},
        {"..", "device_iOS_2.1.zip"},
        {"a\\b/c\nd\x7f", "abcd_iOS_2.1.zip"},
        {QString(40, QChar(0x4E66)), QString(21, QChar(0x4E66)) + "_iOS_2.1.zip"},  // 63 of 64 bytes
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.device.toStdString());
        const auto resp =
            answerOf([&](auto d) { return broker().qvNasDeviceDownloadLogWithLogType(2, r.device, {}, d); });
        ASSERT_TRUE(resp);
        EXPECT_EQ(resp->clientCommand, 320);
        // The log keeps the calls of the earlier rows, so the newest entry is the one that belongs
        // to this row.
        const auto call = fake->callsOf("ppc_log_file_download").back();
        EXPECT_EQ(call.args[1], (caches + "/" + r.file).toStdString());
        EXPECT_EQ(call.args[2], "2");
        // Besides the exact text, the folder that Qt works out from the path has to be the caches
        // folder itself, not one above or below it.
        EXPECT_EQ(QFileInfo(QString::fromStdString(call.args[1])).absolutePath(), caches);
    }
    QCoreApplication::setApplicationVersion(version);
}

}  // namespace

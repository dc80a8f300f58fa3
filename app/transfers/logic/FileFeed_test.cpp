#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/WorkLane.h"
#include "platform/WorkPool.h"
#include "test_util.h"
#include "tools/QVResultCodes.h"
#include "transfers/logic/QVFileFeed.h"

namespace {

// A device that answers each request on the thread that runs it on the feed's lane, or holds the answers
// for the test to give.
struct LaneDevice {
    std::mutex mu;
    std::vector<int64_t> sent;
    int sentOnMain = 0;
    bool hold = false;
    std::vector<QVNasCompletionBlock> held;

    QVFileFeed::Send send() {
        return [this](int64_t index, const QVNasLane &lane, QVNasTransportProgressBlock,
                      QVNasCompletionBlock done) -> QVFileFeed::Sent {
            std::lock_guard<std::mutex> lock(mu);
            sent.push_back(index);
            if (plat::isMainThread()) ++sentOnMain;
            if (hold) {
                held.push_back(done);
            } else {
                lane->async(
                    index, [done] { done(std::make_shared<QVNasResponseInfo>()); },
                    [done] { done(nullptr); });
            }
            return {std::make_shared<QVNasRequestInfo>(), 0};
        };
    }
    size_t sentCount() {
        std::lock_guard<std::mutex> lock(mu);
        return sent.size();
    }
    bool waitSent(size_t n) {
        return fwtest::spinUntil([&] { return sentCount() >= n; }, 10000);
    }
    QVNasCompletionBlock heldAt(size_t i) {
        std::lock_guard<std::mutex> lock(mu);
        return held.at(i);
    }
};

// What main heard, and when.
struct Main {
    std::shared_ptr<QVFileFeed> feed;
    std::vector<QVFileFeed::End> ends;
    std::vector<int64_t> heardAtMs;
    bool books = true;
    int64_t next = 0;
    QVFileFeed::Heard heard() {
        return [this] {
            heardAtMs.push_back(plat::Clock::monotonicMs());
            for (const QVFileFeed::End &e : feed->take().ends) ends.push_back(e);
            if (!books) return;
            std::vector<int64_t> got;
            for (const auto &e : ends) got.push_back(e.index);
            std::sort(got.begin(), got.end());
            while (std::binary_search(got.begin(), got.end(), next)) ++next;
            feed->booked(next);
        };
    }
};

}  // namespace

// Main starts the run, a worker sends its first files; every later file goes out from the thread whose
// request just ended, and main hears the ends in batches, never twice within a frame.
TEST(FileFeed, TheNextFileGoesOutWhereARequestEndedAndMainHearsOnceAFrameAtMost) {
    constexpr int kFiles = 3000;
    LaneDevice device;
    Main main;
    main.feed = QVFileFeed::create(std::vector<bool>(kFiles, true), 2, kFiles, device.send(), main.heard());
    main.feed->booked(0);
    ASSERT_TRUE(fwtest::spinUntil([&] { return main.ends.size() == static_cast<size_t>(kFiles); }, 60000));
    EXPECT_EQ(device.sentCount(), static_cast<size_t>(kFiles));
    EXPECT_EQ(device.sentOnMain, 0);  // not even the first files
    for (const auto &e : main.ends) EXPECT_EQ(e.code, 0);
    for (size_t i = 1; i < main.heardAtMs.size(); ++i)
        EXPECT_GE(main.heardAtMs[i] - main.heardAtMs[i - 1], QVFileFeed::kFrameMs - 1) << i;
    EXPECT_LT(main.heardAtMs.size(), static_cast<size_t>(kFiles));
}

// Main late: no more than the window goes out past the first file not booked; each file booked lets one more.
TEST(FileFeed, NothingGoesOutPastTheWindowUntilMainBooks) {
    LaneDevice device;
    Main main;
    main.books = false;
    main.feed = QVFileFeed::create(std::vector<bool>(20, true), 2, 8, device.send(), main.heard());
    main.feed->booked(0);
    ASSERT_TRUE(fwtest::spinUntil([&] { return main.ends.size() == 8; }, 30000));
    EXPECT_EQ(main.feed->inFlight(), 0);
    EXPECT_EQ(device.sentCount(), 8u);  // sends come only from an end or a booking: none is left
    main.feed->booked(3);
    ASSERT_TRUE(fwtest::spinUntil([&] { return main.ends.size() == 11; }, 30000));
    EXPECT_EQ(device.sentCount(), 11u);
    std::vector<int64_t> sent = device.sent;
    std::sort(sent.begin(), sent.end());
    for (int64_t i = 0; i < 11; ++i) EXPECT_EQ(sent[static_cast<size_t>(i)], i);
}

// Files passed over (they failed a try before) that the device sits on hold back none of the others: with the
// first of them the first file not booked, the others go up to the window past the first of them not ended,
// that is all of them, and only one file passed over is out while others are left to send (two early ones
// would take both places of the lane); another file does not get past the window so.
TEST(FileFeed, FilesPassedOverHoldNoneOfTheOthersBackWhileTheDeviceSitsOnThem) {
    constexpr int kFiles = 20, kWindow = 8, kSat = 2;
    const struct {
        const char *what;
        std::vector<int64_t> sat, passedOver;
        size_t others;
    } cases[] = {
        {"passed over", {kSat}, {kSat}, kFiles - kSat - 1},
        {"not passed over", {kSat}, {}, kWindow - 1},
        {"two passed over", {kSat, kSat + 1}, {kSat, kSat + 1}, kFiles - kSat - 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        LaneDevice device;
        std::vector<QVNasCompletionBlock> sat;  // on the device's lock
        Main main;
        main.books = false;
        main.feed = QVFileFeed::create(
            std::vector<bool>(kFiles, true), 2, kWindow,
            [&device, &sat, &c, send = device.send()](int64_t index, const QVNasLane &lane,
                                                      QVNasTransportProgressBlock p,
                                                      QVNasCompletionBlock done) -> QVFileFeed::Sent {
                if (std::find(c.sat.begin(), c.sat.end(), index) == c.sat.end())
                    return send(index, lane, std::move(p), std::move(done));
                std::lock_guard<std::mutex> lock(device.mu);
                device.sent.push_back(index);
                sat.push_back(std::move(done));
                return {std::make_shared<QVNasRequestInfo>(), 0};
            },
            main.heard());
        if (!c.passedOver.empty()) main.feed->passOver(c.passedOver);
        main.feed->booked(kSat);  // the files before it booked
        ASSERT_TRUE(fwtest::spinUntil([&] { return main.ends.size() == c.others; }, 30000));
        // The ones it sits on: the later of them once no other file was left to send.
        ASSERT_TRUE(fwtest::spinUntil([&] { return main.feed->inFlight() == static_cast<int>(c.sat.size()); },
                                      30000));
        EXPECT_EQ(device.sentCount(), c.others + c.sat.size());
        EXPECT_EQ(main.ends.size(), c.others);
        if (c.sat.size() > 1) {
            std::lock_guard<std::mutex> lock(device.mu);
            EXPECT_EQ(device.sent.back(), c.sat.back());
        }
        // Their ends free what is left.
        main.feed->close();
        std::lock_guard<std::mutex> lock(device.mu);
        ASSERT_EQ(sat.size(), c.sat.size());
        for (const QVNasCompletionBlock &done : sat) done(nullptr);
    }
}

// A file that ends on the road stops the sending of the files after it, not of a file passed over and held
// back before it (another one passed over was out): main books in order up to the failure, and would wait for
// that one for ever.
TEST(FileFeed, AFailureOnTheRoadStillLetsAFileHeldBackBeforeItGo) {
    constexpr int kFiles = 10;
    LaneDevice device;
    QVNasCompletionBlock first;  // file 0's answer, given by the test
    Main main;
    main.books = false;
    main.feed = QVFileFeed::create(
        std::vector<bool>(kFiles, true), 2, kFiles,
        [&device, &first, send = device.send()](int64_t index, const QVNasLane &lane,
                                                QVNasTransportProgressBlock p,
                                                QVNasCompletionBlock done) -> QVFileFeed::Sent {
            if (index == 0) {
                std::lock_guard<std::mutex> lock(device.mu);
                device.sent.push_back(index);
                first = std::move(done);
                return {std::make_shared<QVNasRequestInfo>(), 0};
            }
            if (index == 3) {  // cut on the road
                {
                    std::lock_guard<std::mutex> lock(device.mu);
                    device.sent.push_back(index);
                }
                lane->async(
                    index,
                    [done] {
                        auto r = std::make_shared<QVNasResponseInfo>();
                        r->responseCode = kQVDownloadCutCode;
                        done(r);
                    },
                    [done] { done(nullptr); });
                return {std::make_shared<QVNasRequestInfo>(), 0};
            }
            return send(index, lane, std::move(p), std::move(done));
        },
        main.heard());
    main.feed->passOver({0, 1});
    main.feed->booked(0);
    // 0 out, 1 held back behind it, 2 answered, 3 cut: nothing after 3 goes.
    ASSERT_TRUE(fwtest::spinUntil([&] { return main.ends.size() == 2; }, 30000));
    EXPECT_TRUE(main.feed->halted());
    EXPECT_EQ(device.sentCount(), 3u);
    // 0 answers: 1 goes, and nothing else.
    first(std::make_shared<QVNasResponseInfo>());
    ASSERT_TRUE(fwtest::spinUntil([&] { return main.ends.size() == 4; }, 30000));
    EXPECT_EQ(main.feed->inFlight(), 0);
    std::lock_guard<std::mutex> lock(device.mu);
    EXPECT_EQ(device.sent, (std::vector<int64_t>{0, 2, 3, 1}));
}

// A file with progress: its bytes reach main while it runs, and its end carries the last of them; a file of
// one block gets no progress block at all.
TEST(FileFeed, TheBytesOfAFileUnderWayReachMainAndItsEndCarriesTheLast) {
    std::mutex mu;  // the sends come from a worker
    std::vector<QVNasTransportProgressBlock> progress;
    std::vector<QVNasCompletionBlock> done;
    Main main;
    main.books = false;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> bytes;
    main.feed = QVFileFeed::create(
        {false, true}, 2, 8,
        [&](int64_t, const QVNasLane &, QVNasTransportProgressBlock p,
            QVNasCompletionBlock c) -> QVFileFeed::Sent {
            std::lock_guard<std::mutex> lock(mu);
            progress.push_back(std::move(p));
            done.push_back(std::move(c));
            return {std::make_shared<QVNasRequestInfo>(), 0};
        },
        [&] {
            QVFileFeed::Taken t = main.feed->take();
            bytes.push_back(t.bytes);
            for (const auto &e : t.ends) main.ends.push_back(e);
        });
    main.feed->booked(0);
    ASSERT_TRUE(fwtest::spinUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mu);
            return done.size() == 2;
        },
        10000));
    std::lock_guard<std::mutex> lock(mu);  // both sent: nothing more is
    ASSERT_EQ(progress.size(), 2u);
    ASSERT_TRUE(progress[0]);
    EXPECT_FALSE(progress[1]);
    progress[0](nullptr, 1, 300, 1000);
    ASSERT_EQ(bytes.size(), 1u);
    EXPECT_EQ(bytes[0], (std::vector<std::pair<int64_t, int64_t>>{{0, 300}}));
    progress[0](nullptr, 1, 300, 1000);  // no change: nothing heard
    EXPECT_EQ(bytes.size(), 1u);
    progress[0](nullptr, 1, 700, 1000);
    auto failed = std::make_shared<QVNasResponseInfo>();
    failed->responseCode = 110010;
    done[0](failed);
    ASSERT_EQ(main.ends.size(), 1u);
    EXPECT_EQ(main.ends[0].index, 0);
    EXPECT_EQ(main.ends[0].code, 110010);
    EXPECT_EQ(main.ends[0].bytes, 700);
    main.feed->close();
}

// A request silent too long ends with the code given, once; its late answer is dropped. A silence is a
// failure of the road to the device: nothing more goes out until main asks again, and then the freed place
// goes to the file asked for. A close answers what is under way for a cancel and ends the feed.
TEST(FileFeed, ASilentRequestEndsOnceAndACloseEndsEverything) {
    LaneDevice device;
    device.hold = true;
    Main main;
    main.books = false;
    main.feed = QVFileFeed::create(std::vector<bool>(6, true), 2, 8, device.send(), main.heard());
    main.feed->booked(0);
    ASSERT_TRUE(device.waitSent(2));
    // Both handles held (a worker may still be returning from the second send).
    ASSERT_TRUE(fwtest::spinUntil([&] { return main.feed->handlesHeld() == 2; }, 10000));
    EXPECT_TRUE(main.feed->expire(60'000, -7).empty());  // not silent that long
    EXPECT_EQ(main.feed->expire(0, -7).size(), 2u);
    EXPECT_TRUE(main.feed->expire(0, -7).empty());  // once
    ASSERT_TRUE(fwtest::spinUntil([&] { return main.ends.size() == 2; }, 10000));
    EXPECT_EQ(main.ends[0].code, -7);
    EXPECT_EQ(device.sentCount(), 2u);  // their places are still taken
    EXPECT_TRUE(main.feed->halted());
    device.heldAt(0)(std::make_shared<QVNasResponseInfo>());  // the late answer frees a place
    EXPECT_TRUE(plat::WorkPool::global().waitForDone(10000));
    EXPECT_EQ(device.sentCount(), 2u);  // halted: nothing more
    main.feed->again(2);
    ASSERT_TRUE(device.waitSent(3));
    EXPECT_FALSE(main.feed->halted());
    EXPECT_EQ(device.sentOnMain, 0);
    EXPECT_EQ(main.ends.size(), 2u);  // and said nothing (it came on main: heard at once otherwise)
    const std::vector<QVNasRequestInfoPtr> underWay = main.feed->close();
    EXPECT_EQ(underWay.size(), 1u);  // the third file; the one given up was cancelled before
    device.heldAt(2)(std::make_shared<QVNasResponseInfo>());
    main.feed->booked(5);
    EXPECT_TRUE(plat::WorkPool::global().waitForDone(10000));
    EXPECT_EQ(device.sentCount(), 3u);
    EXPECT_TRUE(main.feed->take().ends.empty());
}

// What a stopped run did not hear of the road: a road failure main had not taken at the close, or answered
// after it (a cut already on its way), is told; a cancel's answer is not. A request with no answer and no
// byte for a while is named while it is out.
TEST(FileFeed, TheRoadFailuresAStoppedRunDidNotHearAreToldAndASilentRequestIsNamed) {
    LaneDevice device;
    device.hold = true;
    Main main;
    main.books = false;
    main.feed = QVFileFeed::create(std::vector<bool>(6, true), 3, 8, device.send(), main.heard());
    main.feed->booked(0);
    ASSERT_TRUE(device.waitSent(3));
    ASSERT_TRUE(fwtest::spinUntil([&] { return main.feed->handlesHeld() == 3; }, 10000));
    EXPECT_TRUE(main.feed->silentFor(60'000).empty());  // not silent that long
    EXPECT_EQ(main.feed->silentFor(0), (std::vector<int64_t>{0, 1, 2}));
    const auto answer = [](int64_t code) {
        auto r = std::make_shared<QVNasResponseInfo>();
        r->responseCode = code;
        return r;
    };
    // File 0 cut on a worker: its end waits for main, which closes the feed first.
    std::thread([&] { device.heldAt(0)(answer(kQVDownloadCutCode)); }).join();
    main.feed->close();
    EXPECT_TRUE(main.ends.empty());
    device.heldAt(1)(answer(kQVLinkNoReplyCode));  // after the close: the road failed it before the cancel
    device.heldAt(2)(answer(kQVCancelledCode));    // the cancel's own answer
    EXPECT_EQ(main.feed->endedOnRoadUntaken(), (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(main.feed->silentFor(0).empty());
}

// Everyone waiting for a feed's requests (the task's next run, a delete's removal of its side files) hears
// once the feed is closed and the last of them has answered, not before: waiting after the close, or before
// it with the requests answering first.
TEST(FileFeed, EveryWaiterHearsOnceTheFeedIsClosedAndItsLastRequestAnswered) {
    const auto cancelled = [] {
        auto r = std::make_shared<QVNasResponseInfo>();
        r->responseCode = kQVCancelledCode;
        return r;
    };
    for (const bool waitFirst : {false, true}) {
        SCOPED_TRACE(waitFirst ? "waiting before the close" : "waiting after the close");
        LaneDevice device;
        device.hold = true;
        Main main;
        main.books = false;
        main.feed = QVFileFeed::create(std::vector<bool>(2, true), 2, 8, device.send(), main.heard());
        main.feed->booked(0);
        ASSERT_TRUE(device.waitSent(2));
        int heard = 0;
        if (!waitFirst) main.feed->close();
        main.feed->whenDrained([&] { ++heard; });
        main.feed->whenDrained([&] { ++heard; });
        device.heldAt(0)(cancelled());
        fwtest::drain();
        EXPECT_EQ(heard, 0);
        device.heldAt(1)(cancelled());
        fwtest::drain();
        if (waitFirst) {
            EXPECT_EQ(heard, 0) << "heard before the close";
            main.feed->close();
        }
        EXPECT_TRUE(fwtest::spinUntil([&] { return heard == 2; }, 10000)) << heard;
    }
}

// A request a worker is still sending when main closes the feed, or gives the request up as silent, is
// cancelled by that worker once it is out: neither the close nor the expiry had it to answer, and left
// running it would write beside the next run's request for the same file.
TEST(FileFeed, ARequestStillGoingOutWhenClosedOrGivenUpIsCancelledWhereItWasSent) {
    for (const bool close : {true, false}) {
        SCOPED_TRACE(close ? "closed" : "given up");
        std::promise<void> gate;
        std::shared_future<void> open = gate.get_future().share();
        std::atomic<bool> sending{false};
        const auto request = std::make_shared<QVNasRequestInfo>();
        std::mutex mu;
        std::vector<QVNasRequestInfoPtr> cancelled;
        std::atomic<bool> cancelledOnMain{false};
        Main main;
        main.books = false;
        main.feed = QVFileFeed::create(
            {true}, 2, 8,
            [&](int64_t, const QVNasLane &, QVNasTransportProgressBlock,
                QVNasCompletionBlock) -> QVFileFeed::Sent {
                sending = true;
                open.wait();
                return {request, 0};
            },
            main.heard(),
            [&](const QVNasRequestInfoPtr &r) {
                if (plat::isMainThread()) cancelledOnMain = true;
                std::lock_guard<std::mutex> lock(mu);
                cancelled.push_back(r);
            });
        main.feed->booked(0);
        ASSERT_TRUE(fwtest::spinUntil([&] { return sending.load(); }, 10000));
        if (close)
            EXPECT_TRUE(main.feed->close().empty());
        else
            EXPECT_TRUE(main.feed->expire(0, -7).empty());
        gate.set_value();
        ASSERT_TRUE(fwtest::spinUntil(
            [&] {
                std::lock_guard<std::mutex> lock(mu);
                return !cancelled.empty();
            },
            10000));
        EXPECT_TRUE(plat::WorkPool::global().waitForDone(10000));
        std::lock_guard<std::mutex> lock(mu);
        ASSERT_EQ(cancelled.size(), 1u);
        EXPECT_EQ(cancelled[0], request);
        EXPECT_FALSE(cancelledOnMain);
        main.feed->close();
    }
}

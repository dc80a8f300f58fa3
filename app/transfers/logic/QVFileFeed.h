// The files of one transfer run sent to the device from the run's own lane: at most `width` requests at
// once, and the next file's request sent on the thread whose request just ended, so that the device keeps
// receiving while main is busy or waits for a processor. Main never sends: what it books or asks again
// is sent by a worker. Main hears the ends (and the bytes of files with
// progress) in batches, at most once a frame, and books them in order; the feed sends no further than
// `window` files past the first one main has not booked yet, which bounds what a kill can leave arrived and
// unbooked. No timer per file: a request's silence is noticed by the run's own tick (expire). A file that
// ends on the road to the device (the connection refused or lost: qvIsTransientCode) stops the sending: the
// files after it would only fail the same way, one connect each (a file passed over and held back before it
// still goes: main books up to the failure); main decides what follows. Thread-safe; booked, again, take,
// expire and close on main.
#pragma once

#include <QList>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "broker/QVNasBlocks.h"
#include "model/QVNasRequestInfo.h"

class QVFileFeed final : public std::enable_shared_from_this<QVFileFeed> {
  public:
    // How a file's request went out: its handle, or none with the file's end (`code`) known at once (a
    // refusal, or 0 for a file already whole at its target).
    struct Sent {
        QVNasRequestInfoPtr request;
        int64_t code = 0;
    };
    // Sends file `index` on `lane` (from any thread). `progress` is empty for a file of one block; both
    // blocks may be called from any thread, also before Send returns.
    using Send = std::function<Sent(int64_t index, const QVNasLane &lane,
                                    QVNasTransportProgressBlock progress, QVNasCompletionBlock completion)>;
    // On main: ends or bytes to take.
    using Heard = std::function<void()>;
    // A request that went out while the feed was being closed, or while it was given up as silent (a worker
    // was sending it): cancelled there, on that worker, since the close or expire could not answer it.
    using Cancel = std::function<void(const QVNasRequestInfoPtr &)>;
    static constexpr int64_t kFrameMs = 16;
    // Tests that step through every report (the kill test counts them) set 0: main hears each end as soon
    // as it can.
    static void setFrameMs(int64_t ms);

    // `oneBlock[i]`: file i moves in one block (no progress block is given for it). The feed runs its
    // requests on a lane of its own on the global work pool.
    static std::shared_ptr<QVFileFeed> create(std::vector<bool> oneBlock, int width, int window, Send send,
                                              Heard heard, Cancel cancel = {});
    ~QVFileFeed();
    QVFileFeed(const QVFileFeed &) = delete;
    QVFileFeed &operator=(const QVFileFeed &) = delete;

    // Every file before `next` is booked (the first call starts the run there); sends what the window
    // now allows.
    void booked(int64_t next);
    // Sends `index` once more, before any other file (and sends again after a road failure).
    void again(int64_t index);
    // Files (`indexes`) that failed a try before: the window does not wait for them. While the first file
    // not booked is one of them, the files after it go up to `window` past the first file that is neither
    // one of them nor ended; and only one of them is out at a time while other files are left to send, so
    // that files the device sits on cost the others nothing, however many of them. Before booked().
    void passOver(const std::vector<int64_t> &indexes);
    // One file at a time until the device answers (see answered()): a run trying the device again asks it
    // once, not once per place in the lane. Before booked().
    void probeFirst();
    // Whether the device answered a request of this feed: bytes of it came or went, or it ended with a code
    // of the device's own (not the road's failure, a cancel, or a local refusal or fault, below 0). A file
    // ended without a request (found whole, set aside) is no answer. The one place a run's answer is read.
    bool answered() const;
    static bool isAnswer(int64_t code, bool reported);
    // File `index`, passed over, ended on the road to the device while the feed still sends or waits for
    // others: its end waits for theirs (a file passed over that fails again stops nothing while the device
    // answers and no probe is under way; a file not passed over stops the sending as any road failure).
    bool sendsPast(int64_t index);
    struct End {
        int64_t index = 0;
        int64_t code = 0;
        int64_t bytes = -1;      // its last progress report; -1: none
        int64_t first = -1;      // its first progress report, when not taken before; -1: none
        int64_t silentMs = 0;    // how long it had gone without an answer or bytes when it ended
        bool firstHeld = false;  // `first` is what the device's check said it holds (an upload's)
    };
    // A request's first progress report: where its transfer started (the SDK reports per block from there),
    // and whether it is what the device's check said it holds (an upload's report of
    // kQVNasTransportHeldStatus) rather than bytes sent.
    struct First {
        int64_t index = 0;
        int64_t bytes = 0;
        bool held = false;
    };
    struct Taken {
        std::vector<End> ends;                           // in the order they ended
        std::vector<std::pair<int64_t, int64_t>> bytes;  // (file, bytes so far) of those under way
        // The first progress report of each request under way, once each.
        std::vector<First> firsts;
    };
    Taken take();
    // Whether a request under way is held by its own local disk (a write or read that has not returned).
    using Held = std::function<bool(const QVNasRequestInfoPtr &)>;
    // Requests silent (no answer, no bytes) for `silenceMs` since they went out: each ends here with
    // `code`, its late answer dropped; their handles are answered for a cancel. `held` is asked of every
    // request under way (under the feed's lock: it must not call the feed): one its disk holds is not the
    // device's silence, and its silence counts again from when the disk answered.
    std::vector<QVNasRequestInfoPtr> expire(int64_t silenceMs, int64_t code, const Held &held = {});
    // Nothing more is sent or heard; the requests under way (and not given up before) are answered for a
    // cancel, and one a worker is sending meanwhile goes to the Cancel block. Those `whole(index, bytes)`
    // says have all their data (by the bytes reported) are not: only their ends are to come, and a cancel
    // now would drop a file the device sent whole (their ends count as after any close).
    using Whole = std::function<bool(int64_t index, int64_t bytes)>;
    std::vector<QVNasRequestInfoPtr> close(const Whole &whole = {});
    // `done` on main once the feed is closed and every request still out has answered (its cancel heard), at
    // once when none is out. Each caller hears it (the task's next run, a delete's removal of side files).
    void whenDrained(std::function<void()> done);
    // After close(): the files that ended whole (code 0) and that main did not take: their ends not taken
    // at the close, or answered after it (a reply already on its way when the run stopped). In order of
    // their ends.
    std::vector<int64_t> endedWholeUntaken() const;
    // After close(): the files whose requests ended on the road to the device (qvIsTransientCode) and that
    // main did not take: their ends not taken at the close, or answered so after it (a cut already on its
    // way when the run stopped; a request cancelled answers kQVCancelledCode). In order of their ends.
    std::vector<int64_t> endedOnRoadUntaken() const;
    // The file the sending stopped at (it ended on the road to the device) when every request still out is
    // of a file passed over that has had no answer nor byte (one the device sits on, out until its
    // time-out): waiting for those would only hold the run. -1 when not so, or when none is out.
    int64_t haltedBesideSilent() const;
    // The files whose requests are out and have had no answer and no byte for `ms` (not given up).
    std::vector<int64_t> silentFor(int64_t ms) const;
    // Every request out now (given up, or after close(), too: until it answers).
    std::vector<QVNasRequestInfoPtr> underWay() const;
    // Requests out now, and of those the ones whose handle the feed holds (tests).
    int inFlight() const;
    int handlesHeld() const;
    // A file ended on the road to the device: nothing more goes out until again() (tests).
    bool halted() const;

  private:
    QVFileFeed(std::vector<bool> oneBlock, int width, int window, Send send, Heard heard, Cancel cancel);
    struct Flight {
        uint64_t id = 0;
        int64_t index = 0;
        QVNasRequestInfoPtr request;
        int64_t lastMs = 0;  // went out, or its bytes last moved
        int64_t bytes = -1;  // -1: none reported
        int64_t first = -1;  // the first report; -1: none yet
        bool firstHeld = false;
        bool firstTaken = false;
        bool expired = false;
    };
    // Sends what the window allows: here on a worker, through a pump on a worker when called on main.
    void sendMore();
    // Under m_mu: the waiters of whenDrained() to tell now (none while a request is out).
    std::vector<std::function<void()>> drainedLocked();
    // Sends while the window and the width allow (the lock not held across a send). `forMain`: a pump
    // main asked for, whose ends known at once (refusals) main hears without waiting for a frame.
    void pump(bool forMain = false);
    // Whether a file may go out now (under the lock).
    bool sendableLocked();
    // The next file to send under the lock, or -1.
    int64_t nextLocked();
    // The file the window counts from (under the lock): the first not booked, or past the files passed over.
    int64_t windowStartLocked();
    bool passedOverLocked(int64_t index) const {
        return index >= 0 && index < static_cast<int64_t>(m_passed.size()) &&
               m_passed[static_cast<size_t>(index)];
    }
    // A file passed over is out now (under the lock).
    bool passedOverOutLocked() const;
    // A deferred file passed over may go now (under the lock).
    bool deferredSendableLocked() const;
    // File `index` ended on the road to the device (under the lock): the sending stops, unless it was passed
    // over and the device is not being probed (`always`: it stops all the same).
    void haltLocked(int64_t index, bool always = false);
    // The sending stopped: a file held back before the one that stopped it may still go (under the lock).
    bool haltedSendableLocked() const;
    // File `index` ended (under the lock).
    void endedLocked(int64_t index);
    void ended(uint64_t id, int64_t code);
    void progressed(uint64_t id, int64_t bytes, bool held);
    // Main hears: at once when called on main outside the feed's own calls, else once a frame
    // (`unframed`: at its next turn).
    void notify(bool unframed = false);
    void deliver();

    const std::vector<bool> m_oneBlock;
    const int m_width;
    const int m_window;
    const Send m_send;
    const Heard m_heard;
    const Cancel m_cancel;
    QVNasLane m_lane;

    mutable std::mutex m_mu;
    bool m_closed = false;
    static constexpr int64_t kNone = INT64_MAX;
    bool m_halted = false;                         // a file ended on the road to the device
    int64_t m_haltedAt = kNone;                    // the first such file
    bool m_probing = false;                        // probeFirst(), until the device answers
    std::vector<std::function<void()>> m_drained;  // whenDrained(), each waiter
    int64_t m_booked = -1;                         // first file not booked; -1: not started
    int64_t m_next = 0;                            // next file in order not sent yet
    std::vector<uint8_t> m_passed;                 // by file: passed over (passOver()); empty: none
    std::vector<uint8_t> m_ended;     // by file: ended in this run (kept only with files passed over)
    int64_t m_endedTo = 0;            // windowStartLocked()'s cursor
    std::vector<int64_t> m_deferred;  // files passed over, held while another one is out
    bool m_answered = false;          // answered()
    std::vector<int64_t> m_again;
    std::vector<Flight> m_flights;
    uint64_t m_lastId = 0;
    std::vector<End> m_ends;
    std::vector<int64_t> m_wholeUntaken;  // endedWholeUntaken()
    std::vector<int64_t> m_roadUntaken;   // endedOnRoadUntaken()
    bool m_bytesChanged = false;
    bool m_notifyPosted = false;
    bool m_pumpPosted = false;
    bool m_pumping = false;  // a thread is in pump()
    int64_t m_lastDeliverMs = -1'000'000;
    int m_mainDepth = 0;  // main inside one of the feed's calls: what it hears is posted, not re-entered
};

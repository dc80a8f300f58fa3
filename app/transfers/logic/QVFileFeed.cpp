#include "transfers/logic/QVFileFeed.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/Scheduler.h"
#include "platform/WorkLane.h"
#include "platform/WorkPool.h"
#include "tools/QVResultCodes.h"

std::shared_ptr<QVFileFeed> QVFileFeed::create(std::vector<bool> oneBlock, int width, int window, Send send,
                                               Heard heard, Cancel cancel) {
    return std::shared_ptr<QVFileFeed>(new QVFileFeed(std::move(oneBlock), width, window, std::move(send),
                                                      std::move(heard), std::move(cancel)));
}

QVFileFeed::QVFileFeed(std::vector<bool> oneBlock, int width, int window, Send send, Heard heard,
                       Cancel cancel)
    : m_oneBlock(std::move(oneBlock)),
      m_width(std::max(width, 1)),
      m_window(std::max(window, 1)),
      m_send(std::move(send)),
      m_heard(std::move(heard)),
      m_cancel(std::move(cancel)),
      m_lane(plat::WorkLane::create(plat::WorkPool::global(), m_width)) {}

QVFileFeed::~QVFileFeed() {
    m_lane->close();
}

namespace {
std::atomic<int64_t> g_frameMs{QVFileFeed::kFrameMs};
}  // namespace

void QVFileFeed::setFrameMs(int64_t ms) {
    g_frameMs = std::max<int64_t>(ms, 0);
}

namespace {
// Main inside a feed call: what it hears meanwhile is posted, not re-entered.
struct MainDepth {
    explicit MainDepth(int &depth) : d(depth) { ++d; }
    ~MainDepth() { --d; }
    int &d;
};
}  // namespace

void QVFileFeed::booked(int64_t next) {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_closed) return;
        if (m_booked < 0) m_next = next;
        m_booked = std::max(m_booked, next);
        m_next = std::max(m_next, m_booked);
    }
    sendMore();
}

void QVFileFeed::again(int64_t index) {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_closed) return;
        m_halted = false;
        m_haltedAt = kNone;
        m_again.push_back(index);
    }
    sendMore();
}

void QVFileFeed::passOver(const std::vector<int64_t> &indexes) {
    std::lock_guard<std::mutex> lock(m_mu);
    for (const int64_t index : indexes) {
        if (index < 0 || index >= static_cast<int64_t>(m_oneBlock.size())) continue;
        if (m_passed.empty()) {
            m_passed.assign(m_oneBlock.size(), 0);
            m_ended.assign(m_oneBlock.size(), 0);
        }
        m_passed[static_cast<size_t>(index)] = 1;
    }
}

int64_t QVFileFeed::windowStartLocked() {
    if (m_passed.empty() || !passedOverLocked(m_booked)) return m_booked;
    m_endedTo = std::max(m_endedTo, m_booked);
    while (m_endedTo < static_cast<int64_t>(m_ended.size()) &&
           (m_ended[static_cast<size_t>(m_endedTo)] || m_passed[static_cast<size_t>(m_endedTo)]))
        ++m_endedTo;
    return m_endedTo;
}

void QVFileFeed::endedLocked(int64_t index) {
    if (m_passed.empty() || index < 0 || index >= static_cast<int64_t>(m_ended.size())) return;
    m_ended[static_cast<size_t>(index)] = 1;
}

bool QVFileFeed::passedOverOutLocked() const {
    return std::any_of(m_flights.begin(), m_flights.end(),
                       [this](const Flight &f) { return passedOverLocked(f.index); });
}

bool QVFileFeed::deferredSendableLocked() const {
    return !m_deferred.empty() &&
           (m_next >= static_cast<int64_t>(m_oneBlock.size()) || !passedOverOutLocked());
}

void QVFileFeed::haltLocked(int64_t index, bool always) {
    // A file passed over failing again is that file's own doing while the device answers (no probe under
    // way): the others go on.
    if (!always && passedOverLocked(index) && !m_probing) return;
    m_halted = true;
    m_haltedAt = std::min(m_haltedAt, index);
}

bool QVFileFeed::haltedSendableLocked() const {
    // A file passed over and held back until now comes before the failure in the run's order: main books
    // up to the failure, so it still goes (one at a time, as while the feed sent), however the road fares.
    return !m_deferred.empty() && m_deferred.front() < m_haltedAt && !passedOverOutLocked();
}

bool QVFileFeed::sendsPast(int64_t index) {
    std::lock_guard<std::mutex> lock(m_mu);
    // (A request given up holds its place until its cancel answers, but says nothing more.)
    const bool out =
        std::any_of(m_flights.begin(), m_flights.end(), [](const Flight &f) { return !f.expired; });
    return passedOverLocked(index) && !m_halted && !m_closed && (out || sendableLocked());
}

bool QVFileFeed::isAnswer(int64_t code, bool reported) {
    return reported || (code >= 0 && !qvIsTransientCode(code) && code != kQVCancelledCode);
}

bool QVFileFeed::answered() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_answered;
}

void QVFileFeed::probeFirst() {
    std::lock_guard<std::mutex> lock(m_mu);
    m_probing = true;
}

void QVFileFeed::sendMore() {
    if (!plat::isMainThread()) {
        pump();
        return;
    }
    // Main never sends: a send checks the local disk (the file whole at its target, its folder) and may
    // wait for a place in the lane's queue. One pump at a time is asked of a worker; it sends all the
    // window allows then.
    {
        // Nothing to send yet (the usual booking: the lane's places taken), or a pump already on its way or
        // at work (it looks again under the lock before it stops): no worker is woken for it.
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_pumpPosted || m_pumping || !sendableLocked()) return;
        m_pumpPosted = true;
    }
    plat::WorkPool::global().async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard<std::mutex> lock(self->m_mu);
            self->m_pumpPosted = false;
        }
        self->pump(true);
    });
}

bool QVFileFeed::sendableLocked() {
    if (m_closed || m_booked < 0 || static_cast<int>(m_flights.size()) >= m_width) return false;
    if (m_probing && !m_flights.empty()) return false;
    if (m_halted) return haltedSendableLocked();
    return !m_again.empty() || deferredSendableLocked() ||
           (m_next < static_cast<int64_t>(m_oneBlock.size()) && m_next - windowStartLocked() < m_window);
}

int64_t QVFileFeed::nextLocked() {
    if (!sendableLocked()) return -1;
    if (m_halted) {
        const int64_t i = m_deferred.front();
        m_deferred.erase(m_deferred.begin());
        return i;
    }
    if (!m_again.empty()) {
        const int64_t i = m_again.front();
        m_again.erase(m_again.begin());
        return i;
    }
    // A file passed over while another one is out waits for its turn: the other place serves the rest.
    while (m_next < static_cast<int64_t>(m_oneBlock.size()) && m_next - windowStartLocked() < m_window) {
        const int64_t i = m_next++;
        if (!passedOverLocked(i) || !passedOverOutLocked()) return i;
        m_deferred.push_back(i);
    }
    if (deferredSendableLocked()) {
        const int64_t i = m_deferred.front();
        m_deferred.erase(m_deferred.begin());
        return i;
    }
    return -1;
}

void QVFileFeed::pump(bool forMain) {
    const std::weak_ptr<QVFileFeed> weak = weak_from_this();
    bool refused = false;
    {
        // One pump at a time, so files go out in their order: another thread's pump sends what this
        // caller made possible (it looks again under the lock before it stops).
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_pumping) return;
        m_pumping = true;
    }
    for (;;) {
        int64_t index;
        uint64_t id;
        {
            std::lock_guard<std::mutex> lock(m_mu);
            index = nextLocked();
            if (index < 0) {
                m_pumping = false;
                break;
            }
            id = ++m_lastId;
            Flight f;
            f.id = id;
            f.index = index;
            f.lastMs = plat::Clock::monotonicMs();
            m_flights.push_back(std::move(f));
        }
        QVNasTransportProgressBlock progress;
        if (!m_oneBlock[static_cast<size_t>(index)])
            progress = [weak, id](const QVNasRequestInfoPtr &, int32_t status, int64_t done, int64_t) {
                if (const auto self = weak.lock())
                    self->progressed(id, done, status == kQVNasTransportHeldStatus);
            };
        QVNasCompletionBlock completion = [weak, id](const QVNasResponseInfoPtr &r) {
            if (const auto self = weak.lock()) self->ended(id, r ? r->responseCode : -1);
        };
        const Sent sent = m_send(index, m_lane, std::move(progress), std::move(completion));
        std::unique_lock<std::mutex> lock(m_mu);
        const auto it =
            std::find_if(m_flights.begin(), m_flights.end(), [id](const Flight &f) { return f.id == id; });
        if (it == m_flights.end()) continue;  // it answered already
        if (sent.request && (m_closed || it->expired)) {
            // Closed or given up while it went out: the close or the expiry did not have it to cancel. Never
            // left running, or a later request for the same file would write beside it.
            lock.unlock();
            if (m_cancel) m_cancel(sent.request);
            continue;
        }
        if (sent.request) {
            it->request = sent.request;
            continue;
        }
        // Its end is known without a request: booked like an answer, the loop goes on (no recursion).
        if (!m_closed) m_ends.push_back({index, sent.code, -1});
        endedLocked(index);
        if (qvIsTransientCode(sent.code)) haltLocked(index, true);
        m_flights.erase(it);
        refused = true;
    }
    if (refused) notify(forMain);
}

void QVFileFeed::ended(uint64_t id, int64_t code) {
    bool counts = false;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        const auto it =
            std::find_if(m_flights.begin(), m_flights.end(), [id](const Flight &f) { return f.id == id; });
        if (it == m_flights.end()) return;  // answered twice
        if (m_closed) {
            // Its reply was on its way when the run stopped: the file stands whole all the same, or the road
            // failed it before the cancel.
            if (code == 0 && !it->expired) m_wholeUntaken.push_back(it->index);
            if (qvIsTransientCode(code) && !it->expired) m_roadUntaken.push_back(it->index);
            m_flights.erase(it);
            for (auto &done : drainedLocked()) plat::MainQueue::post(std::move(done));
            return;
        }
        // A request given up (silent too long) says nothing more; its place in the lane goes to the next.
        counts = !it->expired;
        if (counts) {
            m_ends.push_back({it->index, code, it->bytes, it->firstTaken ? -1 : it->first,
                              plat::Clock::monotonicMs() - it->lastMs, it->firstHeld});
            endedLocked(it->index);
        }
        if (counts && qvIsTransientCode(code)) haltLocked(it->index);
        if (counts && isAnswer(code, it->bytes >= 0 || it->first >= 0)) {
            m_answered = true;
            m_probing = false;
        }
        m_flights.erase(it);
    }
    // The next file goes out from here, on the thread whose request ended (a worker's, when that was main).
    sendMore();
    if (counts) notify();
}

void QVFileFeed::progressed(uint64_t id, int64_t bytes, bool held) {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        const auto it =
            std::find_if(m_flights.begin(), m_flights.end(), [id](const Flight &f) { return f.id == id; });
        if (it == m_flights.end() || it->expired || m_closed) return;
        if (it->first < 0) {
            it->first = bytes;
            it->firstHeld = held;
        }
        m_probing = false;  // the device answers
        m_answered = true;
        if (it->bytes == bytes) return;
        it->bytes = bytes;
        it->lastMs = plat::Clock::monotonicMs();
        m_bytesChanged = true;
    }
    notify();
}

void QVFileFeed::notify(bool unframed) {
    const bool onMain = plat::isMainThread();
    if (onMain && m_mainDepth == 0) {
        // Heard on main outside the feed's own calls (a service that answers on main): at once.
        deliver();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_notifyPosted || m_closed) return;
        m_notifyPosted = true;
    }
    const std::weak_ptr<QVFileFeed> weak = weak_from_this();
    plat::MainQueue::post([weak, framed = !onMain && !unframed] {
        const auto self = weak.lock();
        if (!self) return;
        // Ends from the lane reach main once a frame at most: the rest of the frame's ends wait for it.
        const int64_t wait = g_frameMs.load() - (plat::Clock::monotonicMs() - self->m_lastDeliverMs);
        if (framed && wait > 0) {
            plat::Scheduler::current()
                .after(wait, nullptr,
                       [weak] {
                           if (const auto s = weak.lock()) s->deliver();
                       })
                .detach();
            return;
        }
        self->deliver();
    });
}

void QVFileFeed::deliver() {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        m_notifyPosted = false;
        if (m_closed) return;
    }
    m_lastDeliverMs = plat::Clock::monotonicMs();
    const MainDepth depth(m_mainDepth);
    m_heard();
}

QVFileFeed::Taken QVFileFeed::take() {
    Taken t;
    std::lock_guard<std::mutex> lock(m_mu);
    t.ends = std::exchange(m_ends, {});
    if (std::exchange(m_bytesChanged, false))
        for (Flight &f : m_flights) {
            if (f.bytes < 0 || f.expired) continue;
            t.bytes.emplace_back(f.index, f.bytes);
            if (!std::exchange(f.firstTaken, true)) t.firsts.push_back({f.index, f.first, f.firstHeld});
        }
    return t;
}

std::vector<QVNasRequestInfoPtr> QVFileFeed::expire(int64_t silenceMs, int64_t code, const Held &held) {
    std::vector<QVNasRequestInfoPtr> out;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_closed) return out;
        const int64_t now = plat::Clock::monotonicMs();
        for (Flight &f : m_flights) {
            if (f.expired) continue;
            if (f.request && held && held(f.request)) {
                f.lastMs =
                    now;  // its own disk holds it, not the device: its silence counts from the disk's answer
                continue;
            }
            if (now - f.lastMs < silenceMs) continue;
            f.expired = true;  // keeps its place in the lane until its cancel answers
            m_ends.push_back(
                {f.index, code, f.bytes, f.firstTaken ? -1 : f.first, now - f.lastMs, f.firstHeld});
            endedLocked(f.index);
            if (qvIsTransientCode(code)) haltLocked(f.index);
            if (f.request) out.push_back(f.request);
        }
    }
    if (!out.empty()) notify();
    return out;
}

std::vector<QVNasRequestInfoPtr> QVFileFeed::close(const Whole &whole) {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (m_closed) return {};
        m_closed = true;
        for (const End &e : m_ends) {
            if (e.code == 0) m_wholeUntaken.push_back(e.index);
            if (qvIsTransientCode(e.code)) m_roadUntaken.push_back(e.index);
        }
        m_ends.clear();
    }
    // What has not started is taken back first (answered as cancelled here, and dropped): it never reached
    // the device and needs no cancel. The rest is the caller's to cancel.
    m_lane->close();
    std::vector<QVNasRequestInfoPtr> out;
    std::vector<std::function<void()>> drained;
    {
        std::lock_guard<std::mutex> lock(m_mu);
        for (const Flight &f : m_flights)
            if (f.request && !f.expired && !(whole && f.bytes >= 0 && whole(f.index, f.bytes)))
                out.push_back(f.request);
        // Waiters from before the close whose requests all ended before it: nothing is left to tell them.
        drained = drainedLocked();
    }
    for (auto &done : drained) plat::MainQueue::post(std::move(done));
    return out;
}

std::vector<QVNasRequestInfoPtr> QVFileFeed::underWay() const {
    std::vector<QVNasRequestInfoPtr> out;
    std::lock_guard<std::mutex> lock(m_mu);
    for (const Flight &f : m_flights)
        if (f.request) out.push_back(f.request);
    return out;
}

std::vector<int64_t> QVFileFeed::endedWholeUntaken() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_wholeUntaken;
}

std::vector<int64_t> QVFileFeed::endedOnRoadUntaken() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_roadUntaken;
}

int64_t QVFileFeed::haltedBesideSilent() const {
    std::lock_guard<std::mutex> lock(m_mu);
    if (!m_halted || m_closed || m_haltedAt == kNone) return -1;
    bool silent = false;
    for (const Flight &f : m_flights) {
        if (f.expired) continue;
        if (!passedOverLocked(f.index) || f.bytes >= 0 || f.first >= 0) return -1;
        silent = true;
    }
    return silent ? m_haltedAt : -1;
}

std::vector<int64_t> QVFileFeed::silentFor(int64_t ms) const {
    std::vector<int64_t> out;
    const int64_t now = plat::Clock::monotonicMs();
    std::lock_guard<std::mutex> lock(m_mu);
    for (const Flight &f : m_flights)
        if (!f.expired && f.bytes < 0 && f.first < 0 && now - f.lastMs >= ms) out.push_back(f.index);
    return out;
}

int QVFileFeed::inFlight() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return static_cast<int>(m_flights.size());
}

std::vector<std::function<void()>> QVFileFeed::drainedLocked() {
    if (!m_flights.empty()) return {};
    return std::exchange(m_drained, {});
}

void QVFileFeed::whenDrained(std::function<void()> done) {
    {
        std::lock_guard<std::mutex> lock(m_mu);
        if (!m_flights.empty()) {
            m_drained.push_back(std::move(done));
            return;
        }
    }
    plat::MainQueue::post(std::move(done));
}

int QVFileFeed::handlesHeld() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return static_cast<int>(std::count_if(m_flights.begin(), m_flights.end(),
                                          [](const Flight &f) { return static_cast<bool>(f.request); }));
}

bool QVFileFeed::halted() const {
    std::lock_guard<std::mutex> lock(m_mu);
    return m_halted;
}

// The socket task manager's loop, trees and deferred removal.
#include "p2p/platform/p2p_sktaskmgr.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "p2p/platform/p2p_containers.h"

// Runs one thread that polls registered descriptors, calls their handlers, retries partly sent
// data and fires timers. Sockets, timers and pending sends sit in three trees under one recursive
// session lock, which is also held during callbacks, so a callback may add or remove tasks.
// Removal only marks a record and counts it; purge deletes it once no walk of that tree is
// running. Changes that need the thread earlier write to an eventfd that ends its poll. Init
// starts the thread, and DeInit stops it before retiring whatever is left.
p2p_Mutex pslSessionLock = P2P_MUTEX_STATIC("pslSessionLock");

namespace {

// The values index roots, depth and pendingRemovals as well as the predicate table in purge, so
// their order must match there.
enum TreeId { kSock = 0, kTimer = 1, kSend = 2 };

// The session lock guards the trees and the plain fields, except that the loop thread polls pfds
// without it. Atomic members may be read without the lock, and passLock pairs with passDone so
// that waiters need not hold the session lock.
struct Manager {
    p2p_Tree roots[3] = {nullptr, nullptr, nullptr};
    std::atomic<int> depth[3] = {0, 0, 0};
    std::atomic<int> pendingRemovals[3] = {0, 0, 0};
    std::atomic<bool> running{false};
    bool threadStarted = false;
    pthread_t thread{};
    std::atomic<int> wakeFd{-1};
    int readDispatches = 0;
    uint32_t timersAdded = 0;
    uint32_t idleTimeout = 500;
    uint32_t timerDivisor = 500;
    uint32_t sendDivisor = 500;
    // The end of the thread's last pass (clock milliseconds) and whether it was busy (descriptors were ready
    // or a timer ran): the pace's next pass falls 20 ms after a busy pass, then every idle time-out.
    uint64_t lastPassAt = 0;
    bool lastBusy = false;
    std::vector<pollfd> pfds;  // reused every pass
    std::vector<int> pfdOwner;
    // Passes made and callbacks run by the thread, for the library's own checks (p2p_SockTaskMng_WaitPass).
    std::atomic<uint64_t> passes{0};
    std::atomic<uint64_t> runs{0};
    std::atomic<uint64_t> progress{0};  // passes and nudges (p2p_SockTaskMng_WaitProgress)
    std::mutex passLock;
    std::condition_variable passDone;
};

Manager g;

struct SessionLock {
    SessionLock() { p2p_Mutex_Lock(&pslSessionLock, 1); }
    ~SessionLock() { p2p_Mutex_Unlock(&pslSessionLock); }
};

// Breaks the thread's wait. Called with the session lock held, so the descriptor cannot be closed meanwhile.
void wake() {
    int fd = g.wakeFd;
    if (fd >= 0) {
        uint64_t one = 1;
        (void)!write(fd, &one, sizeof one);
    }
}

// ---- idle time-out: the common divisor of live periods and pending-send intervals, at most 500 ms.

std::atomic<uint32_t> g_idleCap{500};

int gcdVisit(p2p_TreeNode *n, void *arg) {
    auto *t = static_cast<p2p_TimerTask *>(n->record);
    auto *acc = static_cast<uint32_t *>(arg);
    // Periods of 100 and 250 give 50. A sleeping timer still counts; a retired one, or one with
    // period 0, does not.
    if (t->callback && t->period) *acc = *acc ? p2p_Gcd(*acc, t->period) : t->period;
    return 0;
}

int liveSendVisit(p2p_TreeNode *n, void *arg) {
    if (static_cast<p2p_PendingSend *>(n->record)->fd > 0) *static_cast<int *>(arg) = 1;
    return 0;
}

// Needs the session lock. The cap stands in for a divisor when there are no timers or no live
// sends, so it can also shorten the result: a lone 300 ms timer with the cap at 500 gives 100. A
// live send beside a 50 ms timer gives 10.
void recomputeIdle() {
    uint32_t td = 0;
    g.depth[kTimer]++;
    p2p_Tree_Walk(g.roots[kTimer], gcdVisit, &td);
    g.depth[kTimer]--;
    int anySend = 0;
    g.depth[kSend]++;
    p2p_Tree_Walk(g.roots[kSend], liveSendVisit, &anySend);
    g.depth[kSend]--;
    const uint32_t cap = g_idleCap.load();
    g.timerDivisor = td ? td : cap;
    g.sendDivisor = anySend ? 20 : cap;
    g.idleTimeout = p2p_Gcd(g.sendDivisor, g.timerDivisor);
}

// ---- the thread's wait

// The longest wait: every change that brings a deadline nearer wakes the thread, so this only bounds a wait
// that nothing ends.
constexpr uint64_t kLongestWaitMs = 60000;
constexpr uint64_t kBusyPaceMs = 20;

struct Due {
    uint64_t now;
    uint64_t at = UINT64_MAX;
};

int timerDueVisit(p2p_TreeNode *n, void *arg) {
    auto *t = static_cast<p2p_TimerTask *>(n->record);
    auto *d = static_cast<Due *>(arg);
    if (!t->callback || t->asleep) return 0;
    uint64_t at = t->firstRun == 0 || d->now < t->lastRun ? 0 : t->lastRun + t->period;
    // A deferred run moves on in whole periods, so it keeps its phase: last run 1000, period 100
    // and notBefore 1250 turn 1100 into 1300.
    if (at != 0 && t->notBefore > at && t->period != 0)
        at += (t->notBefore - at + t->period - 1) / t->period * t->period;
    if (at < d->at) d->at = at;
    return 0;
}

int sendDueVisit(p2p_TreeNode *n, void *arg) {
    auto *s = static_cast<p2p_PendingSend *>(n->record);
    auto *d = static_cast<Due *>(arg);
    if (s->fd <= 0) return 0;
    // One more than the interval, since retryVisit sends only when more than the interval has
    // passed: a try at 1000 with 20 ms comes due at 1021.
    const uint64_t at = d->now < s->lastTry ? 0 : s->lastTry + s->interval + 1;
    if (at < d->at) d->at = at;
    return 0;
}

// Milliseconds until the next pass that has something to do (under the lock). The passes keep the loop's
// pace (20 ms after a busy pass, then every idle time-out: a task runs at the first such pass at which it is
// due, so what a timer sends keeps its spacing), but a pass at which no timer or retry would be due is not
// made: the thread sleeps until the first one that would. After reads it wakes at the
// next pace step for the idle pass that ends their burst.
uint64_t waitMs() {
    Due d{p2p_Clock_Ms()};
    g.depth[kTimer]++;
    p2p_Tree_Walk(g.roots[kTimer], timerDueVisit, &d);
    g.depth[kTimer]--;
    if (g.roots[kSend]) {
        g.depth[kSend]++;
        p2p_Tree_Walk(g.roots[kSend], sendDueVisit, &d);
        g.depth[kSend]--;
    }
    if (g.lastPassAt > d.now) g.lastPassAt = d.now;  // a clock set back
    const uint64_t step = g.idleTimeout ? g.idleTimeout : 1;
    const uint64_t first = g.lastPassAt + (g.lastBusy ? kBusyPaceMs : step);
    uint64_t at = UINT64_MAX;
    // Rounds the due time up to a pace step: with first 1050, step 50 and a due time of 1120, the
    // pass falls at 1150. Overdue work still waits for first.
    if (d.at != UINT64_MAX) at = d.at <= first ? first : first + (d.at - first + step - 1) / step * step;
    if (g.readDispatches > 0 && first < at) at = first;
    if (at <= d.now) return 0;
    return at - d.now < kLongestWaitMs ? at - d.now : kLongestWaitMs;
}

// ---- deferred removal

int sockRetired(void *r) {
    auto *s = static_cast<p2p_SockTask *>(r);
    return !s->readHandler && !s->writeHandler;
}
int timerRetired(void *r) {
    return static_cast<p2p_TimerTask *>(r)->callback == nullptr;
}
int sendRetired(void *r) {
    auto *s = static_cast<p2p_PendingSend *>(r);
    if (s->fd != 0) return 0;
    free(s->data);
    s->data = nullptr;
    return 1;
}

// Deletes the retired records of one tree. Up to 10 timers or 5 records of another kind it only
// tries the lock and leaves the work to a later call if that fails; with more it waits for the
// lock.
void purge(TreeId t) {
    if (g.pendingRemovals[t] == 0) return;
    int few = t == kTimer ? 10 : 5;
    if (g.pendingRemovals[t] <= few) {
        if (p2p_Mutex_Lock(&pslSessionLock, 0) != 0) return;
    } else {
        p2p_Mutex_Lock(&pslSessionLock, 1);
    }
    // The lock alone is not enough: it is recursive, so a callback that removes its own task gets
    // here in the middle of a walk. Its node must stay until that walk is over, and the purge
    // after the walk takes it.
    if (g.depth[t] == 0) {
        static int (*const preds[3])(void *) = {sockRetired, timerRetired, sendRetired};
        int deleted = p2p_Tree_DeleteIf(&g.roots[t], preds[t]);
        if (deleted) {
            g.pendingRemovals[t] = 0;
            if (t != kSock) recomputeIdle();
        }
    }
    p2p_Mutex_Unlock(&pslSessionLock);
}

p2p_SockTask *findSock(int fd) {
    p2p_TreeNode **l = p2p_Tree_Find(&g.roots[kSock], p2p_Tree_CompareKey, &fd);
    return *l ? static_cast<p2p_SockTask *>((*l)->record) : nullptr;
}

p2p_PendingSend *findSend(int fd) {
    p2p_TreeNode **l = p2p_Tree_Find(&g.roots[kSend], p2p_Tree_CompareKey, &fd);
    return *l ? static_cast<p2p_PendingSend *>((*l)->record) : nullptr;
}

// ---- passes (all under the session lock)

void connectCompletion(p2p_SockTask *s) {
    if (!s->writeHandler) return;
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(s->fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = 0;
    // The handler gets the connect's outcome from SO_ERROR, 0 or an errno value, and gets it once:
    // the removal that follows drops the write side, while a read handler keeps the socket
    // registered.
    s->writeHandler(s->fd, s->value, err, s->writeArg);
    p2p_SockTaskMng_RemoveSocket(s->fd, P2P_SOCK_CONNECT);
}

struct BuildCtx {
    std::vector<pollfd> *pfds;
};

int buildVisit(p2p_TreeNode *n, void *) {
    auto *s = static_cast<p2p_SockTask *>(n->record);
    short ev = 0;
    if (s->readHandler && (s->events & P2P_SOCK_READ)) ev |= POLLIN;
    if (s->writeHandler && (s->events & (P2P_SOCK_WRITE | P2P_SOCK_CONNECT))) ev |= POLLOUT;
    // poll reports errors and hang-ups even for an entry that asks for no events, so a socket
    // nobody waits on is left out; otherwise it could end the wait again and again.
    if (ev) g.pfds.push_back(pollfd{s->fd, ev, 0});
    return 0;
}

short reventsOf(int fd) {
    for (size_t i = 1; i < g.pfds.size(); ++i)
        if (g.pfds[i].fd == fd) return g.pfds[i].revents;
    return 0;
}

int dispatchVisit(p2p_TreeNode *n, void *) {
    auto *s = static_cast<p2p_SockTask *>(n->record);
    short re = reventsOf(s->fd);
    if (!re) return 0;
    // One handler runs per socket and pass, reading first; a socket that is also writable is
    // reported again by the next poll. A hang-up goes to the reader, whose read can then see the
    // end of the stream.
    if (s->readHandler && (re & (POLLIN | POLLHUP))) {
        // The handler may remove its own socket. The raised depth keeps the record until the walk
        // ends, so the counter can still be written afterwards.
        s->readHandler(s->fd, s->value, 0, s->readArg);
        s->readCount++;
        g.readDispatches++;
    } else if (s->writeHandler && (re & POLLOUT)) {
        if (s->events & P2P_SOCK_CONNECT)
            connectCompletion(s);
        else
            s->writeHandler(s->fd, s->value, 0, s->writeArg);
    } else if (re & (POLLERR | POLLHUP | POLLNVAL)) {
        if (s->events & P2P_SOCK_CONNECT) connectCompletion(s);
    }
    return 0;
}

int idleVisit(p2p_TreeNode *n, void *) {
    auto *s = static_cast<p2p_SockTask *>(n->record);
    if (s->readHandler && s->readCount > 0) {
        s->readHandler(s->fd, s->value, -1, s->readArg);
        s->readCount = 0;
    }
    return 0;
}

int timerVisit(p2p_TreeNode *n, void *arg) {
    auto *t = static_cast<p2p_TimerTask *>(n->record);
    if (!t->callback || t->asleep) return 0;
    uint64_t now = p2p_Clock_Ms();
    // A clock that went back makes the timer due, as otherwise it would stay silent until the old
    // time came round again.
    bool due = t->firstRun == 0 || now < t->lastRun || now - t->lastRun >= t->period;
    if (due && t->firstRun != 0 && now >= t->lastRun && now < t->notBefore) due = false;  // deferred
    if (!due && !t->everyPass) return 0;
    // Cleared before the callback, so that a deferral set inside the callback lasts.
    t->notBefore = 0;
    t->lastRun = now;
    if (t->firstRun == 0)
        t->firstRun = now ? now : 1;
    else if (t->firstRun > now)
        t->firstRun = now ? now : 1;
    uint64_t age = now >= t->firstRun ? now - t->firstRun : 0;
    // The lifetime counts from the first run, not from the adding. With period 100 and lifetime
    // 250, runs at 1000, 1100 and 1200 are plain, and the one at 1300 is the last, called with 1.
    if (t->lifetime != 0 && age >= t->lifetime) {
        p2p_TimerFn cb = t->callback;
        cb(t, t->period, t->value, t->userData, 1);
        // The callback may have removed the task itself, in which case it is counted already.
        if (t->callback) {
            t->callback = nullptr;
            t->userData = nullptr;
            g.pendingRemovals[kTimer]++;
        }
    } else {
        t->callback(t, t->period, t->value, t->userData, 0);
    }
    if (!due) return 0;  // a pass timer's run along a pass made for other work
    ++*static_cast<int *>(arg);
    g.runs++;
    return 0;
}

int retryVisit(p2p_TreeNode *n, void *) {
    auto *s = static_cast<p2p_PendingSend *>(n->record);
    if (s->fd <= 0) return 0;
    uint64_t now = p2p_Clock_Ms();
    if (now < s->lastTry) {
        s->lastTry = now;
        return 0;
    }
    if (now - s->lastTry <= s->interval) return 0;
    ssize_t r = s->kind == 1
                    ? send(s->fd, s->data + s->sent, s->length - s->sent, MSG_NOSIGNAL | MSG_DONTWAIT)
                    : send(s->fd, s->data + s->sent, s->length - s->sent, MSG_DONTWAIT);
    // lastTry stays as it was, so the entry remains due and is tried again at the next pass.
    if (r < 0) return 0;
    s->sent += (int32_t)r;
    if (s->sent < s->length) {
        s->lastTry = now;
    } else {
        s->fd = 0;
        g.pendingRemovals[kSend]++;
    }
    return 0;
}

// Needs the session lock. The purge comes after the depth is lowered, or it would leave the tasks
// retired in this walk. The result counts only runs that were due.
int runTimerPass() {
    int ran = 0;
    g.depth[kTimer]++;
    p2p_Tree_Walk(g.roots[kTimer], timerVisit, &ran);
    g.depth[kTimer]--;
    purge(kTimer);
    return ran;
}

void *loop(void *) {
    p2p_Thread_SetName("psl_sktaskmgr");
    while (g.running.load()) {
        int timeout;
        {
            SessionLock l;
            g.pfds.clear();
            g.pfds.push_back(pollfd{g.wakeFd.load(), POLLIN, 0});
            g.depth[kSock]++;
            p2p_Tree_Walk(g.roots[kSock], buildVisit, nullptr);
            g.depth[kSock]--;
            purge(kSock);
            timeout = (int)waitMs();
        }
        // The lock is not held while waiting; the pollfd array is only touched by this thread.
        int n = poll(g.pfds.data(), g.pfds.size(), timeout);
        if (n > 0 && (g.pfds[0].revents & POLLIN)) {
            uint64_t v;
            (void)!read(g.wakeFd, &v, sizeof v);
            // From here on n counts sockets alone, so a wake-up with no ready socket is treated
            // like a time-out and can bring the idle calls.
            --n;
        }
        SessionLock l;
        bool ready = n > 0;
        if (ready) {
            g.depth[kSock]++;
            p2p_Tree_Walk(g.roots[kSock], dispatchVisit, nullptr);
            g.depth[kSock]--;
            purge(kSock);
        } else if (n == 0 && g.readDispatches > 0) {
            g.depth[kSock]++;
            p2p_Tree_Walk(g.roots[kSock], idleVisit, nullptr);
            g.depth[kSock]--;
            purge(kSock);
            g.readDispatches = 0;
        }
        // A callback may have shut the manager down; sends and timers must not run after that.
        if (!g.running.load()) break;
        if (g.roots[kSend]) {
            g.depth[kSend]++;
            p2p_Tree_Walk(g.roots[kSend], retryVisit, nullptr);
            g.depth[kSend]--;
            purge(kSend);
        }
        int ran = runTimerPass();
        g.lastBusy = ready || ran > 0;
        g.lastPassAt = p2p_Clock_Ms();
        {
            std::lock_guard<std::mutex> p(g.passLock);
            // Changed under passLock, or a waiter that has just tested the counters could go to
            // sleep and miss the notify.
            g.passes++;
            g.progress++;
        }
        g.passDone.notify_all();
    }
    { std::lock_guard<std::mutex> p(g.passLock); }
    // A waiter that saw running still set holds passLock until it sleeps; passing through that
    // lock first makes sure this notify reaches it.
    g.passDone.notify_all();
    return nullptr;
}

int retireAllVisit(p2p_TreeNode *n, void *arg) {
    int t = *static_cast<int *>(arg);
    if (t == kSock) {
        auto *s = static_cast<p2p_SockTask *>(n->record);
        s->readHandler = s->writeHandler = nullptr;
        s->readArg = s->writeArg = nullptr;
        s->events = 0;
    } else if (t == kTimer) {
        auto *tt = static_cast<p2p_TimerTask *>(n->record);
        tt->callback = nullptr;
        tt->userData = nullptr;
    } else {
        static_cast<p2p_PendingSend *>(n->record)->fd = 0;
    }
    g.pendingRemovals[t]++;
    return 0;
}

}  // namespace

int p2p_SockTaskMng_Init(void) {
    SessionLock l;
    if (g.threadStarted) return 0;
    g.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (g.wakeFd < 0) {
        puts("p2p_SockTaskMng_Init failed");
        return -2;
    }
    g.running = true;
    int err = 0;
    pthread_t t = p2p_Thread_Create(&err, loop, nullptr, 0);
    if (err != 0) {
        g.running = false;
        close(g.wakeFd);
        g.wakeFd = -1;
        puts("p2p_SockTaskMng_Init failed");
        return -2;
    }
    g.thread = t;
    g.threadStarted = true;
    return 0;
}

// Another thread must not call this while holding pslSessionLock: the lock is recursive, so the
// inner release would not let the loop in, and the join would never return.
void p2p_SockTaskMng_DeInit(void) {
    pthread_t t{};
    bool join;
    {
        SessionLock l;
        g.running = false;
        join = g.threadStarted;
        t = g.thread;
        g.threadStarted = false;
    }
    // Joined without the lock: the thread may be waiting for it. From a callback of the thread itself it
    // is left to end on its own.
    if (join) {
        {
            SessionLock l;
            wake();
        }
        if (pthread_equal(t, pthread_self()))
            pthread_detach(t);
        else
            p2p_Thread_Join(t);
    }
    SessionLock l;
    for (int tree = 0; tree < 3; ++tree) {
        g.depth[tree]++;
        p2p_Tree_Walk(g.roots[tree], retireAllVisit, &tree);
        g.depth[tree]--;
        // When this runs inside a callback, the tree being walked keeps its nodes here and is
        // purged after its walk.
        purge(static_cast<TreeId>(tree));
    }
    if (g.wakeFd >= 0) {
        close(g.wakeFd);
        g.wakeFd = -1;
    }
    g.readDispatches = 0;
    recomputeIdle();
}

namespace {

p2p_TimerTask *addTimer(uint32_t period, uint32_t lifetime, uint16_t value, p2p_TimerFn cb, void *userData,
                        uint8_t everyPass) {
    auto *t = static_cast<p2p_TimerTask *>(calloc(1, sizeof(p2p_TimerTask)));
    if (!t) return nullptr;
    t->everyPass = everyPass;
    t->lifetime = lifetime;
    t->period = period;
    t->value = value;
    t->callback = cb;
    t->userData = userData;
    {
        SessionLock l;
        // Short of the counter's ceiling, at least one id from 1 to timersAdded + 1 is free, so
        // the search ends at the lowest free one: with 1, 2 and 4 in use it takes 3.
        uint32_t limit = g.timersAdded == UINT32_MAX ? 1 : g.timersAdded + 1;
        int32_t id = 1;
        for (uint32_t i = 1; i <= limit; ++i) {
            id = (int32_t)i;
            if (!*p2p_Tree_Find(&g.roots[kTimer], p2p_Tree_CompareKey, &id)) break;
        }
        t->id = id;
        if (!p2p_Tree_Insert(&g.roots[kTimer], p2p_Tree_CompareKey, t)) {
            free(t);
            return nullptr;
        }
        if (g.timersAdded != UINT32_MAX) g.timersAdded++;
        recomputeIdle();
        // firstRun is still 0, so the first run comes with the next pace step and not a whole
        // period later.
        wake();
    }
    return t;
}

}  // namespace

p2p_TimerTask *p2p_SockTaskMng_AddTimer(uint32_t period, uint32_t lifetime, uint16_t value, p2p_TimerFn cb,
                                        void *userData) {
    return addTimer(period, lifetime, value, cb, userData, 0);
}

p2p_TimerTask *p2p_SockTaskMng_AddPassTimer(uint32_t period, p2p_TimerFn cb, void *userData) {
    return addTimer(period, 0, 0, cb, userData, 1);
}

namespace {

int findRecordVisit(p2p_TreeNode *n, void *arg) {
    auto *want = static_cast<void **>(arg);
    if (n->record == want[0]) want[1] = n->record;
    return 0;
}

}  // namespace

// Returns 1 only if this call retired the task. Called from another thread, it returns when the
// callback is not running and will not start again, so the user data may be released; inside the
// task's own callback that must wait.
int p2p_SockTaskMng_RemoveTimer(p2p_TimerTask *task) {
    if (!task) return 0;
    int r = 0;
    {
        SessionLock l;
        // The handle is dereferenced only while the tree still holds it: a task removed and purged earlier
        // (its record freed) is simply not found.
        void *probe[2] = {task, nullptr};
        p2p_Tree_Walk(g.roots[kTimer], findRecordVisit, probe);
        if (probe[1] && task->callback) {
            task->callback = nullptr;
            task->userData = nullptr;
            g.pendingRemovals[kTimer]++;
            r = 1;
        }
    }
    purge(kTimer);
    return r;
}

int p2p_SockTaskMng_DelTimer(p2p_TimerTask *task) {
    return p2p_SockTaskMng_RemoveTimer(task);
}

namespace {

// The live task the handle points to (still in the tree, callback set), or null. Under the lock.
p2p_TimerTask *liveTimer(p2p_TimerTask *task) {
    if (!task) return nullptr;
    void *probe[2] = {task, nullptr};
    p2p_Tree_Walk(g.roots[kTimer], findRecordVisit, probe);
    return probe[1] && task->callback ? task : nullptr;
}

}  // namespace

void p2p_SockTaskMng_SleepTimer(p2p_TimerTask *task) {
    SessionLock l;
    if (p2p_TimerTask *t = liveTimer(task)) t->asleep = 1;
}

void p2p_SockTaskMng_WakeTimer(p2p_TimerTask *task) {
    SessionLock l;
    p2p_TimerTask *t = liveTimer(task);
    if (!t || !t->asleep) return;
    t->asleep = 0;
    // The runs it slept through count as made: its next run falls where it would have fallen.
    const uint64_t now = p2p_Clock_Ms();
    // Last run 1000, period 100 and now 1350 make it 1300, so the next run is due at 1400. A timer
    // that never ran is left alone and is due at once.
    if (t->firstRun != 0 && t->period != 0 && now >= t->lastRun)
        t->lastRun += (now - t->lastRun) / t->period * t->period;
    wake();
}

void p2p_SockTaskMng_DeferTimer(p2p_TimerTask *task, uint64_t atMs) {
    SessionLock l;
    p2p_TimerTask *t = liveTimer(task);
    if (!t) return;
    const bool nearer = atMs < t->notBefore || (atMs == 0 && t->notBefore != 0);
    t->notBefore = atMs;
    // A later time needs no wake-up: at worst the thread wakes early, finds nothing due and works
    // out its wait anew.
    if (nearer) wake();
}

int p2p_SockTaskMng_AddSocket(int fd, int value, int events, p2p_SockFn handler, void *arg) {
    // Gives a reused descriptor number a new record where possible; if a walk or a busy lock
    // prevents the purge, the retired record is filled again below.
    purge(kSock);
    {
        SessionLock l;
        p2p_SockTask *s = findSock(fd);
        bool fresh = !s;
        if (fresh) {
            s = static_cast<p2p_SockTask *>(calloc(1, sizeof(p2p_SockTask)));
            if (!s) return TERROR_ENOMEM;
            s->fd = fd;
            s->value = value;
        }
        if (events == P2P_SOCK_READ) {
            s->readHandler = handler;
            s->readArg = arg;
        } else if (events == P2P_SOCK_WRITE || events == P2P_SOCK_CONNECT) {
            s->writeHandler = handler;
            s->writeArg = arg;
        } else {
            s->readHandler = s->writeHandler = handler;
            s->readArg = s->writeArg = arg;
        }
        s->events |= events;
        if (fresh && !p2p_Tree_Insert(&g.roots[kSock], p2p_Tree_CompareKey, s)) {
            free(s);
            return TERROR_ENOMEM;
        }
        wake();
    }
    return 0;
}

// Returns 0 only when nothing is left registered, and -1 both for an unknown descriptor and when
// another event remains. The descriptor is not closed. A poll under way may still report it, but
// dispatch then finds no handler.
int p2p_SockTaskMng_RemoveSocket(int fd, int events) {
    {
        SessionLock l;
        p2p_SockTask *s = findSock(fd);
        if (!s || (!s->readHandler && !s->writeHandler)) return -1;
        if (events != P2P_SOCK_ALL) {
            if (s->events & events) {
                s->events &= ~events;
                if (events & 1) {
                    s->readHandler = nullptr;
                    s->readArg = nullptr;
                }
                if (events & 0xE) {
                    s->writeHandler = nullptr;
                    s->writeArg = nullptr;
                }
            }
            if (s->events != 0) return -1;
        }
        s->events = 0;
        s->readHandler = s->writeHandler = nullptr;
        s->readArg = s->writeArg = nullptr;
        g.pendingRemovals[kSock]++;
        // A queued rest would otherwise be sent later on a descriptor number that may belong to
        // another socket by then.
        if (p2p_PendingSend *p = findSend(fd); p && p->fd > 0) {
            p->fd = 0;
            g.pendingRemovals[kSend]++;
        }
    }
    purge(kSock);
    purge(kSend);
    return 0;
}

// Returns length only when the system took everything at once. An error on this first try queues
// nothing; after a partial send the rest is queued and the result is -1 too.
int p2p_SockTaskMng_Send(int fd, int kind, const void *data, int length) {
    if (length < 0 || length > P2P_SEND_MAX || !data || (kind != 0 && kind != 1)) return -1;
    purge(kSend);
    SessionLock l;
    // New data must not overtake a queued rest on the same descriptor.
    if (p2p_PendingSend *p = findSend(fd); p && p->fd > 0) return -1;
    ssize_t r = kind == 1 ? send(fd, data, length, MSG_NOSIGNAL | MSG_DONTWAIT)
                          : send(fd, data, length, MSG_DONTWAIT);
    if (r < 0) return -1;
    if (r == length) return length;
    auto *p = static_cast<p2p_PendingSend *>(calloc(1, sizeof(p2p_PendingSend)));
    if (!p) return -1;
    p->data = static_cast<uint8_t *>(malloc(length - r));
    if (!p->data) {
        free(p);
        return -1;
    }
    // Copied because the caller may reuse its buffer after the return. Of 1000 bytes with 600
    // taken, the 400 from offset 600 are kept.
    memcpy(p->data, static_cast<const uint8_t *>(data) + r, length - r);
    p->fd = fd;
    p->length = (int32_t)(length - r);
    p->lastTry = p2p_Clock_Ms();
    p->interval = 20;
    p->kind = kind;
    // A cancelled entry of the same descriptor may still wait for its purge.
    p2p_TreeNode **link = p2p_Tree_Find(&g.roots[kSend], p2p_Tree_CompareKey, &fd);
    if (*link) {
        auto *old = static_cast<p2p_PendingSend *>((*link)->record);
        free(old->data);
        free(old);
        (*link)->record = p;
    } else if (!p2p_Tree_Insert(&g.roots[kSend], p2p_Tree_CompareKey, p)) {
        free(p->data);
        free(p);
        return -1;
    }
    recomputeIdle();
    wake();
    return -1;
}

// Takes effect at the next recomputeIdle, for example when a timer is added or a send is queued; 0
// restores 500.
void p2p_SockTaskMng_SetIdleCap(uint32_t ms) {
    g_idleCap = ms ? ms : 500;
}

uint32_t p2p_SockTaskMng_IdleTimeout(void) {
    SessionLock l;
    return g.idleTimeout;
}

// Runs the timers on the calling thread, without counting a pass or moving the loop's pace.
int p2p_SockTaskMng_TimerPass(void) {
    SessionLock l;
    return runTimerPass();
}

static int countVisit(p2p_TreeNode *, void *arg) {
    ++*static_cast<int *>(arg);
    return 0;
}

int p2p_SockTaskMng_TimerCount(void) {
    SessionLock l;
    int n = 0;
    p2p_Tree_Walk(g.roots[kTimer], countVisit, &n);
    return n;
}

int p2p_SockTaskMng_IsRunning(void) {
    return g.running.load() ? 1 : 0;
}

// Must not be called from a callback or with the session lock held: the pass waited for could
// never finish.
void p2p_SockTaskMng_WaitPass(void) {
    uint64_t target;
    {
        // With the lock held the thread is not inside a pass: the next one it finishes reads the clock after
        // this call.
        SessionLock l;
        if (!g.threadStarted || !g.running.load()) return;
        target = g.passes.load() + 1;
        wake();
    }
    std::unique_lock<std::mutex> p(g.passLock);
    g.passDone.wait(p, [target] { return g.passes.load() >= target || !g.running.load(); });
}

uint64_t p2p_SockTaskMng_PassCount(void) {
    return g.passes.load();
}

uint64_t p2p_SockTaskMng_RunCount(void) {
    return g.runs.load();
}

uint64_t p2p_SockTaskMng_Progress(void) {
    return g.progress.load();
}

// The caller reads the progress first, then tests its own condition, then waits with that number:
// a pass or nudge in between makes the wait return at once.
void p2p_SockTaskMng_WaitProgress(uint64_t seen, uint32_t ms) {
    std::unique_lock<std::mutex> p(g.passLock);
    if (!g.running.load()) {
        // No passes to wait for: the caller keeps its own pace rather than looking again at once.
        g.passDone.wait_for(p, std::chrono::milliseconds(ms));
        return;
    }
    g.passDone.wait_for(p, std::chrono::milliseconds(ms),
                        [seen] { return g.progress.load() > seen || !g.running.load(); });
}

void p2p_SockTaskMng_Nudge(void) {
    {
        std::lock_guard<std::mutex> p(g.passLock);
        g.progress++;
    }
    g.passDone.notify_all();
    // The loop takes passLock while holding the session lock, so passLock is given up before this
    // one is taken; holding both in the other order could deadlock.
    SessionLock l;
    wake();
}

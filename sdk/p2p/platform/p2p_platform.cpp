// Threads, locks, clocks and small helpers of the peer-to-peer library.
#include "p2p/platform/p2p_platform.h"

#include <arpa/inet.h>
#include <errno.h>
#include <malloc.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

// Wraps pthreads, the system clocks, the allocator and some libc calls in small functions, most of
// which report through a return code. Both lock kinds share one recursive mutex set-up. A
// condition lock's timed wait relies on its init and its deadline using the same monotonic clock.
// The only state of its own is the installed clock function and a once flag, so a lock must be
// initialised by its owner before use.
int p2p_ErrnoToTError(int err) {
    // Position of the name in the Linux numbering: 41 and 58 are unnamed; ECANCELED (125) and beyond have
    // no code of their own.
    int k;
    if (err >= 1 && err <= 40) {
        k = err - 1;
    } else if (err >= 42 && err <= 57) {
        k = err - 2;
    } else if (err >= 59 && err <= 124) {
        // Two unnamed numbers lie below this range, so three is taken off: ETIMEDOUT is 110, k
        // becomes 107, and the result is TERROR_ETIMEDOUT.
        k = err - 3;
    } else {
        return TERROR_UNKNOWN;
    }
    return TERROR_BASE - k;
}

const char *p2p_ErrorName(int code) {
    return code == 0 ? "TERROR_OK" : "P2P ERROR";
}

pthread_t p2p_Thread_Create(int *err, p2p_ThreadFn fn, void *arg, uint8_t detached) {
    pthread_t t;
    if (pthread_create(&t, nullptr, fn, arg) != 0) {
        if (err) *err = -1;
        return (pthread_t)-1;
    }
    if (err) *err = 0;
    if (detached && pthread_detach(t) != 0 && err) *err = -2;
    return t;
}

int p2p_Thread_Join(pthread_t thread) {
    return pthread_join(thread, nullptr);
}

void p2p_Thread_SetName(const char *name) {
    // Linux takes at most 15 characters plus the terminator and refuses longer names, so a long
    // one is cut here instead.
    char shortName[16];
    snprintf(shortName, sizeof shortName, "%s", name ? name : "");
    pthread_setname_np(pthread_self(), shortName);
}

static int initRecursive(pthread_mutex_t *m) {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    int rc = pthread_mutex_init(m, &a);
    pthread_mutexattr_destroy(&a);
    return rc;
}

int p2p_Mutex_Init(p2p_Mutex *m, const char *name) {
    if (!m) return -1;
    int rc = initRecursive(&m->mutex);
    if (rc != 0) return rc;
    snprintf(m->name, sizeof m->name, "%s", name ? name : "");
    m->initialised = 1;
    return 0;
}

// With wait 0 a lock held by another thread gives EBUSY at once, while the owner gets in again
// because the mutex is recursive. Each success needs its own unlock.
int p2p_Mutex_Lock(p2p_Mutex *m, int wait) {
    if (!m || !m->initialised) return -1;
    return wait ? pthread_mutex_lock(&m->mutex) : pthread_mutex_trylock(&m->mutex);
}

int p2p_Mutex_Unlock(p2p_Mutex *m) {
    if (!m || !m->initialised) return -1;
    return pthread_mutex_unlock(&m->mutex);
}

int p2p_Mutex_Destroy(p2p_Mutex *m) {
    if (!m) return -1;
    if (m->initialised) pthread_mutex_destroy(&m->mutex);
    memset(m->name, 0, sizeof m->name);
    m->initialised = 0;
    return 0;
}

int p2p_CondLock_Init(p2p_CondLock *c) {
    if (initRecursive(&c->mutex) != 0) return 1;
    pthread_condattr_t a;
    pthread_condattr_init(&a);
    pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&c->cond, &a);
    pthread_condattr_destroy(&a);
    return rc;
}

int p2p_CondLock_Destroy(p2p_CondLock *c) {
    if (pthread_mutex_destroy(&c->mutex) != 0) return 1;
    return pthread_cond_destroy(&c->cond);
}

int p2p_CondLock_Lock(p2p_CondLock *c) {
    return pthread_mutex_lock(&c->mutex);
}
int p2p_CondLock_Unlock(p2p_CondLock *c) {
    return pthread_mutex_unlock(&c->mutex);
}
int p2p_CondLock_TryLock(p2p_CondLock *c) {
    return pthread_mutex_trylock(&c->mutex);
}
int p2p_CondLock_Wait(p2p_CondLock *c) {
    // The caller must hold the mutex exactly once: the wait releases a single level, so a nested
    // hold would keep out the thread that should signal.
    return pthread_cond_wait(&c->cond, &c->mutex);
}

struct timespec p2p_Deadline(struct timespec now, uint32_t ms) {
    struct timespec d = now;
    d.tv_sec += ms / 1000;
    d.tv_nsec += (long)(ms % 1000) * 1000000L;
    // Both parts are below one second, so one carry is enough: 10.7 s plus 1500 ms makes 11 s and
    // 1200000000 ns, which becomes 12 s and 200000000 ns.
    if (d.tv_nsec >= 1000000000L) {
        d.tv_sec += 1;
        d.tv_nsec -= 1000000000L;
    }
    return d;
}

void p2p_CondLock_TimedWait(p2p_CondLock *c, uint32_t ms) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    struct timespec d = p2p_Deadline(now, ms);
    // The result is dropped, so the caller must test its condition again to tell a signal from a
    // time-out or a spurious wake-up.
    pthread_cond_timedwait(&c->cond, &c->mutex, &d);
}

int p2p_CondLock_Signal(p2p_CondLock *c) {
    return pthread_cond_signal(&c->cond);
}
int p2p_CondLock_Broadcast(p2p_CondLock *c) {
    return pthread_cond_broadcast(&c->cond);
}

void p2p_Rand_Seed(void) {
    srand((unsigned)(time(nullptr) + getpid()));
}
int p2p_Rand(void) {
    return rand();
}

int p2p_Time_GetUs(uint64_t *out) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return errno;
    if (out) *out = (uint64_t)tv.tv_sec * 1000000u + (uint64_t)tv.tv_usec;
    return 0;
}

static uint64_t systemMonotonicMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// The installed clock ops (their one member; null: the system's clock).
static std::atomic<p2p_ClockFn> g_clockNow{nullptr};

uint64_t p2p_Clock_Ms(void) {
    // Loaded once, so the pointer tested is the one called even if another thread swaps the clock
    // in between.
    p2p_ClockFn fn = g_clockNow.load(std::memory_order_acquire);
    return fn ? fn() : systemMonotonicMs();
}

void p2p_Clock_SetOps(const p2p_clock_ops *ops) {
    g_clockNow.store(ops ? ops->now_ms : nullptr, std::memory_order_release);
}

void p2p_Clock_SetSource(p2p_ClockFn fn) {
    const p2p_clock_ops ops{fn};
    p2p_Clock_SetOps(&ops);
}

int p2p_Snprintf(char *buf, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n;
}

const char *p2p_Net_Ntop(int family, const void *addr, char *buf, size_t size) {
    if (!addr || !buf) return nullptr;
    return inet_ntop(family, addr, buf, (socklen_t)size);
}

int p2p_Malloc(size_t size, void **out) {
    if (!out) return -58;
    // One byte for size 0 keeps a null pointer meaning failure alone. On failure *out is left
    // untouched.
    void *p = malloc(size ? size : 1);
    if (!p) return -58;
    *out = p;
    return 0;
}

int p2p_Free(void **p) {
    if (p) {
        free(*p);
        *p = nullptr;
    }
    return 0;
}

void p2p_Memory_Bound(void) {
    static std::once_flag once;
    // Threads that arrive during the first call wait until both thresholds are set.
    std::call_once(once, [] {
        mallopt(M_MMAP_THRESHOLD, 256 * 1024);
        mallopt(M_TRIM_THRESHOLD, 1024 * 1024);
    });
}

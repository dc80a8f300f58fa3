// Socket task manager: one thread, "psl_sktaskmgr", runs the session layer's timer tasks, registered socket
// handlers and retried sends, always holding the session table lock pslSessionLock.
#pragma once

#include <stdint.h>

#include "p2p/platform/p2p_platform.h"

// The session table lock (recursive). Every operation of the manager and every callback it runs hold it.
extern p2p_Mutex pslSessionLock;

struct p2p_TimerTask;
// callback(task, period, value, userData, expired): expired = 1 on the run at which the lifetime is reached.
typedef void (*p2p_TimerFn)(p2p_TimerTask *task, uint32_t period, uint16_t value, void *userData,
                            int expired);
// handler(fd, value, status, arg): status 0 ready, -1 end of a burst of reads, or SO_ERROR of a connect.
typedef void (*p2p_SockFn)(int fd, int value, int status, void *arg);

struct p2p_TimerTask {
    int32_t id;         // tree key
    uint64_t firstRun;  // monotonic milliseconds; 0 before the first run
    uint64_t lastRun;
    uint32_t lifetime;  // 0 = never expires
    uint32_t period;
    uint16_t value;
    p2p_TimerFn callback;  // NULL once retired
    void *userData;
    uint8_t asleep;  // 1: nothing to do; neither run nor waited for until woken (p2p_SockTaskMng_SleepTimer)
    uint64_t
        notBefore;  // clock ms before which it neither runs nor is waited for (p2p_SockTaskMng_DeferTimer)
    uint8_t everyPass;  // 1: also runs at every pass the thread makes (p2p_SockTaskMng_AddPassTimer)
};

struct p2p_SockTask {
    int32_t fd;  // tree key
    int32_t value;
    p2p_SockFn readHandler;
    p2p_SockFn writeHandler;
    void *readArg;
    void *writeArg;
    int32_t events;  // bit 0 read, bit 1 write, bit 2 connect
    int32_t readCount;
};

struct p2p_PendingSend {
    int32_t fd;  // tree key; 0 once cancelled
    uint8_t *data;
    int32_t length;
    int32_t sent;
    uint64_t lastTry;
    uint32_t interval;
    int32_t kind;  // 0 datagram to the connected peer, 1 stream
};

enum { P2P_SOCK_READ = 1, P2P_SOCK_WRITE = 2, P2P_SOCK_CONNECT = 4, P2P_SOCK_ALL = 16 };
enum { P2P_SEND_MAX = 1446 };

int p2p_SockTaskMng_Init(void);
void p2p_SockTaskMng_DeInit(void);
p2p_TimerTask *p2p_SockTaskMng_AddTimer(uint32_t period, uint32_t lifetime, uint16_t value, p2p_TimerFn cb,
                                        void *userData);
// A task that looks at what the passes change (a blocking connect's rounds): it runs at every pass the thread
// makes for other work, and at least every `period` ms; it never expires. Its runs along other work make no
// pass of their own and leave the pace as it was (they count neither as a run nor as a busy pass).
p2p_TimerTask *p2p_SockTaskMng_AddPassTimer(uint32_t period, p2p_TimerFn cb, void *userData);
int p2p_SockTaskMng_RemoveTimer(p2p_TimerTask *task);
int p2p_SockTaskMng_DelTimer(p2p_TimerTask *task);  // the second forwarder, same contract
// A task with nothing to do (an empty queue, no phase under way) is put to sleep by its owner, usually from
// its own callback: it neither runs nor wakes the thread. Woken (when work arrives) it keeps its phase: it
// runs at the first multiple of its period after its last run, as it would have had it run all along. Both
// take the lock; a task already retired is left alone.
void p2p_SockTaskMng_SleepTimer(p2p_TimerTask *task);
void p2p_SockTaskMng_WakeTimer(p2p_TimerTask *task);
// A task whose next work is due later than its next period (a countdown over many periods) runs next at the
// first multiple of its period after its last run that is at or after `atMs` (the clock's milliseconds): the
// periods between are neither run nor waited for. A later call replaces the bound (an earlier one wakes the
// thread); 0 lifts it. Takes the lock; a task already retired is left alone.
void p2p_SockTaskMng_DeferTimer(p2p_TimerTask *task, uint64_t atMs);
int p2p_SockTaskMng_AddSocket(int fd, int value, int events, p2p_SockFn handler, void *arg);
int p2p_SockTaskMng_RemoveSocket(int fd, int events);
int p2p_SockTaskMng_Send(int fd, int kind, const void *data, int length);

// Introspection and single passes, for the library's own checks and tests.
uint32_t p2p_SockTaskMng_IdleTimeout(void);
// The longest idle wait (500 ms); tests lengthen it to tell a woken thread from one whose wait ran out. 0
// sets 500 again. Applies from the next change of the timer or send lists.
void p2p_SockTaskMng_SetIdleCap(uint32_t ms);
int p2p_SockTaskMng_TimerPass(void);   // runs one timer pass on the calling thread; returns the tasks run
int p2p_SockTaskMng_TimerCount(void);  // timer records in the tree, retired ones not yet purged included
int p2p_SockTaskMng_IsRunning(void);
// Wakes the thread and returns once it has finished a pass begun after the call (at once when the thread is
// not running): a check that moved the clock source sees that pass's timers run. Not with the lock held.
void p2p_SockTaskMng_WaitPass(void);
uint64_t p2p_SockTaskMng_PassCount(void);  // passes the thread made
uint64_t p2p_SockTaskMng_RunCount(void);   // timer callbacks it ran (all passes, TimerPass included)
// For a thread that waits on what the passes change (a blocking connect's rounds): a count that grows with
// every pass the thread finishes and every p2p_SockTaskMng_Nudge. p2p_SockTaskMng_WaitProgress returns once
// it has grown past `seen` (a value read before the caller last looked), `ms` ran out, or the thread stopped
// (a thread not running at the call: `ms`). Nudge is for a change made outside the passes (an abort, a
// resolver's verdict): it also makes the thread pass at once, for the pass timers to look. Waiting not with
// the lock held.
uint64_t p2p_SockTaskMng_Progress(void);
void p2p_SockTaskMng_WaitProgress(uint64_t seen, uint32_t ms);
void p2p_SockTaskMng_Nudge(void);

// Connecting to a device by its UID: the session is allocated and named, the LAN lookup starts, and the
// connect waits until a route is up. The LAN route is found here; the routes through the servers plug in at
// _PSL_RemoteRouteStep, which reports "no route yet" (0) until they are built.
#pragma once

#include <stdint.h>

#include "p2p/session/psl_session.h"

typedef void (*PSL_ConnectFn)(int state, int error, void *arg);

int PSL_Connect_ByUID(const char *uid);
int PSL_Connect_ByUID_ToSession(const char *uid, int sid);
int PSL_Reserve_Session(void);
int PSL_Connect_ByUID_Start(const char *uid, PSL_ConnectFn cb, void *arg);
int PSL_Connect_ByUID_Start_ToSession(const char *uid, int sid, PSL_ConnectFn cb, void *arg);
int PSL_Connect_Abort_All(void);
int PSL_Connect_Abort(int sid);

// The callback connect's watch task (period 10 ms, lifetime 65 s): drives the connect's rounds and calls
// back (2, 0) on success, (-1, code) on failure or (-1, -13) when its lifetime ran out; a failed connect's
// session is freed.
void _PSL_AsyncConnect_Tick(p2p_TimerTask *task, uint32_t period, uint16_t value, void *arg, int expired);

// Wakes the blocking connects that wait for their rounds' verdict, for them to see the library stopping.
void _PSL_BlockingConnects_Wake(void);

// One round of the server routes for a connecting session (round 0 first, on the connect's caller; the
// later ones of a blocking connect on the task thread's passes, the table lock held): 0 nothing
// yet, a positive route result when a route is up, a negative PSLError when the servers' road has failed.
// The installed step is used (tests replace the servers' road with their own); else _PSL_ServerRemoteStep,
// the servers' road.
typedef int (*PSL_RemoteRouteFn)(int sid, int round);
struct psl_remote_route_ops {
    PSL_RemoteRouteFn step;
};
// Installs the step (copied); NULL, or a null step, puts back the servers' road.
void _PSL_SetRemoteRouteOps(const psl_remote_route_ops *ops);
// The same for a bare function.
void _PSL_SetRemoteRouteStep(PSL_RemoteRouteFn fn);
int _PSL_RemoteRouteStep(int sid, int round);

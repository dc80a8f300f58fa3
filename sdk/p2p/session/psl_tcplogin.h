// A device's registration over TCP, for networks where UDP to the servers does not get through: TCP
// connections to the masters on the masters' TCP port table (the group asked over them), then one TCP
// connection to each server of the device's group on the port that worked; the first that connects becomes
// the device's server connection and the others close. The logins, the servers' answers, the relay's hello
// and attach and the relayed sessions then travel on that connection (NAT type 10).
//
// A server connection that closes is opened again at once; when the next one closes too before a server
// answered a login on it, the next attempts wait 1 s, 2 s, 4 s ... up to 300 s, so that a server that accepts
// and hangs up at once is not hammered. A login that finds no server at all is tried again after 300 s.
//
// Everything here is guarded by the session table lock: the connection callbacks take it, the device tasks
// run with it held, and the blocking waits sleep without it.
#pragma once

#include <stdint.h>

#include "p2p/platform/p2p_net.h"

struct LinuxConn;

// Opens TCP connections to every master with a TCP port and waits until one connects: 1 (TCP mode set,
// NAT type 10), -1 when none did, -12 when the library stops meanwhile.
int _PSL_MasterTcpConnect(void);
// Sends MSG_QUERY_GROUP for uid once on each master connection that connected and was not asked yet; the
// count sent.
int _PSL_MasterTcpQueryGroup(const char *uid);
// Closes the master connections.
void _PSL_CloseMasterTcp(void);
// The restart of the master connections while registered over TCP (the daily refresh), without waiting:
// the old connections close, new ones open to every master with a TCP port, and a watch notes within 30 s
// whether one connected. The device's server connection and the sessions on it are left alone. 0, -1 when
// none could be opened, -61 without the watch.
int _PSL_MasterTcpConnect_Start(void);
// The last restart: 0 none, 1 running, 2 a master connection connected, 3 all failed.
int _PSL_MasterTcpProgress(void);
// Sends MSG_QUERY_GROUP for uid on every master connection that has connected; the count sent.
int _PSL_MasterTcpQueryAll(const char *uid);

// The login over TCP to each server of the own group (the group's ports become the worked TCP port). Without
// wait: 0 once the connections are opening, -1 when none could be. With wait: 1 once a server connection
// is up (within 90 s), else -1.
int _PSL_TcpLogin(int wait);
// 1 when conn is the device's server connection.
int _PSL_TcpLogin_IsServerConn(const LinuxConn *conn);
// 1 when conn is one of the device's TCP connections (masters, logins, server connection).
int _PSL_TcpLogin_Owns(const LinuxConn *conn);
// The device tick's login over the server connection; 0 when sent, -1 without one.
int _PSL_TcpLogin_SendLogin(void);
// A server answered a login over TCP: the connection works, so the next close is reopened at once again.
void _PSL_TcpLogin_Answered(void);
// A stream of the device's connections lost its framing: it is treated as closed.
void _PSL_TcpLogin_StreamBroken(LinuxConn *conn);
// The server connection's address (host text, port in network order); 0, or -1 without one.
int _PSL_TcpLogin_ServerAddr(char host[64], uint16_t *portNet);
// Library stop: every connection closes, the back-off and the retry are forgotten.
void _PSL_TcpLogin_Stop(void);

// Tests: the server connections opened so far (first and reopened ones) and the wait before the next
// reopen in ms (0: at once).
int _PSL_TcpLogin_OpensForTest(void);
int _PSL_TcpLogin_BackoffMsForTest(void);
// Tests and the fuzz target: conn (the caller's) becomes the device's server connection at host:portNet, with
// a fresh framer. _PSL_TcpLogin_ReleaseForTest takes it back: 1 when it was still held, 0 when it was let go
// (a broken stream destroys it).
void _PSL_TcpLogin_AdoptForTest(LinuxConn *conn, const char *host, uint16_t portNet);
int _PSL_TcpLogin_ReleaseForTest(void);
// Tests: the wait (ms) before reopen n of a row of quick closes (n = 1 is the first reopen).
int _PSL_TcpLogin_BackoffFor(int n);

// This file's call into the registration (psl_register), in a slot that psl_init.cpp fills: the device's
// login to a server (see _PSL_SendLogin).
struct PslTcpLoginUpcalls {
    void (*sendLogin)(LinuxConn *conn, const char *host, uint16_t portNet, int observe);
};
const PslTcpLoginUpcalls &_PSL_TcpLoginUpcalls(void);

// What the library learns from its servers: the UID-to-group cache, the table of server groups, this host's
// NAT type and the external addresses the servers saw, and the handlers of the masters' and servers'
// answers. Lock order: the session table lock first, then the server-table lock, then the UID cache lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "p2p/platform/p2p_net.h"
#include "p2p/session/psl_endpoint.h"
#include "p2p/session/psl_packet.h"

enum { PSL_GROUPS = 32, PSL_UID_CACHE = 64, PSL_GROUP_SERVERS_MAX = 32 };
enum { PSL_NAT_UNKNOWN = 0, PSL_NAT_OPEN = 1, PSL_NAT_CONE = 2, PSL_NAT_SYMMETRIC = 3, PSL_NAT_TCP = 10 };

// ---- UID cache (84-byte records: UID at 0, the three group ids at 68)
void _PSL_GroupCache_Store(const uint8_t record[84]);
// Index 0..63 of the cache record whose UID equals uid (at most 20 characters compared), or -1.
int _PSL_UidCache_Find(const char *uid);

// ---- server groups
// Merges a master's group: ids, count IPv4 address blocks (16 bytes each). Addresses are kept in IPv6 form.
void _PSL_ServerGroups_Merge(const uint16_t ids[3], const uint8_t *blocks, size_t count);
// Index of the first group with addresses and these ids, or -1.
int _PSL_ServerGroup_Find(uint16_t id1, uint16_t id2, uint16_t id3);
// Index of the UID's group when it is cached and its group has addresses, else -1.
int _PSL_GroupIndexOfUid(const char *uid);
// The addresses of group g (IPv4 as dotted text, port in network order) into out (at most max); the count.
struct PslServerAddr {
    char host[64];
    uint16_t portNet;
    uint8_t version;
};
int _PSL_GroupAddresses(int g, PslServerAddr *out, int max);
// Every address of every group (for the probes); the count.
int _PSL_AllServerAddresses(PslServerAddr *out, int max);
// Every address of group g gets this port (network order): the servers' TCP port, once a device logs in
// over TCP, so that their answers on those connections count as the group's.
void _PSL_Group_SetPorts(int g, uint16_t portNet);
// 1 when addr is one of the addresses of any group (g < 0) or of group g.
int _PSL_IsGroupServer(const p2p_NetAddr *addr, int g);
// The device's own group is forgotten (its address lists freed).
void _PSL_ServerGroups_DropOwn(const char *ownUid);
// Sets the version byte of the group entries at host:port; and the observed-address bookkeeping of one
// server: 1 first report, 0 same, 2 same IP other port (*changes = that server's count), 3 other IP, -1
// unknown.
void _PSL_MarkServerVersion(const p2p_NetAddr *server, uint8_t version);
int _PSL_RecordServerAddress(const p2p_NetAddr *server, const uint8_t observed[16], int *changes);

// ---- NAT knowledge
int _PSL_NatType(void);
void _PSL_SetNatType(int type, int hint);
int _PSL_ProbeAnswered(void);
// A server's report of this host's external address (16-byte address block).
void _PSL_UpdateNatType(const uint8_t block[16]);
void _PSL_RecordExternalAddress(const uint8_t block[16]);
// The observed addresses (8 x 16 bytes) and their flags, for the logins and punches.
void _PSL_ObservedAddresses(uint8_t out[PSL_OBSERVED * 16], uint32_t flags[PSL_OBSERVED]);
// Forgets the probe answers, the NAT type and the observed addresses.
void _PSL_ResetNat(void);
// Forgets the observed addresses only (the local port changed).
void _PSL_ClearObservedAddresses(void);
// TCP registration mode (the NAT type is then 10).
void _PSL_SetTcpMode(int on);
int _PSL_TcpMode(void);

// The check value of a login check: two 16-bit halves, each (time + random) mod 65535, 1 when 0. 9999 for a
// wrong magic.
uint32_t _PSL_NewCheckValue(uint32_t magic);
// MSG_WAKE_QUERY for the own UID and value, whole (header included) into out (40 bytes); *length = 40.
// 0, -1 for a missing argument, 9999 for a wrong magic.
int _PSL_BuildWakeQuery(uint8_t out[40], int *length, uint32_t value, uint32_t magic);

// Answers of masters and servers, the dispatcher's rows for them (psl_dispatch.cpp; the session table lock
// is held). Each checks its sender and length and drops what does not fit.
// MSG_UID_REFUSED, MSG_UID_NOTICE.
void _PSL_OnUidAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from);
// MSG_QUERY_GROUP_V1_R, MSG_GROUP_INFO, MSG_QUERY_GROUP_R.
void _PSL_OnGroupAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                        const char *host, int transport);
// The servers' plain acknowledgements (MSG_SERVER_ACK_0D, _108, _1006, MSG_QUERY_DEVICE6): a server was
// reached.
void _PSL_OnServerReached(const p2p_NetAddr *from, int transport);
// MSG_LOGIN_OK, MSG_LOGIN_R, MSG_DEVICE_WAKE, MSG_DEVICE_SLEEP.
void _PSL_OnLoginFamily(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                        int transport);
// MSG_PROBE_R, MSG_PROBE_EX_R.
void _PSL_OnProbeAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                        int transport);
// MSG_PROBE_DONE, MSG_PROBE_EX_DONE.
void _PSL_OnProbeDone(const p2p_NetAddr *from, int transport);
// MSG_QUERY_DEVICE_R, MSG_QUERY_DEVICE_FAIL, MSG_QUERY_DEVICE2_R, MSG_DEVICE_ASLEEP, MSG_DEVICE_WAKING.
void _PSL_OnDeviceAnswer(const PSLPacketHeader *h, const uint8_t *payload, const p2p_NetAddr *from,
                         int transport);

// Library stop: every table of this file is emptied.
void _PSL_Servers_Reset(void);

// This file's calls into the registration (psl_register), in slots that psl_init.cpp fills (so that this
// file includes it not): its state, and the answers that belong to it.
struct PslServersUpcalls {
    int (*registrationRunning)(void);
    int (*registered)(void);
    void (*setOwnUidRefused)(void);
    void (*setOwnUidBusy)(void);
    void (*onLoginAnswer)(const uint8_t *observed, const p2p_NetAddr *server);
    void (*onDeviceWake)(int awake);
    void (*readLocalAddr)(LinuxConn *conn);
    void (*loginCheckAnswered)(int servers);
};
const PslServersUpcalls &_PSL_ServersUpcalls(void);

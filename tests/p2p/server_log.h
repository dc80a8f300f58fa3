// What the remote-route tests share: the test servers' JSON-lines packet log, read back line by line, an echo
// through a session, and the library's footprint in this process (descriptors, threads) that every route must
// leave as it found it.
#pragma once

#include <json-c/json.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "p2p/session/psl_channels.h"

namespace qvtest {

// "" inside a network namespace of the test's own (scripts/netns-run), else why the test skips.
inline std::string ownNamespaceMissing() {
    if (const char *why = getenv("QV_NETNS_SKIP")) return why;
    if (!getenv("QV_NETNS")) return "not in a namespace of the test's own (scripts/netns-run)";
    return "";
}

// A fresh folder for the servers' packet log ("packets.jsonl"), removed with what is left in it.
struct LogDir {
    std::string dir, log;
    bool make(const std::string &prefix) {
        std::string tmpl = prefix + "-XXXXXX";
        if (!mkdtemp(tmpl.data())) return false;
        dir = tmpl;
        log = dir + "/packets.jsonl";
        return true;
    }
    ~LogDir() {
        if (dir.empty()) return;
        unlink(log.c_str());
        rmdir(dir.c_str());
    }
};

// One log line: a packet in or out (dir, msg, bytes; tcp when it crossed a stream; a login's natType, else
// -1; the instance number of a login or probe, else -1; a login's local address and the first entry of its
// local address list, "" when it has none), or an event ("accept", "relay-forward", "relay-totals" when the
// servers stop, ...), whose own "dir" lands in edir.
struct LogLine {
    std::string ep, dir, msg, peer, event, edir;
    std::string localAddr, localList;
    int bytes = 0, tag = 0, count = 0, natType = -1, instance = -1;
    long toDevice = 0, toClient = 0;  // a relay's counters
    bool tcp = false;
};

inline std::vector<LogLine> readLog(const std::string &path) {
    std::vector<LogLine> out;
    std::ifstream in(path);
    for (std::string l; std::getline(in, l);) {
        json_object *o = json_tokener_parse(l.c_str());
        if (!o) continue;
        auto field = [&](const char *k) {
            json_object *v = nullptr;
            return json_object_object_get_ex(o, k, &v) ? v : nullptr;
        };
        auto str = [&](const char *k) {
            json_object *v = field(k);
            return v ? std::string(json_object_get_string(v)) : std::string();
        };
        auto num = [&](const char *k) {
            json_object *v = field(k);
            return v ? json_object_get_int(v) : 0;
        };
        LogLine x;
        x.ep = str("ep");
        x.dir = str("dir");
        x.msg = str("msg");
        x.peer = str("peer");
        x.event = str("event");
        x.bytes = num("bytes");
        x.tag = num("tag");
        x.count = num("count");
        x.toDevice = num("toDevice");
        x.toClient = num("toClient");
        if (field("natType")) x.natType = num("natType");
        if (field("instance")) x.instance = num("instance");
        x.localAddr = str("localAddr");
        x.localList = str("localList");
        json_object *tcp = field("tcp");
        x.tcp = tcp && json_object_get_boolean(tcp);
        if (!x.event.empty()) x.edir = x.dir, x.dir.clear();
        out.push_back(x);
        json_object_put(o);
    }
    return out;
}

// Writes text on channel 0 of the session and reads it back (the peer echoes): true when it came back whole.
inline bool echo(int sid, const std::string &text) {
    if (PSL_Session_Write(sid, text.data(), (uint32_t)text.size(), 0) != (int)text.size()) return false;
    std::string got;
    char buf[2048];
    for (int i = 0; i < 50 && got.size() < text.size(); ++i) {
        const int n = PSL_Session_Read(sid, buf, sizeof buf, 200, 0);
        if (n > 0) got.append(buf, (size_t)n);
    }
    return got == text;
}

// The port of "a.b.c.d:port", or -1.
inline int portOf(const std::string &peer) {
    const size_t colon = peer.rfind(':');
    return colon == std::string::npos ? -1 : atoi(peer.c_str() + colon + 1);
}

// The address part of "a.b.c.d:port".
inline std::string hostOf(const std::string &peer) {
    return peer.substr(0, peer.rfind(':'));
}

}  // namespace qvtest

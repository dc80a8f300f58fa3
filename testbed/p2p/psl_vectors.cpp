/*
 * Builds a fixed list of protocol packets from known field values and writes it as text, one JSON
 * object per line. add_vectors hands each message form to a Builder, which looks up the layout and
 * stores the fields; values not written as constants come from one Gen, whose counter runs on from
 * vector to vector. vector_file then encodes each entry with build_plain, seals it and prints the
 * fields beside both hex forms. Because the counter is shared, adding or removing a draw changes
 * the bytes of later vectors, so a new vector belongs at the end or must use constants.
 */
#include "psl_vectors.h"

#include <cctype>
#include <cstdio>
#include <set>

namespace qvbed::psl {
namespace {

// Twenty characters with no repeats, so a UID that is cut short or read from a shifted offset
// differs from the expected text.
constexpr char kUid[] = "ABCDEFGHJK0123456789";

// Distinct non-zero bytes in order, so that a field written at the wrong offset or width shows.
class Gen {
  public:
    // Steps the counter before returning it, so the first byte drawn is 0x11, not 0x10. After 0xFF
    // the uint8_t wraps to 0 and is moved on to 1, which makes the cycle 255 bytes long and keeps
    // a drawn byte from being mistaken for zero padding.
    uint8_t byte() {
        if (++c_ == 0) c_ = 1;
        return c_;
    }
    // Each byte drawn in its own statement: the order must not depend on the compiler.
    int64_t u16() {
        // The low byte comes first: a new generator draws 0x11 and 0x12 and returns 0x1211.
        const int64_t lo = byte();
        return lo | int64_t{byte()} << 8;
    }
    // Low half first, so the draws 0x11 to 0x14 give 0x14131211. The int64_t operands keep the
    // shift clear of the sign bit, and the result lies between 0 and 0xFFFFFFFF.
    int64_t u32() {
        const int64_t lo = u16();
        return lo | u16() << 16;
    }
    Addr addr() {
        Addr a;
        for (auto &b : a.ip) b = byte();
        a.port = static_cast<uint16_t>(u16());
        return a;
    }
    std::vector<Addr> addrs(size_t n) {
        std::vector<Addr> v;
        for (size_t i = 0; i < n; ++i) v.push_back(addr());
        return v;
    }
    std::vector<int64_t> u32s(size_t n) {
        std::vector<int64_t> v;
        for (size_t i = 0; i < n; ++i) v.push_back(u32());
        return v;
    }
    // Beyond 255 bytes the cycle starts again, so in a long payload a byte equals the one 255
    // places before it.
    Bytes bytes(size_t n) {
        Bytes b;
        for (size_t i = 0; i < n; ++i) b.push_back(byte());
        return b;
    }

  private:
    uint8_t c_ = 0x10;
};

// Collects the vectors in the order they are added. Nothing is encoded or checked at this point: a
// layout that was not found is stored as a null pointer, and vector_file reports it.
class Builder {
  public:
    std::vector<Vector> out;

    // form names the variant in the file, while layout_form, when given, names the catalogue
    // layout to build it with, so several vectors can share one layout. The vector's name is the
    // message without its first four characters, a dot and the form, in lower case:
    // MSG_QUERY_DEVICE with uid_short becomes query_device.uid_short.
    void add(const std::string &msg, const std::string &form, Fields f, std::string layout_form = "") {
        const Layout *l = find_layout(msg, layout_form.empty() ? form : layout_form);
        std::string name = msg.substr(4) + "." + form;
        // The inner cast keeps the argument in the range tolower is defined for, since a plain
        // char may be negative.
        for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.push_back({name, msg, form, l, std::move(f)});
    }
};

void add_vectors(Builder &b) {
    const Value uid = std::string(kUid);
    constexpr int64_t kLib = 0x03010523;

    // Known answers computed elsewhere; the test checks their hex.
    b.add("MSG_QUERY_GROUP", "known", {{"UID", uid}, {"value", int64_t{0}}}, "std");
    b.add("MSG_PROBE_EX", "known",
          {{"counter", int64_t{0}}, {"instance", int64_t{0x1234}}, {"byte", int64_t{0}}}, "std");

    // The two known answers above use constants only and do not depend on the generator. From here
    // on, braced lists are evaluated from left to right, which fixes the order of the draws within
    // a call; moving one drawn field in front of another changes the values of both.
    Gen g;
    b.add("MSG_QUERY_GROUP", "std", {{"UID", uid}, {"value", int64_t{0x5A}}});
    b.add("MSG_QUERY_GROUP_V1", "std", {{"UID", uid}, {"value", int64_t{0x3C}}});
    for (const char *m :
         {"MSG_UID_REFUSED", "MSG_UID_NOTICE", "MSG_DEVICE_WAKE", "MSG_DEVICE_SLEEP", "MSG_DEVICE_ASLEEP"})
        b.add(m, "std", {{"UID", uid}});
    // These are the first draws: seven messages take three bytes each, so MSG_SERVER_ACK_0D gets
    // 11 12 13, MSG_SERVER_ACK_108 gets 14 15 16, and the next vector starts at 0x26.
    for (const char *m : {"MSG_SERVER_ACK_0D", "MSG_SERVER_ACK_108", "MSG_SERVER_ACK_1006",
                          "MSG_QUERY_DEVICE6", "MSG_QUERY_DEVICE6_R", "MSG_PROBE_DONE", "MSG_PROBE_EX_DONE"})
        b.add(m, "any", {{"data", g.bytes(3)}});
    // recordCount is written by hand beside servers, so the two must be changed together: two
    // entries here, three in the blob form. groupIds holds three values in both.
    b.add("MSG_QUERY_GROUP_R", "records",
          {{"UID", uid},
           {"addr", g.addr()},
           {"recordCount", int64_t{2}},
           {"groupIds", std::vector<int64_t>{g.u16(), g.u16(), g.u16()}},
           {"servers", g.addrs(2)}});
    b.add("MSG_QUERY_GROUP_R", "blob",
          {{"UID", uid},
           {"addr", g.addr()},
           {"recordCount", int64_t{3}},
           {"groupIds", std::vector<int64_t>{g.u16(), g.u16(), g.u16()}},
           {"servers", g.addrs(3)},
           {"blob", g.bytes(5)}});
    b.add("MSG_QUERY_GROUP_V1_R", "std",
          {{"UID", uid},
           {"groupId1", g.u16()},
           {"groupId2", g.u16()},
           {"groupId3", g.u16()},
           {"serverCount", int64_t{2}},
           {"addr", g.addr()},
           {"servers", g.addrs(2)}});
    b.add("MSG_GROUP_INFO", "std",
          {{"UID", uid},
           {"groupId1", g.u16()},
           {"groupId2", g.u16()},
           {"groupId3", g.u16()},
           {"serverCount", int64_t{2}},
           {"addr", g.addr()},
           {"info", g.bytes(7)},
           {"word", g.u32()},
           {"servers", g.addrs(2)}});

    b.add("MSG_PROBE", "std", {{"counter", g.u32()}, {"instance", g.u16()}, {"byte", int64_t{g.byte()}}});
    b.add("MSG_PROBE_EX", "std", {{"counter", g.u32()}, {"instance", g.u16()}, {"byte", int64_t{g.byte()}}});
    b.add("MSG_PROBE_R", "std", {{"addr", g.addr()}});
    b.add("MSG_PROBE_EX_R", "std", {{"addr", g.addr()}});
    // The constants do not advance the generator, so another loginInterval would alter this vector
    // alone, while dropping one g call would shift the draws of the vectors after it.
    b.add("MSG_LOGIN", "std",
          {{"UID", uid},
           {"localAddr", g.addr()},
           {"natType", int64_t{2}},
           {"libraryVersion", kLib},
           {"observed", g.addrs(8)},
           {"observedFlags", g.u32s(8)},
           {"counter", g.u32()},
           {"instance", g.u16()},
           {"loginInterval", int64_t{25}},
           {"localListKnown", int64_t{1}},
           {"localListAddr", g.u32()},
           {"localListPort", g.u16()}});
    b.add("MSG_LOGIN_OK", "std", {{"UID", uid}, {"addr", g.addr()}});
    b.add("MSG_LOGIN_R", "short36", {{"UID", uid}, {"addr", g.addr()}});
    b.add("MSG_LOGIN_R", "long272",
          {{"UID", uid}, {"addr", g.addr()}, {"redirect", int64_t{0x03}}, {"stop", int64_t{0x05}}});
    b.add("MSG_WAKE_QUERY", "std", {{"UID", uid}, {"check", g.u32()}});
    b.add("MSG_WAKEUP", "std", {{"UID", uid}});
    b.add("MSG_DEVICE_WAKING", "uid20", {{"UID", uid}});
    b.add("MSG_DEVICE_WAKING", "seconds24", {{"UID", uid}, {"wakeSeconds", g.u32()}});
    b.add("MSG_QUERY_DEVICE", "std", {{"UID", uid}});
    // Eight characters in place of twenty; by the file's comment line the rest of the UID field is
    // NUL padding. The layout std is named separately because uid_short is only the vector's own
    // variant name.
    b.add("MSG_QUERY_DEVICE", "uid_short", {{"UID", std::string("QVTEST01")}}, "std");
    b.add("MSG_QUERY_DEVICE2", "std", {{"UID", uid}});
    for (const char *m : {"MSG_QUERY_DEVICE_R", "MSG_QUERY_DEVICE2_R"})
        b.add(m, "std",
              {{"UID", uid}, {"wakeSeconds", g.u32()}, {"natType", int64_t{3}}, {"libraryVersion", kLib}});
    // A negative constant exercises a signed field: json_value writes -7, not the unsigned reading
    // of the same bits.
    b.add("MSG_QUERY_DEVICE_FAIL", "std", {{"UID", uid}, {"code", int64_t{-7}}});
    b.add("MSG_TIME_PING", "std", {{"UID", uid}, {"word1", g.u32()}, {"word2", g.u32()}});
    b.add("MSG_TIME_PING_R", "std",
          {{"UID", uid}, {"word1", g.u32()}, {"word2", g.u32()}, {"time1", g.u32()}, {"time2", g.u32()}});

    // The three punch forms grow by adding fields: punch96 has those of punch36 and four more,
    // punch272 has all of these and the two observed lists. The drawn values are new in each form.
    b.add("MSG_PUNCH", "punch36", {{"UID", uid}});
    b.add("MSG_PUNCH", "punch96",
          {{"UID", uid},
           {"localAddrs", g.addrs(4)},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"natType", int64_t{2}}});
    b.add("MSG_PUNCH", "punch272",
          {{"UID", uid},
           {"localAddrs", g.addrs(4)},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"natType", int64_t{3}},
           {"observed", g.addrs(8)},
           {"observedFlags", g.u32s(8)}});
    // short36 and server36 take the same field names and differ in the layout they select, so the
    // form name is what tells them apart.
    b.add("MSG_PEER_ADDRESS", "short36", {{"UID", uid}, {"addr", g.addr()}});
    b.add("MSG_PEER_ADDRESS", "server36", {{"UID", uid}, {"addr", g.addr()}});
    b.add("MSG_PEER_ADDRESS", "server116",
          {{"UID", uid},
           {"addr", g.addr()},
           {"localAddrs", g.addrs(4)},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"natType", int64_t{2}}});
    b.add("MSG_PEER_ADDRESS", "server292",
          {{"UID", uid},
           {"addr", g.addr()},
           {"localAddrs", g.addrs(4)},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"natType", int64_t{3}},
           {"observed", g.addrs(8)},
           {"observedFlags", g.u32s(8)}});

    // Three messages, each in a long and a short form, with and without routeFlags, make twelve
    // vectors; the plain hello gets one more with extra set.
    for (const char *m : {"MSG_P2P_HELLO", "MSG_P2P_HELLO_R", "MSG_P2P_HELLO_ACK"}) {
        const bool hello = std::string(m) == "MSG_P2P_HELLO", ack = std::string(m) == "MSG_P2P_HELLO_ACK";
        for (int full = 0; full < 2; ++full) {
            const std::string suffix = full ? "_full" : "";
            Fields lf = {{"UID", uid}, {"randomID", g.u32()}, {"mac", g.u32()}};
            Fields sf = {{"UID", uid}, {"randomID", g.u32()}};
            // Both lists are extended in place through pointers. For the ack, seq is drawn
            // separately for each list, the long form first, after randomID and mac of both forms
            // have been drawn.
            for (Fields *f : {&lf, &sf}) {
                if (full) f->emplace_back("routeFlags", int64_t{0x02});
                if (ack) f->emplace_back("seq", g.u16());
            }
            // The suffix goes only into the variant name: long28 and long28_full use the same
            // layout and differ in the routeFlags field.
            b.add(m, "long28" + suffix, lf, "long28");
            b.add(m, "short24" + suffix, sf, "short24");
        }
        if (hello)
            b.add(m, "long28_lan",
                  {{"UID", uid}, {"randomID", g.u32()}, {"mac", g.u32()}, {"extra", int64_t{1}}}, "long28");
    }
    b.add("MSG_P2P_DECOY", "decoy24", {{"UID", uid}, {"randomID", g.u32()}});
    b.add("MSG_P2P_DECOY", "decoy24_full",
          {{"UID", uid}, {"randomID", g.u32()}, {"routeFlags", int64_t{0x02}}}, "decoy24");

    b.add("MSG_SESSION_HELLO", "server20", {{"UID", uid}});
    b.add("MSG_SESSION_HELLO", "server28", {{"UID", uid}, {"randomID", g.u32()}, {"mac", g.u32()}});
    b.add("MSG_SESSION_HELLO", "answer24", {{"UID", uid}, {"result", int64_t{-1}}});
    b.add("MSG_SESSION_HELLO", "answer32",
          {{"UID", uid}, {"result", int64_t{0}}, {"randomID", g.u32()}, {"mac", g.u32()}});
    b.add("MSG_RELAY_REQUEST", "short20", {{"UID", uid}});
    b.add("MSG_RELAY_REQUEST", "long32", {{"UID", uid}, {"randomID", g.u32()}, {"mac", g.u32()}});
    b.add("MSG_RELAY_REQUEST2", "std", {{"UID", uid}, {"randomID", g.u32()}, {"mac", g.u32()}});
    b.add("MSG_RELAY_REQUEST_R", "short24", {{"UID", uid}, {"status", int64_t{-5}}});
    b.add("MSG_RELAY_REQUEST_R", "long32",
          {{"UID", uid}, {"status", int64_t{-6}}, {"randomID", g.u32()}, {"mac", g.u32()}});
    b.add("MSG_RELAY_REQUEST2_R", "long32",
          {{"UID", uid}, {"status", int64_t{-1}}, {"randomID", g.u32()}, {"mac", g.u32()}});
    b.add("MSG_RELAY_JOIN", "short20", {{"UID", uid}});
    b.add("MSG_RELAY_JOIN", "long44",
          {{"UID", uid},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"status", int64_t{0x81}},
           {"libraryVersion", kLib},
           {"natType", int64_t{2}}});
    Fields attach = {{"sessionTag", g.u16()},
                     {"UID", uid},
                     {"relaySession", g.u16()},
                     {"deviceAddr", g.addr()},
                     {"clientAddr", g.addr()}};
    b.add("MSG_RELAY_ATTACH", "short56", attach);
    // Matching device and client fields get different values, kLib against a drawn number and 20
    // against 11, so a codec that swaps the two sides shows.
    Fields attach80 = {{"sessionTag", g.u16()},
                       {"UID", uid},
                       {"relaySession", g.u16()},
                       {"deviceAddr", g.addr()},
                       {"clientAddr", g.addr()},
                       {"randomID", g.u32()},
                       {"mac", g.u32()},
                       {"deviceVersion", kLib},
                       {"clientVersion", g.u32()},
                       {"deviceProtocol", int64_t{20}},
                       {"clientProtocol", int64_t{11}}};
    b.add("MSG_RELAY_ATTACH", "long80", attach80);
    // add took its own copy of the fields, so the list can be extended for long88 without altering
    // the long80 vector.
    attach80.emplace_back("deviceNatType", int64_t{2});
    attach80.emplace_back("clientNatType", int64_t{3});
    // Index 0 has to remain sessionTag, the first entry of the list. Only the tag is drawn again;
    // the other ten values are those of long80.
    attach80[0].second = g.u16();
    b.add("MSG_RELAY_ATTACH", "long88", attach80);
    for (const char *form : {"device", "client"})
        b.add("MSG_RELAY_ATTACH_R", form,
              {{"sessionTag", g.u16()}, {"UID", uid}, {"randomID", g.u32()}, {"mac", g.u32()}});

    // Data lengths chosen so that the scrambled tails are 2, 4, 8, 5, 12 and 0 bytes.
    for (const char *m : {"MSG_P2P_DATA_C", "MSG_P2P_DATA_D", "MSG_RELAY_DATA_C", "MSG_RELAY_DATA_D",
                          "MSG_RELAY_DATA_IN1", "MSG_RELAY_DATA_IN3"}) {
        // Names containing _IN get the first six forms below and leave at the continue; the other
        // four messages get the head64 forms too. That makes 4 x 10 + 2 x 6 = 52 vectors.
        const bool sent = std::string(m).find("_IN") == std::string::npos;
        const bool direct = std::string(m).starts_with("MSG_P2P_");
        // The header fields are drawn before the payload's.
        auto data = [&](const char *form, int64_t flags, auto payload) {
            // The payload is passed as a callable because a ready Fields argument would be
            // evaluated before this body and take its bytes first. The channel is kept within 0 to
            // 31: a drawn 0x2B gives 43 % 32 = 11. sessionTag must stay the second entry, since
            // f[1] is rewritten below.
            Fields f = {{"seq", g.u16()}, {"sessionTag", g.u16()}, {"channel", int64_t{g.byte() % 32}}};
            // A value equal to kFlagScrambled is left out of the fields. By the file's comment
            // line a flags field gives the whole byte, so the other forms pass every bit they
            // need, 0x0A and not just 0x08.
            if (flags != kFlagScrambled) f.emplace_back("flags", flags);
            for (auto &kv : payload()) f.push_back(std::move(kv));
            // An acknowledged message on a direct route is tagged with the low half of its randomID.
            const Value *id = find_field(f, "randomID");
            // This reaches the direct blocks and ack forms, which have both msgSeq and randomID: a
            // randomID of 0x14131211 gives the tag 0x1211. The tag drawn earlier is overwritten,
            // not skipped, so direct and relayed messages use the same number of draws for a form.
            // The lookup follows the last push_back, which could move the entries.
            if (direct && find_field(f, "msgSeq") && id) f[1].second = std::get<int64_t>(*id) & 0xFFFF;
            b.add(m, form, std::move(f));
        };
        // In the flags passed to data, 0x08 goes with a mac field, 0x04 with msgSeq and 0x01 with
        // the head64 forms, so blocks16_head64 is 0x0E + 0x01 = 0x0F. Flags and fields must be
        // kept in step.
        data("noext", 0x02, [&] { return Fields{{"data", g.bytes(18)}}; });
        data("ext", 0x0A, [&] {
            return Fields{{"randomID", g.u32()}, {"mac", g.u32()}, {"data", g.bytes(8)}};
        });
        data("blocks12", 0x06, [&] {
            return Fields{
                {"msgSeq", g.u32()}, {"randomID", g.u32()}, {"kind", int64_t{0}}, {"text", g.bytes(12)}};
        });
        data("blocks16", 0x0E, [&] {
            return Fields{{"msgSeq", g.u32()},
                          {"randomID", g.u32()},
                          {"kind", int64_t{0}},
                          {"mac", g.u32()},
                          {"text", g.bytes(5)}};
        });
        // An ack has the fields of the matching blocks form without the text, and kind 1 in place
        // of 0.
        data("ack12", 0x06, [&] {
            return Fields{{"msgSeq", g.u32()}, {"randomID", g.u32()}, {"kind", int64_t{1}}};
        });
        data("ack16", 0x0E, [&] {
            return Fields{{"msgSeq", g.u32()}, {"randomID", g.u32()}, {"kind", int64_t{1}}, {"mac", g.u32()}};
        });
        if (!sent) continue;
        // The forms before these carry at most 18 bytes of data or text; the head64 forms carry 60
        // to 100, so they work on longer packets.
        data("noext_head64", 0x03, [&] { return Fields{{"data", g.bytes(100)}}; });
        data("ext_head64", 0x0B, [&] {
            return Fields{{"randomID", g.u32()}, {"mac", g.u32()}, {"data", g.bytes(90)}};
        });
        data("blocks12_head64", 0x07, [&] {
            return Fields{
                {"msgSeq", g.u32()}, {"randomID", g.u32()}, {"kind", int64_t{0}}, {"text", g.bytes(70)}};
        });
        data("blocks16_head64", 0x0F, [&] {
            return Fields{{"msgSeq", g.u32()},
                          {"randomID", g.u32()},
                          {"kind", int64_t{0}},
                          {"mac", g.u32()},
                          {"text", g.bytes(60)}};
        });
    }
    for (const char *m :
         {"MSG_P2P_CLOSE_C", "MSG_P2P_CLOSE_D", "MSG_P2P_ALIVE_C", "MSG_P2P_ALIVE_D", "MSG_RELAY_CLOSE_C",
          "MSG_RELAY_CLOSE_D", "MSG_RELAY_ALIVE_C", "MSG_RELAY_ALIVE_D", "MSG_RELAY_CLOSE_IN1",
          "MSG_RELAY_CLOSE_IN3", "MSG_RELAY_ALIVE_IN1", "MSG_RELAY_ALIVE_IN3"}) {
        // A direct keep-alive carries no tag: the receiver finds the session by the sender's address.
        if (std::string(m).starts_with("MSG_P2P_ALIVE")) {
            // An empty field list is allowed: the packet then rests on the header defaults and the
            // layout, and vector_file prints an empty fields object.
            b.add(m, "noext", {});
            b.add(m, "ext", {{"flags", int64_t{0x0A}}, {"randomID", g.u32()}, {"mac", g.u32()}});
            continue;
        }
        b.add(m, "noext", {{"sessionTag", g.u16()}});
        b.add(m, "ext",
              {{"sessionTag", g.u16()}, {"flags", int64_t{0x0A}}, {"randomID", g.u32()}, {"mac", g.u32()}});
    }

    b.add("MSG_LAN_SEARCH", "std",
          {{"extra", int64_t{g.byte()}},
           {"UID", uid},
           {"libraryVersion", kLib},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"mode", int64_t{1}}});
    // Constants only, so this variant of the std layout leaves the generator where it was.
    b.add("MSG_LAN_SEARCH", "plain_search",
          {{"extra", int64_t{1}},
           {"UID", uid},
           {"libraryVersion", kLib},
           {"randomID", int64_t{0}},
           {"mac", int64_t{0}},
           {"mode", int64_t{0}}},
          "std");
    b.add("MSG_LAN_SEARCH_R", "full184",
          {{"UID", uid},
           {"description", std::string("Bench NAS, shelf 2")},
           {"libraryVersion", kLib},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"mode", int64_t{1}}});
    // The older answers carry the requester's address as the device saw it (fixed here, so that the
    // generator's draws for the vectors after them stay as they were).
    b.add("MSG_LAN_SEARCH_R", "old168",
          {{"UID", uid}, {"addr", Addr{{192, 168, 1, 40}, 40123}}, {"description", std::string("Old NAS")}});
    b.add("MSG_LAN_SEARCH_R", "old36", {{"UID", uid}, {"addr", Addr{{192, 168, 1, 41}, 40124}}});
    b.add("MSG_LAN_CONNECT", "std",
          {{"UID", uid},
           {"libraryVersion", kLib},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"token", g.u32()}});
    b.add("MSG_VERSION_QUERY", "std", {{"UID", uid}});
    b.add("MSG_VERSION_QUERY_R", "std",
          {{"UID", uid}, {"uidExtra", g.bytes(8)}, {"result", int64_t{2}}, {"groupInfo", g.bytes(7)}});
    b.add("MSG_SESSION_INFO", "std",
          {{"UID", uid},
           {"addr", g.addr()},
           {"peerNatType", int64_t{3}},
           {"natType", int64_t{2}},
           {"routeKind", int64_t{1}}});
    // This vector draws 360 bytes, more than the cycle of 255, so values do recur within it, but
    // always 255 draws apart. Shifts smaller than that still show.
    b.add("MSG_SESSION_REPORT", "std",
          {{"remoteUID", uid},
           {"addr", g.addr()},
           {"peerNatType", int64_t{2}},
           {"natType", int64_t{3}},
           {"routeByte", int64_t{1}},
           {"value", g.u32()},
           {"peerVersion", g.u32()},
           {"libraryVersion", kLib},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"localAddrs", g.addrs(4)},
           {"observed", g.addrs(8)},
           {"stats2", g.bytes(64)},
           {"stats1", g.bytes(128)},
           {"observedFlags", g.u32s(8)},
           {"stats3", g.bytes(32)},
           {"peerAddr", g.addr()},
           {"uptimeMs", g.u32()}});
    b.add("MSG_SESSION_REPORT2", "client",
          {{"UID", uid},
           {"result", int64_t{-42}},
           {"text", std::string("relay task expired")},
           {"data", g.bytes(20)}});
    // An empty byte string is a valid value, and json_value writes it as an empty JSON string.
    b.add("MSG_SESSION_REPORT2", "device",
          {{"UID", uid}, {"result", int64_t{-30006}}, {"text", std::string(128, 'x')}, {"data", Bytes{}}});
    // The largest packets either side builds: 1,416 bytes, the receive limit.
    b.add(
        "MSG_SESSION_REPORT2", "client_max",
        {{"UID", uid}, {"result", int64_t{-41}}, {"text", std::string("no route")}, {"data", g.bytes(1248)}},
        "client");
    // 1,388 data bytes leave 28 of the 1,416 for everything else, where client_max above leaves
    // 168 beside its 1,248. Channel 31 is the top of the range the data forms draw from. There is
    // no msgSeq, so the tag is independent of randomID.
    b.add("MSG_P2P_DATA_C", "ext_max",
          {{"seq", g.u16()},
           {"sessionTag", g.u16()},
           {"channel", int64_t{31}},
           {"flags", int64_t{0x0A}},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"data", g.bytes(1388)}},
          "ext");
    // Local addresses unknown (LAN lookup off): four zero blocks.
    b.add("MSG_PUNCH", "punch96_nolocal",
          {{"UID", uid},
           {"localAddrs", std::vector<Addr>(4)},
           {"randomID", g.u32()},
           {"mac", g.u32()},
           {"natType", int64_t{2}}},
          "punch96");
}

// Appends s to out with its quotes. Bytes below 0x20 and from 0x7f up become escapes, so a newline
// inside a text cannot break the format of one object per line, and the output is plain ASCII.
void json_string(std::string &out, const std::string &s) {
    out += '"';
    // The unsigned type matters: as a negative char, 0xE9 would pass the test for values below
    // 0x20 and be formatted as ffffffe9.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            // A backslash, the letter u, four digits and the terminator take seven bytes, so eight
            // are enough. Each byte becomes one code point, 0xE9 giving 00e9, so multi-byte text
            // is not decoded here.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

}  // namespace

// Each call starts a new Builder and a new generator, so the vectors are the same every time; the
// file test relies on this when it compares the count with the lines it read.
std::vector<Vector> golden_vectors() {
    Builder b;
    add_vectors(b);
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // list would be copied.
    return std::move(b.out);
}

// The type held by the variant picks the form, not the field's name. Numbers stay signed, and an
// empty list gives a pair of brackets.
std::string json_value(const Value &v) {
    std::string out;
    if (auto *n = std::get_if<int64_t>(&v)) {
        out = std::to_string(*n);
    } else if (auto *s = std::get_if<std::string>(&v)) {
        json_string(out, *s);
    } else if (auto *b = std::get_if<Bytes>(&v)) {
        json_string(out, to_hex(*b));
    } else if (auto *a = std::get_if<Addr>(&v)) {
        json_string(out, addr_text(*a));
    } else if (auto *ns = std::get_if<std::vector<int64_t>>(&v)) {
        out = "[";
        // The comma goes before each entry but the first, so the values 1 and 2 give [1,2].
        for (size_t i = 0; i < ns->size(); ++i) out += (i ? "," : "") + std::to_string((*ns)[i]);
        out += "]";
    } else if (auto *as = std::get_if<std::vector<Addr>>(&v)) {
        out = "[";
        for (size_t i = 0; i < as->size(); ++i) {
            if (i) out += ",";
            json_string(out, addr_text((*as)[i]));
        }
        out += "]";
    }
    return out;
}

// A failure discards the text gathered so far, so the caller gets the whole file or an empty
// string. Three things can fail: the layout was not found, build_plain refused the fields, or the
// name was already used. error may be null.
std::string vector_file(std::string *error) {
    // The adjacent literals join into a single line whose only newline is at the end; the file
    // test reads it with one getline and expects the comment key. The text repeats header defaults
    // and fixed values by hand, so a change to those has to be made here too.
    std::string out =
        "{\"comment\":\"One session packet per line. name: unique; msg: message name; form: its variant; "
        "fields: "
        "the builder's inputs by the message's field names; hex: the datagram as sent (scrambled); "
        "plain_hex: "
        "the same packet before scrambling. Numbers are decimal (signed fields negative where so). Byte "
        "strings "
        "are lower-case hex. UIDs and other texts are JSON strings, NUL-padded on the wire to the field's "
        "width. "
        "Addresses are \\\"a.b.c.d:port\\\" and travel as 16-byte blocks 00 02 <port, network order> <a b c "
        "d> "
        "and eight zero bytes; \\\"0.0.0.0:0\\\" is sixteen zero bytes. Lists are arrays (fixed-size lists "
        "are "
        "zero-filled on the wire). Header: magic 0x0204, version 20, flags 0x02, route = the message's own "
        "code (0 from servers, masters and relays; relayed data keeps the sender's), and seq, sessionTag, "
        "channel, extra, routeFlags 0 unless the fields name them; a flags field gives the whole flags byte. "
        "Fixed values (QUERY_GROUP byte 36 = 6, RELAY_REQUEST 60000, RELAY_REQUEST2 60 and 5, RELAY_JOIN 20, "
        "TIME_PING_R 20, WAKEUP text, the 12 of the session-word block) are not fields.\"}\n";
    std::set<std::string> names;
    for (const Vector &v : golden_vectors()) {
        std::string why;
        // build_plain runs only when there is a layout to dereference; a missing one leaves plain
        // empty and takes the same failure path with its own reason.
        std::optional<Bytes> plain = v.layout ? build_plain(*v.layout, v.fields, &why) : std::nullopt;
        if (!v.layout) why = "no such form";
        // The name is inserted only after a successful build, because the || stops at its first
        // true operand. If plain is set inside this block, the cause can therefore only be a
        // duplicate name.
        if (!plain || !names.insert(v.name).second) {
            if (error) *error = v.name + ": " + (plain ? "duplicate name" : why);
            return {};
        }
        out += "{\"name\":";
        json_string(out, v.name);
        out += ",\"msg\":";
        json_string(out, v.msg);
        out += ",\"form\":";
        json_string(out, v.form);
        out += ",\"fields\":{";
        // The fields keep the order in which the builder listed them, so the text is the same from
        // run to run.
        for (size_t i = 0; i < v.fields.size(); ++i) {
            if (i) out += ",";
            json_string(out, v.fields[i].first);
            out += ":" + json_value(v.fields[i].second);
        }
        out += "},\"hex\":";
        // Both hex values come from the same plain bytes, so the pair differs only by what seal
        // does to them.
        json_string(out, to_hex(seal(*plain)));
        out += ",\"plain_hex\":";
        json_string(out, to_hex(*plain));
        out += "}\n";
    }
    return out;
}

}  // namespace qvbed::psl

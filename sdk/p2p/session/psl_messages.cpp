// The message catalogue table, its builder and its bounded readers.
#include "p2p/session/psl_messages.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <iterator>

#include "p2p/platform/p2p_net.h"

namespace {

// One named field of a form. The unit of w depends on the kind: bytes for numbers, text and raw
// bytes, 16-byte slots for PSL_ADDRS, 4-byte words for PSL_U32S. For PSL_TAIL it is the largest
// length, 0 meaning no limit but the packet's, and PSL_ADDRLIST ignores it.
#define F(n, off, w, k)          \
    PslFieldDef {                \
        n, off, w, k, 0, nullptr \
    }
// A constant has a null name, so neither lookup by name finds it: a caller can't supply or
// override it and psl_Msg_Get can't return it. The builder writes it whether or not any value is
// given.
#define C8(off, v)                              \
    PslFieldDef {                               \
        nullptr, off, 1, PSL_CONST8, v, nullptr \
    }
#define C32(off, v)                              \
    PslFieldDef {                                \
        nullptr, off, 4, PSL_CONST32, v, nullptr \
    }
// Twenty bytes of text at the start of the payload. A shorter UID is followed by zeros because the
// builder clears the payload first; one of the full 20 bytes has no terminator, so readers must go
// by the length psl_Msg_Get returns.
#define UIDF F("UID", 0, 20, PSL_TEXT)
// The length is that of the fixed part: the least payload psl_Msg_Build makes and the least that
// psl_Msg_FormFor matches. It may exceed the end of the last field, in which case the remaining
// bytes go out as zeros.
#define FORM(n, len, route, arr)           \
    PslFormDef {                           \
        n, len, route, arr, std::size(arr) \
    }
// A separate macro is needed for forms without fields, because std::size takes an array and not a
// null pointer.
#define EMPTY(n, len, route)      \
    PslFormDef {                  \
        n, len, route, nullptr, 0 \
    }
// The # operator turns the constant's own spelling into the message's name, so psl_Msg_ByName
// finds an entry by text such as "MSG_LOGIN". Renaming a constant therefore also changes the
// string that callers must pass.
#define MSG(type, forms)                     \
    PslMsgDef {                              \
#type, type, forms, std::size(forms) \
    }

// ---- field lists

const PslFieldDef kUid[] = {UIDF};
// Width 0 lifts the field's own limit: the builder accepts whatever still fits in the packet, and
// a reader gets the whole payload.
const PslFieldDef kAny[] = {F("data", 0, 0, PSL_TAIL)};
const PslFieldDef kUidAddr[] = {UIDF, F("addr", 20, 16, PSL_ADDR)};
const PslFieldDef kAddr[] = {F("addr", 0, 16, PSL_ADDR)};
const PslFieldDef kUidWords[] = {UIDF, F("randomID", 20, 4, PSL_U32), F("mac", 24, 4, PSL_U32)};
const PslFieldDef kUidWord[] = {UIDF, F("randomID", 20, 4, PSL_U32)};
const PslFieldDef kWords[] = {F("randomID", 0, 4, PSL_U32), F("mac", 4, 4, PSL_U32)};
const PslFieldDef kProbe[] = {F("counter", 0, 4, PSL_U32), F("instance", 4, 2, PSL_U16),
                              F("byte", 6, 1, PSL_U8)};

const PslFieldDef kQueryGroup[] = {UIDF, C8(36, 6), F("value", 37, 1, PSL_U8)};
const PslFieldDef kQueryGroupV1[] = {UIDF, F("value", 20, 1, PSL_U8)};
// The name "serverCount" matters to code: psl_Msg_Get looks it up to bound the "servers" list. The
// builder doesn't derive it from the list, so a caller must give both; with the count left at
// zero, a reader gets no addresses.
const PslFieldDef kQueryGroupV1R[] = {UIDF,
                                      F("groupId1", 68, 2, PSL_U16),
                                      F("groupId2", 70, 2, PSL_U16),
                                      F("groupId3", 72, 2, PSL_U16),
                                      F("serverCount", 74, 2, PSL_U16),
                                      F("addr", 76, 16, PSL_ADDR),
                                      F("servers", 92, 0, PSL_ADDRLIST)};
const PslFieldDef kGroupInfo[] = {UIDF,
                                  F("groupId1", 20, 2, PSL_U16),
                                  F("groupId2", 22, 2, PSL_U16),
                                  F("groupId3", 24, 2, PSL_U16),
                                  F("serverCount", 26, 2, PSL_U16),
                                  F("addr", 28, 16, PSL_ADDR),
                                  F("info", 44, 7, PSL_BYTES),
                                  F("word", 56, 4, PSL_U32),
                                  F("servers", 60, 0, PSL_ADDRLIST)};
// Only the fixed 56 bytes are described here. The records behind them are of variable size and are
// written by buildGroupRecords and read by psl_ReadQueryGroupR. The caller supplies recordCount,
// and it must equal the number of records given, since the reader walks exactly that many.
const PslFieldDef kQueryGroupR[] = {UIDF, F("addr", 36, 16, PSL_ADDR), F("recordCount", 54, 2, PSL_U16)};

const PslFieldDef kSessionHelloAnswer24[] = {UIDF, F("result", 20, 4, PSL_I32)};
const PslFieldDef kSessionHelloAnswer32[] = {UIDF, F("result", 20, 4, PSL_I32), F("randomID", 24, 4, PSL_U32),
                                             F("mac", 28, 4, PSL_U32)};
// The two arrays run on from each other: 8 addresses of 16 bytes fill 44 to 171, and 8 words fill
// 172 to 203. Bytes 204 to 219 and those from 236 to the end of the 272-byte form belong to no
// field and go out as zeros.
const PslFieldDef kLogin[] = {UIDF,
                              F("localAddr", 20, 16, PSL_ADDR),
                              F("natType", 36, 4, PSL_U32),
                              F("libraryVersion", 40, 4, PSL_U32),
                              F("observed", 44, 8, PSL_ADDRS),
                              F("observedFlags", 172, 8, PSL_U32S),
                              F("counter", 220, 4, PSL_U32),
                              F("instance", 224, 2, PSL_U16),
                              F("loginInterval", 226, 2, PSL_U16),
                              F("localListKnown", 228, 2, PSL_U16),
                              F("localListAddr", 230, 4, PSL_U32),
                              F("localListPort", 234, 2, PSL_U16)};
const PslFieldDef kLoginRLong[] = {UIDF, F("addr", 20, 16, PSL_ADDR), F("redirect", 204, 1, PSL_U8),
                                   F("stop", 268, 1, PSL_U8)};
const PslFieldDef kWakeQuery[] = {UIDF, F("check", 20, 4, PSL_U32)};
const PslFieldDef kPunch96[] = {UIDF, F("localAddrs", 20, 4, PSL_ADDRS), F("randomID", 84, 4, PSL_U32),
                                F("mac", 88, 4, PSL_U32), F("natType", 92, 4, PSL_U32)};
// The first 96 bytes match kPunch96 field for field, so a reader that knows just the shorter form
// still finds its fields at the same offsets. The extension adds addresses at 96 to 223 and their
// flags at 224 to 255.
const PslFieldDef kPunch272[] = {UIDF,
                                 F("localAddrs", 20, 4, PSL_ADDRS),
                                 F("randomID", 84, 4, PSL_U32),
                                 F("mac", 88, 4, PSL_U32),
                                 F("natType", 92, 4, PSL_U32),
                                 F("observed", 96, 8, PSL_ADDRS),
                                 F("observedFlags", 224, 8, PSL_U32S)};
const PslFieldDef kRelayRequest32[] = {UIDF, F("randomID", 20, 4, PSL_U32), F("mac", 24, 4, PSL_U32),
                                       C32(28, 60000)};
const PslFieldDef kRelayRequest2[] = {UIDF, F("randomID", 20, 4, PSL_U32), F("mac", 24, 4, PSL_U32),
                                      C32(28, 60), C32(32, 5)};
const PslFieldDef kRelayRequestR24[] = {UIDF, F("status", 20, 4, PSL_I32)};
const PslFieldDef kRelayRequestR32[] = {UIDF, F("status", 20, 4, PSL_I32), F("randomID", 24, 4, PSL_U32),
                                        F("mac", 28, 4, PSL_U32)};
const PslFieldDef kRelayJoin44[] = {UIDF,
                                    F("randomID", 20, 4, PSL_U32),
                                    F("mac", 24, 4, PSL_U32),
                                    F("status", 28, 4, PSL_U32),
                                    F("libraryVersion", 32, 4, PSL_U32),
                                    C32(36, 20),
                                    F("natType", 40, 4, PSL_U32)};
const PslFieldDef kQueryDevice2[] = {UIDF, C32(20, 0)};
const PslFieldDef kQueryDeviceR[] = {UIDF, F("wakeSeconds", 20, 4, PSL_U32), F("natType", 36, 1, PSL_U8),
                                     F("libraryVersion", 40, 4, PSL_U32)};
const PslFieldDef kQueryDeviceFail[] = {UIDF, F("code", 20, 4, PSL_I32)};
// The width of 12 is the exact length of the text, so the terminating NUL isn't copied. With the
// 20 bytes of UID it fills the 32-byte form; changing the text means changing both numbers.
const PslFieldDef kWakeup[] = {UIDF, PslFieldDef{nullptr, 20, 12, PSL_CONSTTEXT, 0, "WakeUpMsg!!!"}};
const PslFieldDef kWaking24[] = {UIDF, F("wakeSeconds", 20, 4, PSL_U32)};
const PslFieldDef kPeerAddress116[] = {UIDF,
                                       F("addr", 20, 16, PSL_ADDR),
                                       F("localAddrs", 36, 4, PSL_ADDRS),
                                       F("randomID", 100, 4, PSL_U32),
                                       F("mac", 104, 4, PSL_U32),
                                       F("natType", 108, 4, PSL_U32)};
const PslFieldDef kPeerAddress292[] = {UIDF,
                                       F("addr", 20, 16, PSL_ADDR),
                                       F("localAddrs", 36, 4, PSL_ADDRS),
                                       F("randomID", 100, 4, PSL_U32),
                                       F("mac", 104, 4, PSL_U32),
                                       F("natType", 108, 4, PSL_U32),
                                       F("observed", 116, 8, PSL_ADDRS),
                                       F("observedFlags", 244, 8, PSL_U32S)};
const PslFieldDef kAttach56[] = {UIDF, F("relaySession", 20, 2, PSL_U16), F("deviceAddr", 24, 16, PSL_ADDR),
                                 F("clientAddr", 40, 16, PSL_ADDR)};
// The first 56 bytes are those of kAttach56, and kAttach88 adds two more bytes to this layout in
// the same way. The single-byte fields stand four bytes apart, with zeros between them.
const PslFieldDef kAttach80[] = {UIDF,
                                 F("relaySession", 20, 2, PSL_U16),
                                 F("deviceAddr", 24, 16, PSL_ADDR),
                                 F("clientAddr", 40, 16, PSL_ADDR),
                                 F("randomID", 56, 4, PSL_U32),
                                 F("mac", 60, 4, PSL_U32),
                                 F("deviceVersion", 64, 4, PSL_U32),
                                 F("clientVersion", 68, 4, PSL_U32),
                                 F("deviceProtocol", 72, 1, PSL_U8),
                                 F("clientProtocol", 76, 1, PSL_U8)};
const PslFieldDef kAttach88[] = {UIDF,
                                 F("relaySession", 20, 2, PSL_U16),
                                 F("deviceAddr", 24, 16, PSL_ADDR),
                                 F("clientAddr", 40, 16, PSL_ADDR),
                                 F("randomID", 56, 4, PSL_U32),
                                 F("mac", 60, 4, PSL_U32),
                                 F("deviceVersion", 64, 4, PSL_U32),
                                 F("clientVersion", 68, 4, PSL_U32),
                                 F("deviceProtocol", 72, 1, PSL_U8),
                                 F("clientProtocol", 76, 1, PSL_U8),
                                 F("deviceNatType", 80, 1, PSL_U8),
                                 F("clientNatType", 84, 1, PSL_U8)};
// User data of one data message: at most 1,388 bytes, so that the largest packet (with the session-word
// block) is the 1,416 bytes a receiver reads.
const PslFieldDef kDataNoExt[] = {F("data", 0, 1388, PSL_TAIL)};
// The constant 12 is the length of the block itself. psl_DataPayload reads it to find where the
// user data begins, and psl_Build_Data writes the same layout by hand, so a change here must be
// made in both.
const PslFieldDef kDataExt[] = {C32(0, 12), F("randomID", 4, 4, PSL_U32), F("mac", 8, 4, PSL_U32),
                                F("data", 12, 1388, PSL_TAIL)};
// The one-byte kind sits at offset 9; byte 8 and bytes 10 and 11 are no field and stay zero. The
// 16-byte variant puts mac at 12 and thereby moves the text to 16.
const PslFieldDef kBlocks12[] = {F("msgSeq", 0, 4, PSL_U32), F("randomID", 4, 4, PSL_U32),
                                 F("kind", 9, 1, PSL_U8), F("text", 12, 0, PSL_TAIL)};
const PslFieldDef kBlocks16[] = {F("msgSeq", 0, 4, PSL_U32), F("randomID", 4, 4, PSL_U32),
                                 F("kind", 9, 1, PSL_U8), F("mac", 12, 4, PSL_U32),
                                 F("text", 16, 0, PSL_TAIL)};
const PslFieldDef kAck12[] = {F("msgSeq", 0, 4, PSL_U32), F("randomID", 4, 4, PSL_U32),
                              F("kind", 9, 1, PSL_U8)};
const PslFieldDef kAck16[] = {F("msgSeq", 0, 4, PSL_U32), F("randomID", 4, 4, PSL_U32),
                              F("kind", 9, 1, PSL_U8), F("mac", 12, 4, PSL_U32)};
const PslFieldDef kLanSearch[] = {UIDF, F("libraryVersion", 36, 4, PSL_U32), F("randomID", 40, 4, PSL_U32),
                                  F("mac", 44, 4, PSL_U32), F("mode", 48, 4, PSL_U32)};
// The description takes bytes 36 to 164, so three zero bytes precede libraryVersion at 168. In the
// 168-byte form the description has the same place, but bytes 20 to 35 hold an address that this
// form leaves unnamed.
const PslFieldDef kLanSearchR184[] = {UIDF,
                                      F("description", 36, 129, PSL_TEXT),
                                      F("libraryVersion", 168, 4, PSL_U32),
                                      F("randomID", 172, 4, PSL_U32),
                                      F("mac", 176, 4, PSL_U32),
                                      F("mode", 180, 4, PSL_U32)};
const PslFieldDef kLanSearchR168[] = {UIDF, F("addr", 20, 16, PSL_ADDR), F("description", 36, 129, PSL_TEXT)};
const PslFieldDef kLanSearchR36[] = {UIDF, F("addr", 20, 16, PSL_ADDR)};
const PslFieldDef kLanConnect[] = {
    UIDF,       F("libraryVersion", 36, 4, PSL_U32), F("randomID", 40, 4, PSL_U32), F("mac", 44, 4, PSL_U32),
    C32(48, 0), F("token", 52, 4, PSL_U32)};
const PslFieldDef kSessionInfo[] = {UIDF, F("addr", 20, 16, PSL_ADDR), F("peerNatType", 36, 1, PSL_U8),
                                    F("natType", 37, 1, PSL_U8), F("routeKind", 38, 1, PSL_U8)};
// This UID field is 28 bytes wide, unlike UIDF. The answer splits the same 28 bytes into a 20-byte
// UID and 8 bytes named uidExtra, so both layouts must keep that total for result to stay at 28.
const PslFieldDef kVersionQuery[] = {F("UID", 0, 28, PSL_TEXT)};
const PslFieldDef kVersionQueryR[] = {UIDF, F("uidExtra", 20, 8, PSL_BYTES), F("result", 28, 4, PSL_I32),
                                      F("groupInfo", 32, 7, PSL_BYTES)};
// Offsets follow the wire and not the numbering of the names: stats2 at 252 comes before stats1 at
// 316, and stats3 is at 476. The fields cover the 528 bytes without a gap except byte 39, so
// nothing can be widened without moving its successors.
const PslFieldDef kSessionReport[] = {
    F("remoteUID", 0, 20, PSL_TEXT),      F("addr", 20, 16, PSL_ADDR),
    F("peerNatType", 36, 1, PSL_U8),      F("natType", 37, 1, PSL_U8),
    F("routeByte", 38, 1, PSL_U8),        F("value", 40, 4, PSL_U32),
    F("peerVersion", 44, 4, PSL_U32),     F("libraryVersion", 48, 4, PSL_U32),
    F("randomID", 52, 4, PSL_U32),        F("mac", 56, 4, PSL_U32),
    F("localAddrs", 60, 4, PSL_ADDRS),    F("observed", 124, 8, PSL_ADDRS),
    F("stats2", 252, 64, PSL_BYTES),      F("stats1", 316, 128, PSL_BYTES),
    F("observedFlags", 444, 8, PSL_U32S), F("stats3", 476, 32, PSL_BYTES),
    F("peerAddr", 508, 16, PSL_ADDR),     F("uptimeMs", 524, 4, PSL_U32)};
const PslFieldDef kSessionReport2[] = {UIDF, F("result", 20, 4, PSL_I32), F("text", 24, 128, PSL_TEXT),
                                       F("data", 152, 1248, PSL_TAIL)};  // up to 1,416 bytes in all
const PslFieldDef kTimePing[] = {UIDF, F("word1", 20, 4, PSL_U32), F("word2", 24, 4, PSL_U32)};
const PslFieldDef kTimePingR[] = {UIDF,
                                  C8(20, 20),
                                  F("word1", 24, 4, PSL_U32),
                                  F("word2", 28, 4, PSL_U32),
                                  F("time1", 32, 4, PSL_U32),
                                  F("time2", 36, 4, PSL_U32)};

// ---- forms

const PslFormDef fUidIn[] = {FORM("std", 20, 0, kUid)};
const PslFormDef fAny[] = {FORM("any", 0, 0, kAny)};
const PslFormDef fQueryGroup[] = {FORM("std", 38, 0x18, kQueryGroup)};
const PslFormDef fQueryGroupV1[] = {FORM("std", 24, 0x18, kQueryGroupV1)};
const PslFormDef fQueryGroupV1R[] = {FORM("std", 92, 0, kQueryGroupV1R)};
const PslFormDef fGroupInfo[] = {FORM("std", 60, 0, kGroupInfo)};
const PslFormDef fQueryGroupR[] = {FORM("records", 56, 0, kQueryGroupR)};
const PslFormDef fLoginOk[] = {FORM("std", 36, 0, kUidAddr)};
// The four lengths differ, so psl_Msg_FormFor can tell these forms apart by payload size alone: 24
// to 27 bytes give answer24, and 28 to 31 give server28.
const PslFormDef fSessionHello[] = {FORM("server20", 20, 0, kUid), FORM("server28", 28, 0, kUidWords),
                                    FORM("answer24", 24, 0x14, kSessionHelloAnswer24),
                                    FORM("answer32", 32, 0x14, kSessionHelloAnswer32)};
const PslFormDef fLogin[] = {FORM("std", 272, 0x14, kLogin)};
const PslFormDef fLoginR[] = {FORM("short36", 36, 0, kUidAddr), FORM("long272", 272, 0, kLoginRLong)};
const PslFormDef fWakeQuery[] = {FORM("std", 24, 0x14, kWakeQuery)};
const PslFormDef fPunch[] = {FORM("punch36", 36, 0x34, kUid), FORM("punch96", 96, 0x34, kPunch96),
                             FORM("punch272", 272, 0x34, kPunch272)};
const PslFormDef fRelayRequest[] = {FORM("short20", 20, 0x24, kUid),
                                    FORM("long32", 32, 0x24, kRelayRequest32)};
const PslFormDef fRelayRequestR[] = {FORM("short24", 24, 0, kRelayRequestR24),
                                     FORM("long32", 32, 0, kRelayRequestR32)};
const PslFormDef fRelayRequest2[] = {FORM("std", 36, 0x24, kRelayRequest2)};
const PslFormDef fRelayRequest2R[] = {FORM("long32", 32, 0, kRelayRequestR32)};
const PslFormDef fRelayJoin[] = {FORM("short20", 20, 0x24, kUid), FORM("long44", 44, 0x24, kRelayJoin44)};
const PslFormDef fQueryDevice[] = {FORM("std", 20, 0x24, kUid)};
const PslFormDef fQueryDevice2[] = {FORM("std", 24, 0x24, kQueryDevice2)};
const PslFormDef fQueryDeviceR[] = {FORM("std", 44, 0, kQueryDeviceR)};
const PslFormDef fQueryDeviceFail[] = {FORM("std", 24, 0, kQueryDeviceFail)};
const PslFormDef fWakeup[] = {FORM("std", 32, 0x24, kWakeup)};
const PslFormDef fWaking[] = {FORM("uid20", 20, 0, kUid), FORM("seconds24", 24, 0, kWaking24)};
// The first two forms have the same length and fields and differ in route alone. For 36 to 115
// bytes psl_Msg_FormFor returns short36, the earlier one; server36 can be had only by its name,
// which matters when building because the route comes from the form.
const PslFormDef fPeerAddress[] = {FORM("short36", 36, 0x21, kUidAddr), FORM("server36", 36, 0, kUidAddr),
                                   FORM("server116", 116, 0, kPeerAddress116),
                                   FORM("server292", 292, 0, kPeerAddress292)};
const PslFormDef fAttach[] = {FORM("short56", 56, 0, kAttach56), FORM("long80", 80, 0, kAttach80),
                              FORM("long88", 88, 0, kAttach88)};
// Both forms are 28 bytes, so a lookup by length yields "device"; a sender of the other route must
// ask for "client" by name.
const PslFormDef fAttachR[] = {FORM("device", 28, 0x14, kUidWords), FORM("client", 28, 0x24, kUidWords)};
const PslFormDef fHello[] = {FORM("long28", 28, 0x33, kUidWords), FORM("short24", 24, 0x33, kUidWord)};
const PslFormDef fDecoy[] = {FORM("decoy24", 24, 0x33, kUidWord)};

// The six payload shapes are the same for all four routes. Length can't tell them apart: 12 bytes
// match ext, blocks12 and ack12, and psl_Msg_FormFor returns ext as the earliest. Code that
// handles these messages has to choose the form by name or by what the header says.
#define DATA_FORMS(id, route)                                                                                \
    const PslFormDef id[] = {FORM("noext", 0, route, kDataNoExt),    FORM("ext", 12, route, kDataExt),       \
                             FORM("blocks12", 12, route, kBlocks12), FORM("blocks16", 16, route, kBlocks16), \
                             FORM("ack12", 12, route, kAck12),       FORM("ack16", 16, route, kAck16)};
DATA_FORMS(fData21, 0x21)
DATA_FORMS(fData12, 0x12)
DATA_FORMS(fData24, 0x24)
DATA_FORMS(fData14, 0x14)
#define CLOSE_FORMS(id, route) \
    const PslFormDef id[] = {EMPTY("noext", 0, route), FORM("ext", 8, route, kWords)};
CLOSE_FORMS(fClose21, 0x21)
CLOSE_FORMS(fClose12, 0x12)
CLOSE_FORMS(fClose24, 0x24)
CLOSE_FORMS(fClose14, 0x14)

const PslFormDef fLanSearch[] = {FORM("std", 52, 0x21, kLanSearch)};
const PslFormDef fLanSearchR[] = {FORM("full184", 184, 0x12, kLanSearchR184),
                                  FORM("old168", 168, 0x12, kLanSearchR168),
                                  FORM("old36", 36, 0x12, kLanSearchR36)};
const PslFormDef fLanConnect[] = {FORM("std", 72, 0x21, kLanConnect)};
const PslFormDef fSessionInfo[] = {FORM("std", 40, 0x24, kSessionInfo)};
const PslFormDef fVersionQuery[] = {FORM("std", 28, 0x21, kVersionQuery)};
const PslFormDef fVersionQueryR[] = {FORM("std", 48, 0x12, kVersionQueryR)};
const PslFormDef fSessionReport[] = {FORM("std", 528, 0x24, kSessionReport)};
// Equal lengths again: the two entries exist for their routes, and a lookup by length gives
// "client".
const PslFormDef fSessionReport2[] = {FORM("client", 152, 0x24, kSessionReport2),
                                      FORM("device", 152, 0x14, kSessionReport2)};
// psl_Build_Probe takes the first form of its message, so this form must stay first if others are
// added. The fields end at byte 7 and the eighth byte is zero.
const PslFormDef fProbe[] = {FORM("std", 8, 0x3f, kProbe)};
const PslFormDef fProbeR[] = {FORM("std", 16, 0, kAddr)};
const PslFormDef fTimePing[] = {FORM("std", 28, 0, kTimePing)};
const PslFormDef fTimePingR[] = {FORM("std", 40, 0x14, kTimePingR)};

// The catalogue that all lookups search from the top, so with a repeated type or name the first
// row would win. Many rows share one form array: editing fClose21, for example, changes both
// MSG_P2P_CLOSE_C and MSG_P2P_ALIVE_C.
const PslMsgDef kTable[] = {
    MSG(MSG_UID_REFUSED, fUidIn),
    MSG(MSG_UID_NOTICE, fUidIn),
    MSG(MSG_QUERY_GROUP_V1, fQueryGroupV1),
    MSG(MSG_QUERY_GROUP_V1_R, fQueryGroupV1R),
    MSG(MSG_SERVER_ACK_0D, fAny),
    MSG(MSG_LOGIN_OK, fLoginOk),
    MSG(MSG_SESSION_HELLO, fSessionHello),
    MSG(MSG_LOGIN, fLogin),
    MSG(MSG_LOGIN_R, fLoginR),
    MSG(MSG_SERVER_ACK_108, fAny),
    MSG(MSG_DEVICE_WAKE, fUidIn),
    MSG(MSG_DEVICE_SLEEP, fUidIn),
    MSG(MSG_WAKE_QUERY, fWakeQuery),
    MSG(MSG_PUNCH, fPunch),
    MSG(MSG_RELAY_REQUEST, fRelayRequest),
    MSG(MSG_RELAY_REQUEST_R, fRelayRequestR),
    MSG(MSG_RELAY_REQUEST2, fRelayRequest2),
    MSG(MSG_RELAY_REQUEST2_R, fRelayRequest2R),
    MSG(MSG_RELAY_JOIN, fRelayJoin),
    MSG(MSG_QUERY_DEVICE, fQueryDevice),
    MSG(MSG_QUERY_DEVICE_R, fQueryDeviceR),
    MSG(MSG_QUERY_DEVICE_FAIL, fQueryDeviceFail),
    MSG(MSG_QUERY_DEVICE2, fQueryDevice2),
    MSG(MSG_QUERY_DEVICE2_R, fQueryDeviceR),
    MSG(MSG_DEVICE_ASLEEP, fUidIn),
    MSG(MSG_WAKEUP, fWakeup),
    MSG(MSG_DEVICE_WAKING, fWaking),
    MSG(MSG_PEER_ADDRESS, fPeerAddress),
    MSG(MSG_RELAY_ATTACH, fAttach),
    MSG(MSG_RELAY_ATTACH_R, fAttachR),
    MSG(MSG_P2P_HELLO, fHello),
    MSG(MSG_P2P_HELLO_R, fHello),
    MSG(MSG_P2P_HELLO_ACK, fHello),
    MSG(MSG_P2P_DATA_C, fData21),
    MSG(MSG_P2P_DATA_D, fData12),
    MSG(MSG_P2P_CLOSE_C, fClose21),
    MSG(MSG_P2P_CLOSE_D, fClose12),
    MSG(MSG_P2P_ALIVE_C, fClose21),
    MSG(MSG_P2P_ALIVE_D, fClose12),
    MSG(MSG_RELAY_DATA_IN1, fData24),
    MSG(MSG_RELAY_DATA_D, fData14),
    MSG(MSG_RELAY_DATA_IN3, fData14),
    MSG(MSG_RELAY_DATA_C, fData24),
    MSG(MSG_RELAY_CLOSE_IN1, fClose24),
    MSG(MSG_RELAY_CLOSE_D, fClose14),
    MSG(MSG_RELAY_CLOSE_IN3, fClose14),
    MSG(MSG_RELAY_CLOSE_C, fClose24),
    MSG(MSG_RELAY_ALIVE_IN1, fClose24),
    MSG(MSG_RELAY_ALIVE_D, fClose14),
    MSG(MSG_RELAY_ALIVE_IN3, fClose14),
    MSG(MSG_RELAY_ALIVE_C, fClose24),
    MSG(MSG_LAN_SEARCH, fLanSearch),
    MSG(MSG_LAN_SEARCH_R, fLanSearchR),
    MSG(MSG_LAN_CONNECT, fLanConnect),
    MSG(MSG_SESSION_INFO, fSessionInfo),
    MSG(MSG_VERSION_QUERY, fVersionQuery),
    MSG(MSG_VERSION_QUERY_R, fVersionQueryR),
    MSG(MSG_SESSION_REPORT, fSessionReport),
    MSG(MSG_SESSION_REPORT2, fSessionReport2),
    MSG(MSG_PROBE, fProbe),
    MSG(MSG_PROBE_R, fProbeR),
    MSG(MSG_PROBE_DONE, fAny),
    MSG(MSG_TIME_PING, fTimePing),
    MSG(MSG_TIME_PING_R, fTimePingR),
    MSG(MSG_GROUP_INFO, fGroupInfo),
    MSG(MSG_SERVER_ACK_1006, fAny),
    MSG(MSG_QUERY_GROUP, fQueryGroup),
    MSG(MSG_QUERY_GROUP_R, fQueryGroupR),
    MSG(MSG_QUERY_DEVICE6, fAny),
    MSG(MSG_QUERY_DEVICE6_R, fAny),
    MSG(MSG_PROBE_EX, fProbe),
    MSG(MSG_PROBE_EX_R, fProbeR),
    MSG(MSG_PROBE_EX_DONE, fAny),
    MSG(MSG_P2P_DECOY, fDecoy),
};

// memcpy that accepts an empty input without a pointer.
void copyIn(uint8_t *dst, const uint8_t *src, size_t n) {
    // A value of length 0 may carry a null pointer, and passing null to memcpy is undefined even
    // when the size is 0.
    if (n) memcpy(dst, src, n);
}

// The first value of a given name wins and later duplicates are ignored. Header values behave the
// other way round: psl_Msg_Build applies them in turn, so there the last one stays.
const PslValue *find(const PslValue *v, size_t n, const char *name) {
    for (size_t i = 0; i < n; ++i)
        if (v[i].name && strcmp(v[i].name, name) == 0) return &v[i];
    return nullptr;
}

// The value must be below 2 to the power of 8 * bytes: for 2 bytes, 65535 fits while 65536 and -1
// don't. The test for 8 bytes comes first because shifting a 64-bit number by 64 is undefined.
bool fitsUnsigned(int64_t v, int bytes) {
    return v >= 0 && (bytes >= 8 || v < ((int64_t)1 << (8 * bytes)));
}

// Writes the header fields given by name over the defaults; false for a value that does not fit.
bool headerValue(const PslValue &v, PSLPacketHeader *h, bool *known) {
    // The switch below works on the index into this array, so the order of the slots and the case
    // numbers must change together. The bytes column gives the width of the header field the value
    // is cast to.
    struct Slot {
        const char *name;
        int bytes;
    } static const slots[] = {{"seq", 2},   {"sessionTag", 2}, {"channel", 1},
                              {"extra", 1}, {"routeFlags", 1}, {"flags", 1}};
    for (size_t i = 0; i < std::size(slots); ++i) {
        if (strcmp(v.name, slots[i].name) != 0) continue;
        *known = true;
        // known is already true here, so the caller can rely on the return value alone: a false
        // result means a header name with a bad number, not an unknown name.
        if (!fitsUnsigned(v.num, slots[i].bytes)) return false;
        switch (i) {
            case 0:
                h->seq = (uint16_t)v.num;
                break;
            case 1:
                h->sessionTag = (uint16_t)v.num;
                break;
            case 2:
                h->channel = (uint8_t)v.num;
                break;
            case 3:
                h->extra = (uint8_t)v.num;
                break;
            case 4:
                h->routeFlags = (uint8_t)v.num;
                break;
            default:
                // This replaces the whole byte, including the PSL_FLAG_SCRAMBLED that the builder
                // put there. A caller that gives "flags" must include that bit if the packet is to
                // carry it.
                h->flags = (uint8_t)v.num;
                break;
        }
        return true;
    }
    *known = false;
    // A name that isn't a header field is no failure here; psl_Msg_Build then checks it against
    // the form.
    return true;
}

// The records of MSG_QUERY_GROUP_R: group identifiers, server addresses, then the blob when given.
int buildGroupRecords(const PslValue *values, size_t n, uint8_t *p, size_t room) {
    size_t at = 0;
    if (const PslValue *g = find(values, n, "groupIds")) {
        if (g->count != 3 || room < at + 10) return -1;
        p[at] = 1;
        psl_PutU16(p + at + 2, 6);
        for (int i = 0; i < 3; ++i) psl_PutU16(p + at + 4 + 2 * i, (uint16_t)g->words[i]);
        at += 10;
    }
    if (const PslValue *s = find(values, n, "servers")) {
        // Addresses are 16 bytes each, and the length must fit the record's 16-bit field. An empty
        // list passes and still produces a record of 4 bytes, which counts towards recordCount.
        if (s->len % 16 || s->len > 0xffff || room < at + 4 + s->len) return -1;
        p[at] = 2;
        psl_PutU16(p + at + 2, (uint16_t)s->len);
        copyIn(p + at + 4, s->bytes, s->len);
        at += 4 + s->len;
    }
    if (const PslValue *b = find(values, n, "blob")) {
        if (b->len > 0xffff || room < at + 4 + b->len) return -1;
        p[at] = 3;
        psl_PutU16(p + at + 2, (uint16_t)b->len);
        copyIn(p + at + 4, b->bytes, b->len);
        at += 4 + b->len;
    }
    return (int)at;
}

// Constants are skipped through their null names, so giving a value for one is refused like any
// unknown name.
bool isFormInput(const PslFormDef *form, const char *name) {
    for (size_t i = 0; i < form->fieldCount; ++i)
        if (form->fields[i].name && strcmp(form->fields[i].name, name) == 0) return true;
    return false;
}

// Atomic because nothing here ties the setter and the senders to one thread. The two counters let
// each probe type number its packets from 0 independently, wrapping to 0 after 2 to the power of
// 32.
std::atomic<uint16_t> g_instance{0};
std::atomic<uint32_t> g_probeCounter{0};
std::atomic<uint32_t> g_probeExCounter{0};

}  // namespace

// The table is constant and lives as long as the program, so pointers into it, as all the lookups
// below return, need no release. count may be null.
const PslMsgDef *psl_Msg_Table(size_t *count) {
    if (count) *count = std::size(kTable);
    return kTable;
}

const PslMsgDef *psl_Msg_ByName(const char *name) {
    if (!name) return nullptr;
    for (const PslMsgDef &m : kTable)
        if (strcmp(m.name, name) == 0) return &m;
    return nullptr;
}

const PslMsgDef *psl_Msg_ByType(uint16_t type) {
    for (const PslMsgDef &m : kTable)
        if (m.type == type) return &m;
    return nullptr;
}

const PslFormDef *psl_Msg_Form(const PslMsgDef *msg, const char *form) {
    if (!msg || !form) return nullptr;
    for (size_t i = 0; i < msg->formCount; ++i)
        if (strcmp(msg->forms[i].form, form) == 0) return &msg->forms[i];
    return nullptr;
}

// Picks the longest form whose fixed part fits in len, so extra bytes at the end of a payload are
// tolerated. For MSG_PUNCH, 36 bytes give punch36, 100 give punch96, 300 give punch272 and 10 give
// null.
const PslFormDef *psl_Msg_FormFor(const PslMsgDef *msg, size_t len) {
    if (!msg) return nullptr;
    const PslFormDef *best = nullptr;
    for (size_t i = 0; i < msg->formCount; ++i) {
        const PslFormDef *f = &msg->forms[i];
        // The strict comparison keeps the earlier of two forms with equal length, so the order
        // within a form array decides ties.
        if (f->length <= len && (!best || f->length > best->length)) best = f;
    }
    return best;
}

const PslFieldDef *psl_Form_Field(const PslFormDef *form, const char *name) {
    if (!form || !name) return nullptr;
    for (size_t i = 0; i < form->fieldCount; ++i)
        if (form->fields[i].name && strcmp(form->fields[i].name, name) == 0) return &form->fields[i];
    return nullptr;
}

void psl_AddrBlock(uint8_t *out, uint32_t ipv4Net, uint16_t portNet) {
    // Both parts must be zero for the slot to count as unset; address 0 with a port is still
    // written as an address block.
    if (ipv4Net == 0 && portNet == 0) {
        memset(out, 0, 16);  // an unset address slot stays zero
        return;
    }
    p2p_AddrBlock_Write(out, ipv4Net, portNet);
}

// Builds a packet in three passes: header values are applied and names checked, the payload is
// cleared and filled from the form's field list, and the header is written once the length is
// known. The result is header plus payload bytes, or -1, after which out may be partly written.
int psl_Msg_Build(const PslMsgDef *msg, const PslFormDef *form, const PslValue *values, size_t n,
                  uint8_t *out, size_t cap) {
    if (!msg || !form || !out || (n && !values)) return -1;
    size_t limit = cap < (size_t)PSL_SEND_MAX ? cap : (size_t)PSL_SEND_MAX;
    // Room for the fixed part is checked once here, so the fixed fields need no check of their
    // own. It also keeps the subtractions from limit further down from wrapping. form must be one
    // of msg's own forms, which isn't tested.
    if (limit < PSL_HEADER_SIZE + (size_t)form->length) return -1;
    PSLPacketHeader h{};
    h.magic = PSL_MAGIC;
    h.version = PSL_VERSION;
    h.flags = PSL_FLAG_SCRAMBLED;
    h.type = msg->type;
    h.route = form->route;
    for (size_t i = 0; i < n; ++i) {
        if (!values[i].name) return -1;
        bool known = false;
        if (!headerValue(values[i], &h, &known)) return -1;
        if (known) continue;
        // These three values aren't fields of the form; buildGroupRecords picks them up after the
        // field loop, so they have to be exempted from the spelling check.
        bool extraInput = msg->type == MSG_QUERY_GROUP_R &&
                          (!strcmp(values[i].name, "groupIds") || !strcmp(values[i].name, "servers") ||
                           !strcmp(values[i].name, "blob"));
        if (!extraInput && !isFormInput(form, values[i].name)) return -1;  // a misspelt field is an error
    }
    uint8_t *p = out + PSL_HEADER_SIZE;
    // The whole usable buffer is cleared, not just the packet, because the final length isn't
    // known yet. Gaps between fields, short texts and fields not given depend on these zeros.
    // Bytes of out beyond the packet are overwritten too, up to limit.
    memset(p, 0, limit - PSL_HEADER_SIZE);
    size_t length = form->length;
    for (size_t i = 0; i < form->fieldCount; ++i) {
        const PslFieldDef &f = form->fields[i];
        uint8_t *at = p + f.offset;
        if (f.kind == PSL_CONST8) {
            *at = (uint8_t)f.constant;
            continue;
        }
        if (f.kind == PSL_CONST32) {
            psl_PutU32(at, f.constant);
            continue;
        }
        if (f.kind == PSL_CONSTTEXT) {
            memcpy(at, f.text, f.width);
            continue;
        }
        const PslValue *v = find(values, n, f.name);
        if (!v) continue;  // fields not given stay zero
        switch (f.kind) {
            case PSL_U8:
                if (!fitsUnsigned(v->num, 1)) return -1;
                *at = (uint8_t)v->num;
                break;
            case PSL_U16:
                if (!fitsUnsigned(v->num, 2)) return -1;
                psl_PutU16(at, (uint16_t)v->num);
                break;
            case PSL_U32:
                if (!fitsUnsigned(v->num, 4)) return -1;
                psl_PutU32(at, (uint32_t)v->num);
                break;
            case PSL_I32:
                // The range is checked before the cast, so a negative result code such as -12
                // keeps its two's complement bits and psl_Msg_Get returns it as -12.
                if (v->num < INT32_MIN || v->num > INT32_MAX) return -1;
                psl_PutU32(at, (uint32_t)(int32_t)v->num);
                break;
            case PSL_TEXT:
            case PSL_BYTES:
            case PSL_ADDR:
                // Text and raw bytes may be shorter than the field and are then followed by zeros,
                // but an address must be a full 16-byte block.
                if (v->len > f.width || (f.kind == PSL_ADDR && v->len != 16)) return -1;
                copyIn(at, v->bytes, v->len);
                break;
            case PSL_ADDRS:
                // Width counts addresses here: with a width of 4, up to 64 bytes are accepted in
                // steps of 16, and the slots not given stay zero.
                if (v->len > (size_t)f.width * 16 || v->len % 16) return -1;
                copyIn(at, v->bytes, v->len);
                break;
            case PSL_U32S:
                if (v->count > f.width) return -1;
                for (size_t k = 0; k < v->count; ++k) psl_PutU32(at + 4 * k, v->words[k]);
                break;
            case PSL_TAIL:
            case PSL_ADDRLIST:
                if (f.offset + v->len > limit - PSL_HEADER_SIZE || (f.kind == PSL_ADDRLIST && v->len % 16))
                    return -1;
                if (f.kind == PSL_TAIL && f.width && v->len > f.width) return -1;
                copyIn(at, v->bytes, v->len);
                // The payload grows only when the variable part passes the fixed length: 100 data
                // bytes at offset 12 of the ext form make it 112, while no data leaves it at 12.
                if (f.offset + v->len > length) length = f.offset + v->len;
                break;
            default:
                return -1;
        }
    }
    if (msg->type == MSG_QUERY_GROUP_R) {
        // The records start right behind the 56 fixed bytes, and their size replaces the length
        // found so far.
        int r = buildGroupRecords(values, n, p + 56, limit - PSL_HEADER_SIZE - 56);
        if (r < 0) return -1;
        length = 56 + (size_t)r;
    }
    h.length = (uint16_t)length;
    psl_Header_Write(out, &h);
    return (int)(PSL_HEADER_SIZE + length);
}

// Reads one field by name without copying: text, bytes and lists point into payload and are valid
// only as long as it is. It returns -1 for an unknown name or a field that reaches past len, so
// fields of a longer form fail on a short payload instead of reading beyond it.
int psl_Msg_Get(const PslFormDef *form, const uint8_t *payload, size_t len, const char *name, PslValue *out) {
    const PslFieldDef *f = psl_Form_Field(form, name);
    if (!f || !out || (!payload && len)) return -1;
    *out = PslValue{};
    out->name = f->name;
    const uint8_t *at = payload + f->offset;
    size_t need = f->kind == PSL_ADDRS  ? (size_t)f->width * 16
                  : f->kind == PSL_U32S ? (size_t)f->width * 4
                                        : f->width;
    // The variable kinds have no least size, so only their offset must lie within the payload.
    // Their width is a build limit, not a size to demand from a received packet.
    if (f->kind == PSL_TAIL || f->kind == PSL_ADDRLIST) need = 0;
    if ((size_t)f->offset + need > len) return -1;
    switch (f->kind) {
        case PSL_U8:
            out->num = *at;
            break;
        case PSL_U16:
            out->num = psl_GetU16(at);
            break;
        case PSL_U32:
            out->num = psl_GetU32(at);
            break;
        case PSL_I32:
            out->num = (int32_t)psl_GetU32(at);
            break;
        case PSL_TEXT:
            out->bytes = at;
            out->len = strnlen(reinterpret_cast<const char *>(at), f->width);  // stops at a NUL or the width
            break;
        case PSL_BYTES:
        case PSL_ADDR:
        case PSL_ADDRS:
            out->bytes = at;
            out->len = need;
            break;
        case PSL_U32S:
            // The words are left undecoded: words stays null, and the caller has count raw 4-byte
            // values at bytes to convert itself.
            out->bytes = at;
            out->count = f->width;
            break;
        case PSL_TAIL:
            out->bytes = at;
            out->len = len - f->offset;
            break;
        case PSL_ADDRLIST: {
            // As many addresses as the count field says, never more than the payload holds.
            size_t room = (len - f->offset) / 16;
            PslValue count{};
            size_t want = room;
            // The nested call reads a plain number field, so it goes no deeper. With a count of 5
            // and 40 bytes behind the list's offset, room is 2, so 2 addresses and 32 bytes are
            // returned. A form without the count field would yield all that fit.
            if (psl_Msg_Get(form, payload, len, "serverCount", &count) == 0) want = (size_t)count.num;
            out->bytes = at;
            out->count = want < room ? want : room;
            out->len = out->count * 16;
            break;
        }
        default:
            return -1;
    }
    return 0;
}

// Walks the records behind the fixed part. The servers, blob and addr results point into payload,
// which must outlive them. After a failure, out can hold the records read before the bad one, so
// it is to be used only on 0.
int psl_ReadQueryGroupR(const uint8_t *payload, size_t len, PslGroupRecords *out) {
    if (!payload || !out || len < 56) return -1;
    *out = PslGroupRecords{};
    memcpy(out->uid, payload, PSL_UID_LEN);
    out->addr = payload + 36;
    out->recordCount = psl_GetU16(payload + 54);
    size_t at = 56;
    for (uint16_t r = 0; r < out->recordCount; ++r) {
        // at never exceeds len: it starts at 56, which was checked, and moves on only over a
        // record that was found to fit. The subtraction therefore can't wrap.
        if (len - at < 4) return -1;
        uint8_t kind = payload[at];
        size_t vlen = psl_GetU16(payload + at + 2);
        if (len - at - 4 < vlen) return -1;  // a record running past the payload
        const uint8_t *v = payload + at + 4;
        // A group record shorter than 6 bytes is passed over rather than refused, and bytes after
        // the sixth are ignored. If a kind is repeated, the later record replaces the earlier.
        if (kind == 1 && vlen >= 6) {
            out->hasGroupIds = 1;
            for (int i = 0; i < 3; ++i) out->groupIds[i] = psl_GetU16(v + 2 * i);
        } else if (kind == 2) {
            out->servers = v;
            // The division drops an incomplete address at the end: 40 bytes count as 2 servers.
            out->serverCount = vlen / 16;
        } else if (kind == 3) {
            out->blob = v;
            out->blobLen = vlen;
        }
        // Runs for unknown kinds too, so new kinds of record can be added without breaking this
        // reader. After group identifiers at 56 and two servers, the next record starts at 56 + 10
        // + 36 = 102.
        at += 4 + vlen;
    }
    return 0;
}

// Separates user data from the optional session block. Which layout applies is decided by the
// header flag, not by the length. Without the flag, randomID and mac are left as the caller set
// them; with it, either pointer may be null.
int psl_DataPayload(const PSLPacketHeader *hdr, const uint8_t *payload, size_t len, const uint8_t **data,
                    size_t *dataLen, uint32_t *randomID, uint32_t *mac) {
    if (!hdr || !data || !dataLen || (!payload && len)) return -1;
    size_t skip = 0;
    if (hdr->flags & PSL_FLAG_SESSION_EXT) {
        if (len < 12) return -1;
        skip = psl_GetU32(payload);
        // The block's length comes from the packet, so it must cover the two words read below and
        // stay within the payload. Values over 12 are accepted and the extra bytes skipped; a
        // value equal to len means no user data.
        if (skip < 12 || skip > len) return -1;
        if (randomID) *randomID = psl_GetU32(payload + 4);
        if (mac) *mac = psl_GetU32(payload + 8);
    }
    *data = payload + skip;
    *dataLen = len - skip;
    return 0;
}

// A selector other than 0 gives MSG_PROBE and 0 gives MSG_PROBE_EX. Both use the same form, so the
// packets differ in type but not in layout.
int psl_Build_Probe(uint8_t *out, size_t cap, int selector, uint32_t counter, uint16_t instance,
                    uint8_t byte) {
    const PslMsgDef *m = psl_Msg_ByType(selector ? MSG_PROBE : MSG_PROBE_EX);
    PslValue v[] = {{"counter", counter, nullptr, 0, nullptr, 0},
                    {"instance", instance, nullptr, 0, nullptr, 0},
                    {"byte", byte, nullptr, 0, nullptr, 0}};
    return psl_Msg_Build(m, &m->forms[0], v, std::size(v), out, cap);
}

// Shared by both group queries, whose first forms each have a UID and a value. Any other type
// passed here must offer both names, or the build returns -1.
static int buildUidValue(uint16_t type, uint8_t *out, size_t cap, const char *uid, uint8_t value) {
    if (!uid) return -1;
    const PslMsgDef *m = psl_Msg_ByType(type);
    // strnlen lets uid be an array without a terminator. A longer string is cut at PSL_UID_LEN and
    // not refused.
    PslValue v[] = {{"UID", 0, reinterpret_cast<const uint8_t *>(uid), strnlen(uid, PSL_UID_LEN), nullptr, 0},
                    {"value", value, nullptr, 0, nullptr, 0}};
    return psl_Msg_Build(m, &m->forms[0], v, std::size(v), out, cap);
}

int psl_Build_QueryGroup(uint8_t *out, size_t cap, const char *uid, uint8_t value) {
    return buildUidValue(MSG_QUERY_GROUP, out, cap, uid, value);
}

int psl_Build_QueryGroupV1(uint8_t *out, size_t cap, const char *uid, uint8_t value) {
    return buildUidValue(MSG_QUERY_GROUP_V1, out, cap, uid, value);
}

int psl_Build_Data(uint8_t *out, size_t cap, uint16_t type, uint16_t seq, uint16_t sessionTag,
                   uint8_t channel, int head64, int ext, uint32_t randomID, uint32_t mac, const uint8_t *data,
                   size_t len) {
    const PslMsgDef *m = psl_Msg_ByType(type);
    // Only the four data types named here are accepted; the IN1 and IN3 relay types return -1
    // although the table has the same forms for them.
    if (!m || (type != MSG_P2P_DATA_C && type != MSG_P2P_DATA_D && type != MSG_RELAY_DATA_C &&
               type != MSG_RELAY_DATA_D))
        return -1;
    // Every session data packet comes here: the form's fields are written in place (what psl_Msg_Build makes
    // of them, without its lookups by name or clearing the whole buffer). The bytes after the packet are
    // not touched.
    const PslFormDef *form = psl_Msg_Form(m, ext ? "ext" : "noext");
    if (!out || !form || (len && !data)) return -1;
    const size_t limit = cap < (size_t)PSL_SEND_MAX ? cap : (size_t)PSL_SEND_MAX;
    // These repeat numbers from kDataExt and kDataNoExt, because this path doesn't go through the
    // field list. They must be kept equal to the table.
    constexpr size_t kExtBlock = 12, kDataWidth = 1388;  // the ext form's block; the data field's width
    const size_t dataAt = ext ? kExtBlock : 0;
    // len is tested against the data width before it enters the sum, so a huge len can't wrap the
    // addition and pass the last test.
    if (limit < PSL_HEADER_SIZE + (size_t)form->length || len > kDataWidth ||
        PSL_HEADER_SIZE + dataAt + len > limit)
        return -1;
    PSLPacketHeader h{};
    h.magic = PSL_MAGIC;
    h.version = PSL_VERSION;
    // The ext bit has to agree with the layout written below, because psl_DataPayload relies on it
    // alone to decide whether a block precedes the data.
    h.flags =
        (uint8_t)(PSL_FLAG_SCRAMBLED | (head64 ? PSL_FLAG_HEAD64 : 0) | (ext ? PSL_FLAG_SESSION_EXT : 0));
    h.type = type;
    h.route = form->route;
    h.seq = seq;
    h.sessionTag = sessionTag;
    h.channel = channel;
    uint8_t *p = out + PSL_HEADER_SIZE;
    if (ext) {
        psl_PutU32(p, (uint32_t)kExtBlock);
        psl_PutU32(p + 4, randomID);
        psl_PutU32(p + 8, mac);
    }
    // data must not overlap out: memcpy doesn't allow it, and an ext block has already been
    // written there. Empty data is valid and gives a packet of just the header, plus the block
    // with ext.
    if (len) memcpy(p + dataAt, data, len);
    const size_t length = std::max<size_t>(form->length, dataAt + len);
    h.length = (uint16_t)length;
    psl_Header_Write(out, &h);
    return (int)(PSL_HEADER_SIZE + length);
}

void psl_SetInstance(uint16_t instance) {
    g_instance = instance;
}

uint16_t psl_Instance(void) {
    return g_instance.load();
}

// The counter advances before the packet is built, so a number is used up even when building or
// sending fails. A failed build returns 0; otherwise the result is that of _PSL_SendPacket.
int _PSL_SendProbe(LinuxConn *conn, const char *host, uint16_t port, int selector, uint8_t byte) {
    // Sized exactly for the probe form, as are the buffers of the two senders below for theirs. If
    // a form in the table is lengthened without its buffer, the build finds too little room and
    // the sender returns 0 without sending.
    uint8_t pkt[PSL_HEADER_SIZE + 8];
    uint32_t counter = selector ? g_probeCounter++ : g_probeExCounter++;
    int n = psl_Build_Probe(pkt, sizeof pkt, selector, counter, g_instance.load(), byte);
    return n < 0 ? 0 : _PSL_SendPacket(conn, pkt, (uint16_t)n, host, port);
}

int _PSL_SendQueryGroup(LinuxConn *conn, const char *host, uint16_t port, const char *uid, uint8_t value) {
    uint8_t pkt[PSL_HEADER_SIZE + 38];
    int n = psl_Build_QueryGroup(pkt, sizeof pkt, uid, value);
    return n < 0 ? 0 : _PSL_SendPacket(conn, pkt, (uint16_t)n, host, port);
}

int _PSL_SendQueryGroupV1(LinuxConn *conn, const char *host, uint16_t port, const char *uid, uint8_t value) {
    // The V1 form is 24 bytes although its value ends at byte 21, since a built payload is never
    // shorter than its form; the buffer has to cover the three zero bytes as well.
    uint8_t pkt[PSL_HEADER_SIZE + 24];
    int n = psl_Build_QueryGroupV1(pkt, sizeof pkt, uid, value);
    return n < 0 ? 0 : _PSL_SendPacket(conn, pkt, (uint16_t)n, host, port);
}

/*
 * Turns device-user commands into JSON request texts and reads the JSON replies back into the same
 * client_info record. One table, kRows, drives both directions. A request finds its row by the
 * record's cmd and runs the row's builder, which hands its parameters to finish for the envelope.
 * A reply is parsed into r_json, its header is written over the record's, and the row of the
 * reply's own cmd supplies the parser. The parsers rely on that header step: they read error and
 * r_json from the record, and the tree is gone once DeviceUser_ParseProcess returns.
 */
#include "codec/device_user_process.h"

#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/qv_errors.h"
#include "base/qv_log.h"
#include "codec/json_text.h"
#include "codec/qv_strlcpy.h"
#include "codec/reply_json.h"
#include "link/qv_owned.h"

using qv_reply::element;
using qv_reply::member;

namespace {

using HeaderOrder = device_user_header;

// Declared ahead for finish; the body stands below kRows, the table it walks.
const device_user_row *row_of(int32_t cmd);

// json-c writes an object's keys in the order they were added, so the order of the add calls is
// the order in the text. "cmd" comes first in all four forms. The caller takes over the returned
// object.
json_object *make_header(const client_info *info, HeaderOrder order) {
    json_object *h = json_object_new_object();
    // The envelope carries the low 32 bits of the sequence number, read as signed.
    const auto seq32 = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(info->seq)));
    // A seq of 0x1FFFFFFFF has the low half 0xFFFFFFFF and goes out as -1.
    auto add_seq = [&] { json_object_object_add(h, "seq", json_object_new_int(seq32)); };
    auto add_error = [&] { json_object_object_add(h, "error", json_object_new_int(info->error)); };
    // The token keeps its 64 bits, unlike seq: 123456789012 would not fit an int.
    auto add_token = [&] { json_object_object_add(h, "token", json_object_new_int64(info->token)); };
    json_object_object_add(h, "cmd", json_object_new_int(info->cmd));
    switch (order) {
        case HeaderOrder::SeqErrorToken:
            add_seq();
            add_error();
            add_token();
            break;
        // The key "token" is absent in this form, not sent as 0.
        case HeaderOrder::SeqError:
            add_seq();
            add_error();
            break;
        case HeaderOrder::SeqTokenError:
            add_seq();
            add_token();
            add_error();
            break;
        case HeaderOrder::TokenSeqError:
            add_token();
            add_seq();
            add_error();
            break;
    }
    return h;
}

// Writes the envelope: "data" (an array holding `params`, when not null; ownership passes) and then the
// header in the form of the command's row. The text goes into a new heap buffer in `retstr`; QV_ERR_ARG
// when the command has no row or no text could be made.
int finish(client_info *info, json_object *params) {
    // Ownership is taken before anything can fail, so the early returns below free the parameters
    // too.
    qv::json_ptr owned_params(params);
    const device_user_row *row = row_of(info->cmd);
    // Without a row root stays null, so the one test below covers an unknown command and a failed
    // allocation.
    qv::json_ptr root(row != nullptr ? json_object_new_object() : nullptr);
    if (root == nullptr) return QV_ERR_ARG;
    if (owned_params != nullptr) {
        json_object *data = json_object_new_array();
        // The array takes over the reference, and root then takes over the array. Without
        // release() the parameters would be freed twice.
        json_object_array_add(data, owned_params.release());
        json_object_object_add(root.get(), "data", data);
    }
    json_object_object_add(root.get(), "header", make_header(info, row->header));
    const std::string text = qv_json_text(root.get());
    // The text is a copy of its own by now, so the tree can go before the buffer is allocated.
    root.reset();
    if (text.empty()) return QV_ERR_ARG;
    char *buf = static_cast<char *>(std::malloc(text.size() + 1));
    if (buf == nullptr) return QV_ERR_ARG;
    // The extra byte carries the terminator. The buffer comes from malloc, so the caller has to
    // give it back with free.
    std::memcpy(buf, text.c_str(), text.size() + 1);
    // Set on success alone. The old pointer is replaced, not freed, so a caller that reuses the
    // record must take the earlier text out first.
    info->retstr = buf;
    return QV_OK;
}

// A text from a fixed field that may fill it completely without a terminator.
json_object *field_string(const char *field, size_t size) {
    // strnlen stops at the end of the field: 64 bytes without a terminator give a string of 64
    // characters, "UTC+8" one of 5.
    return json_object_new_string_len(field, static_cast<int>(strnlen(field, size)));
}

// The checks every data parser starts with: a device error passes through; without a reply or its
// "data" the result is -1. Returns true and sets `*data` when the parser may go on.
bool common_checks(client_info *info, json_object **data, int *result) {
    // Tested before "data", so that an error reply without data yields the device's code and not
    // -1.
    if (info->error != 0) {
        *result = info->error;
        return false;
    }
    *data = member(info->r_json, "data");
    // An empty array passes this test; the parser then gets null for element 0 and decides for
    // itself whether that is a failure.
    if (*data == nullptr) {
        QV_LOG_DEBUG("access NULL");
        *result = QV_ERR_ARG;
        return false;
    }
    return true;
}

// Copies the text of `key` of `obj` (cut to the field, always terminated); false when the key is missing.
template <size_t N>
bool copy_text(char (&dst)[N], json_object *obj, const char *key) {
    json_object *v = member(obj, key);
    // The field keeps its old text here. A JSON null counts as missing too, since json-c
    // represents it as a null pointer.
    if (v == nullptr) return false;
    // The array reference carries the field's size, so a char[32] keeps 31 characters. A value
    // that is not a string arrives as its JSON text: the number 5 is stored as "5".
    qv_strlcpy(dst, json_object_get_string(v));
    return true;
}

// json-c converts the value, so the text "12" reads as 12 and a text that is no number as 0. True
// therefore says that the key was there, not that it held a number. Without the key, `*dst` stays
// as it was.
bool read_int(int32_t *dst, json_object *obj, const char *key) {
    json_object *v = member(obj, key);
    if (v == nullptr) return false;
    *dst = json_object_get_int(v);
    return true;
}

// The pointer is cleared together with the reference, so a second call finds nothing to do.
void release_reply(client_info *info) {
    if (info->r_json != nullptr) {
        json_object_put(info->r_json);
        info->r_json = nullptr;
    }
}

// The row order is visible outside: device_user_table hands the array out, and a row's index is
// passed to its parser. Codes must stay unique, because a reply stops at the first match while a
// request runs the builder of each matching row. Example: cmd 8 takes Request_DeviceUserEight and
// the form SeqError, so its header reads "cmd", "seq", "error".
constexpr device_user_row kRows[] = {
    {1, QV_READS, Request_GetDeviceVersion, Parser_GetDeviceVersion, "Parser_GetDeviceVersion",
     HeaderOrder::SeqErrorToken},
    {8, QV_READS, Request_DeviceUserEight, Parser_NotNecessary, "Parser_NotNecessary", HeaderOrder::SeqError},
    {12, QV_CHANGES, Request_RegisterDevice, Parser_NotNecessary, "Parser_NotNecessary",
     HeaderOrder::SeqTokenError},
    {2, QV_READS, Request_Login, Parser_login, "Parser_login", HeaderOrder::SeqError},
    {3, QV_READS, Request_Logout, Parser_NotNecessary, "Parser_NotNecessary", HeaderOrder::SeqTokenError},
    {10, QV_READS, Request_GetBindCode, Parser_GetBindCode, "Parser_GetBindCode", HeaderOrder::SeqErrorToken},
    {11, QV_READS, Request_GetDeviceID, Parser_GetDeviceID, "Parser_GetDeviceID", HeaderOrder::SeqErrorToken},
    {15, QV_READS, Request_GetFuncList, Parser_GetFuncList, "Parser_GetFuncList", HeaderOrder::SeqErrorToken},
    {249, QV_READS, Request_RouterHeaderOnly, Parser_GetNasDeviceInfo, "Parser_GetNasDeviceInfo",
     HeaderOrder::TokenSeqError},
    {48, QV_CHANGES, Request_RouterHeaderOnly, Parser_PassThrough, "Parser_PassThrough",
     HeaderOrder::TokenSeqError},
    {50, QV_CHANGES, Request_RouterSetSyncTime, Parser_PassThrough, "Parser_PassThrough",
     HeaderOrder::TokenSeqError},
    {51, QV_CHANGES, Request_RouterSetSyncSystem, Parser_PassThrough, "Parser_PassThrough",
     HeaderOrder::TokenSeqError},
    {52, QV_READS, Request_RouterHeaderOnly, Parse_GetFwVersion, "Parse_GetFwVersion",
     HeaderOrder::TokenSeqError},
    {54, QV_READS, Request_RouterHeaderOnly, Parse_GetOtaInfo, "Parse_GetOtaInfo",
     HeaderOrder::TokenSeqError},
    {55, QV_READS, Request_RouterHeaderOnly, Parse_GetVersionFlag, "Parse_GetVersionFlag",
     HeaderOrder::TokenSeqError},
    {56, QV_CHANGES, Request_RouterSetVersionFlag, Parser_PassThrough, "Parser_PassThrough",
     HeaderOrder::TokenSeqError},
    {58, QV_CHANGES, Request_RouterHeaderOnly, Parser_PassThrough, "Parser_PassThrough",
     HeaderOrder::TokenSeqError},
};

// Ties the table to the published constant that loops over it use as their bound; a row added here
// without raising the constant does not compile.
static_assert(sizeof kRows / sizeof kRows[0] == QV_DEVICE_USER_CMD_COUNT);

}  // namespace

const device_user_row *device_user_table() {
    return kRows;
}

namespace {

// The row's code is widened instead of cutting cmd to 16 bits: 65537 cut that way would be 1 and
// match the version command.
const device_user_row *row_of(int32_t cmd) {
    for (const device_user_row &row : kRows)
        if (static_cast<int32_t>(row.code) == cmd) return &row;
    return nullptr;
}

}  // namespace

// False has two meanings, a row that only reads and no row at all; a caller that must tell them
// apart has to look at the table.
bool device_user_cmd_changes_device(int32_t cmd) {
    const device_user_row *row = row_of(cmd);
    return row != nullptr && row->effect == QV_CHANGES;
}

// ---- builders ----

int Request_GetDeviceVersion(client_info *info) {
    // Null parameters make finish leave "data" out altogether.
    return finish(info, nullptr);
}

int Request_DeviceUserEight(client_info *info) {
    // An empty object is not the same as null: finish still writes "data", here as an array with
    // one empty object.
    return finish(info, json_object_new_object());
}

int Request_RegisterDevice(client_info *info) {
    // Both texts are required, since json_object_new_string needs a real string. Testing them
    // first means there is nothing to free on this return.
    if (info->deviceName == nullptr || info->deviceUuid == nullptr) {
        QV_LOG_ERROR("access NULL");
        return QV_ERR_ARG;
    }
    json_object *p = json_object_new_object();
    json_object_object_add(p, "devicename", json_object_new_string(info->deviceName));
    json_object_object_add(p, "deviceuuid", json_object_new_string(info->deviceUuid));
    return finish(info, p);
}

int Request_Login(client_info *info) {
    json_object *p = json_object_new_object();
    // Without a code the key is left out, not sent as an empty text.
    if (info->authCode != nullptr)
        json_object_object_add(p, "authCode", json_object_new_string(info->authCode));
    // The port comes from the record. QV_DEVICE_USER_LOGIN_PORT is not filled in here, so the
    // caller has to set loginPort.
    json_object_object_add(p, "port", json_object_new_int(info->loginPort));
    // Parser_GetFuncList writes this same field, so a login built later from that record sends the
    // value the device reported.
    json_object_object_add(p, "statusFlag", json_object_new_int(info->statusFlag));
    return finish(info, p);
}

int Request_Logout(client_info *info) {
    return finish(info, nullptr);
}

int Request_GetBindCode(client_info *info) {
    return finish(info, nullptr);
}

int Request_GetDeviceID(client_info *info) {
    return finish(info, nullptr);
}

int Request_GetFuncList(client_info *info) {
    return finish(info, nullptr);
}

// One builder can serve several codes because finish takes both the code and the header form from
// the record's cmd, not from the builder.
int Request_RouterHeaderOnly(client_info *info) {
    return finish(info, nullptr);
}

int Request_RouterSetSyncTime(client_info *info) {
    const time_sync_info *t = info->syncTime;
    // Refused before the object is created, so nothing has to be freed and `retstr` is not
    // touched.
    if (t == nullptr) return QV_ERR_ARG;
    json_object *p = json_object_new_object();
    json_object_object_add(p, "time_value", field_string(t->time_value, sizeof t->time_value));
    json_object_object_add(p, "time_zone", field_string(t->time_zone, sizeof t->time_zone));
    return finish(info, p);
}

int Request_RouterSetSyncSystem(client_info *info) {
    const sys_sync_info *s = info->syncSystem;
    if (s == nullptr) return QV_ERR_ARG;
    json_object *p = json_object_new_object();
    json_object_object_add(p, "sync", json_object_new_int(s->sync));
    json_object_object_add(p, "clean_cache", json_object_new_int(s->clean_cache));
    return finish(info, p);
}

int Request_RouterSetVersionFlag(client_info *info) {
    json_object *p = json_object_new_object();
    // This is the field that the replies of 2 and 55 fill, so a caller who wants another value
    // must set it after reading those.
    json_object_object_add(p, "version_flag", json_object_new_int(info->version_flag));
    return finish(info, p);
}

// ---- dispatchers ----

int DeviceUser_RequestProcess(client_info *info) {
    if (info == nullptr) return QV_ERR_ARG;
    QV_LOG_DEBUG("p_client_info->cmd = %d", info->cmd);
    // Stays the answer when no row matches.
    int result = QV_ERR_ARG;
    bool matched = false;
    // Codes are unique; the walk still covers every row.
    for (const device_user_row &row : kRows) {
        if (static_cast<int32_t>(row.code) != info->cmd) continue;
        matched = true;
        // finish looks the row up again by info->cmd, so a builder must leave cmd alone.
        result = row.builder(info);
    }
    if (!matched) QV_LOG_ERROR("switch_flag == 0 Requestfun is UNKNOW cmd= %d", info->cmd);
    return result;
}

namespace {

// Parses the reply and applies its header; false when there is no usable header.
bool apply_header(client_info *info) {
    release_reply(info);  // never leak a tree left from an earlier reply
    // Text that is not JSON gives a null tree, and the lookup of "header" below then comes back
    // null as well.
    if (info->recv_buf != nullptr) info->r_json = json_tokener_parse(info->recv_buf);
    json_object *header = member(info->r_json, "header");
    // A header that is a number or an array is refused, while an empty object passes and counts as
    // cmd 0 with error 0.
    if (header == nullptr || !json_object_is_type(header, json_type_object)) {
        QV_LOG_DEBUG("access NULL");
        return false;
    }
    // "cmd" and "error" are reset when missing, because values left from the request would mislead
    // the next step: an old error would stop the parser, and an old cmd would pick a parser the
    // reply did not name.
    json_object *v = member(header, "cmd");
    info->cmd = v ? json_object_get_int(v) : 0;
    v = member(header, "error");
    info->error = v ? json_object_get_int(v) : 0;
    // A header without "token" keeps the record's token, so the session value is not wiped by a
    // short reply.
    if ((v = member(header, "token")) != nullptr) info->token = json_object_get_int64(v);
    // Read as 32 bits, the way it was sent: a seq of 0x1FFFFFFFF echoed by the device as -1 leaves
    // -1 in the record, not the original number.
    if ((v = member(header, "seq")) != nullptr) info->seq = static_cast<int64_t>(json_object_get_int(v));
    QV_LOG_DEBUG("SEND: header.cmd = %d,p_client_info->error=%d", info->cmd, info->error);
    return true;
}

}  // namespace

int DeviceUser_ParseHeaderJson(client_info *info) {
    if (info == nullptr) return QV_ERR_ARG;
    // Used on its own, this step keeps the tree in the record; the next header step releases it
    // before parsing again.
    return apply_header(info) ? info->error : QV_ERR_ARG;
}

int DeviceUser_ParseProcess(client_info *info) {
    if (info == nullptr) return QV_ERR_ARG;
    // Logs the command as the caller set it; the header step below replaces it with the reply's.
    QV_LOG_DEBUG("p_client_info->cmd = %d", info->cmd);
    if (!apply_header(info)) {
        // A refused header can still have left a tree, for example from {"header":5}.
        release_reply(info);
        return QV_ERR_ARG;
    }
    if (info->error != 0) {  // a device error: no parser runs
        release_reply(info);
        return info->error;
    }
    // An unknown code in a reply is logged but answered with 0, whereas the request side gives
    // QV_ERR_ARG for it.
    int result = 0;
    bool matched = false;
    for (size_t i = 0; i < QV_DEVICE_USER_CMD_COUNT; ++i) {
        // cmd is the reply's by now: a login answered with cmd 3 runs Parser_NotNecessary, and its
        // "data" is not read.
        if (static_cast<int32_t>(kRows[i].code) != info->cmd) continue;
        matched = true;
        result = kRows[i].parser(info, kRows[i].code, static_cast<int>(i), &kRows[i]);
        break;
    }
    if (!matched) QV_LOG_ERROR("switch_flag == 0 Requestfun is UNKNOW cmd= %d", info->cmd);
    // Strings got from the tree die here, so a parser must copy what it wants to keep.
    release_reply(info);
    return result;
}

// ---- parsers ----

int Parser_GetDeviceVersion(client_info *info, uint16_t, int, const device_user_row *) {
    json_object *data = nullptr;
    int result = 0;
    if (!common_checks(info, &data, &result)) return result;
    // The result is ignored on purpose of the return value below: a reply without "ver" still
    // gives 0 and leaves the old text.
    copy_text(info->ver, element(data, 0), "ver");
    QV_LOG_DEBUG("ver = %s", info->ver);
    return 0;
}

int Parser_login(client_info *info, uint16_t, int, const device_user_row *) {
    json_object *data = nullptr;
    int result = 0;
    if (!common_checks(info, &data, &result)) return result;
    // Every element and key is optional; a missing one leaves its field as it was.
    if (copy_text(info->ver, element(data, 0), "ver")) QV_LOG_DEBUG("ver = %s", info->ver);
    // The position counts as well as the name: "funcListFlag" is looked for in element 1 and would
    // not be found in element 0.
    read_int(&info->funcListFlag, element(data, 1), "funcListFlag");
    read_int(&info->databaseSign, element(data, 2), "databaseSign");
    // The last three values share element 3; when it is missing, all three fields stay as they
    // were.
    json_object *e3 = element(data, 3);
    copy_text(info->customCode, e3, "customCode");
    copy_text(info->versionCode, e3, "versionCode");
    read_int(&info->version_flag, e3, "version_flag");
    QV_LOG_DEBUG("p_client_info->version_flag = %d", info->version_flag);
    return 0;
}

int Parser_GetBindCode(client_info *info, uint16_t, int, const device_user_row *) {
    json_object *data = nullptr;
    int result = 0;
    if (!common_checks(info, &data, &result)) return result;
    // [{}] also gives 0 with bindCode unchanged, so a caller learns from the field, not from the
    // result, whether a code came.
    copy_text(info->bindCode, element(data, 0), "bindCode");
    QV_LOG_DEBUG("bindCode = %s", info->bindCode);
    return 0;
}

int Parser_GetDeviceID(client_info *info, uint16_t, int, const device_user_row *) {
    json_object *data = nullptr;
    int result = 0;
    if (!common_checks(info, &data, &result)) return result;
    copy_text(info->deviceId, element(data, 0), "deviceId");
    QV_LOG_DEBUG("deviceId = %s", info->deviceId);
    return 0;
}

int Parser_GetFuncList(client_info *info, uint16_t, int, const device_user_row *) {
    json_object *data = nullptr;
    int result = 0;
    if (!common_checks(info, &data, &result)) return result;
    // The flag is required here: [] and [{}] both end in QV_ERR_ARG, with statusFlag unchanged.
    if (!read_int(&info->statusFlag, element(data, 0), "statusFlag")) {
        QV_LOG_DEBUG("access NULL");
        return QV_ERR_ARG;
    }
    return 0;
}

int Parser_GetNasDeviceInfo(client_info *info, uint16_t, int, const device_user_row *) {
    json_object *data = nullptr;
    int result = 0;
    if (!common_checks(info, &data, &result)) return result;
    // The caller's record may be null even for a well-formed reply, since the reply's cmd chose
    // this parser and the request may have been another one.
    nas_device_info *d = info->nasDeviceInfo;
    json_object *e0 = element(data, 0);
    if (d == nullptr || e0 == nullptr) {
        QV_LOG_DEBUG("access NULL");
        return QV_ERR_ARG;
    }
    copy_text(d->stmVer, e0, "stmVer");  // taken before the required keys are checked
    // Both codes are tested before the remaining fields are written, so a refused reply has
    // changed stmVer at most.
    if (member(e0, "customCode") == nullptr || member(e0, "versionCode") == nullptr) {
        QV_LOG_DEBUG("access NULL");
        return QV_ERR_ARG;
    }
    // Missing texts come out empty, missing integers 0.
    qv_strlcpy(d->deviceModel, json_object_get_string(member(e0, "deviceModel")));
    qv_strlcpy(d->customCode, json_object_get_string(member(e0, "customCode")));
    qv_strlcpy(d->versionCode, json_object_get_string(member(e0, "versionCode")));
    qv_strlcpy(d->mac, json_object_get_string(member(e0, "mac")));
    qv_strlcpy(d->wanWiredIP, json_object_get_string(member(e0, "wanWiredIP")));
    qv_strlcpy(d->wanWiredMask, json_object_get_string(member(e0, "wanWiredMask")));
    // json_object_get_int gives 0 for a null pointer. Unlike read_int, this overwrites the field
    // when the key is missing, so no old value is left among the new ones.
    d->version_flag = json_object_get_int(member(e0, "version_flag"));
    d->time = json_object_get_int(member(e0, "time"));
    return 0;
}

int Parse_GetFwVersion(client_info *info, uint16_t, int, const device_user_row *) {
    json_object *data = nullptr;
    int result = 0;
    if (!common_checks(info, &data, &result)) return result;
    json_object *v = member(element(data, 0), "fw_version");
    if (v == nullptr || info->fwVersion == nullptr) {
        QV_LOG_DEBUG("access NULL");
        return QV_ERR_ARG;
    }
    // fwVersion is a plain pointer and carries no size, so the limit is passed along; the caller's
    // buffer must hold QV_FW_VERSION_SIZE bytes.
    qv_strlcpy(info->fwVersion, json_object_get_string(v), QV_FW_VERSION_SIZE);
    return 0;
}

int Parse_GetOtaInfo(client_info *info, uint16_t, int, const device_user_row *) {
    json_object *data = nullptr;
    int result = 0;
    if (!common_checks(info, &data, &result)) return result;
    ota_version_info *o = info->otaVersionInfo;
    json_object *e0 = element(data, 0);
    // A missing element 0 is caught here too, as its members come back null. Nothing has been
    // copied yet, so a refused reply leaves the record untouched.
    if (o == nullptr || member(e0, "customCode") == nullptr || member(e0, "versionCode") == nullptr) {
        QV_LOG_DEBUG("access NULL");
        return QV_ERR_ARG;
    }
    qv_strlcpy(o->customCode, json_object_get_string(member(e0, "customCode")));
    qv_strlcpy(o->versionCode, json_object_get_string(member(e0, "versionCode")));
    qv_strlcpy(o->mac, json_object_get_string(member(e0, "mac")));
    o->version_flag = json_object_get_int(member(e0, "version_flag"));
    o->time = json_object_get_int(member(e0, "time"));
    return 0;
}

int Parse_GetVersionFlag(client_info *info, uint16_t, int, const device_user_row *) {
    json_object *data = nullptr;
    int result = 0;
    if (!common_checks(info, &data, &result)) return result;
    // Login treats this key as optional; here it is the whole answer, so its absence is a failure.
    if (!read_int(&info->version_flag, element(data, 0), "version_flag")) {
        QV_LOG_DEBUG("access NULL");
        return QV_ERR_ARG;
    }
    return 0;
}

// Commands whose reply carries nothing the client keeps: any "data", or none, is accepted.
int Parser_NotNecessary(client_info *info, uint16_t code, int, const device_user_row *) {
    if (info->error != 0) return info->error;
    // Matters for a direct call: through DeviceUser_ParseProcess the tree is present, because a
    // header was found in it.
    if (info->r_json == nullptr) {
        QV_LOG_DEBUG("access NULL");
        return QV_ERR_ARG;
    }
    QV_LOG_DEBUG("there is no value need to parse,cmd=%d", code);
    return 0;
}

// Settings whose outcome is the header's "error" alone.
int Parser_PassThrough(client_info *info, uint16_t, int, const device_user_row *) {
    // Through DeviceUser_ParseProcess this is 0, as a nonzero error has returned earlier; a direct
    // call gets the record's own error.
    return info->error;
}

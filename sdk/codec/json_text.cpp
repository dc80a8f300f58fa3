/*
 * Turns a json-c tree into text by appending to one caller-owned string. qv_json_append picks a
 * writer by node type and calls itself for the members of objects and the elements of arrays, so
 * the depth of the tree is the depth of the recursion. Strings and keys go through the same
 * escaper, which qv_json_append_string also exposes, so text written without a tree gets the same
 * bytes. The tree is only read, and its references stay with the caller.
 */
#include "codec/json_text.h"

#include <json-c/json.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

namespace {

// A byte written as it is (no escape).
bool plain(unsigned char c) {
    // The slash is excluded because it gets a backslash too; 127 and higher bytes count as plain.
    return c >= 0x20 && c != '"' && c != '\\' && c != '/';
}

void append_escaped(std::string &out, const char *s, size_t len) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < len; ++i) {
        // A run of plain bytes in one append (a request's texts are mostly plain).
        size_t run = i;
        while (run < len && plain(static_cast<unsigned char>(s[run]))) ++run;
        if (run > i) {
            out.append(s + i, run - i);
            // The loop's ++i then lands on the first byte that needs an escape: for "ab/c" the run
            // ends at 2, i becomes 1, and the next round sees the slash.
            i = run - 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(s[i]);
        switch (c) {
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '/':
                out += "\\/";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 0x0f];
                } else {
                    out += static_cast<char>(c);  // bytes of 128 and above pass unchanged
                }
        }
    }
    out += '"';
}

void append_double(std::string &out, double d) {
    // NaN and the infinities are taken out first because "%f" would spell them in its own way,
    // such as "nan" and "inf".
    if (std::isnan(d)) {
        out += "NaN";
        return;
    }
    if (std::isinf(d)) {
        out += d > 0 ? "Infinity" : "-Infinity";
        return;
    }
    char buf[400];  // the longest "%f" of a double has 317 characters
    const int n = std::snprintf(buf, sizeof buf, "%f", d);
    for (int i = 0; i < n; ++i)
        if (buf[i] == ',') buf[i] = '.';  // a locale's decimal comma
    out.append(buf, static_cast<size_t>(n));
}

void append_int(std::string &out, json_object *obj) {
    // The longest results, INT64_MIN and the largest uint64_t, take 20 characters, so to_chars
    // cannot run out of room and its error code is not looked at.
    char buf[32];
    // 18446744073709551615 reads back here as INT64_MAX and is then fetched unsigned. A signed
    // value of exactly INT64_MAX takes the same branch and prints the same digits.
    const int64_t v = json_object_get_int64(obj);
    // The decimal digits, as "%" PRId64 prints them, without the formatter's cost per number.
    const std::to_chars_result r = v == INT64_MAX
                                       // json-c saturates values stored unsigned; print those as they are.
                                       ? std::to_chars(buf, buf + sizeof buf, json_object_get_uint64(obj))
                                       : std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

}  // namespace

// A null pointer has json_type_null in json-c, so absent values need no check before the call.
void qv_json_append(std::string &out, json_object *obj) {
    switch (json_object_get_type(obj)) {
        case json_type_null:
            out += "null";
            break;
        case json_type_boolean:
            out += json_object_get_boolean(obj) ? "true" : "false";
            break;
        case json_type_int:
            append_int(out, obj);
            break;
        case json_type_double:
            append_double(out, json_object_get_double(obj));
            break;
        case json_type_string:
            append_escaped(out, json_object_get_string(obj),
                           static_cast<size_t>(json_object_get_string_len(obj)));
            break;
        case json_type_object: {
            out += '{';
            // The comma goes before each member but the first, and the space before each one, so
            // an empty object comes out as "{ }".
            bool first = true;
            json_object_iterator it = json_object_iter_begin(obj);
            const json_object_iterator end = json_object_iter_end(obj);
            while (!json_object_iter_equal(&it, &end)) {
                if (!first) out += ',';
                first = false;
                out += ' ';
                const char *key = json_object_iter_peek_name(&it);
                append_escaped(out, key, std::char_traits<char>::length(key));
                out += ": ";
                qv_json_append(out, json_object_iter_peek_value(&it));
                json_object_iter_next(&it);
            }
            out += " }";
            break;
        }
        case json_type_array: {
            out += '[';
            const size_t n = json_object_array_length(obj);
            for (size_t i = 0; i < n; ++i) {
                if (i > 0) out += ',';
                out += ' ';
                qv_json_append(out, json_object_array_get_idx(obj, i));
            }
            out += " ]";
            break;
        }
    }
}

void qv_json_append_string(std::string &out, const char *s, size_t len) {
    append_escaped(out, s, len);
}

// Takes signed values only, so the unsigned case of append_int does not arise.
void qv_json_append_int(std::string &out, int64_t v) {
    char buf[32];
    const std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
}

std::string qv_json_text(json_object *obj) {
    std::string out;
    qv_json_append(out, obj);
    return out;
}

// The device's JSON text form: json-c trees written in the spaced style, byte for byte as the device
// firmware expects it ("{ "k": v, ... }", "[ a, b ]", "\/" escaped, doubles as "%f"). json-c's own
// printer differs on doubles, so the codec writes every request text through this serialiser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct json_object;

// Appends the text of `obj` (null prints "null").
void qv_json_append(std::string &out, json_object *obj);

// The text of `obj`.
std::string qv_json_text(json_object *obj);

// The text of a string of `len` bytes, quoted and escaped as qv_json_append writes a string.
void qv_json_append_string(std::string &out, const char *s, size_t len);

// The text of an integer, as qv_json_append writes one.
void qv_json_append_int(std::string &out, int64_t v);

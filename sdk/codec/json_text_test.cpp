/*
 * Pins the serialiser's output byte for byte: escapes, doubles, layout and integer limits. Trees
 * are built with json-c, turned into text and released by the test that made them; releasing the
 * root also releases what was added under it. Two tests compare against a second writer instead of
 * fixed text: json-c's spaced printer, and the request builder that writes text without a tree.
 */
#include "codec/json_text.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <climits>
#include <clocale>
#include <string>

#include "codec/request_json.h"

namespace {

// The explicit length lets texts with an inner NUL reach the serialiser whole. The result is a
// separate string, so the node can be released before returning.
std::string text_of_string(const std::string &s) {
    json_object *o = json_object_new_string_len(s.data(), static_cast<int>(s.size()));
    std::string t = qv_json_text(o);
    json_object_put(o);
    return t;
}

}  // namespace

TEST(JsonText, StringEscapes) {
    struct Case {
        std::string in;
        std::string want;
    };
    // Inputs with control bytes or a NUL carry their length, since a std::string made from a bare
    // literal would stop at the NUL.
    const Case cases[] = {
        {"/a/b", R"("\/a\/b")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {"q\"b\\", R"("q\"b\\")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("a\0b", 3), R"("a\u0000b")"},
        {"\x7f", "\"\x7f\""},                          // 127 is not a control byte here
        {"caf\xc3\xa9 \xff", "\"caf\xc3\xa9 \xff\""},  // bytes of 128 and above pass unchanged
    };
    for (const Case &c : cases) EXPECT_EQ(text_of_string(c.in), c.want);
}

TEST(JsonText, DoublesAsSixDecimals) {
    struct Case {
        double in;
        const char *want;
    };
    // 22.5430961 has a seventh decimal that must be rounded away, and 1e20 must come out in full
    // digits without an exponent.
    const Case cases[] = {
        {1.5, "1.500000"},
        {22.5430961, "22.543096"},
        {-113.94, "-113.940000"},
        {0.0, "0.000000"},
        {1e20, "100000000000000000000.000000"},
    };
    for (const Case &c : cases) {
        json_object *o = json_object_new_double(c.in);
        EXPECT_EQ(qv_json_text(o), c.want);
        json_object_put(o);
    }
}

TEST(JsonText, DecimalCommaLocaleStillWritesAPoint) {
    const char *old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, because a later setlocale call may overwrite the text the returned pointer
    // refers to.
    const std::string saved = old ? old : "C";
    // A setlocale call that fails leaves the locale as it was, so the skip has nothing to restore.
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
        std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr)
        GTEST_SKIP() << "no decimal-comma locale installed";
    json_object *o = json_object_new_double(2.25);
    const std::string t = qv_json_text(o);
    json_object_put(o);
    // The locale belongs to the whole process, so it is put back before the check to keep later
    // tests unaffected.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(t, "2.250000");
}

TEST(JsonText, SpacedLayoutAndInsertionOrder) {
    json_object *root = json_object_new_object();
    json_object *arr = json_object_new_array();
    for (int i = 1; i <= 3; ++i) json_object_array_add(arr, json_object_new_int(i));
    json_object_object_add(root, "typeList", arr);
    // This is -(2^53 + 1), which a double cannot hold, so any detour through floating point would
    // change the last digit.
    json_object_object_add(root, "zeta", json_object_new_int64(-9007199254740993LL));
    json_object_object_add(root, "alpha", json_object_new_boolean(1));
    json_object_object_add(root, "none", nullptr);
    json_object_object_add(root, "empty", json_object_new_object());
    json_object_object_add(root, "list", json_object_new_array());
    // The largest uint64_t lies above INT64_MAX and exercises the unsigned branch of the integer
    // writer.
    json_object_object_add(root, "big", json_object_new_uint64(18446744073709551615ULL));
    EXPECT_EQ(qv_json_text(root),
              R"({ "typeList": [ 1, 2, 3 ], "zeta": -9007199254740993, "alpha": true, "none": null, )"
              R"("empty": { }, "list": [ ], "big": 18446744073709551615 })");
    json_object_put(root);
    json_object *empty = json_object_new_object();
    EXPECT_EQ(qv_json_text(empty), "{ }");
    json_object_put(empty);
}

// Apart from doubles, the text is what json-c's own spaced printer gives; keys are escaped like values.
TEST(JsonText, MatchesJsonCSpacedForIntegersAndStrings) {
    // Doubles are left out on purpose of this tree: json-c prints 1.5 where this serialiser prints
    // 1.500000.
    json_object *root = json_object_new_object();
    json_object *data = json_object_new_array();
    json_object *param = json_object_new_object();
    json_object_object_add(param, "path", json_object_new_string("/a b/\"c\"\\\x02\xe4\xb8\xad"));
    json_object_object_add(param, "k/ey", json_object_new_int(-5));
    json_object_object_add(param, "n", json_object_new_int64(INT64_MIN));
    json_object_array_add(data, param);
    json_object_object_add(root, "data", data);
    // json-c's text belongs to root, so root is released only after the comparison.
    EXPECT_EQ(qv_json_text(root), json_object_to_json_string_ext(root, JSON_C_TO_STRING_SPACED));
    json_object_put(root);
}

// The parameter object written straight as text gives the bytes of the same object built as a tree.
TEST(JsonText, TextParamsMatchTheTree) {
    const char *const odd[] = {"",     "/a/b", "q\"uo\\te", "tab\tnl\ncr\r\x01\x1f", "\xe4\xb8\xad/\xff",
                               "plain"};
    // Each text is used first as a value and then as a key, which covers the empty key as well.
    // Both builders get the same calls in the same order, since members are written in insertion
    // order.
    for (const char *s : odd) {
        qv_req::Params tree;
        qv_req::TextParams text;
        tree.s("path", s).i("srcUserId", INT32_MIN).i64("srcBucketId", INT64_MIN);
        text.s("path", s).i("srcUserId", INT32_MIN).i64("srcBucketId", INT64_MIN);
        tree.i64("offset", INT64_MAX - 1).i("k/\"", -1).s(s, "v");
        text.i64("offset", INT64_MAX - 1).i("k/\"", -1).s(s, "v");
        EXPECT_EQ(text.text(), qv_json_text(tree.get())) << s;
    }
    // With no members added, both forms must still agree on the empty object.
    qv_req::Params none;
    EXPECT_EQ(qv_req::TextParams().text(), qv_json_text(none.get()));
}

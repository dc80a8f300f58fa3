// Service-login transport, signature and the four commands against the HTTPS stub.
#include "messaging/qvsl_http.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstring>
#include <future>
#include <regex>

#include "link/url_encode.h"
#include "messaging/mqtt_testbed_test.h"

using namespace mqtt_tb;

namespace {

// A zero result covers both bad arguments and output that does not fit, so a caller cannot tell
// them apart from the number. The capacity includes the terminator: seven plain characters fit in
// 8 bytes, while "a b" needs 6 once the space becomes %20 and so stops after "a" when given 4.
TEST(UrlEncode, EncodeTable) {
    struct Case {
        std::string in;
        int cap;
        std::string out;
        int ret;
    };
    const Case cases[] = {
        {std::string("a b/c+d", 7), 64, "a%20b/c%2Bd", 11},
        {"a b", 4, "a", 0},               // the escape does not fit: partial text, result 0
        {"abcdefghij", 8, "abcdefg", 0},  // cut plain text is a failure too
        {"abcdefg", 8, "abcdefg", 7},     // exactly fits
        {"*-._/~", 64, "*-._/%7E", 8},
        {std::string("\xff\x01", 2), 64, "%FF%01", 6},
    };
    for (const auto &c : cases) {
        char out[64];
        // Filling the buffer with a visible character makes the encoder prove that it writes its
        // own terminator, also when the text is cut; otherwise the string built from it below
        // would carry Zs.
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(curl_url_encode(c.in.data(), static_cast<int>(c.in.size()), out, c.cap), c.ret) << c.in;
        EXPECT_EQ(std::string(out), c.out) << c.in;
        // qv_url_escape takes no capacity, so it returns the whole text even where the bounded
        // encoder stopped early. Comparing just the prefix lets the cut rows share this check:
        // "a%20b" still starts with "a".
        EXPECT_EQ(qv_url_escape(c.in).substr(0, c.out.size()), c.out) << "one encoder for both callers";
    }
    char out[8];
    EXPECT_EQ(curl_url_encode(nullptr, 1, out, 8), 0);
    EXPECT_EQ(curl_url_encode("a", 0, out, 8), 0);
    EXPECT_EQ(curl_url_encode("a", 1, out, 0), 0);
}

// Unlike the encoder, the decoder returns the length it wrote even when the output is cut:
// "abcdef" into 4 bytes gives "abc" and 3. In the first row %41 becomes A, the malformed %zz
// disappears whole, and the unfinished %4 at the end leaves its 4. Lower-case hex digits are
// accepted too, as %2b shows.
TEST(UrlEncode, DecodeTable) {
    struct Case {
        std::string in;
        int cap;
        std::string out;
    };
    const Case cases[] = {
        {"%41%zz%4", 64, "A4"},
        {"a%20b%2bc", 64, "a b+c"},
        {"abcdef", 4, "abc"},
        {"%", 64, ""},
    };
    for (const auto &c : cases) {
        char out[64] = {};
        EXPECT_EQ(curl_url_decode(c.in.data(), static_cast<int>(c.in.size()), out, c.cap),
                  static_cast<int>(c.out.size()))
            << c.in;
        EXPECT_EQ(std::string(out), c.out) << c.in;
    }
}

// Builds a sign block with a fixed date. The date is part of the signed text, so a clock reading
// here would change the expected signatures on each run.
qvsl_sign_block block(const char *verb, const char *md5, const char *ctype, const char *path,
                      const char *query) {
    qvsl_sign_block s{};
    std::snprintf(s.verb, sizeof s.verb, "%s", verb);
    std::snprintf(s.content_md5, sizeof s.content_md5, "%s", md5);
    std::snprintf(s.content_type, sizeof s.content_type, "%s", ctype);
    std::snprintf(s.date, sizeof s.date, "%s", "Thu, 10 Dec 2026 09:05:07 GMT");
    std::snprintf(s.checksum_algorithm, sizeof s.checksum_algorithm, "%s", "crc32");
    std::snprintf(s.path, sizeof s.path, "%s", path);
    std::snprintf(s.query, sizeof s.query, "%s", query);
    return s;
}

// Pins the signature for known records, so a change to the order of the signed fields, the digest
// case or the slice taken from the base64 text shows up here. The "102_plus" row has a plus sign
// in its slice: ten characters grow to twelve because + is sent as %2B, while the slash in row
// "104" stays as it is.
TEST(Signature, GoldenVectors) {
    const char *form = "application/x-www-form-urlencoded";
    struct Case {
        const char *name;
        const char *body;  // nullptr: GET
        const char *path;
        const char *query;
        const char *md5;
        const char *ssig;
    };
    const Case cases[] = {
        {"100", R"({ "platformType": 0, "os": 3 })", "/sl/getAuthUrl", "AppId=0123456789ABCDEF",
         "0F95B8A96D932FD7527E04E0F7AF81E0", "6WEXHr7CB4"},
        {"102", nullptr, "/sl/a", "AppId=0123456789ABCDEF&cmd=2&code=AB12", "", "3LLP0FhhuR"},
        {"104", R"({ "authCode": "QUJDRA==" })", "/sl/a", "AppId=0123456789ABCDEF&cmd=0&code=AB12",
         "52744F2E8C698DA9397CBFA71E3F76C4", "qYjtflYC/i"},
        {"102_plus", nullptr, "/sl/a", "AppId=0123456789ABCDEF&cmd=2&code=C003", "", "HiqdQm%2BIrr"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qvsl_http_data d{};
        std::snprintf(d.app_key, sizeof d.app_key, "%s", LoginStub::kAppKey);
        // The digest function writes 32 characters and no terminator, so the zeroed 33rd byte ends
        // the string. For a GET the array stays empty, which is the value expected in that row.
        char md5[33] = {};
        if (c.body) qvsl_http_content_md5(c.body, std::strlen(c.body), md5);
        EXPECT_STREQ(md5, c.md5);
        d.sign = block(c.body ? "POST" : "GET", md5, c.body ? form : "", c.path, c.query);
        char ssig[32];
        ASSERT_EQ(qvsl_http_create_encode_ssig(&d, ssig, sizeof ssig), 0);
        EXPECT_STREQ(ssig, c.ssig);
    }
    // An empty MD5 and an empty content type still keep their line breaks, which is why three
    // newlines stand between the verb and the date.
    qvsl_http_data d{};
    d.sign = block("GET", "", "", "/p", "q");
    EXPECT_EQ(qvsl_http_string_to_sign(&d.sign).rfind("GET\n\n\nThu,", 0), 0u);
    // The ssig is at least ten characters plus a terminator, so a capacity of 10 is refused before
    // anything is signed.
    char out[16];
    EXPECT_EQ(qvsl_http_create_encode_ssig(&d, out, 10), -1);
    EXPECT_EQ(qvsl_http_create_encode_ssig(nullptr, out, 16), -1);
}

// The query is the last part of the signed text, so finding all 419 characters of it at the end
// shows that nothing was cut. The path here has 1001 characters, and the resource header must
// carry both in full.
TEST(Signature, LongFieldsAreSignedWhole) {
    qvsl_http_data d{};
    const std::string path = "/" + std::string(1000, 'p');
    const std::string query = "AppId=x&cmd=2&code=" + std::string(400, 'c');
    d.sign = block("GET", "", "", path.c_str(), query.c_str());
    const std::string s = qvsl_http_string_to_sign(&d.sign);
    EXPECT_EQ(s.substr(s.size() - query.size()), query) << "the string to sign is not cut";
    curl_slist *h = curl_build_headers(&d.sign);
    std::vector<std::string> lines;
    // The strings belong to the curl list, so they are copied before the list is freed.
    for (curl_slist *p = h; p; p = p->next) lines.emplace_back(p->data);
    curl_slist_free_all(h);
    ASSERT_EQ(lines.size(), 4u);  // verb, date, checksum, resource: no type or MD5 for a GET
    EXPECT_EQ(lines[0], "HTTP-Verb: GET");
    EXPECT_EQ(lines[1], "DATE: Thu, 10 Dec 2026 09:05:07 GMT");
    EXPECT_EQ(lines[2], "X-Amz-Meta-CheckSumAlgorithm: crc32");
    EXPECT_EQ(lines[3], "CanonicalizedResource: " + path + "?" + query);
}

// Checks layout and value separately: the pattern accepts a day without a leading zero, then the
// text is parsed back and compared with the clock.
TEST(Signature, DateIsUtcInTheFixedLayout) {
    char date[30];
    const time_t before = time(nullptr);
    qvsl_http_get_local_time(date);
    const std::regex layout(
        R"(^(Sun|Mon|Tue|Wed|Thu|Fri|Sat), ([1-9]|[12][0-9]|3[01]) [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$)");
    EXPECT_TRUE(std::regex_match(date, layout)) << date;
    // strptime leaves the fields it does not parse untouched, so the struct has to start zeroed
    // for timegm.
    struct tm t {};
    ASSERT_NE(strptime(date, "%a, %d %b %Y %H:%M:%S GMT", &t), nullptr);
    // timegm reads the fields as UTC, so a local time labelled GMT would be off by the zone's
    // offset. Five seconds allow for the delay between the two clock readings.
    EXPECT_LE(std::llabs(static_cast<long long>(timegm(&t) - before)), 5) << date;
}

// The callback must append, since libcurl may deliver a reply in several pieces: 1 byte and then
// 5000 give 5001. The matching strlen shows that a terminator follows the data, which the reply
// parser relies on when it reads the buffer as a string.
TEST(Transport, ReceiveCallbackAppendsChunks) {
    qvsl_http_data d{};
    std::string big(5000, 'x');
    char one = 'a';
    EXPECT_EQ(qvsl_http_receive_cb(&one, 1, 1, &d), 1u);
    EXPECT_EQ(qvsl_http_receive_cb(big.data(), 1, big.size(), &d), 5000u);
    EXPECT_EQ(d.recv_len, 5001);
    EXPECT_EQ(std::strlen(d.recv_buf), 5001u);
    free(d.recv_buf);
    // libcurl takes a return value different from the delivered size as a write error, so 0 for a
    // one-byte chunk aborts the transfer.
    EXPECT_EQ(qvsl_http_receive_cb(nullptr, 1, 1, &d), 0u);
}

// Gives each test its own stub, with an empty request log, and points the service host at it. The
// host is a process-wide setting, so TearDown puts the built-in one back for the tests that
// follow.
class Stub : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(stub.ready()) << stub.output();
        qvsl_http_set_service_host(stub.host().c_str());
    }
    void TearDown() override { qvsl_http_set_service_host(nullptr); }
    // Resets the one shared record and returns its address, so pointers from earlier calls refer
    // to the same object. Zeroing drops recv_buf without freeing it: a test that calls the
    // transport directly has to free the reply first.
    qvsl_http_data *fresh(int cmd) {
        std::memset(&rec, 0, sizeof rec);
        rec.cmd = cmd;
        std::snprintf(rec.app_id, sizeof rec.app_id, "%s", LoginStub::kAppId);
        std::snprintf(rec.app_key, sizeof rec.app_key, "%s", LoginStub::kAppKey);
        rec.os = 3;
        return &rec;
    }
    LoginStub stub;
    qvsl_http_data rec{};
};

// The two transports treat the HTTP status differently: for the same 404 with a body, the
// synchronous one returns 0 and hands over the text, while the asynchronous one fails. The "0"
// entry of the stub's settings governs this path, and empty settings bring back its default reply.
TEST_F(Stub, SyncAndAsyncRequestsAnd404WithABody) {
    stub.control(R"({"0": {"status": 404, "body": "not here"}})");
    qvsl_http_data *d = fresh(0);
    std::snprintf(d->url, sizeof d->url, "%s/other", stub.base().c_str());
    ASSERT_EQ(qvsl_http_sync_request(d), 0);
    EXPECT_STREQ(d->recv_buf, "not here");
    free(d->recv_buf);
    d = fresh(0);
    std::snprintf(d->url, sizeof d->url, "%s/other", stub.base().c_str());
    EXPECT_EQ(qvsl_http_async_request(d), -1);
    free(d->recv_buf);
    stub.control("{}");
    d = fresh(0);
    std::snprintf(d->url, sizeof d->url, "%s/other", stub.base().c_str());
    EXPECT_EQ(qvsl_http_async_request(d), 0);
    EXPECT_NE(std::strstr(d->recv_buf, "error_code"), nullptr);
    free(d->recv_buf);
}

TEST_F(Stub, StopEndsTheAsyncWaitPromptly) {
    // The reply would come 10 s after the stub has the request: the stop, once it is there, must not wait
    // for it.
    stub.control(R"({"0": {"delay": 10}})");
    qvsl_http_data *d = fresh(0);
    std::snprintf(d->url, sizeof d->url, "%s/slow", stub.base().c_str());
    const size_t before = stub.requests().size();
    // The future returned by std::async waits for its thread when destroyed, so a failed ASSERT
    // below cannot leave the request writing to a record that is already gone.
    auto done = std::async(std::launch::async, [d] { return qvsl_http_async_request(d); });
    // Waiting until the stub has logged the request makes sure the stop arrives during the wait
    // for the reply and not before the connection exists.
    ASSERT_TRUE(wait_for([&] { return stub.requests().size() > before; }, 15000));
    const auto t0 = Clock::now();
    qvsl_http_set_stop(d);
    // Both limits, 8 s here and 5 s below, are shorter than the 10 s delay, so a request that
    // ignored the stop and sat out the reply would fail the test.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - t0).count(), 5.0);
    // A stopped request returns 0, like a completed one. A caller has to look at the reply as
    // well, and free copes with the null pointer left when no byte arrived.
    EXPECT_EQ(done.get(), 0);
    free(d->recv_buf);
}

TEST(TransportTls, StrayCertificateIsRefused) {
    LoginStub stray(true);
    ASSERT_TRUE(stray.ready());
    qvsl_http_data d{};
    std::snprintf(d.url, sizeof d.url, "%s/x", stray.base().c_str());
    EXPECT_EQ(qvsl_http_sync_request(&d), -1);
    free(d.recv_buf);
    // The same stub under a name its certificate does not carry: refused as well.
    LoginStub good;
    ASSERT_TRUE(good.ready());
    Forwarder fwd(std::stoi(good.host().substr(10)), "127.0.0.4");
    qvsl_http_data e{};
    std::snprintf(e.url, sizeof e.url, "https://127.0.0.4:%d/x", fwd.port());
    EXPECT_EQ(qvsl_http_sync_request(&e), -1);
    free(e.recv_buf);
}

// The caller's CA decides whom the service may be: the stub whose chain ends at the named CA (a file, or a
// folder of hashed names) is reached; the other is refused before any request reaches it, by the
// synchronous and the asynchronous transport alike, saying why. No CA named: the build's bundle again.
TEST(TransportTls, CallersCaDecidesWhichServiceIsTrusted) {
    // The CA choice is process-wide, so the destructor restores the default even when an ASSERT
    // leaves the test early.
    struct Reset {
        ~Reset() { qvsl_http_set_ca(nullptr, nullptr); }
    } reset;
    LoginStub good, stray(true);
    ASSERT_TRUE(good.ready());
    ASSERT_TRUE(stray.ready());
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array and not a string literal.
    char tmpl[] = "/tmp/qvca-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    {
        // A folder as c_rehash leaves it: "<subject hash>.0" holding the stray CA.
        FILE *f = std::fopen(cert("stray.pem").c_str(), "r");
        ASSERT_NE(f, nullptr);
        // The certificate is parsed just to get its subject hash, which OpenSSL uses as the file
        // name when it looks up an issuer in a folder. The file itself is copied unchanged.
        X509 *x = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        ASSERT_NE(x, nullptr);
        char name[16];
        std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(x));
        X509_free(x);
        write_file(dir + "/" + name, read_file(cert("stray.pem")));
    }
    struct Case {
        const char *what;
        std::string file, folder;
        bool good_ok, stray_ok;
        const char *refusal;
    };
    // A named CA replaces the bundle instead of adding to it: with the stray CA set, the good stub
    // is refused. An unreadable file refuses both stubs with its own message and does not fall
    // back to the bundle. The last row runs after the others to show that no earlier choice
    // lingers.
    const Case cases[] = {
        {"root file", cert("root.pem"), "", true, false, "certificate not trusted"},
        {"stray file", cert("stray.pem"), "", false, true, "certificate not trusted"},
        {"stray folder", "", dir, false, true, "certificate not trusted"},
        {"no such file", dir + "/missing.pem", "", false, false, "CA certificates unreadable"},
        {"bundle again", "", "", true, false, "certificate not trusted"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The table uses an empty string for "not named", which the setter expects as a null
        // pointer.
        qvsl_http_set_ca(c.file.empty() ? nullptr : c.file.c_str(),
                         c.folder.empty() ? nullptr : c.folder.c_str());
        for (const bool async : {false, true}) {
            for (const LoginStub *stub : {&good, &stray}) {
                const bool ok = stub == &good ? c.good_ok : c.stray_ok;
                SCOPED_TRACE(std::string(async ? "async " : "sync ") + (stub == &good ? "good" : "stray"));
                // Both stubs live through the whole table and their logs keep growing, so the
                // check compares against the count just before this request.
                const size_t before = stub->requests().size();
                qvsl_http_data d{};
                std::snprintf(d.url, sizeof d.url, "%s/x", stub->base().c_str());
                // Any reply counts for the synchronous transport; the asynchronous one wants 200, which an
                // unknown path does not get: what matters is that the request got through.
                const int rc = async ? qvsl_http_async_request(&d) : qvsl_http_sync_request(&d);
                if (ok) {
                    EXPECT_EQ(stub->requests().size(), before + 1);
                    EXPECT_STREQ(d.err_msg, "");
                    if (!async) {
                        EXPECT_EQ(rc, 0);
                    }
                } else {
                    EXPECT_EQ(rc, -1);
                    EXPECT_EQ(stub->requests().size(), before) << "nothing may reach an untrusted service";
                    EXPECT_STREQ(d.err_msg, c.refusal);
                }
                free(d.recv_buf);
            }
        }
    }
    // The error_code overload does not throw, so a failed cleanup of the folder does not fail the
    // test.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// Runs the whole path for one command: build and sign, send, parse. The stub recomputes the
// signature, the MD5 and the app id for itself and logs its verdict, which is what the first
// search looks for.
TEST_F(Stub, AuthUrlRequestIsSignedAndParsed) {
    qvsl_http_data *d = fresh(QVSL_CMD_GET_AUTH_URL);
    ASSERT_EQ(qvsl_http_process(d), 0);
    EXPECT_EQ(std::string(d->auth_url), stub.base() + "/sl/a?code=AB12&deviceType=3");
    EXPECT_STREQ(d->auth_id, "auth0123456789");
    EXPECT_EQ(d->exprect, 120);
    const auto reqs = stub.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(reqs[0].find(R"("ssig_ok": true, "md5_ok": true, "appid_ok": true)"), std::string::npos)
        << reqs[0];
    // The log holds the body as a JSON string, hence the backslashes before the quotes. The 0
    // comes from the zeroed record and the 3 from fresh().
    EXPECT_NE(reqs[0].find(R"("body": "{ \"platformType\": 0, \"os\": 3 }")"), std::string::npos) << reqs[0];
    EXPECT_NE(reqs[0].find(R"("verb": "POST", "path": "/sl/getAuthUrl")"), std::string::npos) << reqs[0];
}

TEST_F(Stub, ScannerRequestsAreSigned) {
    // The trailing & is deliberate input: the client appends "&cmd=" to the scanned URL as it
    // stands, which gives the "&&cmd=" expected below, and the code must still end at the first &.
    const std::string auth = stub.base() + "/sl/a?code=AB12&";
    struct Case {
        int cmd;
        const char *cmd_arg;
        const char *body;
    };
    // Slashes in the image URL are escaped twice: json-c writes / as \/ in the body, and the log
    // then doubles the backslash.
    const Case cases[] = {{QVSL_CMD_GET_AUTH_INFO, "&&cmd=2&", ""},
                          {QVSL_CMD_SEND_USER_INFO, "&&cmd=1&",
                           R"({ \"nickName\": \"Ann\", \"userImage\": \"https:\\/\\/127.0.0.1\\/a.png\" })"},
                          {QVSL_CMD_SEND_AUTH_CODE, "&&cmd=0&", R"({ \"authCode\": \"QUJDRA==\" })"}};
    size_t n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cmd);
        qvsl_http_data *d = fresh(c.cmd);
        std::snprintf(d->auth_url, sizeof d->auth_url, "%s", auth.c_str());
        std::snprintf(d->nick_name, sizeof d->nick_name, "Ann");
        std::snprintf(d->user_image, sizeof d->user_image, "https://127.0.0.1/a.png");
        std::snprintf(d->auth_code, sizeof d->auth_code, "QUJDRA==");
        ASSERT_EQ(qvsl_http_process(d), 0);
        if (c.cmd == QVSL_CMD_GET_AUTH_INFO) {
            EXPECT_EQ(d->platform_type, 0);
            EXPECT_EQ(d->os, 3);
        }
        const auto reqs = stub.requests();
        // The log is not cleared between the commands, so the running count shows that each one
        // sends exactly one request.
        ASSERT_EQ(reqs.size(), ++n);
        const std::string &r = reqs.back();
        EXPECT_NE(r.find(R"("ssig_ok": true, "md5_ok": true, "appid_ok": true)"), std::string::npos) << r;
        EXPECT_NE(r.find(c.cmd_arg), std::string::npos) << r;
        // Including the closing quote makes this a match of the entire body, and for the GET it
        // proves the body is empty.
        EXPECT_NE(r.find(std::string(R"("body": ")") + c.body + "\""), std::string::npos) << r;
    }
}

// Follows a reply from the stub to the number the caller gets. Codes without a mapping, such as
// 20016, and malformed replies both end as 20000. The two HTTP 500 rows differ because command 100
// uses the asynchronous transport, which insists on status 200, while 102 uses the synchronous one
// and has its body parsed regardless.
TEST_F(Stub, ReplyMapping) {
    struct Case {
        const char *name;
        int cmd;
        int status;
        std::string body;
        int want;
    };
    const std::string data100 =
        R"("data": {"authUrl": "https://x/sl/a?code=1", "authID": "a1", "exprect": 60})";
    const Case cases[] = {
        {"ok", 100, 200, R"({"error_code": 0, "error_msg": "", )" + data100 + "}", 0},
        {"10000", 100, 200, R"({"error_code": 10000, "error_msg": "m"})", 13109},
        {"10001", 100, 200, R"({"error_code": 10001, "error_msg": "m"})", 13110},
        {"10002", 102, 200, R"({"error_code": 10002, "error_msg": "m"})", 13108},
        {"20001", 102, 200, R"({"error_code": 20001, "error_msg": "m"})", 10103},
        {"20013", 104, 200, R"({"error_code": 20013, "error_msg": "m"})", 13114},
        {"20014", 104, 200, R"({"error_code": 20014, "error_msg": "m"})", 13112},
        {"20015", 103, 200, R"({"error_code": 20015, "error_msg": "m"})", 13113},
        {"20017", 103, 200, R"({"error_code": 20017, "error_msg": "m"})", 13111},
        {"20016", 100, 200, R"({"error_code": 20016, "error_msg": "m"})", 20000},
        {"missing_error_msg", 100, 200, R"({"error_code": 0, )" + data100 + "}", 20000},
        {"not_json", 102, 200, "<html>", 20000},
        {"missing_data", 100, 200, R"({"error_code": 0, "error_msg": ""})", 20000},
        {"http_500_on_100", 100, 500, R"({"error_code": 0, "error_msg": "", )" + data100 + "}", 20000},
        {"http_500_on_102", 102, 500,
         R"({"error_code": 0, "error_msg": "", "data": {"platformType": 1, "os": 2}})", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The body travels inside the stub's JSON settings, so its quotes and backslashes are
        // escaped first: {"a" becomes {\"a\".
        std::string esc;
        for (char ch : c.body) {
            if (ch == '"' || ch == '\\') esc += '\\';
            esc += ch;
        }
        stub.control("{\"" + std::to_string(c.cmd) + "\": {\"status\": " + std::to_string(c.status) +
                     ", \"body\": \"" + esc + "\"}}");
        qvsl_http_data *d = fresh(c.cmd);
        // The scanner commands send their request to this URL. Command 100 ignores it and takes
        // the service host, then overwrites the field from a good reply.
        std::snprintf(d->auth_url, sizeof d->auth_url, "%s/sl/a?code=AB12", stub.base().c_str());
        // Nothing is freed here because qvsl_http_process releases the reply itself, unlike the
        // bare transport calls above.
        EXPECT_EQ(qvsl_http_process(d), c.want);
    }
}

// Three inputs that must fail before the transport is reached: a number with no table row, a URL
// without "code=", and a code of 33 characters, one over the limit. The empty log at the end
// covers all three.
TEST_F(Stub, UnknownCommandOrUrlWithoutCodeSendsNothing) {
    qvsl_http_data *d = fresh(101);
    EXPECT_EQ(qvsl_http_process(d), 20000);
    d = fresh(QVSL_CMD_GET_AUTH_INFO);
    std::snprintf(d->auth_url, sizeof d->auth_url, "%s/sl/a?id=AB12", stub.base().c_str());
    EXPECT_EQ(qvsl_http_process(d), 20000);
    d = fresh(QVSL_CMD_SEND_AUTH_CODE);
    std::snprintf(d->auth_url, sizeof d->auth_url, "%s/sl/a?code=%s", stub.base().c_str(),
                  std::string(33, 'c').c_str());
    EXPECT_EQ(qvsl_http_process(d), 20000);
    EXPECT_TRUE(stub.requests().empty());
}

}  // namespace

/*
 * Builds and reads the HTTP messages of one exchange without touching a socket. A request record
 * owns its target and proxy URIs, an outgoing message and a reply. Setting the target parses it
 * into the URI; prepare lends its host and resource to the message and adds the derived headers,
 * after which the header block can be rendered as text. Reply text goes the other way, from the
 * block parser into the status fields and a header table of the same kind. Prepare has to run
 * again after the target changes, because the message only borrows the URI's texts.
 */
#include "link/qvhttp.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/qv_errors.h"
#include "link/base64.h"

// The addresses of these texts matter as well as their contents: a table slot holding one of these
// pointers is recognised by address and not freed. The array is searched in full, so its order
// carries no meaning.
const char *const qvhttp_known_headers[46] = {
    "Allow",
    "Content-Encoding",
    "Content-Language",
    "Content-Length",
    "Content-Location",
    "Content-MD5",
    "Content-Range",
    "Content-Type",
    "Expires",
    "Last-Modified",
    "Cache-Control",
    "Connection",
    "Date",
    "Pragma",
    "Transfer-Encoding",
    "Update",
    "Trailer",
    "Via",
    "Accept",
    "Accept-Charset",
    "Accept-Encoding",
    "Accept-Language",
    "Authorization",
    "Expect",
    "From",
    "Host",
    "If-Modified-Since",
    "If-Match",
    "If-None-Match",
    "If-Range",
    "If-Unmodified-Since",
    "Max-Forwards",
    "Proxy-Authorization",
    "Range",
    "Referrer",
    "TE",
    "User-Agent",
    "Accept-Ranges",
    "Age",
    "ETag",
    "Location",
    "Retry-After",
    "Server",
    "Vary",
    "Warning",
    "WWW-Authenticate",
};

// Indexed by the qvhttp_method value, so the order must match the enum: POST is 3 there and the
// fourth text here.
const char *const qvhttp_methods[QVHTTP_METHOD_COUNT] = {
    "GET",      "OPTIONS",   "HEAD",  "POST", "PUT",  "DELETE", "TRACE",  "CONNECT",
    "PROPFIND", "PROPPATCH", "MKCOL", "COPY", "MOVE", "LOCK",   "UNLOCK",
};

namespace {
constexpr const char *kUserAgent = "qvhttp/1.0";

// Copies n bytes and adds a terminator, so the source may be a slice of a longer text. With n of 0
// it gives an empty string and does not read s.
char *dup_n(const char *s, size_t n) {
    auto *p = static_cast<char *>(std::malloc(n + 1));
    if (!p) return nullptr;
    if (n) std::memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

char *dup(const char *s) {
    return s ? dup_n(s, std::strlen(s)) : nullptr;
}

// Takes the pointer by reference so the field becomes null with the free; clearing the same record
// twice then does no harm.
void release(char *&p) {
    std::free(p);
    p = nullptr;
}

int ascii_lower(char c) {
    // The cast keeps bytes above 127 from turning negative, so both sides of a comparison get the
    // same value for the same byte.
    return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : static_cast<unsigned char>(c);
}

// " HTTP/1.1\r\n" for the version 1.1 (as "%01.1f" prints it, without the formatter's cost per request).
void append_version_line(std::string &block, float version) {
    if (version == 1.1f) {
        block += " HTTP/1.1\r\n";
        return;
    }
    char line[64];
    std::snprintf(line, sizeof line, " HTTP/%01.1f\r\n", static_cast<double>(version));
    block += line;
}

// The same header name, case aside (the first letter compared first: most names differ there).
bool same_name(const char *a, const char *b) {
    return ascii_lower(a[0]) == ascii_lower(b[0]) && strcasecmp(a, b) == 0;
}

bool is_canonical(const char *name) {
    // Compares pointers, not characters. An owned copy that spells a known name still has to be
    // freed, and a text comparison would wrongly leave it allocated.
    for (const char *k : qvhttp_known_headers)
        if (k == name) return true;
    return false;
}

bool body_allowed(uint32_t method) {
    return method == QVHTTP_POST || method == QVHTTP_PUT || method == QVHTTP_PROPFIND ||
           method == QVHTTP_PROPPATCH || method == QVHTTP_LOCK;
}

std::string base64(std::string_view in) {
    size_t n = 0;
    char *text = base64_encode(&n, in.size(), in.data());
    std::string out = text ? text : "";
    std::free(text);
    return out;
}

// Fills user, password and token, or empties all three when either text is missing or empty.
void set_auth(char *&user, char *&password, char *&token, const char *u, const char *p) {
    // The old texts are freed before u and p are read, so neither argument may point into the
    // record's current credentials.
    release(user);
    release(password);
    release(token);
    if (!u || !p || !*u || !*p) return;
    user = dup(u);
    password = dup(p);
    std::string t = "Basic " + base64(std::string(u) + ":" + p);
    token = dup(t.c_str());
}

void uri_clear(qvhttp_uri *u) {
    release(u->full);
    release(u->scheme);
    release(u->host);
    release(u->resource);
    u->port = 80;
}

int parse_port(std::string_view digits, uint16_t *port) {
    if (digits.empty() || digits.size() > 5) return QV_ERR_ARG;
    uint32_t v = 0;
    // Relies on the caller having let only digits through. Five digits reach at most 99999, which
    // fits 32 bits, so the range check afterwards sees the true value: 65535 passes and 65536 is
    // refused.
    for (char c : digits) v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > 65535) return QV_ERR_ARG;
    *port = static_cast<uint16_t>(v);
    return 0;
}
}  // namespace

// ---- URI
// --------------------------------------------------------------------------------------------------------

qvhttp_uri *qvhttp_uri_new(void) {
    auto *u = static_cast<qvhttp_uri *>(std::calloc(1, sizeof(qvhttp_uri)));
    if (u) u->port = 80;
    return u;
}

void qvhttp_uri_free(qvhttp_uri *u) {
    if (!u) return;
    uri_clear(u);
    std::free(u);
}

// Scans host, port and resource as slices of the text and copies them only once all have been
// accepted. With scheme http and the remainder "cam:81/a", start is 7, the host ends at the colon
// at 10, the port runs from 11 to 12, and the slash at 13 begins the resource "/a".
int qvhttp_uri_parse(const char *text, qvhttp_uri *u) {
    if (!text) return QV_ERR_ARG;
    const std::string_view s(text);
    size_t colon = s.find(':');
    if (colon == std::string_view::npos) return QV_ERR_ARG;
    // A text that ends right after the colon yields a shorter slice here, which compares unequal
    // instead of reading past the end.
    if (s.substr(colon + 1, 2) != "//") return QV_ERR_ARG;

    enum { Host, Port, Resource } state = Host;
    const size_t start = colon + 3;
    std::string_view host, port_text, resource;
    size_t mark = start;  // start of the current part
    for (size_t i = start; i < s.size() && state != Resource; ++i) {
        char c = s[i];
        if (state == Host) {
            if (c == ':' || c == '/') {
                host = s.substr(mark, i - mark);
                if (host.empty()) return QV_ERR_ARG;
                // The colon is skipped but a slash is kept, because the resource includes its
                // leading slash.
                mark = c == ':' ? i + 1 : i;
                state = c == ':' ? Port : Resource;
            }
        } else {  // Port
            if (c == '/') {
                port_text = s.substr(mark, i - mark);
                if (port_text.empty() || port_text.size() > 5) return QV_ERR_ARG;
                mark = i;
                state = Resource;
            } else if (c < '0' || c > '9') {
                return QV_ERR_ARG;
            }
        }
    }
    uint16_t port = 80;
    // The state in which the text ran out tells which part is still open: a bare host or a
    // trailing port has no path and gets "/", while an empty port after the colon is refused.
    switch (state) {
        case Host:
            host = s.substr(mark);
            if (host.empty()) return QV_ERR_ARG;
            resource = "/";
            break;
        case Port:
            port_text = s.substr(mark);
            if (port_text.empty()) return QV_ERR_ARG;
            resource = "/";
            break;
        case Resource:
            resource = s.substr(mark);
            break;
    }
    // A port beyond 16 bits is refused rather than wrapped to another port.
    if (!port_text.empty() && parse_port(port_text, &port) < 0) return QV_ERR_ARG;
    // Up to here nothing was written, so a refused text leaves u as it was. From here on the old
    // strings are freed before text is copied, so text must not point into u itself.
    if (!u) return 0;

    uri_clear(u);
    u->full = dup(text);
    u->scheme = dup_n(text, colon);
    u->host = dup_n(host.data(), host.size());
    u->port = port;
    u->resource = dup_n(resource.data(), resource.size());
    return 0;
}

int qvhttp_uri_validate(const char *text) {
    return qvhttp_uri_parse(text, nullptr);
}

// ---- Header table
// -----------------------------------------------------------------------------------------------

namespace {
// Emptied tables kept by each thread for its next requests: a table is 4 KiB, and an allocation that size
// per request and reply makes the allocator sort its free lists every time.
struct SpareTables {
    static constexpr int kKept = 4;
    qvhttp_hdr_table *kept[kKept] = {};
    int count = 0;
    // The kept tables hold no names or values any more, so freeing the tables themselves is enough
    // when the thread ends.
    ~SpareTables() {
        for (int i = 0; i < count; ++i) std::free(kept[i]);
    }
};
thread_local SpareTables spare_tables;
}  // namespace

qvhttp_hdr_table *qvhttp_hdr_table_new(void) {
    if (spare_tables.count > 0) return spare_tables.kept[--spare_tables.count];  // empty, as calloc gives it
    return static_cast<qvhttp_hdr_table *>(std::calloc(1, sizeof(qvhttp_hdr_table)));
}

// Empties the used slots and then keeps the table for the freeing thread if fewer than four are
// stored there. Clearing both pointers of each slot and used is what lets qvhttp_hdr_table_new
// hand the table out without zeroing all 256 slots again.
void qvhttp_hdr_table_free(qvhttp_hdr_table *t) {
    if (!t) return;
    for (int i = 0; i < t->used; ++i) {
        if (t->header[i] && !is_canonical(t->header[i])) std::free(t->header[i]);
        std::free(t->value[i]);
        t->header[i] = nullptr;
        t->value[i] = nullptr;
    }
    t->used = 0;
    if (spare_tables.count < SpareTables::kKept) {
        spare_tables.kept[spare_tables.count++] = t;
        return;
    }
    std::free(t);
}

// Finds the shared spelling of a name regardless of case, so "content-type" gives the pointer to
// "Content-Type". Null means the name is not known and the caller needs its own copy.
const char *qvhttp_known_header(const char *name) {
    if (!name) return nullptr;
    const int first = ascii_lower(name[0]);
    for (const char *k : qvhttp_known_headers)
        if (ascii_lower(k[0]) == first && strcasecmp(k, name) == 0) return k;
    return nullptr;
}

// Replaces the value of a name already present, or else takes the first free slot. Returns 1 when
// stored and 0 on a null argument, lack of memory or a full table, unlike the functions here that
// return 0 for success.
int qvhttp_hdr_set(qvhttp_hdr_table *t, const char *name, const char *value) {
    if (!t || !name || !value) return 0;
    for (int i = 0; i < t->used; ++i) {
        if (t->header[i] && same_name(t->header[i], name)) {
            // The new value is copied before the old one is freed, so a failed allocation keeps
            // the old value, and value may even be the stored text itself.
            char *v = dup(value);
            if (!v) return 0;
            std::free(t->value[i]);
            t->value[i] = v;
            return 1;
        }
    }
    // Starts at slot 0 so that gaps left by qvhttp_hdr_remove are filled first; used grows only
    // when the free slot lies at or beyond it.
    for (int i = 0; i < QVHTTP_HDR_SLOTS; ++i) {
        if (t->header[i]) continue;
        const char *known = qvhttp_known_header(name);
        char *n = known ? const_cast<char *>(known) : dup(name);
        char *v = dup(value);
        if (!n || !v) {
            // A known name is a pointer into the shared table and must not reach free, even when
            // only the value copy failed.
            if (!known) std::free(n);
            std::free(v);
            return 0;
        }
        t->header[i] = n;
        t->value[i] = v;
        if (i >= t->used) t->used = i + 1;
        return 1;
    }
    return 0;  // table full
}

int qvhttp_hdr_set_n(qvhttp_hdr_table *t, const char *name, size_t name_len, const char *value,
                     size_t value_len) {
    if (!t || !name || name_len == 0 || (!value && value_len)) return 0;
    // The slices need not be terminated while qvhttp_hdr_set expects C strings, hence the copies.
    // A null value with length 0 is stored as an empty text.
    std::string n(name, name_len);
    std::string v(value ? value : "", value_len);
    return qvhttp_hdr_set(t, n.c_str(), v.c_str());
}

const char *qvhttp_hdr_get(qvhttp_hdr_table *t, const char *name) {
    if (!t || !name) return nullptr;
    for (int i = 0; i < t->used; ++i)
        if (t->header[i] && same_name(t->header[i], name)) return t->value[i];
    return nullptr;
}

int qvhttp_hdr_get_names(qvhttp_hdr_table *t, char ***names, int *count) {
    if (!names || !count) return QV_ERR_ARG;
    *names = nullptr;
    *count = 0;
    if (!t) return 0;
    // Counts before allocating because removed headers leave gaps below used: with names in slots
    // 0 and 2 only, the array gets two entries.
    int n = 0;
    for (int i = 0; i < t->used; ++i)
        if (t->header[i]) ++n;
    if (n == 0) return 0;
    auto **arr = static_cast<char **>(std::calloc(static_cast<size_t>(n), sizeof(char *)));
    if (!arr) return QV_ERR_ARG;
    int k = 0;
    for (int i = 0; i < t->used; ++i) {
        if (!t->header[i]) continue;
        arr[k] = dup(t->header[i]);
        // The outputs are still null and 0 here, so after a failed copy the caller has nothing to
        // free.
        if (!arr[k]) {
            for (int j = 0; j < k; ++j) std::free(arr[j]);
            std::free(arr);
            return QV_ERR_ARG;
        }
        ++k;
    }
    *names = arr;
    *count = n;
    return 0;
}

// Leaves a gap instead of moving later slots down, so the remaining headers keep their order and
// used stays unchanged. An absent name is not an error.
int qvhttp_hdr_remove(qvhttp_hdr_table *t, const char *name) {
    if (!t || !name) return 0;
    for (int i = 0; i < t->used; ++i) {
        if (t->header[i] && same_name(t->header[i], name)) {
            if (!is_canonical(t->header[i])) std::free(t->header[i]);
            release(t->value[i]);
            t->header[i] = nullptr;
        }
    }
    return 0;
}

// ---- Outgoing message
// -------------------------------------------------------------------------------------------

qvhttp_req_msg *qvhttp_req_msg_new(void) {
    auto *m = static_cast<qvhttp_req_msg *>(std::calloc(1, sizeof(qvhttp_req_msg)));
    if (!m) return nullptr;
    m->method = QVHTTP_GET;
    m->version = 1.1f;
    m->headers = qvhttp_hdr_table_new();
    if (!m->headers) {
        std::free(m);
        return nullptr;
    }
    return m;
}

// Host and resource are left alone because they belong to the request's URI; freeing them here
// would release them twice.
void qvhttp_req_msg_free(qvhttp_req_msg *m) {
    if (!m) return;
    qvhttp_hdr_table_free(m->headers);
    std::free(m->body);
    std::free(m);
}

int qvhttp_req_msg_prepare(qvhttp_req_msg *m) {
    if (!m) return QV_ERR_ARG;
    // Host is overwritten from the target each time, whereas a User-Agent set by the caller is
    // kept.
    if (m->host) qvhttp_hdr_set(m->headers, "Host", m->host);
    if (!qvhttp_hdr_get(m->headers, "User-Agent")) qvhttp_hdr_set(m->headers, "User-Agent", kUserAgent);
    return 0;
}

char *qvhttp_req_get_hdr(qvhttp_req_msg *m) {
    if (!m || m->method >= QVHTTP_METHOD_COUNT) return nullptr;
    std::string block;
    block.reserve(256);
    block += qvhttp_methods[m->method];
    block += ' ';
    // A request sent on an existing connection without a target (the pool's close) says "/".
    block += m->resource ? m->resource : "/";
    append_version_line(block, m->version);
    if (m->headers) {
        for (int i = 0; i < m->headers->used; ++i) {
            const char *name = m->headers->header[i];
            // Skips gaps left by removal, and an empty name, which would otherwise produce a line
            // starting with a colon.
            if (!name || !*name) continue;
            block += name;
            block += ": ";
            if (m->headers->value[i]) block += m->headers->value[i];
            block += "\r\n";
            // Checked per header so an oversized table stops growing the text early; the check
            // after the loop also counts the closing empty line.
            if (block.size() > QVHTTP_MAX_HEADER_BLOCK) return nullptr;
        }
    }
    block += "\r\n";
    if (block.size() > QVHTTP_MAX_HEADER_BLOCK) return nullptr;
    return dup_n(block.data(), block.size());
}

// ---- Reply
// ------------------------------------------------------------------------------------------------------

qvhttp_resp *qvhttp_resp_new(void) {
    auto *p = static_cast<qvhttp_resp *>(std::calloc(1, sizeof(qvhttp_resp)));
    if (!p) return nullptr;
    p->headers = qvhttp_hdr_table_new();
    if (!p->headers) {
        std::free(p);
        return nullptr;
    }
    return p;
}

void qvhttp_resp_free(qvhttp_resp *p) {
    if (!p) return;
    std::free(p->reason_phrase);
    qvhttp_hdr_table_free(p->headers);
    std::free(p->body);
    std::free(p);
}

namespace {
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "HTTP" + any character + digit '.' digit ' ' + three digits, then a space before the reason phrase or the
// end of the line when there is none.
bool is_status_line(std::string_view b) {
    if (b.size() < 13 || b.substr(0, 4) != "HTTP") return false;
    if (!is_digit(b[5]) || b[6] != '.' || !is_digit(b[7]) || b[8] != ' ') return false;
    if (!is_digit(b[9]) || !is_digit(b[10]) || !is_digit(b[11])) return false;
    return b[12] == ' ' || b[12] == '\r';
}
}  // namespace

// Takes the status line first, then walks the header lines and stores them one by one. The table
// is not emptied beforehand, so names already in the record are kept or overwritten. A malformed
// header line ends the walk, but the headers stored before it stay and the result is still 0.
int qvhttp_resp_parse_headers_n(qvhttp_resp *p, const char *text, size_t len) {
    if (!p || !text) return QV_ERR_ARG;
    const std::string_view all(text, len);
    const size_t end = all.find("\r\n\r\n");
    if (end == std::string_view::npos) return QV_ERR_FAILED;  // truncated block: nothing is taken from it
    // Everything up to and including the first CR of the end marker; the marker's CR ends the last line.
    const std::string_view b = all.substr(0, end + 1);
    if (!is_status_line(all.substr(0, end + 4))) return 0;

    p->version = static_cast<float>(b[5] - '0') + static_cast<float>(b[7] - '0') / 10.0f;
    p->status_code = (b[9] - '0') * 100 + (b[10] - '0') * 10 + (b[11] - '0');
    const size_t line_end = b.find('\r');  // exists: b ends with a CR
    size_t reason_from = b[12] == ' ' ? 13 : 12;
    // The character after "HTTP" is not checked and may itself be a CR, which puts line_end at 4.
    // Without this limit the length below would wrap around to a huge value.
    if (reason_from > line_end) reason_from = line_end;
    char *reason = dup_n(b.data() + reason_from, line_end - reason_from);
    std::free(p->reason_phrase);
    p->reason_phrase = reason;
    // The first CR is then the one that opens the end marker, as in a block consisting of a status
    // line alone.
    if (line_end == end) return 0;  // no header lines

    std::string last_name;
    size_t i = line_end;
    const size_t stop = b.size();
    // Also steps over a lone CR or LF, so lines ended by either character are accepted within the
    // block.
    auto skip_eol = [&] {
        while (i < stop && (b[i] == '\r' || b[i] == '\n')) ++i;
    };
    auto value_end = [&](size_t from) {
        size_t k = from;
        while (k < stop && b[k] != '\r' && b[k] != '\n') ++k;
        return k;
    };
    for (;;) {
        skip_eol();
        if (i >= stop) break;
        if (b[i] == ' ' || b[i] == '\t') {  // continuation: replaces the previous header's value
            // A folded line before the first header has no name to attach to, so parsing stops.
            if (last_name.empty()) break;
            while (i < stop && (b[i] == ' ' || b[i] == '\t')) ++i;
            size_t ve = value_end(i);
            qvhttp_hdr_set_n(p->headers, last_name.data(), last_name.size(), b.data() + i, ve - i);
            i = ve;
            continue;
        }
        if (b[i] == ':') break;
        size_t name_from = i;
        while (i < stop && b[i] != ':' && b[i] != '\r' && b[i] != '\n') ++i;
        if (i >= stop || b[i] != ':') break;
        std::string_view name = b.substr(name_from, i - name_from);
        ++i;
        while (i < stop && (b[i] == ' ' || b[i] == '\t')) ++i;
        size_t ve = value_end(i);
        // A repeated name keeps the last value, since storing replaces. An empty value gives a
        // length of 0 and is stored as empty text. The result is ignored, so a header that finds
        // no slot is dropped and the walk goes on.
        qvhttp_hdr_set_n(p->headers, name.data(), name.size(), b.data() + i, ve - i);
        // Kept as an owned string because a following folded line stores its text under this name.
        last_name.assign(name);
        i = ve;
    }
    return 0;
}

int qvhttp_resp_parse_headers(qvhttp_resp *p, const char *text) {
    if (!text) return QV_ERR_ARG;
    return qvhttp_resp_parse_headers_n(p, text, std::strlen(text));
}

// ---- Request object
// ---------------------------------------------------------------------------------------------

qvhttp_request *qvhttp_request_new(void) {
    auto *r = static_cast<qvhttp_request *>(std::calloc(1, sizeof(qvhttp_request)));
    if (!r) return nullptr;
    r->uri = qvhttp_uri_new();
    r->proxy = qvhttp_uri_new();
    r->req = qvhttp_req_msg_new();
    r->resp = qvhttp_resp_new();
    if (!r->uri || !r->proxy || !r->req || !r->resp) {
        // Works on a half-built record: calloc left the other fields null, and the free functions
        // called there accept null.
        qvhttp_request_free(r);
        return nullptr;
    }
    return r;
}

void qvhttp_request_free(qvhttp_request *r) {
    if (!r) return;
    qvhttp_uri_free(r->uri);
    qvhttp_uri_free(r->proxy);
    qvhttp_req_msg_free(r->req);
    qvhttp_resp_free(r->resp);
    std::free(r->error_text);
    std::free(r->cookie);
    std::free(r->user);
    std::free(r->password);
    std::free(r->auth_token);
    std::free(r->proxy_user);
    std::free(r->proxy_password);
    std::free(r->proxy_auth_token);
    std::free(r);
}

// Releases everything the request owns, the authorisation texts included, so that no caller leaks them.
void qvhttp_request_destroy(qvhttp_request *r) {
    qvhttp_request_free(r);
}

int qvhttp_set_uri(qvhttp_request *r, const char *text) {
    if (!r || !text) return QV_ERR_ARG;
    // Parsing into a fresh record keeps the current target intact when the text is refused.
    qvhttp_uri *u = qvhttp_uri_new();
    if (!u) return QV_ERR_ARG;
    if (qvhttp_uri_parse(text, u) < 0) {
        qvhttp_uri_free(u);
        return QV_ERR_ARG;
    }
    qvhttp_uri *cur = r->uri;
    if (cur && cur->host && cur->port && cur->resource && std::strcmp(cur->host, u->host) == 0 &&
        cur->port == u->port) {
        // For the same host and port the record stays, so a host pointer lent to the message
        // remains valid. The old resource moves into u and is freed with it, so the message's
        // resource pointer is stale until the next qvhttp_prepare.
        std::swap(cur->resource, u->resource);
        qvhttp_uri_free(u);
    } else {
        qvhttp_uri_free(cur);
        r->uri = u;
    }
    return 0;
}

int qvhttp_set_proxy(qvhttp_request *r, const char *text) {
    if (!r || !r->proxy) return QV_ERR_ARG;
    return qvhttp_uri_parse(text, r->proxy);
}

int qvhttp_set_type(qvhttp_request *r, uint32_t method) {
    if (!r || !r->req || method >= QVHTTP_METHOD_COUNT) return QV_ERR_ARG;
    r->req->method = method;
    return 0;
}

int qvhttp_set_body(qvhttp_request *r, char *data, uint64_t len) {
    // The method decides whether a body is accepted, so qvhttp_set_type must come first: a new
    // request is a GET and refuses one. On refusal the caller still owns data.
    if (!r || !r->req || (!data && len) || !body_allowed(r->req->method)) return QV_ERR_ARG;
    // Setting the same buffer again, perhaps with another length, must not free it while it stays
    // in use.
    if (r->req->body != data) std::free(r->req->body);
    r->req->body = data;
    r->req->body_len = len;
    return 0;
}

void qvhttp_set_file_task(qvhttp_request *r, client_file_task *task) {
    if (r) r->file_task = task;
}

int qvhttp_set_header(qvhttp_request *r, const char *name, const char *value) {
    if (!r || !r->req) return 0;
    return qvhttp_hdr_set(r->req->headers, name, value);
}

const char *qvhttp_get_request_header(qvhttp_request *r, const char *name) {
    return r && r->req ? qvhttp_hdr_get(r->req->headers, name) : nullptr;
}

const char *qvhttp_get_header(qvhttp_request *r, const char *name) {
    return r && r->resp ? qvhttp_hdr_get(r->resp->headers, name) : nullptr;
}

int qvhttp_get_header_names(qvhttp_request *r, char ***names, int *count) {
    if (!names || !count) return QV_ERR_ARG;
    // Without a reply a null table is passed on, which gives an empty list and success.
    return qvhttp_hdr_get_names(r && r->resp ? r->resp->headers : nullptr, names, count);
}

// Must run after the target and credentials are set and before the header block is built. Running
// it again adds no duplicate lines, because setting a header replaces its value.
int qvhttp_prepare(qvhttp_request *r) {
    if (!r || !r->req || !r->uri) return QV_ERR_ARG;
    const bool has_proxy = r->proxy && r->proxy->host && *r->proxy->host;
    // Returns 1, which is neither success nor an error code, when the scheme is not exactly "http"
    // and no proxy is set; the message has not been touched by then. With a proxy host the scheme
    // is not checked.
    if (!has_proxy && r->uri->scheme && std::strcmp(r->uri->scheme, "http") != 0) return 1;
    // Always re-point both: the uri record may have been replaced since the last prepare.
    r->req->resource = r->uri->resource;
    r->req->host = r->uri->host;
    if (r->auth_token && *r->auth_token) qvhttp_hdr_set(r->req->headers, "Authorization", r->auth_token);
    if (r->proxy_auth_token && *r->proxy_auth_token)
        qvhttp_hdr_set(r->req->headers, "Proxy-Authorization", r->proxy_auth_token);
    return qvhttp_req_msg_prepare(r->req);
}

int qvhttp_get_status(qvhttp_request *r) {
    return r && r->resp ? r->resp->status_code : 0;
}

// The text belongs to the reply: the next parsed status line or freeing the request invalidates
// it.
const char *qvhttp_get_reason_phrase(qvhttp_request *r) {
    return r && r->resp ? r->resp->reason_phrase : nullptr;
}

char *qvhttp_get_body(qvhttp_request *r) {
    return r && r->resp ? r->resp->body : nullptr;
}

int qvhttp_get_body_len(qvhttp_request *r) {
    return r && r->resp ? r->resp->body_len : 0;
}

const char *qvhttp_get_error(qvhttp_request *r) {
    // The fallback is a literal, so the result must not be freed or modified.
    return r && r->error_text && *r->error_text ? r->error_text : "Unknown Error.";
}

int qvhttp_get_cookie(qvhttp_request *r, char *buf) {
    if (!buf) return QV_ERR_ARG;
    const char *c = r && r->cookie ? r->cookie : "";
    // The extra byte copies the terminator, so buf needs the cookie's length plus one; without a
    // cookie exactly one zero byte is written.
    std::memcpy(buf, c, std::strlen(c) + 1);
    return 0;
}

// A missing or empty user or password clears the stored credentials and still returns 0. A new
// token reaches the headers at the next qvhttp_prepare.
int qvhttp_set_authinfo(qvhttp_request *r, const char *user, const char *password) {
    if (!r) return QV_ERR_ARG;
    set_auth(r->user, r->password, r->auth_token, user, password);
    return 0;
}

int qvhttp_set_proxy_authinfo(qvhttp_request *r, const char *user, const char *password) {
    if (!r) return QV_ERR_ARG;
    set_auth(r->proxy_user, r->proxy_password, r->proxy_auth_token, user, password);
    return 0;
}

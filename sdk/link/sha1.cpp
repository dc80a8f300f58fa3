// SHA-1 on OpenSSL's block functions and HMAC-SHA1 by OpenSSL. The record keeps the chaining words, the bit
// count and the pending bytes where callers (and sha1_transform) see them; EVP hides its state, so the digest
// runs on OpenSSL's SHA_CTX loaded from and stored back into the record (link/digest_record.h).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "link/sha1.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <cstring>

#include "link/digest_record.h"

namespace {

constexpr SHA_LONG SHA_CTX::*kWords[] = {&SHA_CTX::h0, &SHA_CTX::h1, &SHA_CTX::h2, &SHA_CTX::h3,
                                         &SHA_CTX::h4};

}  // namespace

void sha1_transform(uint32_t state[5], const unsigned char block[64]) {
    digest_record::transform(state, block, kWords, SHA1_Transform);
}

void sha1_init(sha1_ctx *ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xC3D2E1F0;
    ctx->count[0] = ctx->count[1] = 0;
}

void sha1_update(sha1_ctx *ctx, const void *data, uint64_t len) {
    digest_record::update(*ctx, data, static_cast<size_t>(len), kWords, SHA1_Update);
}

void sha1_final(unsigned char digest[20], sha1_ctx *ctx) {
    digest_record::finish(digest, *ctx, kWords, SHA1_Final);
}

void hmac_sha1(const void *key, size_t key_len, const void *data, size_t data_len, unsigned char *out,
               size_t *out_len) {
    static const unsigned char kNone = 0;  // stands for an empty key or message given as null
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned mac_len = 0;
    if (HMAC(EVP_sha1(), key_len ? key : &kNone, static_cast<int>(key_len),
             data_len ? static_cast<const unsigned char *>(data) : &kNone, data_len, mac,
             &mac_len) == nullptr ||
        mac_len != 20)
        std::memset(mac, 0, sizeof mac);
    if (out == nullptr || out_len == nullptr) return;
    const size_t n = *out_len < 20 ? *out_len : 20;
    std::memcpy(out, mac, n);
    *out_len = n;
}

// MD5 on OpenSSL's block functions. The record keeps the chaining words, the bit count and the pending bytes
// where callers (and md5_transform) see them; EVP hides its state, so the digest runs on OpenSSL's MD5_CTX
// loaded from and stored back into the record (link/digest_record.h).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "link/md5.h"

#include <openssl/md5.h>

#include "link/digest_record.h"

namespace {

constexpr MD5_LONG MD5_CTX::*kWords[] = {&MD5_CTX::A, &MD5_CTX::B, &MD5_CTX::C, &MD5_CTX::D};

}  // namespace

void md5_transform(md5_ctx *ctx, const unsigned char block[64]) {
    digest_record::transform(ctx->state, block, kWords, MD5_Transform);
}

void md5_init(md5_ctx *ctx) {
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xEFCDAB89;
    ctx->state[2] = 0x98BADCFE;
    ctx->state[3] = 0x10325476;
    ctx->count[0] = ctx->count[1] = 0;
}

void md5_update(md5_ctx *ctx, const void *data, uint32_t len) {
    digest_record::update(*ctx, data, len, kWords, MD5_Update);
}

void md5_final(unsigned char digest[16], md5_ctx *ctx) {
    digest_record::finish(digest, *ctx, kWords, MD5_Final);
}

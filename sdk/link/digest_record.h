// MD5 and SHA-1 keep their state in a record of our own (chaining words, bit count, pending bytes) where
// callers see it; OpenSSL's block functions run on OpenSSL's context struct. These move one into the other
// and back for either digest: `words` names, in order, the context fields that hold the record's chaining
// words.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace digest_record {

template <class Ossl, class Word, std::size_t N>
void put_words(Ossl &o, const uint32_t *state, Word Ossl::*const (&words)[N]) {
    for (std::size_t i = 0; i < N; ++i) o.*words[i] = state[i];
}

template <class Ossl, class Word, std::size_t N>
void take_words(uint32_t *state, const Ossl &o, Word Ossl::*const (&words)[N]) {
    for (std::size_t i = 0; i < N; ++i) state[i] = o.*words[i];
}

template <class Ossl, class Record, class Word, std::size_t N>
Ossl load(const Record &r, Word Ossl::*const (&words)[N]) {
    static_assert(sizeof r.state == N * sizeof(uint32_t), "one context field per chaining word");
    Ossl o{};
    put_words(o, r.state, words);
    o.Nl = r.count[0];
    o.Nh = r.count[1];
    o.num = (r.count[0] >> 3) & 63;
    std::memcpy(o.data, r.buffer, sizeof r.buffer);
    return o;
}

// Stores the context back into the record and wipes the context.
template <class Ossl, class Record, class Word, std::size_t N>
void store(Record &r, Ossl &o, Word Ossl::*const (&words)[N]) {
    take_words(r.state, o, words);
    r.count[0] = o.Nl;
    r.count[1] = o.Nh;
    std::memcpy(r.buffer, o.data, sizeof r.buffer);
    OPENSSL_cleanse(&o, sizeof o);
}

// One block compressed into the chaining words alone (count and pending bytes untouched).
template <class Ossl, class Word, std::size_t N, class Fn>
void transform(uint32_t *state, const unsigned char block[64], Word Ossl::*const (&words)[N], Fn fn) {
    Ossl o{};
    put_words(o, state, words);
    fn(&o, block);
    take_words(state, o, words);
    OPENSSL_cleanse(&o, sizeof o);
}

template <class Ossl, class Record, class Word, std::size_t N, class Fn>
void update(Record &r, const void *data, std::size_t len, Word Ossl::*const (&words)[N], Fn fn) {
    if (len == 0) return;
    Ossl o = load(r, words);
    fn(&o, data, len);
    store(r, o, words);
}

// Writes the digest and wipes both the context and the record.
template <class Ossl, class Record, class Word, std::size_t N, class Fn>
void finish(unsigned char *digest, Record &r, Word Ossl::*const (&words)[N], Fn fn) {
    Ossl o = load(r, words);
    fn(digest, &o);
    OPENSSL_cleanse(&o, sizeof o);
    std::memset(&r, 0, sizeof r);
}

}  // namespace digest_record

// The block scrambler of session packets and the sizes packets are built, scrambled and sent in. It sits
// below the packet code and the send queue, which both scramble.
#pragma once

#include <stdint.h>

enum {
    PSL_HEADER_SIZE = 16,
    PSL_SEND_MAX = 1500,      // largest packet sent, header included
    PSL_UDP_RECV_MAX = 1416,  // largest datagram read; longer ones are dropped
    PSL_HEAD64_LIMIT = 64,
};

// Scrambles / unscrambles the first `limit` of `length` bytes (16-byte blocks, then a permuted tail); the
// rest is copied as it is.
void _PSL_Scramble(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit);
void _PSL_Descramble(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit);
// The same without the wide path (two blocks per step where the processor has AVX2): the reference the wide
// path is checked against byte for byte.
void _PSL_ScrambleOneBlockAtATime(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit);
void _PSL_DescrambleOneBlockAtATime(const uint8_t *src, uint8_t *dst, uint16_t length, uint16_t limit);
void _PSL_TailPermute(const uint8_t *src, uint8_t *dst, int n);

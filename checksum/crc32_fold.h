// What the carry-less multiply versions of the CRC-32 share: the folding multipliers, derived
// from the polynomial at compile time, and the finish from one 128-bit lane to the CRC.
#pragma once

#include "checksum/crc32_versions.h"

#if ORVZ_X86_64_VERSIONS

#include <immintrin.h>

#include <cstdint>

namespace orvz::crc32_fold {

// How folding works. Read the message as a polynomial over GF(2), its first bit the highest
// power. Its CRC is (message * x^32) mod P, and only the message's value mod P matters. A
// 128-bit lane A that lies d bits before a later lane B contributes A * x^d; split into its two
// 64-bit halves, that is A_hi * x^(d+64) + A_lo * x^d, congruent to A_hi * (x^(d+64) mod P) +
// A_lo * (x^d mod P): two products of 64 by 32 bits, which fit in 128 bits and are XORed into
// B. So the message shrinks lane by lane to a last 128-bit lane with the same CRC prefix.
//
// The register holds the message bit-reflected (the first bit in bit 0), which makes A_hi the
// register's low half. A carry-less product of two reflected operands comes out reflected but
// one bit short of the lane's frame, so each multiplier is x^(n-1) mod P for the power x^n it
// stands for, reflected into the high 32 bits of its 64.

// P without its x^32 term: x^26 + x^23 + ... + 1, ordinary bit order.
constexpr std::uint32_t kPoly = 0x04C11DB7u;

// x^n mod P, bit k holding the coefficient of x^k.
constexpr std::uint32_t x_pow_mod(unsigned n) {
    std::uint32_t r = 1;
    for (unsigned i = 0; i < n; ++i) r = (r & 0x80000000u) != 0 ? (r << 1) ^ kPoly : r << 1;
    return r;
}

constexpr std::uint32_t reflect32(std::uint32_t v) {
    std::uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

// The multiplier for x^n, as the reflected carry-less product wants it.
constexpr std::uint64_t multiplier(unsigned n) {
    return static_cast<std::uint64_t>(reflect32(x_pow_mod(n - 1))) << 32;
}

constexpr unsigned kLaneBits = 128;
constexpr unsigned kLaneBytes = kLaneBits / 8;

// Multipliers folding a lane d bits further on: x^(d+64) for its low half, x^d for its high one.
struct FoldBy {
    std::uint64_t low_half, high_half;
};
constexpr FoldBy fold_by(unsigned d) { return {multiplier(d + 64), multiplier(d)}; }
constexpr FoldBy kToNextLane = fold_by(kLaneBits);

__attribute__((target("pclmul,sse4.1"))) inline __m128i constants(FoldBy f) {
    return _mm_set_epi64x(static_cast<long long>(f.high_half), static_cast<long long>(f.low_half));
}

// lane * x^d, reduced to 128 bits (see above), XORed into `onto`.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i k, __m128i onto) {
    const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), onto);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const std::uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The running register (the inverted CRC) is equivalent to XORing it into the next four
// message bytes and starting from zero: the first lane with the register mixed in.
__attribute__((target("pclmul,sse4.1"))) inline __m128i first_lane(std::uint32_t crc, const std::uint8_t *p) {
    return _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(~crc)));
}

// The CRC of everything so far, where `lane` stands for it as the 16 message bytes just before
// `data`, with a zero register before them, and `length` bytes remain at `data`: folds the
// remaining whole lanes in, then the tables take the last lane and the tail.
__attribute__((target("pclmul,sse4.1"))) inline std::uint32_t finish(__m128i lane, const std::uint8_t *data,
                                                                     std::uint32_t length) {
    const __m128i next = constants(kToNextLane);
    while (length >= kLaneBytes) {
        lane = fold(lane, next, load(data));
        data += kLaneBytes;
        length -= kLaneBytes;
    }
    alignas(16) std::uint8_t last[kLaneBytes];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), lane);
    const std::uint32_t folded = crc32_portable(0xFFFFFFFFu, last, sizeof last); // register 0 at start
    return crc32_portable(folded, data, length);
}

} // namespace orvz::crc32_fold

#endif // ORVZ_X86_64_VERSIONS

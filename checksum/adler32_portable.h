// Adler-32 in portable C++: sixteen bytes per step, one reduction per 5552 bytes. Inline, so
// that short runs and the vector versions' last bytes take it without a call.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvz {

inline constexpr std::uint32_t kAdlerBase = 65521;
// The most bytes that can be summed before s2 could exceed 32 bits: s2 ends at most at
// 255n(n+1)/2 + (n+1)(2^16-1), below 2^32 for n = 5552 even from an unreduced start value.
inline constexpr std::uint32_t kAdlerNmax = 5552;

namespace adler32_detail {

// Sixteen bytes at once: byte i (0-based) reaches s2 16 - i times, so s2 grows by 16 * s1 plus
// a weighted sum, with no chain of dependent additions for the compiler to keep in order. The
// sums at the end of the block are exactly those of the byte loop, so the 5552-byte bound holds.
inline void sum16(const std::uint8_t *p, std::uint32_t &s1, std::uint32_t &s2) {
    std::uint32_t sum = 0;
    std::uint32_t weighted = 0;
    for (std::uint32_t i = 0; i < 16; ++i) {
        sum += p[i];
        weighted += (16 - i) * p[i];
    }
    s2 += 16 * s1 + weighted;
    s1 += sum;
}

} // namespace adler32_detail

inline std::uint32_t adler32_portable(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length) {
    std::uint32_t s1 = adler & 0xffff;
    std::uint32_t s2 = adler >> 16;
    while (length >= kAdlerNmax) {
        length -= kAdlerNmax;
        for (std::uint32_t rounds = kAdlerNmax / 16; rounds != 0; --rounds) {
            adler32_detail::sum16(data, s1, s2);
            data += 16;
        }
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
    }
    if (length != 0) {
        while (length >= 16) {
            length -= 16;
            adler32_detail::sum16(data, s1, s2);
            data += 16;
        }
        while (length-- != 0) {
            s1 += *data++;
            s2 += s1;
        }
        s1 %= kAdlerBase;
        s2 %= kAdlerBase;
    }
    return (s2 << 16) | s1;
}

// The sums cost far more than the copy here, so the copy goes first and the sums read the
// copied bytes while they are in the cache.
inline std::uint32_t adler32_copy_portable(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                           std::uint32_t length) {
    if (length != 0) std::memcpy(dst, src, length);
    return adler32_portable(adler, dst, length);
}

} // namespace orvz

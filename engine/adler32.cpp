// Adler-32 of RFC 1950, continued from a running value.
#include "engine/adler32.h"

namespace orvz {
namespace {

constexpr std::uint32_t kBase = 65521;
// The most bytes that can be summed before s2 could exceed 32 bits: 255n(n+1)/2 + (n+1)(kBase-1)
// stays below 2^32 for n = 5552.
constexpr std::uint32_t kNmax = 5552;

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

} // namespace

std::uint32_t update_adler32(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length) {
    // Tested before any shortcut, so a null address is never read.
    if (data == nullptr) return 1;
    std::uint32_t s1 = adler & 0xffff;
    std::uint32_t s2 = adler >> 16;

    if (length == 1) {
        s1 += data[0];
        if (s1 >= kBase) s1 -= kBase;
        s2 += s1;
        if (s2 >= kBase) s2 -= kBase;
        return (s2 << 16) | s1;
    }
    if (length < 16) {
        while (length-- != 0) {
            s1 += *data++;
            s2 += s1;
        }
        if (s1 >= kBase) s1 -= kBase;
        s2 %= kBase;
        return (s2 << 16) | s1;
    }

    while (length >= kNmax) {
        length -= kNmax;
        for (std::uint32_t rounds = kNmax / 16; rounds != 0; --rounds) {
            sum16(data, s1, s2);
            data += 16;
        }
        s1 %= kBase;
        s2 %= kBase;
    }
    if (length != 0) {
        while (length >= 16) {
            length -= 16;
            sum16(data, s1, s2);
            data += 16;
        }
        while (length-- != 0) {
            s1 += *data++;
            s2 += s1;
        }
        s1 %= kBase;
        s2 %= kBase;
    }
    return (s2 << 16) | s1;
}

} // namespace orvz

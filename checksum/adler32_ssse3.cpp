// Adler-32 with SSSE3, alone or fused with a copy: 32 bytes per step, compiled for SSSE3 alone
// and run only where the processor has it.
#include "checksum/adler32_versions.h"

#if ORVZ_X86_64_VERSIONS

#include <immintrin.h>

#include <algorithm>

#define ORVZ_SSSE3 __attribute__((target("ssse3")))

namespace orvz {
namespace {

ORVZ_SSSE3 inline std::uint32_t sum_lanes(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E)); // swap the 64-bit halves
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0xB1)); // swap neighbouring 32-bit lanes
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
}

// Per step of 32 bytes: s1 grows by their sum (psadbw against zero), s2 by 32 times the s1
// before the step plus the bytes weighted 32 down to 1 (pmaddubsw, then pmaddwd to 32 bits).
// The "32 times s1" part is gathered as a sum of the s1 vectors and multiplied once per chunk.
// With kCopy each step also stores the 32 bytes it loaded at `copy_to`, so a copy whose
// checksum is wanted reads its source once.
template <bool kCopy>
ORVZ_SSSE3 std::uint32_t sum_ssse3(std::uint32_t adler, const std::uint8_t *data, std::uint8_t *copy_to,
                                   std::uint32_t length) {
    constexpr std::uint32_t kStep = 32;
    constexpr std::uint32_t kChunk = kAdlerNmax / kStep * kStep;
    std::uint32_t s1 = adler & 0xffff;
    std::uint32_t s2 = adler >> 16;
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i weights_first =
        _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i weights_second =
        _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);

    while (length >= kStep) {
        const std::uint32_t n = std::min(length, kChunk) / kStep * kStep;
        length -= n;
        __m128i sums = zero;     // byte sums of this chunk so far, s1's growth
        __m128i before = zero;   // the sum of `sums` as it stood before each step
        __m128i weighted = zero; // the weighted byte sums
        for (std::uint32_t steps = n / kStep; steps != 0; --steps) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16));
            data += kStep;
            if constexpr (kCopy) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(copy_to), a);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(copy_to + 16), b);
                copy_to += kStep;
            }
            before = _mm_add_epi32(before, sums);
            sums = _mm_add_epi32(sums, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(a, weights_first), ones));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(b, weights_second), ones));
        }
        fold_vector_chunk(s1, s2, n, kStep, sum_lanes(sums), sum_lanes(before), sum_lanes(weighted));
    }
    // Fewer than 32 bytes left: the portable steps finish them (and reduce).
    if constexpr (kCopy) return adler32_copy_portable((s2 << 16) | s1, copy_to, data, length);
    return adler32_portable((s2 << 16) | s1, data, length);
}

} // namespace

ORVZ_SSSE3 std::uint32_t adler32_ssse3(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length) {
    return sum_ssse3<false>(adler, data, nullptr, length);
}

ORVZ_SSSE3 std::uint32_t adler32_copy_ssse3(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                            std::uint32_t length) {
    return sum_ssse3<true>(adler, src, dst, length);
}

} // namespace orvz

#endif

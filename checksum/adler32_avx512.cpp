// Adler-32 with AVX-512 (BW for the byte sums, VNNI for the weighted ones), alone or fused with a
// copy: 64 bytes per step, two steps per round, compiled for those extensions alone and run only
// where the processor has them.
#include "checksum/adler32_versions.h"

#if ORVZ_X86_64_VERSIONS

#include <immintrin.h>

#include <algorithm>

#define ORVZ_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni")))

namespace orvz {
namespace {

// The sum of the sixteen 32-bit lanes. (The masked extracts keep every lane: GCC 12 warns of
// the undefined filler of the unmasked ones, which _mm512_reduce_add_epi32 uses too.)
ORVZ_AVX512 inline std::uint32_t sum_lanes(__m512i v) {
    const __m256i y = _mm256_add_epi32(_mm512_maskz_extracti64x4_epi64(0xFF, v, 0), _mm512_maskz_extracti64x4_epi64(0xFF, v, 1));
    __m128i x = _mm_add_epi32(_mm256_maskz_extracti32x4_epi32(0xFF, y, 0), _mm256_maskz_extracti32x4_epi32(0xFF, y, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E)); // swap the 64-bit halves
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1)); // swap neighbouring 32-bit lanes
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
}

// As the AVX2 version, per step of 64 bytes: s1 grows by their sum (vpsadbw), s2 by 64 times
// the s1 before the step plus the bytes weighted 64 down to 1. One vpdpbusd multiplies the
// bytes by their weights and adds each group of four into the 32-bit sums, where AVX2 needs a
// multiply, a widening add and an add. Each of the two steps of a round has its own weighted
// sum, so that the two multiply-adds do not wait for each other.
template <bool kCopy>
ORVZ_AVX512 std::uint32_t sum_avx512(std::uint32_t adler, const std::uint8_t *data, std::uint8_t *copy_to,
                                     std::uint32_t length) {
    constexpr std::uint32_t kStep = 64;
    constexpr std::uint32_t kChunk = kAdlerNmax / kStep * kStep;
    std::uint32_t s1 = adler & 0xffff;
    std::uint32_t s2 = adler >> 16;
    const __m512i zero = _mm512_setzero_si512();
    const __m512i weights =
        _mm512_set_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25,
                        26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48,
                        49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64);

    const auto step = [&](__m512i &sums, __m512i &before, __m512i &weighted) ORVZ_AVX512 {
        const __m512i a = _mm512_loadu_si512(data);
        data += kStep;
        if constexpr (kCopy) {
            _mm512_storeu_si512(copy_to, a);
            copy_to += kStep;
        }
        before = _mm512_add_epi32(before, sums);
        sums = _mm512_add_epi32(sums, _mm512_sad_epu8(a, zero));
        weighted = _mm512_dpbusd_epi32(weighted, a, weights);
    };

    while (length >= kStep) {
        const std::uint32_t n = std::min(length, kChunk) / kStep * kStep;
        length -= n;
        __m512i sums = zero;     // byte sums of this chunk so far, s1's growth
        __m512i before = zero;   // the sum of `sums` as it stood before each step
        __m512i weighted = zero; // the weighted byte sums of the rounds' first steps
        __m512i weighted_second = zero;
        std::uint32_t steps = n / kStep;
        for (; steps >= 2; steps -= 2) {
            step(sums, before, weighted);
            step(sums, before, weighted_second);
        }
        if (steps != 0) step(sums, before, weighted);
        fold_vector_chunk(s1, s2, n, kStep, sum_lanes(sums), sum_lanes(before),
                          sum_lanes(_mm512_add_epi32(weighted, weighted_second)));
    }
    // Fewer than 64 bytes left: the portable steps finish them (and reduce).
    if constexpr (kCopy) return adler32_copy_portable((s2 << 16) | s1, copy_to, data, length);
    return adler32_portable((s2 << 16) | s1, data, length);
}

} // namespace

ORVZ_AVX512 std::uint32_t adler32_avx512(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length) {
    return sum_avx512<false>(adler, data, nullptr, length);
}

ORVZ_AVX512 std::uint32_t adler32_copy_avx512(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                              std::uint32_t length) {
    return sum_avx512<true>(adler, src, dst, length);
}

} // namespace orvz

#endif

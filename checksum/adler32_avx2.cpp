// Adler-32 with AVX2, alone or fused with a copy: 64 bytes per step, compiled for AVX2 alone and
// run only where the processor has it.
#include "checksum/adler32_versions.h"

#if ORVZ_X86_64_VERSIONS

#include <immintrin.h>

#include <algorithm>

#define ORVZ_AVX2 __attribute__((target("avx2")))

namespace orvz {
namespace {

ORVZ_AVX2 inline std::uint32_t sum_lanes(__m256i v) {
    __m128i x = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0x4E)); // swap the 64-bit halves
    x = _mm_add_epi32(x, _mm_shuffle_epi32(x, 0xB1)); // swap neighbouring 32-bit lanes
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(x));
}

// Per step of 64 bytes: s1 grows by their sum (vpsadbw against zero), s2 by 64 times the s1
// before the step plus the bytes weighted 64 down to 1 (vpmaddubsw: a pair of neighbouring
// bytes at most 255 * (64 + 63) = 32385, below the 16-bit saturation; then vpmaddwd to 32 bits).
// The "64 times s1" part is gathered as a sum of the s1 vectors and multiplied once per chunk.
// With kCopy each step also stores the 64 bytes it loaded at `copy_to`, so a copy whose
// checksum is wanted reads its source once.
template <bool kCopy>
ORVZ_AVX2 std::uint32_t sum_avx2(std::uint32_t adler, const std::uint8_t *data, std::uint8_t *copy_to,
                                 std::uint32_t length) {
    constexpr std::uint32_t kStep = 64;
    constexpr std::uint32_t kChunk = kAdlerNmax / kStep * kStep;
    std::uint32_t s1 = adler & 0xffff;
    std::uint32_t s2 = adler >> 16;
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights_first =
        _mm256_setr_epi8(64, 63, 62, 61, 60, 59, 58, 57, 56, 55, 54, 53, 52, 51, 50, 49, 48, 47,
                         46, 45, 44, 43, 42, 41, 40, 39, 38, 37, 36, 35, 34, 33);
    const __m256i weights_second =
        _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15,
                         14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);

    while (length >= kStep) {
        const std::uint32_t n = std::min(length, kChunk) / kStep * kStep;
        length -= n;
        __m256i sums = zero;     // byte sums of this chunk so far, s1's growth
        __m256i before = zero;   // the sum of `sums` as it stood before each step
        __m256i weighted = zero; // the weighted byte sums
        for (std::uint32_t steps = n / kStep; steps != 0; --steps) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data));
            const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(data + 32));
            data += kStep;
            if constexpr (kCopy) {
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(copy_to), a);
                _mm256_storeu_si256(reinterpret_cast<__m256i *>(copy_to + 32), b);
                copy_to += kStep;
            }
            before = _mm256_add_epi32(before, sums);
            sums = _mm256_add_epi32(
                sums, _mm256_add_epi32(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero)));
            weighted = _mm256_add_epi32(
                weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(a, weights_first), ones));
            weighted = _mm256_add_epi32(
                weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(b, weights_second), ones));
        }
        fold_vector_chunk(s1, s2, n, kStep, sum_lanes(sums), sum_lanes(before), sum_lanes(weighted));
    }
    // Fewer than 64 bytes left: the portable steps finish them (and reduce).
    if constexpr (kCopy) return adler32_copy_portable((s2 << 16) | s1, copy_to, data, length);
    return adler32_portable((s2 << 16) | s1, data, length);
}

} // namespace

ORVZ_AVX2 std::uint32_t adler32_avx2(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length) {
    return sum_avx2<false>(adler, data, nullptr, length);
}

ORVZ_AVX2 std::uint32_t adler32_copy_avx2(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                          std::uint32_t length) {
    return sum_avx2<true>(adler, src, dst, length);
}

} // namespace orvz

#endif

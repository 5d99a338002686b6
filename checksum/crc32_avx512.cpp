// CRC-32 by carry-less multiplication on 512-bit registers (VPCLMULQDQ with AVX-512): 256-byte
// strides folded into four 64-byte registers, each four 16-byte lanes side by side, then into
// one 256-bit register, finished as the 256-bit version finishes.
#include "checksum/crc32_versions.h"

#if ORVZ_X86_64_VERSIONS

#include <immintrin.h>

#include <cstdint>

#include "checksum/crc32_fold.h"

#define ORVZ_AVX512_CLMUL __attribute__((target("vpclmulqdq,avx512f,avx512vl,avx2,pclmul,sse4.1")))

namespace orvz {
namespace {

using namespace crc32_fold;

// As in the 256-bit version, VPCLMULQDQ multiplies within each 16-byte lane, so a register
// folds as four lanes at once with the same multipliers in every lane.
constexpr unsigned kWideBytes = 64;
constexpr unsigned kWideLanes = 4;
constexpr unsigned kStride = kWideLanes * kWideBytes; // bytes folded per round: 256
constexpr FoldBy kAcrossStride = fold_by(kStride * 8);  // to the same lane of the next stride
constexpr FoldBy kToNextWide = fold_by(kWideBytes * 8); // to the same lane of the next register
constexpr FoldBy kToNextHalf = fold_by(256);             // a register's low half onto its high one

ORVZ_AVX512_CLMUL inline __m512i wide_constants(FoldBy f) {
    const auto low = static_cast<long long>(f.low_half);
    const auto high = static_cast<long long>(f.high_half);
    return _mm512_set_epi64(high, low, high, low, high, low, high, low);
}

// Every 16-byte lane of `lanes` times x^d, reduced to 128 bits each, XORed into `onto`; the
// three-way XOR is one instruction.
ORVZ_AVX512_CLMUL inline __m512i fold_wide(__m512i lanes, __m512i k, __m512i onto) {
    const __m512i low = _mm512_clmulepi64_epi128(lanes, k, 0x00);
    const __m512i high = _mm512_clmulepi64_epi128(lanes, k, 0x11);
    return _mm512_ternarylogic_epi64(low, high, onto, 0x96);
}

ORVZ_AVX512_CLMUL inline __m512i load_wide(const std::uint8_t *p) { return _mm512_loadu_si512(p); }

} // namespace

ORVZ_AVX512_CLMUL std::uint32_t crc32_avx512(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length) {
    // Below one stride the 256-bit version does as well.
    if (length < kStride) return crc32_vpclmul(crc, data, length);

    // The running register is XORed into the message's first four bytes (see first_lane).
    __m512i z0 = _mm512_xor_si512(load_wide(data), _mm512_zextsi128_si512(_mm_cvtsi32_si128(static_cast<int>(~crc))));
    __m512i z1 = load_wide(data + 64);
    __m512i z2 = load_wide(data + 128);
    __m512i z3 = load_wide(data + 192);
    data += kStride;
    length -= kStride;

    const __m512i across = wide_constants(kAcrossStride);
    while (length >= kStride) {
        z0 = fold_wide(z0, across, load_wide(data));
        z1 = fold_wide(z1, across, load_wide(data + 64));
        z2 = fold_wide(z2, across, load_wide(data + 128));
        z3 = fold_wide(z3, across, load_wide(data + 192));
        data += kStride;
        length -= kStride;
    }

    const __m512i next = wide_constants(kToNextWide);
    z1 = fold_wide(z0, next, z1);
    z2 = fold_wide(z1, next, z2);
    z3 = fold_wide(z2, next, z3);
    while (length >= kWideBytes) {
        z3 = fold_wide(z3, next, load_wide(data));
        data += kWideBytes;
        length -= kWideBytes;
    }

    // The low 256-bit half lies one half before the high one; then as the 256-bit version ends.
    // (The masked extract, all lanes kept, because GCC 12 warns of the unmasked one's undefined
    // filler.)
    const auto low = static_cast<long long>(kToNextHalf.low_half);
    const auto high = static_cast<long long>(kToNextHalf.high_half);
    const __m256i half_k = _mm256_set_epi64x(high, low, high, low);
    const __m256i lo = _mm512_maskz_extracti64x4_epi64(0xFF, z3, 0);
    const __m256i y = _mm256_ternarylogic_epi64(_mm256_clmulepi64_epi128(lo, half_k, 0x00),
                                                _mm256_clmulepi64_epi128(lo, half_k, 0x11),
                                                _mm512_maskz_extracti64x4_epi64(0xFF, z3, 1), 0x96);
    const __m128i lane = fold(_mm256_castsi256_si128(y), constants(kToNextLane), _mm256_extracti128_si256(y, 1));
    return finish(lane, data, length);
}

} // namespace orvz

#endif // ORVZ_X86_64_VERSIONS

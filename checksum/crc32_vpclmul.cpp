// CRC-32 by carry-less multiplication on 256-bit registers (VPCLMULQDQ, VEX-encoded): 128-byte
// strides folded into four 32-byte lanes, each two 16-byte lanes side by side, then into one
// 16-byte lane, which the PCLMULQDQ version's finish takes to the CRC.
#include "checksum/crc32_versions.h"

#if ORVZ_X86_64_VERSIONS

#include <immintrin.h>

#include <cstdint>

#include "checksum/crc32_fold.h"

// AVX2 for the 256-bit XORs and loads (it includes the SSE4.1 of the shared 128-bit finish).
#define ORVZ_VPCLMUL __attribute__((target("vpclmulqdq,avx2,pclmul")))

namespace orvz {
namespace {

using namespace crc32_fold;

// A wide register holds two 16-byte lanes; VPCLMULQDQ multiplies within each of them, so the
// folding is that of the 16-byte lanes (see crc32_fold.h), two at a time, with the same
// multipliers in both halves.
constexpr unsigned kWideBytes = 32;
constexpr unsigned kWideBits = kWideBytes * 8;
constexpr unsigned kWideLanes = 4;
constexpr unsigned kStride = kWideLanes * kWideBytes; // bytes folded per round: 128
constexpr FoldBy kAcrossStride = fold_by(kStride * 8); // to the same lane of the next stride
constexpr FoldBy kToNextWide = fold_by(kWideBits);     // to the same half of the next register

ORVZ_VPCLMUL inline __m256i wide_constants(FoldBy f) {
    const auto low = static_cast<long long>(f.low_half);
    const auto high = static_cast<long long>(f.high_half);
    return _mm256_set_epi64x(high, low, high, low);
}

// Both 16-byte lanes of `lanes` times x^d, reduced to 128 bits each, XORed into `onto`.
ORVZ_VPCLMUL inline __m256i fold_wide(__m256i lanes, __m256i k, __m256i onto) {
    const __m256i low = _mm256_clmulepi64_epi128(lanes, k, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(lanes, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), onto);
}

ORVZ_VPCLMUL inline __m256i load_wide(const std::uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

} // namespace

ORVZ_VPCLMUL std::uint32_t crc32_vpclmul(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length) {
    // Below one stride the narrower version does as well (and hands the shortest to the tables).
    if (length < kStride) return crc32_pclmul(crc, data, length);

    // The register goes into the first 16-byte lane, the low half of the first wide one.
    __m256i y0 = _mm256_inserti128_si256(load_wide(data), first_lane(crc, data), 0);
    __m256i y1 = load_wide(data + 32);
    __m256i y2 = load_wide(data + 64);
    __m256i y3 = load_wide(data + 96);
    data += kStride;
    length -= kStride;

    const __m256i across = wide_constants(kAcrossStride);
    while (length >= kStride) {
        y0 = fold_wide(y0, across, load_wide(data));
        y1 = fold_wide(y1, across, load_wide(data + 32));
        y2 = fold_wide(y2, across, load_wide(data + 64));
        y3 = fold_wide(y3, across, load_wide(data + 96));
        data += kStride;
        length -= kStride;
    }

    const __m256i next = wide_constants(kToNextWide);
    y1 = fold_wide(y0, next, y1);
    y2 = fold_wide(y1, next, y2);
    y3 = fold_wide(y2, next, y3);
    while (length >= kWideBytes) {
        y3 = fold_wide(y3, next, load_wide(data));
        data += kWideBytes;
        length -= kWideBytes;
    }

    // The low 16-byte lane lies one lane before the high one.
    const __m128i lane = fold(_mm256_castsi256_si128(y3), constants(kToNextLane), _mm256_extracti128_si256(y3, 1));
    // lane now stands for everything so far as 16 message bytes that end where the rest begins.
    return finish(lane, data, length);
}

} // namespace orvz

#endif // ORVZ_X86_64_VERSIONS

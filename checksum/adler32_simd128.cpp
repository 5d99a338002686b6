// Adler-32 with WebAssembly SIMD128: 64 bytes per step, in the module built for runtimes that
// validate SIMD (the loader falls back to the scalar module elsewhere).
#include "checksum/adler32_versions.h"

#if defined(__wasm_simd128__)

#include <wasm_simd128.h>

#include <algorithm>

namespace orvz {
namespace {

inline std::uint32_t sum_lanes(v128_t v) {
    return wasm_u32x4_extract_lane(v, 0) + wasm_u32x4_extract_lane(v, 1) + wasm_u32x4_extract_lane(v, 2) +
           wasm_u32x4_extract_lane(v, 3);
}

constexpr std::uint32_t kVectorBytes = 16;
constexpr std::uint32_t kVectors = 4;
constexpr std::uint32_t kStep = kVectors * kVectorBytes; // bytes per step: 64
// Whole steps within the reduction bound: 86 steps, 5504 bytes. A column then sums at most 86
// bytes, 21930, so it fits a signed 16-bit lane (the dot products below are signed).
constexpr std::uint32_t kChunk = kAdlerNmax / kStep * kStep;
static_assert(kChunk / kStep * 255 < 32768);

// Byte p of a step (0 to 63) reaches s2 kStep - p times within its step. Lane i of a column
// vector sums byte 2i (or 2i + 1) of its 16: the weights of those bytes, `first` for lane 0.
inline v128_t lane_weights(std::int16_t first) {
    const auto w = [first](int lane) { return static_cast<std::int16_t>(first - 2 * lane); };
    return wasm_i16x8_make(w(0), w(1), w(2), w(3), w(4), w(5), w(6), w(7));
}

// Per step of 64 bytes, s1 grows by their sum and s2 by 64 times the s1 before the step plus the
// bytes weighted 64 down to 1. The step sums (pairs of bytes added in 16-bit lanes, then into
// 32-bit ones) gather s1's growth, and the s1 before each step is the sum of those lanes before
// it, multiplied once per chunk. The weighted part needs no multiply per step: each byte
// position of the step (a column) is summed over the chunk in a 16-bit lane of its own, and the
// columns are weighted once per chunk. For that each vector, read as eight 16-bit lanes (even
// byte + 256 * odd byte), is added as it is, and its odd bytes (shifted down) apart; at the
// end the even columns are the first sums less 256 times the odd ones, exact modulo 2^16 since
// no column reaches 2^15. One shift and two additions per vector, no mask. A chunk is at most
// 5504 bytes, so no sum can pass 32 bits before the reduction. With kCopy each step also stores
// the bytes it loaded at `copy_to`, so a copy whose checksum is wanted reads its source once.
template <bool kCopy>
std::uint32_t sum_simd128(std::uint32_t adler, const std::uint8_t *data, std::uint8_t *copy_to,
                          std::uint32_t length) {
    std::uint32_t s1 = adler & 0xffff;
    std::uint32_t s2 = adler >> 16;
    const v128_t ones = wasm_i16x8_splat(1);

    while (length >= kStep) {
        const std::uint32_t n = std::min(length, kChunk) / kStep * kStep;
        length -= n;
        v128_t whole[kVectors], odd[kVectors]; // the column sums, as above
        for (std::uint32_t k = 0; k < kVectors; ++k) whole[k] = odd[k] = wasm_i16x8_splat(0);
        v128_t sums = wasm_i32x4_splat(0);   // byte sums of this chunk so far, s1's growth
        v128_t before = wasm_i32x4_splat(0); // the sum of `sums` as it stood before each step
        for (std::uint32_t steps = n / kStep; steps != 0; --steps) {
            v128_t step_sum = wasm_i16x8_splat(0); // at most 8 bytes a lane: 2040
            for (std::uint32_t k = 0; k < kVectors; ++k) {
                const v128_t v = wasm_v128_load(data + k * kVectorBytes);
                if constexpr (kCopy) wasm_v128_store(copy_to + k * kVectorBytes, v);
                whole[k] = wasm_i16x8_add(whole[k], v);
                odd[k] = wasm_i16x8_add(odd[k], wasm_u16x8_shr(v, 8));
                step_sum = wasm_i16x8_add(step_sum, wasm_u16x8_extadd_pairwise_u8x16(v));
            }
            data += kStep;
            if constexpr (kCopy) copy_to += kStep;
            before = wasm_i32x4_add(before, sums);
            sums = wasm_i32x4_add(sums, wasm_i32x4_dot_i16x8(step_sum, ones));
        }
        v128_t weighted = wasm_i32x4_splat(0);
        for (std::uint32_t k = 0; k < kVectors; ++k) {
            const v128_t even = wasm_i16x8_sub(whole[k], wasm_i16x8_shl(odd[k], 8));
            const auto first = static_cast<std::int16_t>(kStep - k * kVectorBytes);
            weighted = wasm_i32x4_add(weighted, wasm_i32x4_dot_i16x8(even, lane_weights(first)));
            weighted = wasm_i32x4_add(weighted, wasm_i32x4_dot_i16x8(odd[k], lane_weights(first - 1)));
        }
        fold_vector_chunk(s1, s2, n, kStep, sum_lanes(sums), sum_lanes(before), sum_lanes(weighted));
    }
    // Fewer than 64 bytes left: the portable steps finish them (and reduce).
    if constexpr (kCopy) return adler32_copy_portable((s2 << 16) | s1, copy_to, data, length);
    return adler32_portable((s2 << 16) | s1, data, length);
}

} // namespace

std::uint32_t adler32_simd128(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length) {
    return sum_simd128<false>(adler, data, nullptr, length);
}

std::uint32_t adler32_copy_simd128(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                   std::uint32_t length) {
    return sum_simd128<true>(adler, src, dst, length);
}

} // namespace orvz

#endif

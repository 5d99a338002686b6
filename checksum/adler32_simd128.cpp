// Adler-32 with WebAssembly SIMD128: 32 bytes per step, in the module built for runtimes that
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

// The 16 bytes of v summed into four 32-bit lanes.
inline v128_t byte_sums(v128_t v) { return wasm_u32x4_extadd_pairwise_u16x8(wasm_u16x8_extadd_pairwise_u8x16(v)); }

// The 16 bytes of v times 16-bit weights (low and high eight), summed pairwise into 32-bit
// lanes. Bytes and weights are below 2^15, so the signed dot product is exact.
inline v128_t weighted_sums(v128_t v, v128_t low_weights, v128_t high_weights) {
    return wasm_i32x4_add(wasm_i32x4_dot_i16x8(wasm_u16x8_extend_low_u8x16(v), low_weights),
                          wasm_i32x4_dot_i16x8(wasm_u16x8_extend_high_u8x16(v), high_weights));
}

// Per step of 32 bytes: s1 grows by their sum, s2 by 32 times the s1 before the step plus the
// bytes weighted 32 down to 1. The "32 times s1" part is gathered as a sum of the running byte
// sums and multiplied once per chunk. A chunk is at most 5552 bytes, so no lane and no sum can
// pass 32 bits before the reduction. With kCopy each step also stores the 32 bytes it loaded at
// `copy_to`, so a copy whose checksum is wanted reads its source once.
template <bool kCopy>
std::uint32_t sum_simd128(std::uint32_t adler, const std::uint8_t *data, std::uint8_t *copy_to,
                          std::uint32_t length) {
    constexpr std::uint32_t kStep = 32;
    constexpr std::uint32_t kChunk = kAdlerNmax / kStep * kStep;
    std::uint32_t s1 = adler & 0xffff;
    std::uint32_t s2 = adler >> 16;
    const v128_t w32 = wasm_i16x8_make(32, 31, 30, 29, 28, 27, 26, 25);
    const v128_t w24 = wasm_i16x8_make(24, 23, 22, 21, 20, 19, 18, 17);
    const v128_t w16 = wasm_i16x8_make(16, 15, 14, 13, 12, 11, 10, 9);
    const v128_t w8 = wasm_i16x8_make(8, 7, 6, 5, 4, 3, 2, 1);

    while (length >= kStep) {
        const std::uint32_t n = std::min(length, kChunk) / kStep * kStep;
        length -= n;
        v128_t sums = wasm_i32x4_splat(0);     // byte sums of this chunk so far, s1's growth
        v128_t before = wasm_i32x4_splat(0);   // the sum of `sums` as it stood before each step
        v128_t weighted = wasm_i32x4_splat(0); // the weighted byte sums
        for (std::uint32_t steps = n / kStep; steps != 0; --steps) {
            const v128_t a = wasm_v128_load(data);
            const v128_t b = wasm_v128_load(data + 16);
            data += kStep;
            if constexpr (kCopy) {
                wasm_v128_store(copy_to, a);
                wasm_v128_store(copy_to + 16, b);
                copy_to += kStep;
            }
            before = wasm_i32x4_add(before, sums);
            sums = wasm_i32x4_add(sums, wasm_i32x4_add(byte_sums(a), byte_sums(b)));
            weighted = wasm_i32x4_add(weighted, wasm_i32x4_add(weighted_sums(a, w32, w24), weighted_sums(b, w16, w8)));
        }
        fold_vector_chunk(s1, s2, n, kStep, sum_lanes(sums), sum_lanes(before), sum_lanes(weighted));
    }
    // Fewer than 32 bytes left: the portable steps finish them (and reduce).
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

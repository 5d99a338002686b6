// The versions of the Adler-32 routine (portable and per instruction-set extension) and the
// run-time choice among them.
#pragma once

#include <cstdint>
#include <span>

#include "checksum/adler32_portable.h"
#include "common/cpu_features.h"

namespace orvz {

// Every version computes the same thing: the Adler-32 of `length` bytes (any length; the
// shortcuts for null data and short lengths are update_adler32's) continued from `adler`, with
// both sums fully reduced whenever length > 0. They give identical results for every input.
using Adler32Fn = std::uint32_t (*)(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length);
// The same sums over `length` bytes copied from `src` to `dst` (areas that do not overlap) in the
// same pass: the result and the bytes equal memcpy followed by the plain version over `dst`.
using Adler32CopyFn = std::uint32_t (*)(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                        std::uint32_t length);

// adler32_portable and adler32_copy_portable: checksum/adler32_portable.h.
#if ORVZ_X86_64_VERSIONS
std::uint32_t adler32_ssse3(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length);
std::uint32_t adler32_copy_ssse3(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                 std::uint32_t length);
std::uint32_t adler32_avx2(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length);
std::uint32_t adler32_copy_avx2(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                std::uint32_t length);
std::uint32_t adler32_avx512(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length);
std::uint32_t adler32_copy_avx512(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                  std::uint32_t length);
#endif
#if defined(__wasm_simd128__)
std::uint32_t adler32_simd128(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length);
std::uint32_t adler32_copy_simd128(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                   std::uint32_t length);
#endif

// For the vector versions: folds a chunk of n bytes, summed in steps of `step` bytes, into the
// running sums and reduces them. `sums` is the chunk's byte sum; `before` the sum, over the
// steps, of the byte sums before each step (each of those bytes reaches s2 `step` more times per
// later step); `weighted` the bytes weighted by their distance from their step's end (step down
// to 1). With n <= kAdlerNmax nothing here passes 32 bits.
inline void fold_vector_chunk(std::uint32_t &s1, std::uint32_t &s2, std::uint32_t n, std::uint32_t step,
                              std::uint32_t sums, std::uint32_t before, std::uint32_t weighted) {
    s2 += n * s1 + before * step + weighted;
    s1 += sums;
    s1 %= kAdlerBase;
    s2 %= kAdlerBase;
}

struct Adler32Version {
    const char *name; // "avx512", "avx2", "ssse3", "portable"
    Adler32Fn run;
    Adler32CopyFn copy_run;
    bool (*usable)(const CpuFeatures &); // whether this process may run it
};

// Every version built for this processor family, fastest first; the portable one is last and
// always usable. A new version (e.g. for ARM NEON) is one more file and one more entry.
std::span<const Adler32Version> adler32_versions();

// The version update_adler32 runs: the first usable one, unless a test or benchmark forced
// another.
const Adler32Version &adler32_active_version();

// Test hook: makes update_adler32 and copy_and_update_adler32 run the named version; null returns to the automatic choice.
// False (and nothing changes) for a name not built or not usable here. Affects the whole
// process: meant for tests and benchmarks, not for use while other threads decode.
bool force_adler32_version(const char *name);

} // namespace orvz

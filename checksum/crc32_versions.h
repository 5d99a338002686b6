// The versions of the CRC-32 routine (portable and carry-less multiply) and the run-time choice
// among them.
#pragma once

#include <cstdint>
#include <span>

#include "checksum/version_choice.h"

namespace orvz {

// Every version takes and returns a finished CRC-32 (see update_crc32) and accepts any length
// and any alignment; all give identical results for every input.
using Crc32Fn = std::uint32_t (*)(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length);
using Crc32Version = RoutineVersion<Crc32Fn>;

// Slicing-by-8 over tables built at compile time; runs anywhere.
std::uint32_t crc32_portable(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length);
#if ORVZ_X86_64_VERSIONS
// Folding by carry-less multiplication; needs PCLMULQDQ and SSE4.1.
std::uint32_t crc32_pclmul(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length);
// The same folding on 256-bit registers; needs VPCLMULQDQ and AVX2, and PCLMULQDQ and SSE4.1
// for what it leaves to crc32_pclmul.
std::uint32_t crc32_vpclmul(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length);
// The same folding on 512-bit registers; needs VPCLMULQDQ and AVX-512 (F and VL) besides what
// crc32_vpclmul needs, to which it leaves what is shorter than its stride.
std::uint32_t crc32_avx512(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length);
#endif

// Every version built for this processor family, fastest first ("vpclmul" and "pclmul" where
// built, then "portable", always usable).
std::span<const Crc32Version> crc32_versions();

// The version update_crc32 runs: the first usable one, unless a test or benchmark forced another.
const Crc32Version &crc32_active_version();

// Test hook: makes update_crc32 run the named version; null returns to the automatic choice.
// False (and nothing changes) for a name not built or not usable here. Affects the whole
// process: meant for tests and benchmarks, not for use while other threads decode.
bool force_crc32_version(const char *name);

} // namespace orvz

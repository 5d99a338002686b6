// CRC-32 of RFC 1952, continued from a running value: through the fastest version this
// processor can run.
#include "checksum/crc32.h"

#include "checksum/crc32_versions.h"

namespace orvz {
namespace {

// Holds the CRC-32 routines of this build, each with a test of the processor features it needs;
// update_crc32 reaches the one in use through VersionChoice, which gets the list from
// Crc32Routine. The first usable entry wins, so order is preference: portable, whose test always
// passes, would hide whatever came after it. A test also covers the routines an entry falls back
// to: crc32_avx512 passes lengths under 256 to crc32_vpclmul, so it asks for that one's features
// too.
constexpr Crc32Version kVersions[] = {
#if ORVZ_X86_64_VERSIONS
    {"avx512", crc32_avx512,
     [](const CpuFeatures &f) { return f.avx512 && f.vpclmulqdq && f.avx2 && f.pclmulqdq && f.sse41; }},
    {"vpclmul", crc32_vpclmul,
     [](const CpuFeatures &f) { return f.vpclmulqdq && f.avx2 && f.pclmulqdq && f.sse41; }},
    {"pclmul", crc32_pclmul, [](const CpuFeatures &f) { return f.pclmulqdq && f.sse41; }},
#endif
    {"portable", crc32_portable, [](const CpuFeatures &) { return true; }},
};

struct Crc32Routine {
    using Fn = Crc32Fn;
    // The span stays valid for the whole run, since it views a constant array of static duration.
    static std::span<const Crc32Version> versions() { return kVersions; }
};
using Choice = VersionChoice<Crc32Routine>;

} // namespace

std::span<const Crc32Version> crc32_versions() { return kVersions; }
const Crc32Version &crc32_active_version() { return Choice::active(); }
bool force_crc32_version(const char *name) { return Choice::force(name); }

std::uint32_t update_crc32(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length) {
    // The null test has to come first: crc32_portable, for one, reads `data` unchecked whenever
    // length is nonzero.
    if (data == nullptr || length == 0) return crc;
    return Choice::run(crc, data, length);
}

} // namespace orvz

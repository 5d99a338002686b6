// Adler-32 of RFC 1950, continued from a running value: the short cases here, long runs through
// the fastest version this processor can run.
#include "checksum/adler32.h"

#include <atomic>
#include <cstring>

#include "checksum/adler32_versions.h"

namespace orvz {
namespace {

constexpr Adler32Version kVersions[] = {
#if ORVZ_X86_64_VERSIONS
    {"avx512", adler32_avx512, adler32_copy_avx512, [](const CpuFeatures &f) { return f.avx512; }},
    {"avx2", adler32_avx2, adler32_copy_avx2, [](const CpuFeatures &f) { return f.avx2; }},
    {"ssse3", adler32_ssse3, adler32_copy_ssse3, [](const CpuFeatures &f) { return f.ssse3; }},
#endif
#if defined(__wasm_simd128__)
    // Only the SIMD module is built with it, and its loader runs that module only where the
    // runtime validates SIMD, so here it is always usable.
    {"simd128", adler32_simd128, adler32_copy_simd128, [](const CpuFeatures &) { return true; }},
#endif
    {"portable", adler32_portable, adler32_copy_portable, [](const CpuFeatures &) { return true; }},
};

const Adler32Version &best_usable() {
    for (const Adler32Version &v : kVersions)
        if (v.usable(cpu_features())) return v;
    return kVersions[std::size(kVersions) - 1];
}

// The version in use: null until the first long run chooses it. After that every call is one
// relaxed load, no lock; the entries are constants, so nothing else needs ordering. Threads that
// race on the first call all choose the same version, and the compare-exchange keeps a version
// a test forced meanwhile rather than overwriting it.
constinit std::atomic<const Adler32Version *> active{nullptr};

const Adler32Version &active_version() {
    const Adler32Version *v = active.load(std::memory_order_relaxed);
    if (v != nullptr) return *v;
    const Adler32Version *expected = nullptr;
    const Adler32Version *chosen = &best_usable();
    active.compare_exchange_strong(expected, chosen, std::memory_order_relaxed);
    return expected != nullptr ? *expected : *chosen;
}

} // namespace

std::span<const Adler32Version> adler32_versions() { return kVersions; }

const Adler32Version &adler32_active_version() { return active_version(); }

bool force_adler32_version(const char *name) {
    if (name == nullptr) {
        active.store(&best_usable(), std::memory_order_relaxed);
        return true;
    }
    for (const Adler32Version &v : kVersions) {
        if (std::strcmp(v.name, name) == 0 && v.usable(cpu_features())) {
            active.store(&v, std::memory_order_relaxed);
            return true;
        }
    }
    return false;
}

std::uint32_t update_adler32(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length) {
    // Tested before any shortcut, so a null address is never read.
    if (data == nullptr) return 1;
    std::uint32_t s1 = adler & 0xffff;
    std::uint32_t s2 = adler >> 16;

    if (length == 1) {
        s1 += data[0];
        if (s1 >= kAdlerBase) s1 -= kAdlerBase;
        s2 += s1;
        if (s2 >= kAdlerBase) s2 -= kAdlerBase;
        return (s2 << 16) | s1;
    }
    if (length < 16) {
        while (length-- != 0) {
            s1 += *data++;
            s2 += s1;
        }
        if (s1 >= kAdlerBase) s1 -= kAdlerBase;
        s2 %= kAdlerBase;
        return (s2 << 16) | s1;
    }
    // Shorter than any vector version's step, where they would run these same portable steps.
    if (length < 32) return adler32_portable(adler, data, length);
    return active_version().run(adler, data, length);
}

std::uint32_t copy_and_update_adler32(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                      std::uint32_t length) {
    // Short copies take update_adler32's shortcuts, so both routes give the same result always.
    if (length < 16) {
        if (length != 0) std::memcpy(dst, src, length);
        return update_adler32(adler, dst, length);
    }
    return active_version().copy_run(adler, dst, src, length);
}

} // namespace orvz

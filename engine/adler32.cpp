// Adler-32 of RFC 1950, continued from a running value: the short cases here, long runs through
// the fastest version this processor can run.
#include "engine/adler32.h"

#include <atomic>
#include <cstring>

#include "engine/adler32_versions.h"

namespace orvz {
namespace {

constexpr Adler32Version kVersions[] = {
#if ORVZ_X86_64_VERSIONS
    {"avx2", adler32_avx2, [](const CpuFeatures &f) { return f.avx2; }},
    {"ssse3", adler32_ssse3, [](const CpuFeatures &f) { return f.ssse3; }},
#endif
#if defined(__wasm_simd128__)
    // Only the SIMD module is built with it, and its loader runs that module only where the
    // runtime validates SIMD, so here it is always usable.
    {"simd128", adler32_simd128, [](const CpuFeatures &) { return true; }},
#endif
    {"portable", adler32_portable, [](const CpuFeatures &) { return true; }},
};

const Adler32Version &best_usable() {
    for (const Adler32Version &v : kVersions)
        if (v.usable(cpu_features())) return v;
    return kVersions[std::size(kVersions) - 1];
}

// The version in use. It starts as a stand-in that makes the choice on the first long call and
// then runs it; every later call is one relaxed load and an indirect call, no lock. Threads
// that race on the first call all choose the same version, and the compare-exchange keeps a
// version a test forced meanwhile rather than overwriting it.
std::uint32_t choose_and_run(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length);
constinit std::atomic<Adler32Fn> active{&choose_and_run};

std::uint32_t choose_and_run(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length) {
    Adler32Fn expected = &choose_and_run;
    active.compare_exchange_strong(expected, best_usable().run, std::memory_order_relaxed);
    return active.load(std::memory_order_relaxed)(adler, data, length);
}

} // namespace

std::span<const Adler32Version> adler32_versions() { return kVersions; }

const Adler32Version &adler32_active_version() {
    const Adler32Fn run = active.load(std::memory_order_relaxed);
    for (const Adler32Version &v : kVersions)
        if (v.run == run) return v;
    return best_usable(); // not chosen yet
}

bool force_adler32_version(const char *name) {
    if (name == nullptr) {
        active.store(best_usable().run, std::memory_order_relaxed);
        return true;
    }
    for (const Adler32Version &v : kVersions) {
        if (std::strcmp(v.name, name) == 0 && v.usable(cpu_features())) {
            active.store(v.run, std::memory_order_relaxed);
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
    return active.load(std::memory_order_relaxed)(adler, data, length);
}

} // namespace orvz

// Run-time detection of instruction-set extensions and the ORVZLIB_CPU narrowing.
#include "common/cpu_features.h"

#include <cstdlib>
#include <string_view>

#if ORVZ_X86_64_VERSIONS
#include <cpuid.h>
#endif

namespace orvz {
namespace {

#if ORVZ_X86_64_VERSIONS
// VPCLMULQDQ (CPUID leaf 7, sub-leaf 0, ECX bit 10), asked of the processor itself: the
// compilers' __builtin_cpu_supports do not agree on whether they know the name.
bool has_vpclmulqdq_instruction() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false; // no leaf 7
    return (ecx & (1u << 10)) != 0;
}
#endif

CpuFeatures detect() {
    CpuFeatures f{};
#if ORVZ_X86_64_VERSIONS
    // __builtin_cpu_supports also checks that the operating system saves the vector registers
    // (XGETBV), so "avx2" is never reported where using it would fault.
    __builtin_cpu_init();
    f.sse2 = __builtin_cpu_supports("sse2") != 0;
    f.ssse3 = __builtin_cpu_supports("ssse3") != 0;
    f.sse41 = __builtin_cpu_supports("sse4.1") != 0;
    f.avx2 = __builtin_cpu_supports("avx2") != 0;
    f.bmi2 = __builtin_cpu_supports("bmi2") != 0;
    f.pclmulqdq = __builtin_cpu_supports("pclmul") != 0;
    // Its 256-bit form works on YMM registers, so it also needs the operating system to save
    // them: the check behind "avx" (and "avx2"), which the bit alone does not make.
    f.vpclmulqdq = has_vpclmulqdq_instruction() && __builtin_cpu_supports("avx") != 0;
    // As for AVX2, the builtin reports AVX-512 only where the 512-bit state is saved too. The
    // four parts every processor with the 512-bit carry-less multiply also has, taken as one.
    f.avx512 = __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
               __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vnni") != 0;
#endif
    return f;
}

// What one name of the list lets stay on.
CpuFeatures allowed_by(std::string_view name) {
    CpuFeatures a{};
    if (name == "native" || name == "all") return CpuFeatures{true, true, true, true, true, true, true, true};
    if (name == "avx512") a.avx512 = true;
    if (a.avx512 || name == "avx2") a.avx2 = true;
    if (a.avx2 || name == "sse41") a.sse41 = true;
    if (a.sse41 || name == "ssse3") a.ssse3 = true;
    if (a.ssse3 || name == "sse2") a.sse2 = true;
    if (name == "bmi2") a.bmi2 = true;
    if (name == "vpclmulqdq") a.vpclmulqdq = true; // the wider form of the one below
    if (a.vpclmulqdq || name == "pclmulqdq") a.pclmulqdq = true;
    return a; // "portable", "none" and unknown names allow nothing
}

} // namespace

CpuFeatures narrow_cpu_features(const CpuFeatures &detected, const char *allowed) {
    if (allowed == nullptr || *allowed == '\0') return detected;
    CpuFeatures a{};
    std::string_view rest(allowed);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const CpuFeatures one = allowed_by(rest.substr(0, comma));
        a.sse2 |= one.sse2;
        a.ssse3 |= one.ssse3;
        a.sse41 |= one.sse41;
        a.avx2 |= one.avx2;
        a.bmi2 |= one.bmi2;
        a.pclmulqdq |= one.pclmulqdq;
        a.vpclmulqdq |= one.vpclmulqdq;
        a.avx512 |= one.avx512;
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return CpuFeatures{detected.sse2 && a.sse2,   detected.ssse3 && a.ssse3,
                       detected.sse41 && a.sse41, detected.avx2 && a.avx2,
                       detected.bmi2 && a.bmi2,   detected.pclmulqdq && a.pclmulqdq,
                       detected.vpclmulqdq && a.vpclmulqdq, detected.avx512 && a.avx512};
}

const CpuFeatures &cpu_features() {
    // The environment is read once, at the first use in the process; later changes to it are
    // not seen, so every stream of a process uses the same versions.
#if defined(__wasm__)
    // A WebAssembly module has no environment of its own: reading one would make the module
    // import it from its host. Its loader picks the SIMD build instead.
    static const CpuFeatures features = detect();
#else
    static const CpuFeatures features = narrow_cpu_features(detect(), std::getenv("ORVZLIB_CPU"));
#endif
    return features;
}

} // namespace orvz

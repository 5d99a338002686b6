// Which instruction-set extensions this process may use, detected once and shared by every
// routine that has faster versions for some processors.
#pragma once

// Versions for x86-64 extensions are compiled (each function for its own extension, through a
// target attribute, so the rest of the library keeps the baseline instruction set) where the
// compiler offers target attributes and __builtin_cpu_supports.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORVZ_X86_64_VERSIONS 1
#else
#define ORVZ_X86_64_VERSIONS 0
#endif

namespace orvz {

// Each flag is true only when the processor has the extension, the operating system keeps its
// registers, and ORVZLIB_CPU (if set) allows it. All false on processors other than x86-64.
struct CpuFeatures {
    bool sse2, ssse3, sse41, avx2, bmi2, pclmulqdq, vpclmulqdq;
    bool avx512; // AVX-512 F, VL, BW and VNNI, with the operating system keeping the 512-bit registers
};

// Detected on first use (thread-safe: a function-local static), then a plain read of a constant.
const CpuFeatures &cpu_features();

// Detected features narrowed by an ORVZLIB_CPU value: a comma-separated list of names that may
// stay on ("portable" or "none": nothing; "sse2"; "ssse3" with sse2; "sse41" with ssse3 and
// sse2; "avx2" with sse41, ssse3 and sse2; "avx512" with avx2 and the levels below; "bmi2";
// "pclmulqdq"; "vpclmulqdq" (its wider forms) with pclmulqdq; "native" or "all": everything detected). A null or empty value narrows
// nothing; an unknown name allows nothing more, so a misspelling can only make the library
// slower, never use what the processor lacks. Exposed so tests can check the rule without
// changing the environment.
CpuFeatures narrow_cpu_features(const CpuFeatures &detected, const char *allowed);

} // namespace orvz

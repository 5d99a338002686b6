// CPU feature detection: the ORVZLIB_CPU narrowing rule and one detection per process.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "common/cpu_features.h"

namespace {

using orvz::CpuFeatures;

// Compares the eight flags one by one, so a flag added to the struct must be added here too, or a
// difference in it would go unnoticed.
bool same(const CpuFeatures &a, const CpuFeatures &b) {
    return a.sse2 == b.sse2 && a.ssse3 == b.ssse3 && a.sse41 == b.sse41 && a.avx2 == b.avx2 &&
           a.bmi2 == b.bmi2 && a.pclmulqdq == b.pclmulqdq && a.vpclmulqdq == b.vpclmulqdq && a.avx512 == b.avx512;
}

// The initialisers are positional: sse2, ssse3, sse41, avx2, bmi2, pclmulqdq, vpclmulqdq, avx512.
// The rows of the table below rely on the same order.
constexpr CpuFeatures kEverything{true, true, true, true, true, true, true, true};
constexpr CpuFeatures kNothing{false, false, false, false, false, false, false, false};

TEST(CpuFeatures, NarrowingKeepsOnlyWhatTheNamesAllow) {
    struct Case {
        const char *value;
        CpuFeatures expected; // on a processor that has everything
    };
    // Names in a list add up: "avx512,bmi2,vpclmulqdq" sets flags 1 to 4 and 8, then 5, then 6 and
    // 7, which makes all eight. An unknown name adds nothing but does not cancel its neighbours.
    const Case cases[] = {
        {nullptr, kEverything},
        {"", kEverything},
        {"native", kEverything},
        {"all", kEverything},
        {"portable", kNothing},
        {"none", kNothing},
        {"sse2", {true, false, false, false, false, false, false, false}},
        {"ssse3", {true, true, false, false, false, false, false, false}},
        {"sse41", {true, true, true, false, false, false, false, false}},
        {"avx2", {true, true, true, true, false, false, false, false}},
        {"bmi2", {false, false, false, false, true, false, false, false}},
        {"pclmulqdq", {false, false, false, false, false, true, false, false}},
        {"vpclmulqdq", {false, false, false, false, false, true, true, false}}, // with the narrow form
        {"ssse3,pclmulqdq", {true, true, false, false, false, true, false, false}},
        {"avx2,bmi2,pclmulqdq", {true, true, true, true, true, true, false, false}},
        {"avx2,bmi2,vpclmulqdq", {true, true, true, true, true, true, true, false}},
        {"avx512", {true, true, true, true, false, false, false, true}}, // with the levels below
        {"avx512,bmi2,vpclmulqdq", kEverything},
        {"AVX2", kNothing},              // names are lower case
        {"avx1024", kNothing},           // unknown: nothing more
        {"ssse3,avx1024", {true, true, false, false, false, false, false, false}},
        {"avx2,", {true, true, true, true, false, false, false, false}},
        {",,sse2", {true, false, false, false, false, false, false, false}},
    };
    for (const Case &c : cases) {
        EXPECT_TRUE(same(orvz::narrow_cpu_features(kEverything, c.value), c.expected))
            << "ORVZLIB_CPU=" << (c.value != nullptr ? c.value : "(unset)");
    }
}

TEST(CpuFeatures, NarrowingNeverAddsWhatIsMissing) {
    // Has only sse2, ssse3 and pclmulqdq, so each value tried below allows at least one flag this
    // processor lacks.
    const CpuFeatures old_cpu{true, true, false, false, false, true, false, false};
    for (const char *value : {"native", "avx2", "avx2,bmi2", "sse41", "vpclmulqdq", "avx512"}) {
        const CpuFeatures f = orvz::narrow_cpu_features(old_cpu, value);
        // Checks just the five missing flags; whether the three present ones survive depends on
        // the value and is not tested here.
        EXPECT_FALSE(f.avx2 || f.sse41 || f.bmi2 || f.vpclmulqdq || f.avx512) << value;
    }
    EXPECT_TRUE(same(orvz::narrow_cpu_features(kNothing, "native"), kNothing));
}

TEST(CpuFeatures, DetectedOnceForTheWholeProcess) {
    // Every thread, including the first to ask, sees the same record.
    std::vector<const CpuFeatures *> seen(8, nullptr);
    std::vector<std::thread> threads;
    // The vector already has its full size, so the captured references stay valid, and each thread
    // writes only its own slot, which needs no lock.
    for (auto &slot : seen) threads.emplace_back([&slot] { slot = &orvz::cpu_features(); });
    for (auto &t : threads) t.join();
    // Equal addresses, not just equal contents, show that the threads share one record. The joins
    // above make the slots safe to read.
    for (const CpuFeatures *p : seen) EXPECT_EQ(p, &orvz::cpu_features());
}

TEST(CpuFeatures, LevelsImplyTheLevelsBelow) {
    // True of every real processor and kept by the narrowing, so a routine that needs AVX2 may
    // also use the older extensions.
    const CpuFeatures &f = orvz::cpu_features();
    // Each line reads as "the first implies the second" and fails only when the first flag is set
    // and the second clear. bmi2 is absent because it stands alone.
    EXPECT_TRUE(!f.vpclmulqdq || f.pclmulqdq);
    EXPECT_TRUE(!f.avx512 || f.avx2);
    EXPECT_TRUE(!f.avx2 || f.sse41);
    EXPECT_TRUE(!f.sse41 || f.ssse3);
    EXPECT_TRUE(!f.ssse3 || f.sse2);
}

} // namespace

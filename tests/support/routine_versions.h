// Test helpers for routines with processor-specific versions: the versions this process may
// run, and forcing one of them for a scope.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "engine/version_choice.h"

namespace orvz_test {

template <typename Fn>
std::vector<const orvz::RoutineVersion<Fn> *> usable_versions(std::span<const orvz::RoutineVersion<Fn>> all) {
    std::vector<const orvz::RoutineVersion<Fn> *> out;
    for (const orvz::RoutineVersion<Fn> &v : all)
        if (v.usable(orvz::cpu_features())) out.push_back(&v);
    return out;
}

// The routine runs the named version while in scope (Force is its test hook, e.g.
// orvz::force_crc32_version), and the automatic choice again afterwards.
template <bool (*Force)(const char *)> class ForcedVersion {
  public:
    explicit ForcedVersion(const char *name) : ok_(Force(name)) {}
    ~ForcedVersion() { Force(nullptr); }
    ForcedVersion(const ForcedVersion &) = delete;
    ForcedVersion &operator=(const ForcedVersion &) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// Forcing a version succeeds exactly for the versions the processor (narrowed by ORVZLIB_CPU)
// can run, and the automatic choice is the first of them: the tables list the fastest first.
// Returns the chosen version.
template <typename Version>
const Version *expect_forcing_follows_features(std::span<const Version> all, bool (*force)(const char *),
                                               const Version &(*active)()) {
    const orvz::CpuFeatures &f = orvz::cpu_features();
    const Version *first_usable = nullptr;
    for (const Version &v : all) {
        if (first_usable == nullptr && v.usable(f)) first_usable = &v;
        EXPECT_EQ(force(v.name), v.usable(f)) << v.name;
        force(nullptr);
    }
    EXPECT_NE(first_usable, nullptr);
    EXPECT_EQ(&active(), first_usable);
    return first_usable;
}

} // namespace orvz_test

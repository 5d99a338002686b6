// Test helpers for routines with processor-specific versions: the versions this process may
// run, and forcing one of them for a scope.
#pragma once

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

} // namespace orvz_test

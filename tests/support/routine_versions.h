// Test helpers for routines with processor-specific versions: the versions this process may
// run, and forcing one of them for a scope.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "checksum/version_choice.h"

namespace orvz_test {

template <typename Version> std::vector<const Version *> usable_versions(std::span<const Version> all) {
    std::vector<const Version *> out;
    for (const Version &v : all)
        if (v.usable(orvz::cpu_features())) out.push_back(&v);
    return out;
}

// Every version gives what `reference` gives for every length 0..longest at every start
// alignment 0..63 of `data` (at least longest + 64 bytes), the start value taken in turn from
// `starts`.
template <typename Version, typename Reference>
void expect_every_length_at_every_alignment(const std::vector<const Version *> &versions,
                                            std::span<const std::uint32_t> starts,
                                            std::span<const std::uint8_t> data, Reference reference,
                                            std::uint32_t longest = 300) {
    ASSERT_GE(data.size(), std::size_t{longest} + 64);
    for (std::size_t align = 0; align < 64; ++align) {
        for (std::uint32_t len = 0; len <= longest; ++len) {
            const std::uint8_t *p = data.data() + align;
            const std::uint32_t start = starts[(align + len) % starts.size()];
            const std::uint32_t expected = reference(start, p, len);
            for (const Version *v : versions) {
                ASSERT_EQ(v->run(start, p, len), expected)
                    << v->name << ": alignment " << align << ", length " << len << ", start " << start;
            }
        }
    }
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

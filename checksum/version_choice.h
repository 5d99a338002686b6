// The run-time choice among a routine's versions (portable, and one per instruction-set
// extension), shared by every routine that has faster versions for some processors.
#pragma once

#include <atomic>
#include <cstring>
#include <span>

#include "common/cpu_features.h"

namespace orvz {

// One version of a routine: its name for tests and benchmarks, its entry point, and whether this
// process may run it.
template <typename Fn> struct RoutineVersion {
    const char *name;
    Fn run;
    bool (*usable)(const CpuFeatures &);
};

// `Routine` names the routine's entry-point type (Fn) and lists its versions (versions(): every
// version built for this processor family, fastest first, the last one always usable).
//
// The version in use starts as a stand-in that makes the choice on the first call and then runs
// it; every later call is one relaxed load and an indirect call, no lock. Threads that race on
// the first call all choose the same version, and the compare-exchange keeps a version a test
// forced meanwhile rather than overwriting it.
template <typename Routine, typename Fn = typename Routine::Fn> class VersionChoice;

template <typename Routine, typename R, typename... Args> class VersionChoice<Routine, R (*)(Args...)> {
public:
    using Fn = R (*)(Args...);
    using Version = RoutineVersion<Fn>;

    static R run(Args... args) { return active_.load(std::memory_order_relaxed)(args...); }

    // The version run() runs: the first usable one, unless force() chose another.
    static const Version &active() {
        const Fn fn = active_.load(std::memory_order_relaxed);
        for (const Version &v : Routine::versions())
            if (v.run == fn) return v;
        return best_usable(); // not chosen yet
    }

    // Makes run() use the named version; null returns to the automatic choice. False (and
    // nothing changes) for a name not built or not usable here. Affects the whole process.
    static bool force(const char *name) {
        if (name == nullptr) {
            active_.store(best_usable().run, std::memory_order_relaxed);
            return true;
        }
        for (const Version &v : Routine::versions()) {
            if (std::strcmp(v.name, name) == 0 && v.usable(cpu_features())) {
                active_.store(v.run, std::memory_order_relaxed);
                return true;
            }
        }
        return false;
    }

private:
    static const Version &best_usable() {
        const std::span<const Version> all = Routine::versions();
        for (const Version &v : all)
            if (v.usable(cpu_features())) return v;
        return all.back();
    }

    static R choose_and_run(Args... args) {
        Fn expected = &choose_and_run;
        active_.compare_exchange_strong(expected, best_usable().run, std::memory_order_relaxed);
        return active_.load(std::memory_order_relaxed)(args...);
    }

    static inline constinit std::atomic<Fn> active_{&choose_and_run};
};

} // namespace orvz

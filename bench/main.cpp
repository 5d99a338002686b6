// Benchmark entry point: registers the families (some depend on ORVZ_BENCH_DIR) and runs them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_streams.h"
#include "bench/benchmarks.h"
#include "huffman/decode_codes.h"

namespace orvz_bench {
namespace {
// Set by fail() and not cleared again, so one failure decides the exit status; benchmarks skipped
// for want of a corpus call SkipWithError directly and leave it false.
bool failed = false;
} // namespace

void fail(benchmark::State &state, const char *why) {
    failed = true;
    state.SkipWithError(why);
}

bool any_failed() { return failed; }

// Scopes do not nest: the destructor switches the loop on whatever the setting was before, so an
// inner object's end also ends an outer FastLoop(false).
FastLoop::FastLoop(bool enabled) { orvz::set_fast_loop_enabled(enabled); }
FastLoop::~FastLoop() { orvz::set_fast_loop_enabled(true); }

} // namespace orvz_bench

int main(int argc, char **argv) {
    orvz_bench::register_decode_benchmarks();
    orvz_bench::register_checksum_benchmarks();
    orvz_bench::register_worst_case_benchmarks();
    orvz_bench::register_stored_benchmarks();
    orvz_bench::register_access_benchmarks();
    orvz_bench::register_parallel_any_benchmarks();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so a mistyped one is left over and
    // stops the run before any timing.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    const char *dir = std::getenv("ORVZ_BENCH_DIR");
    benchmark::AddCustomContext("orvz_data_size", std::to_string(orvz_bench::data_size()));
    // A std::string cannot be built from null, so an unset variable is recorded as empty.
    benchmark::AddCustomContext("orvz_bench_dir", dir != nullptr ? dir : "");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (orvz_bench::any_failed()) {
        std::fprintf(stderr, "orvzlib_bench: some benchmarks reported errors\n");
        return 1;
    }
    return 0;
}

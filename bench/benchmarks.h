// Registration of the benchmark families; main() calls these before running the filter.
#pragma once

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bench/bench_streams.h"

namespace orvz_bench {

void register_decode_benchmarks();     // BM_Decode, BM_Memcpy, BM_ViewerDecode, BM_PeakMemory
void register_checksum_benchmarks();   // BM_Adler32 and BM_Crc32 (chosen, each version), BM_Memcpy
void register_worst_case_benchmarks(); // BM_WorstCase: bytes in per second
void register_stored_benchmarks();     // BM_StoredPlacement, BM_MemcpyPlacement
void register_access_benchmarks();     // index building, ranges, parallel decoding, checkpoints
void register_parallel_any_benchmarks(); // parallel decoding without an index, beside the plain decode

// Runs the resumable decoder alone (false) or with the fast loop (true) while in scope, and
// restores the default afterwards.
class FastLoop {
  public:
    explicit FastLoop(bool enabled);
    ~FastLoop();
    FastLoop(const FastLoop &) = delete;
    FastLoop &operator=(const FastLoop &) = delete;
};

// Ends the benchmark with an error instead of a figure, and makes the program's exit status 1,
// so that a smoke run fails when a stream no longer decodes.
void fail(benchmark::State &state, const char *why);
bool any_failed();

// The entry's stream, made on first use; null (the benchmark reports why) if it cannot be timed.
const BenchStream *prepare(benchmark::State &state, StreamEntry &entry);

// Times complete one-call decodes of the stream until the benchmark has its figure.
void time_whole_decodes(benchmark::State &state, const BenchStream &s);

// The reference for every throughput figure: memcpy of `bytes` between two buffers.
void BM_Memcpy(benchmark::State &state, std::size_t bytes);

inline std::int64_t total_bytes(const benchmark::State &state, std::size_t per_iteration) {
    return static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(per_iteration);
}

inline const char *mode_name(bool fast) { return fast ? "fast" : "resumable"; }

} // namespace orvz_bench

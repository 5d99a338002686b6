// Streams that cost much per input byte: empty fixed blocks, a table build per tiny dynamic
// block, and codes of 15 bits everywhere. Reported as bytes in per second.
#include "bench/benchmarks.h"

namespace orvz_bench {
namespace {

void BM_WorstCase(benchmark::State &state, StreamEntry *entry, bool fast) {
    const BenchStream *s = prepare(state, *entry);
    if (s == nullptr) return;
    FastLoop mode(fast);
    time_whole_decodes(state, *s);
    state.SetBytesProcessed(total_bytes(state, s->input_size));
    state.counters["in_bytes"] = static_cast<double>(s->input_size);
    state.counters["out_bytes_per_second"] = benchmark::Counter(
        static_cast<double>(total_bytes(state, s->output_size)), benchmark::Counter::kIsRate);
}

} // namespace

void register_worst_case_benchmarks() {
    for (StreamEntry &entry : worst_case_streams()) {
        for (bool fast : {true, false}) {
            benchmark::RegisterBenchmark(
                ("BM_WorstCase/" + entry.name() + "/" + mode_name(fast)).c_str(), BM_WorstCase,
                &entry, fast)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace orvz_bench

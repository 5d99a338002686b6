// Adler-32 throughput over buffers from a few bytes to the benchmark data size, next to memcpy.
#include <string>
#include <vector>

#include "bench/bench_streams.h"
#include "bench/benchmarks.h"
#include "engine/adler32.h"

namespace orvz_bench {
namespace {

void BM_Adler32(benchmark::State &state, std::size_t bytes) {
    static const Bytes data = orvz_test::make_random(data_size(), 7);
    state.SetLabel("random bytes");
    const std::uint32_t length = static_cast<std::uint32_t>(bytes);
    for (auto _ : state) {
        std::uint32_t adler = orvz::update_adler32(1, data.data(), length);
        benchmark::DoNotOptimize(adler);
    }
    state.SetBytesProcessed(total_bytes(state, bytes));
}

} // namespace

void register_adler32_benchmarks() {
    std::vector<std::size_t> sizes = {16, 256, 4096, 65536};
    if (data_size() > sizes.back()) sizes.push_back(data_size());
    for (std::size_t bytes : sizes) {
        benchmark::RegisterBenchmark(("BM_Adler32/" + std::to_string(bytes)).c_str(), BM_Adler32,
                                     bytes);
        benchmark::RegisterBenchmark(("BM_Memcpy/" + std::to_string(bytes)).c_str(), BM_Memcpy,
                                     bytes);
    }
}

} // namespace orvz_bench

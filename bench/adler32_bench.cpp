// Adler-32 throughput over buffers from a few bytes to the benchmark data size: the version the
// library chooses and every version this processor can run, next to memcpy of the same size.
#include <string>
#include <vector>

#include "bench/bench_streams.h"
#include "bench/benchmarks.h"
#include "engine/adler32.h"
#include "engine/adler32_versions.h"

namespace orvz_bench {
namespace {

// `version` null: the library's own choice; otherwise that version, forced while timed.
void BM_Adler32(benchmark::State &state, std::size_t bytes, const orvz::Adler32Version *version) {
    static PageBuffer data(orvz_test::make_random(data_size(), 7)); // page-aligned, read only
    if (version != nullptr && !orvz::force_adler32_version(version->name)) {
        fail(state, "version not usable here");
        return;
    }
    state.SetLabel(std::string("random bytes, ") + orvz::adler32_active_version().name);
    const std::uint32_t length = static_cast<std::uint32_t>(bytes);
    for (auto _ : state) {
        std::uint32_t adler = orvz::update_adler32(1, data.data(), length);
        benchmark::DoNotOptimize(adler);
    }
    orvz::force_adler32_version(nullptr);
    state.SetBytesProcessed(total_bytes(state, bytes));
}

} // namespace

void register_adler32_benchmarks() {
    std::vector<std::size_t> sizes = {16, 256, 4096, 65536};
    if (data_size() > sizes.back()) sizes.push_back(data_size());
    for (std::size_t bytes : sizes) {
        const std::string size = std::to_string(bytes);
        benchmark::RegisterBenchmark(("BM_Adler32/" + size).c_str(), BM_Adler32, bytes, nullptr);
        for (const orvz::Adler32Version &v : orvz::adler32_versions()) {
            if (!v.usable(orvz::cpu_features())) continue;
            benchmark::RegisterBenchmark(("BM_Adler32/" + size + "/" + v.name).c_str(), BM_Adler32,
                                         bytes, &v);
        }
        benchmark::RegisterBenchmark(("BM_Memcpy/" + size).c_str(), BM_Memcpy, bytes);
    }
}

} // namespace orvz_bench

// CRC-32 throughput over buffers from a few bytes to the benchmark data size: the version the
// library chooses and every version this processor can run. BM_Memcpy of the same sizes comes
// from the Adler-32 family: run both with --benchmark_filter='BM_Crc32|BM_Memcpy/[0-9]+$'.
#include <string>
#include <vector>

#include "bench/bench_streams.h"
#include "bench/benchmarks.h"
#include "engine/crc32.h"
#include "engine/crc32_versions.h"

namespace orvz_bench {
namespace {

// `version` null: the library's own choice; otherwise that version, forced while timed.
void BM_Crc32(benchmark::State &state, std::size_t bytes, const orvz::Crc32Version *version) {
    static PageBuffer data(orvz_test::make_random(data_size(), 8)); // page-aligned, read only
    if (version != nullptr && !orvz::force_crc32_version(version->name)) {
        fail(state, "version not usable here");
        return;
    }
    state.SetLabel(std::string("random bytes, ") + orvz::crc32_active_version().name);
    const std::uint32_t length = static_cast<std::uint32_t>(bytes);
    for (auto _ : state) {
        std::uint32_t crc = orvz::update_crc32(0, data.data(), length);
        benchmark::DoNotOptimize(crc);
    }
    orvz::force_crc32_version(nullptr);
    state.SetBytesProcessed(total_bytes(state, bytes));
}

} // namespace

void register_crc32_benchmarks() {
    std::vector<std::size_t> sizes = {16, 256, 4096, 65536};
    if (data_size() > sizes.back()) sizes.push_back(data_size());
    for (std::size_t bytes : sizes) {
        const std::string size = std::to_string(bytes);
        benchmark::RegisterBenchmark(("BM_Crc32/" + size).c_str(), BM_Crc32, bytes, nullptr);
        for (const orvz::Crc32Version &v : orvz::crc32_versions()) {
            if (!v.usable(orvz::cpu_features())) continue;
            benchmark::RegisterBenchmark(("BM_Crc32/" + size + "/" + v.name).c_str(), BM_Crc32, bytes, &v);
        }
    }
}

} // namespace orvz_bench

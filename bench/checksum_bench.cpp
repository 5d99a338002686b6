// Checksum throughput over buffers from a few bytes to the benchmark data size: Adler-32 and
// CRC-32, each as the library chooses it and in every version this processor can run, next to
// memcpy of the same sizes.
#include <span>
#include <string>
#include <vector>

#include "bench/bench_streams.h"
#include "bench/benchmarks.h"
#include "checksum/adler32.h"
#include "checksum/adler32_versions.h"
#include "checksum/crc32.h"
#include "checksum/crc32_versions.h"

namespace orvz_bench {
namespace {

// What the benchmark needs of one checksum: its entry point and start value, and the library's
// hooks that list its versions and force one of them.
template <typename Version> struct Checksum {
    const char *family;
    std::uint32_t start;
    std::uint32_t seed; // of the random data
    std::uint32_t (*update)(std::uint32_t, const std::uint8_t *, std::uint32_t);
    std::span<const Version> (*versions)();
    const Version &(*active)();
    bool (*force)(const char *);
};

const Checksum<orvz::Adler32Version> kAdler32{"BM_Adler32", 1, 7, orvz::update_adler32,
                                              orvz::adler32_versions, orvz::adler32_active_version,
                                              orvz::force_adler32_version};
const Checksum<orvz::Crc32Version> kCrc32{"BM_Crc32", 0, 8, orvz::update_crc32,
                                          orvz::crc32_versions, orvz::crc32_active_version,
                                          orvz::force_crc32_version};

// `version` null: the library's own choice; otherwise that version, forced while timed.
template <typename Version>
void BM_Checksum(benchmark::State &state, const Checksum<Version> *sum, std::size_t bytes,
                 const Version *version) {
    static PageBuffer data(orvz_test::make_random(data_size(), sum->seed)); // page-aligned
    if (version != nullptr && !sum->force(version->name)) {
        fail(state, "version not usable here");
        return;
    }
    state.SetLabel(std::string("random bytes, ") + sum->active().name);
    const std::uint32_t length = static_cast<std::uint32_t>(bytes);
    for (auto _ : state) {
        std::uint32_t value = sum->update(sum->start, data.data(), length);
        benchmark::DoNotOptimize(value);
    }
    sum->force(nullptr);
    state.SetBytesProcessed(total_bytes(state, bytes));
}

template <typename Version>
void register_checksum(const Checksum<Version> &sum, const std::string &size, std::size_t bytes) {
    const std::string family = std::string(sum.family) + "/" + size;
    benchmark::RegisterBenchmark(family.c_str(), BM_Checksum<Version>, &sum, bytes, nullptr);
    for (const Version &v : sum.versions()) {
        if (!v.usable(orvz::cpu_features())) continue;
        benchmark::RegisterBenchmark((family + "/" + v.name).c_str(), BM_Checksum<Version>, &sum,
                                     bytes, &v);
    }
}

} // namespace

void register_checksum_benchmarks() {
    std::vector<std::size_t> sizes = {16, 256, 4096, 65536};
    if (data_size() > sizes.back()) sizes.push_back(data_size());
    for (std::size_t bytes : sizes) {
        const std::string size = std::to_string(bytes);
        register_checksum(kAdler32, size, bytes);
        register_checksum(kCrc32, size, bytes);
        benchmark::RegisterBenchmark(("BM_Memcpy/" + size).c_str(), BM_Memcpy, bytes);
    }
}

} // namespace orvz_bench

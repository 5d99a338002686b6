// Access points on one big stream: decoding with and without building an index, a 1 MiB range
// from the middle with and without one (held parsed, read whole from its bytes as orvz did, or
// used in place as orvz does now; at the default spacing and at 256 KiB), the parallel decoder
// on 1 to 15 threads, and a checkpoint's serialised size. The stream is made in set-up by the
// project's writer from the corpus data (ORVZ_BENCH_DIR) or synthetic data, in pieces repeated
// in varying order; ORVZ_BENCH_SAVE_BIG=FILE also writes it to FILE, for whole-process timings
// of orvz (scripts/bench-range.sh).
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/benchmarks.h"
#include "access/access_index.h"
#include "access/parallel_decode.h"
#include "checksum/adler32.h"

namespace orvz_bench {
namespace {

using OrvZlib::Decompressor;

constexpr std::size_t kDistinctPieces = 16;   // data compressed once each, then repeated
constexpr std::size_t kBlock = 64 << 10;      // input bytes per dynamic block
constexpr std::size_t kArea = 256 << 10;      // output room per call, as orvz offers it
constexpr std::size_t kRange = 1 << 20;
constexpr std::uint64_t kDenseSpacing = 256 << 10;

// Bytes of output of one distinct piece: 4 MiB for the 512 MiB stream, less for a smoke run.
std::size_t piece_size() { return std::clamp<std::size_t>(big_size() / 128, 64 << 10, 4 << 20); }

// The data the pieces are cut from: every corpus stream decoded, or synthetic kinds.
Bytes source_data() {
    Bytes data;
    for (const Bytes &file : corpus_data()) data.insert(data.end(), file.begin(), file.end());
    const std::size_t piece = piece_size();
    if (data.size() < piece) {
        for (std::uint32_t seed = 1; data.size() < 2 * piece; ++seed) {
            const Bytes text = orvz_test::make_text(piece / 4, seed);
            const Bytes source = orvz_test::make_source(piece / 4, seed);
            const Bytes binary = orvz_test::make_binary(piece / 8, seed);
            for (const Bytes *b : {&text, &source, &binary}) data.insert(data.end(), b->begin(), b->end());
        }
    }
    return data;
}

struct BigStream {
    Bytes stream;
    std::size_t output_size = 0;
    OrvZlib::Index index;       // at the default spacing
    Bytes index_bytes;          // serialised
    Bytes dense_index_bytes;    // at kDenseSpacing, serialised
};

void save(const Bytes &stream) {
    const char *path = std::getenv("ORVZ_BENCH_SAVE_BIG");
    if (path == nullptr || *path == '\0') return;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));
}

// A zlib stream of `size` bytes of output: distinct pieces, each its own dynamic blocks ending
// in a sync flush, so that the compressed pieces can follow one another in any order; then a
// final empty stored block and the Adler-32 of all of it.
const BigStream &big_stream() {
    static const BigStream made = [] {
        BigStream big;
        const Bytes source = source_data();
        const std::size_t piece = piece_size();
        std::vector<Bytes> data(kDistinctPieces), compressed(kDistinctPieces);
        for (std::size_t j = 0; j < kDistinctPieces; ++j) {
            const std::size_t at = (j * 7919 * 4096) % (source.size() - piece + 1);
            data[j].assign(source.begin() + static_cast<std::ptrdiff_t>(at),
                           source.begin() + static_cast<std::ptrdiff_t>(at + piece));
            for (std::size_t k = j; k < piece; k += 4093) data[j][k] = static_cast<std::uint8_t>(j); // variation
            orvz_test::StreamWriter w = orvz_test::StreamWriter::raw();
            for (std::size_t b = 0; b < piece; b += kBlock) {
                w.dynamic(orvz_test::lz77(std::span(data[j]).subspan(b, std::min(kBlock, piece - b)), 8));
            }
            w.sync_flush();
            compressed[j] = w.finish();
        }
        big.stream = {0x78, 0x9c};
        std::uint32_t adler = 1;
        for (std::size_t n = 0; big.output_size < big_size(); ++n) {
            const std::size_t j = (n * 5 + n / kDistinctPieces) % kDistinctPieces; // a varying order
            big.stream.insert(big.stream.end(), compressed[j].begin(), compressed[j].end());
            adler = orvz::update_adler32(adler, data[j].data(), static_cast<std::uint32_t>(piece));
            big.output_size += piece;
        }
        for (const std::uint8_t b : {0x01, 0x00, 0x00, 0xff, 0xff}) big.stream.push_back(b);
        for (int shift = 24; shift >= 0; shift -= 8) big.stream.push_back(static_cast<std::uint8_t>(adler >> shift));
        big.index = OrvZlib::build_index(big.stream, OrvZlib::Framing::Zlib);
        big.index_bytes = big.index.serialise();
        big.dense_index_bytes = OrvZlib::build_index(big.stream, OrvZlib::Framing::Zlib, kDenseSpacing).serialise();
        save(big.stream);
        return big;
    }();
    return made;
}

std::string label() {
    const char *dir = std::getenv("ORVZ_BENCH_DIR");
    return std::to_string(big_stream().output_size >> 20) + " MiB of " +
           (dir != nullptr && *dir != '\0' ? "corpus" : "synthetic") + " data";
}

// One whole decode in calls of kArea of output, as orvz makes them, optionally building an
// index as it goes. Returns the bytes produced.
std::size_t decode_whole(const BigStream &big, bool build_index, Bytes &area) {
    Decompressor d;
    d.stop_at_blocks(build_index);
    OrvZlib::IndexBuilder builder;
    std::span<const std::uint8_t> in(big.stream);
    for (;;) {
        const auto step = d.decompress(in, area);
        in = in.subspan(step.consumed);
        if (build_index) builder.observe(d);
        if (step.result != OrvZlib::Result::Ok) break;
    }
    if (build_index) benchmark::DoNotOptimize(builder.finish(d, big.stream.size(), 0).points.size());
    return d.total_out();
}

void BM_DecodeWithoutIndex(benchmark::State &state, bool build_index) {
    const BigStream &big = big_stream();
    Bytes area(kArea);
    for (auto _ : state) {
        if (decode_whole(big, build_index, area) != big.output_size) {
            fail(state, "decode did not complete");
            break;
        }
    }
    state.SetBytesProcessed(total_bytes(state, big.output_size));
    state.SetLabel(label());
}

// How a range finds its access point.
enum class RangeIndex {
    None,    // decoded from the stream's start
    Parsed,  // an Index parsed once, before the timing
    Whole,   // parsed from its bytes for each range, as orvz --range did
    InPlace, // used in place over its bytes for each range, as orvz --range does
};

// A 1 MiB range from the middle.
void BM_RangeFromMiddle(benchmark::State &state, RangeIndex how, bool dense) {
    const BigStream &big = big_stream();
    const Bytes &bytes = dense ? big.dense_index_bytes : big.index_bytes;
    const OrvZlib::Index parsed = OrvZlib::Index::parse(bytes);
    const std::uint64_t start = big.output_size / 2 + 12345;
    for (auto _ : state) {
        std::size_t got = 0;
        const auto sink = [&](std::span<const std::uint8_t> piece) { got += piece.size(); };
        switch (how) {
        case RangeIndex::None:
            OrvZlib::decompress_range(big.stream, start, kRange, nullptr, OrvZlib::Framing::Zlib, sink);
            break;
        case RangeIndex::Parsed:
            OrvZlib::decompress_range(big.stream, start, kRange, &parsed, OrvZlib::Framing::Zlib, sink);
            break;
        case RangeIndex::Whole: {
            const OrvZlib::Index index = OrvZlib::Index::parse(bytes);
            OrvZlib::decompress_range(big.stream, start, kRange, &index, OrvZlib::Framing::Zlib, sink);
            break;
        }
        case RangeIndex::InPlace:
            OrvZlib::decompress_range(big.stream, start, kRange, OrvZlib::IndexView(bytes), sink);
            break;
        }
        if (got != kRange) {
            fail(state, "the range came out short");
            break;
        }
    }
    state.SetBytesProcessed(total_bytes(state, kRange));
    state.SetLabel(label() + (how == RangeIndex::None ? "" : dense ? ", 256 KiB spacing" : ", default spacing"));
}

void BM_ParallelDecode(benchmark::State &state) {
    const BigStream &big = big_stream();
    const auto threads = static_cast<unsigned>(state.range(0));
    for (auto _ : state) {
        std::size_t got = 0;
        OrvZlib::decompress_parallel(big.stream, big.index, threads,
                                     [&](std::span<const std::uint8_t> piece) { got += piece.size(); });
        if (got != big.output_size) {
            fail(state, "parallel decode did not complete");
            break;
        }
    }
    state.SetBytesProcessed(total_bytes(state, big.output_size));
    state.SetLabel(label());
    state.counters["points"] = static_cast<double>(big.index.points.size());
}

// Taking a checkpoint at an access point of the middle and serialising it.
void BM_Checkpoint(benchmark::State &state) {
    const BigStream &big = big_stream();
    const OrvZlib::Checkpoint &point = big.index.points.at(big.index.points.size() / 2);
    std::size_t bytes = 0;
    for (auto _ : state) {
        Decompressor d;
        d.restore(point);
        bytes = d.checkpoint()->serialise().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["serialised_bytes"] = static_cast<double>(bytes);
    state.counters["index_share_percent"] =
        100.0 * static_cast<double>(big.index.serialise().size()) / static_cast<double>(big.output_size);
    state.SetLabel(label());
}

} // namespace

void register_access_benchmarks() {
    benchmark::RegisterBenchmark("BM_DecodeWithoutIndex", BM_DecodeWithoutIndex, false)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DecodeBuildingIndex", BM_DecodeWithoutIndex, true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RangeFromMiddle/index", BM_RangeFromMiddle, RangeIndex::Parsed, false)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RangeFromMiddle/from_start", BM_RangeFromMiddle, RangeIndex::None, false)
        ->Unit(benchmark::kMillisecond);
    for (const bool dense : {false, true}) {
        const std::string spacing = dense ? "/256K" : "/default";
        benchmark::RegisterBenchmark(("BM_RangeFromMiddle/index_read_whole" + spacing).c_str(), BM_RangeFromMiddle,
                                     RangeIndex::Whole, dense)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_RangeFromMiddle/index_in_place" + spacing).c_str(), BM_RangeFromMiddle,
                                     RangeIndex::InPlace, dense)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("BM_ParallelDecode", BM_ParallelDecode)
        ->ArgName("threads")
        ->Arg(1)
        ->Arg(2)
        ->Arg(4)
        ->Arg(8)
        ->Arg(15)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Checkpoint", BM_Checkpoint)->Unit(benchmark::kMicrosecond);
}

} // namespace orvz_bench

// Parallel decoding without an index, beside the plain decode of the same stream in the same
// run: a gzip stream of text-like data, one of mixed binary data, and the corpus files as gzip
// members of one file (ORVZ_BENCH_DIR), on 1 to 15 threads, given whole and read from a source;
// and the peak resident memory of `orvz -t --threads 8` over each, a fresh process reading the
// file or its standard input. The streams are made by the project's writer with big blocks, as
// a typical compressor writes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "access/block_finder.h"
#include "access/marker_decoder.h"
#include "access/parallel_decode.h"
#include "bench/benchmarks.h"
#include "checksum/crc32.h"

namespace orvz_bench {
namespace {

constexpr std::size_t kDistinctPieces = 16; // data compressed once each, then repeated
constexpr std::size_t kBlock = 128 << 10;   // input bytes per dynamic block
constexpr std::size_t kArea = 256 << 10;    // output room per call of the plain decode

struct Stream {
    Bytes bytes;
    std::size_t output_size = 0;
    std::string label;
};

void put_le32(Bytes &out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A gzip member of `size` bytes of output made of distinct pieces of `make`'s data, each its
// own dynamic blocks ending in a sync flush so that they can follow one another in any order.
Stream one_member(Bytes (*make)(std::size_t, std::uint32_t), const char *kind) {
    const std::size_t size = big_size();
    const std::size_t piece = std::clamp<std::size_t>(size / 256, 64 << 10, 2 << 20);
    std::vector<Bytes> data(kDistinctPieces), compressed(kDistinctPieces);
    for (std::size_t j = 0; j < kDistinctPieces; ++j) {
        data[j] = make(piece, static_cast<std::uint32_t>(j + 1));
        orvz_test::StreamWriter w = orvz_test::StreamWriter::raw();
        for (std::size_t b = 0; b < piece; b += kBlock) {
            w.dynamic(orvz_test::lz77(std::span(data[j]).subspan(b, std::min(kBlock, piece - b)), 8));
        }
        w.sync_flush();
        compressed[j] = w.finish();
    }
    Stream s;
    s.bytes = orvz_test::gzip_header();
    std::uint32_t crc = 0;
    for (std::size_t n = 0; s.output_size < size; ++n) {
        const std::size_t j = (n * 5 + n / kDistinctPieces) % kDistinctPieces;
        s.bytes.insert(s.bytes.end(), compressed[j].begin(), compressed[j].end());
        crc = orvz::update_crc32(crc, data[j].data(), static_cast<std::uint32_t>(piece));
        s.output_size += piece;
    }
    for (const std::uint8_t b : {0x03, 0x00}) s.bytes.push_back(b); // an empty final fixed block
    put_le32(s.bytes, crc);
    put_le32(s.bytes, static_cast<std::uint32_t>(s.output_size));
    s.label = std::to_string(s.output_size >> 20) + " MiB of " + kind;
    return s;
}

// Every corpus stream's data as a gzip member of its own, one after the other.
Stream corpus_members() {
    Stream s;
    const std::vector<Bytes> files = corpus_data();
    for (const Bytes &data : files) {
        orvz_test::CompressOptions c;
        c.framing = orvz_test::Framing::Gzip;
        c.block_size = kBlock;
        const Bytes member = orvz_test::compress(data, c);
        s.bytes.insert(s.bytes.end(), member.begin(), member.end());
        s.output_size += data.size();
    }
    s.label = std::to_string(files.size()) + " corpus files as gzip members, " + std::to_string(s.output_size >> 20) +
              " MiB";
    return s;
}

const Stream &stream(const std::string &name) {
    static std::map<std::string, Stream> made;
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    Stream s = name == "text" ? one_member(orvz_test::make_text, "text-like data")
               : name == "binary" ? one_member(orvz_test::make_binary, "mixed binary data")
                                  : corpus_members();
    return made.emplace(name, std::move(s)).first->second;
}

// Resident memory now and at its peak, in bytes, from /proc (0 where there is none).
std::size_t status_bytes(const char *field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0) return std::strtoull(line.c_str() + std::string(field).size(), nullptr, 10) << 10;
    }
    return 0;
}
// Makes the peak start again from the current size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_PlainDecode(benchmark::State &state, const std::string &name) {
    const Stream &s = stream(name);
    if (s.bytes.empty()) {
        state.SkipWithError("no corpus (ORVZ_BENCH_DIR)");
        return;
    }
    Bytes area(kArea);
    for (auto _ : state) {
        OrvZlib::Decompressor d(OrvZlib::Framing::Gzip);
        std::span<const std::uint8_t> in(s.bytes);
        for (;;) {
            const auto step = d.decompress(in, area);
            in = in.subspan(step.consumed);
            if (step.result == OrvZlib::Result::StreamEnd && !in.empty() && d.member_ended()) {
                d.next_member();
                continue;
            }
            if (step.result != OrvZlib::Result::Ok) break;
        }
        if (d.total_out() != s.output_size) {
            fail(state, "plain decode did not complete");
            break;
        }
    }
    state.SetBytesProcessed(total_bytes(state, s.output_size));
    state.SetLabel(s.label);
}

void BM_ParallelNoIndex(benchmark::State &state, const std::string &name) {
    const Stream &s = stream(name);
    if (s.bytes.empty()) {
        state.SkipWithError("no corpus (ORVZ_BENCH_DIR)");
        return;
    }
    const auto threads = static_cast<unsigned>(state.range(0));
    OrvZlib::ParallelStats stats;
    OrvZlib::ParallelOptions options;
    options.framing = OrvZlib::Framing::Gzip;
    options.stats = &stats;
    const std::size_t before = status_bytes("VmRSS:");
    reset_peak();
    for (auto _ : state) {
        std::size_t got = 0;
        OrvZlib::decompress_parallel(s.bytes, threads, [&](std::span<const std::uint8_t> piece) { got += piece.size(); },
                                     options);
        if (got != s.output_size) {
            fail(state, "parallel decode did not complete");
            break;
        }
    }
    const std::size_t peak = status_bytes("VmHWM:");
    state.SetBytesProcessed(total_bytes(state, s.output_size));
    state.SetLabel(s.label);
    state.counters["peak_added_MiB"] = static_cast<double>(peak > before ? peak - before : 0) / (1 << 20);
    state.counters["joined_share"] = static_cast<double>(stats.joined_output) / static_cast<double>(s.output_size);
    state.counters["marked_share"] = static_cast<double>(stats.marked_output) / static_cast<double>(s.output_size);
}

// The workers' decoder alone, on one thread: every chunk of the stream but the first decoded
// from its first plausible block start with markers, as a worker decodes it (the default chunk
// size and output limit), so that its speed is seen apart from the threads' interplay.
void BM_MarkedChunks(benchmark::State &state, const std::string &name) {
    const Stream &s = stream(name);
    if (s.bytes.empty()) {
        state.SkipWithError("no corpus (ORVZ_BENCH_DIR)");
        return;
    }
    const OrvZlib::ParallelOptions defaults;
    const std::uint64_t chunk_bits = std::uint64_t{defaults.chunk_size} * 8;
    const std::uint64_t input_bits = std::uint64_t{s.bytes.size()} * 8;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> starts; // block start, stop position
    for (std::uint64_t from = chunk_bits; from < input_bits; from += chunk_bits) {
        const std::uint64_t until = std::min(from + chunk_bits, input_bits);
        if (const auto start = orvz::speculative::find_block_start(s.bytes, from, until)) starts.emplace_back(*start, until);
    }
    std::uint64_t output = 0;
    std::uint64_t marked = 0;
    for (auto _ : state) {
        output = 0;
        marked = 0;
        for (const auto &[start, until] : starts) {
            const auto chunk = orvz::speculative::decode_marked(s.bytes, start, until, defaults.chunk_output,
                                                                orvz::speculative::AtFinalBlock::DecodeIt);
            output += chunk.size();
            marked += chunk.marked_size;
        }
    }
    state.SetBytesProcessed(total_bytes(state, static_cast<std::size_t>(output)));
    state.SetLabel(s.label);
    state.counters["marked_share"] = output == 0 ? 0 : static_cast<double>(marked) / static_cast<double>(output);
}

// The workers' search for a block start alone: from the first bit of every chunk of the
// stream but the first (the default chunk size) to the start found, as a worker searches.
void BM_BlockSearch(benchmark::State &state, const std::string &name) {
    const Stream &s = stream(name);
    if (s.bytes.empty()) {
        state.SkipWithError("no corpus (ORVZ_BENCH_DIR)");
        return;
    }
    const std::uint64_t chunk_bits = std::uint64_t{OrvZlib::ParallelOptions{}.chunk_size} * 8;
    const std::uint64_t input_bits = std::uint64_t{s.bytes.size()} * 8;
    std::uint64_t searched = 0;
    for (auto _ : state) {
        searched = 0;
        for (std::uint64_t from = chunk_bits; from < input_bits; from += chunk_bits) {
            const auto start = orvz::speculative::find_block_start(s.bytes, from, std::min(from + chunk_bits, input_bits));
            searched += (start ? *start : std::min(from + chunk_bits, input_bits)) - from;
        }
        benchmark::DoNotOptimize(searched);
    }
    state.SetLabel(s.label);
    state.counters["bits_searched"] = static_cast<double>(searched);
}

// The same, the input read from a source in pieces of 1 MiB, through the decoder's window.
void BM_ParallelFromSource(benchmark::State &state, const std::string &name) {
    const Stream &s = stream(name);
    if (s.bytes.empty()) {
        state.SkipWithError("no corpus (ORVZ_BENCH_DIR)");
        return;
    }
    const auto threads = static_cast<unsigned>(state.range(0));
    OrvZlib::ParallelOptions options;
    options.framing = OrvZlib::Framing::Gzip;
    for (auto _ : state) {
        std::size_t read = 0;
        std::size_t got = 0;
        const OrvZlib::ParallelSource source = [&](std::span<std::uint8_t> room) {
            const std::size_t n = std::min({room.size(), s.bytes.size() - read, std::size_t{1} << 20});
            std::memcpy(room.data(), s.bytes.data() + read, n);
            read += n;
            return n;
        };
        OrvZlib::decompress_parallel(source, threads, [&](std::span<const std::uint8_t> piece) { got += piece.size(); },
                                     options);
        if (got != s.output_size) {
            fail(state, "parallel decode from a source did not complete");
            break;
        }
    }
    state.SetBytesProcessed(total_bytes(state, s.output_size));
    state.SetLabel(s.label);
}

#ifdef ORVZ_TOOL_PATH
// The stream as a file of its own, written once per run.
const std::string &stream_file(const std::string &name) {
    static std::map<std::string, std::string> written;
    auto it = written.find(name);
    if (it != written.end()) return it->second;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("orvz_bench_" + std::to_string(::getpid()) + "_" + name + ".gz")).string();
    const Bytes &bytes = stream(name).bytes;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    std::atexit([] {
        for (const auto &[_, file] : written) std::remove(file.c_str());
    });
    return written.emplace(name, path).first->second;
}

// `orvz -t --threads 8` over the stream, FILE given (mapped) or as standard input (read a
// window ahead): its exit status and its peak resident memory in bytes. GNU time runs it, a
// small process that forks it: a process forked from this one, which holds every stream,
// would carry this one's peak into its own.
std::pair<int, std::size_t> run_tool(const std::string &file, bool from_stdin) {
    const std::string report = file + ".rss";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int in = ::open(from_stdin ? file.c_str() : "/dev/null", O_RDONLY);
        if (in < 0) ::_exit(126);
        ::dup2(in, 0);
        std::vector<std::string> args = {"/usr/bin/time", "-f", "%M", "-o", report, ORVZ_TOOL_PATH, "-t", "--threads", "8"};
        if (!from_stdin) args.push_back(file);
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return {-1, 0};
    std::ifstream in(report);
    std::size_t kib = 0;
    in >> kib;
    std::remove(report.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kib << 10};
}

void BM_ParallelPeakRss(benchmark::State &state, const std::string &name, bool from_stdin) {
    if (stream(name).bytes.empty()) {
        state.SkipWithError("no corpus (ORVZ_BENCH_DIR)");
        return;
    }
    const std::string &file = stream_file(name);
    std::size_t peak = 0;
    for (auto _ : state) {
        const auto [status, rss] = run_tool(file, from_stdin);
        if (status != 0) {
            fail(state, "orvz -t --threads 8 failed");
            break;
        }
        peak = std::max(peak, rss);
    }
    state.SetLabel(stream(name).label + (from_stdin ? ", standard input" : ", FILE"));
    state.counters["peak_rss_MiB"] = static_cast<double>(peak) / (1 << 20);
    state.counters["input_MiB"] = static_cast<double>(stream(name).bytes.size()) / (1 << 20);
}
#endif

} // namespace

void register_parallel_any_benchmarks() {
    for (const char *name : {"text", "binary", "corpus"}) {
        benchmark::RegisterBenchmark((std::string("BM_PlainDecode/") + name).c_str(), BM_PlainDecode, std::string(name))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_ParallelNoIndex/") + name).c_str(), BM_ParallelNoIndex,
                                     std::string(name))
            ->ArgName("threads")
            ->Arg(1)
            ->Arg(2)
            ->Arg(4)
            ->Arg(8)
            ->Arg(15)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_MarkedChunks/") + name).c_str(), BM_MarkedChunks, std::string(name))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_BlockSearch/") + name).c_str(), BM_BlockSearch, std::string(name))
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("BM_ParallelFromSource/") + name).c_str(), BM_ParallelFromSource,
                                     std::string(name))
            ->ArgName("threads")
            ->Arg(1)
            ->Arg(8)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
#ifdef ORVZ_TOOL_PATH
        for (const bool from_stdin : {false, true}) {
            benchmark::RegisterBenchmark(
                (std::string("BM_ParallelPeakRss/") + name + (from_stdin ? "/stdin" : "/file")).c_str(), BM_ParallelPeakRss,
                std::string(name), from_stdin)
                ->Iterations(1)
                ->UseRealTime()
                ->Unit(benchmark::kMillisecond);
        }
#endif
    }
}

} // namespace orvz_bench

// Decode throughput of whole streams and of the viewer's chunked calls, the memcpy reference of
// the same output sizes, and the memory each stream obtains through the allocation hooks.
#include <cstring>
#include <string>

#include "bench/bench_streams.h"
#include "bench/benchmarks.h"
#include "tests/support/counting_allocator.h"

namespace orvz_bench {
namespace {

// Output throughput of one call over the whole stream, the fast loop on or off.
void BM_Decode(benchmark::State &state, StreamEntry *entry, bool fast) {
    // A null result means prepare() has already reported the error, so leaving before the timing
    // loop is enough here.
    const BenchStream *s = prepare(state, *entry);
    if (s == nullptr) return;
    // Set after prepare() has made the stream and undone by the destructor at return, so the
    // chosen mode covers just the timed decodes, even when one of them fails.
    FastLoop mode(fast);
    time_whole_decodes(state, *s);
    // Counted from the output size, so streams that compress differently can be compared with
    // BM_Memcpy of the same size. It comes after the loop because the iteration count is final
    // only then.
    state.SetBytesProcessed(total_bytes(state, s->output_size));
    state.counters["in_bytes"] = static_cast<double>(s->input_size);
    state.counters["out_bytes"] = static_cast<double>(s->output_size);
}

// Goes through prepare() although nothing is decoded here, because the output size is known only
// once the stream exists.
void BM_MemcpyOf(benchmark::State &state, StreamEntry *entry) {
    const BenchStream *s = prepare(state, *entry);
    if (s != nullptr) BM_Memcpy(state, s->output_size);
}

// The viewer's pattern: `chunk` bytes of input per step and output areas of the same size
// (chunk 0: one call over the whole stream), on a stream with sync flushes between rectangles.
void BM_ViewerDecode(benchmark::State &state, StreamEntry *entry, std::size_t chunk, bool fast) {
    // Decoder, input copy and output area are set up before the loop, so their allocation is not
    // part of the timed work.
    const BenchStream *stream = prepare(state, *entry);
    if (stream == nullptr) return;
    const BenchStream &s = *stream;
    Decoder decoder(s.framing);
    const PageBuffer input(s.stream);
    // With a chunk of 4096 the area holds just 4096 bytes, and each step writes over the output of
    // the one before. With chunk 0 it must hold the whole output.
    PageBuffer out(chunk == 0 ? s.output_size : chunk);
    FastLoop mode(fast);
    std::size_t calls = 0;
    for (auto _ : state) {
        const DecodeRun run = chunk == 0 ? decode_whole(decoder.record(), input, out)
                                         : decode_chunked(decoder.record(), input, out, chunk);
        // Checked in every iteration, since a decode that stopped early would show up as a very
        // fast one. fail() does not leave the loop by itself, so the break is needed.
        if (!complete(run, s)) {
            fail(state, "decode did not complete");
            break;
        }
        // Summed over all iterations and divided by their number through kAvgIterations: 100
        // iterations of 17 calls add up to 1700 and are reported as 17.
        calls += run.calls;
        // Together these two make the compiler treat the output as read, so the writes that
        // produce it cannot be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(total_bytes(state, s.output_size));
    state.counters["calls"] =
        benchmark::Counter(static_cast<double>(calls), benchmark::Counter::kAvgIterations);
}

// Memory a stream obtains through the hooks: the state (at Init), the window (first call, made
// here without input) and the table storage (what the blocks add), and the peak of all of it.
void BM_PeakMemory(benchmark::State &state, StreamEntry *entry) {
    const BenchStream *stream = prepare(state, *entry);
    if (stream == nullptr) return;
    const BenchStream &s = *stream;
    const PageBuffer input(s.stream);
    PageBuffer out(s.output_size);
    std::size_t state_bytes = 0, window_bytes = 0, table_bytes = 0, peak = 0;
    int allocations = 0;
    for (auto _ : state) {
        // A new allocator and a zeroed record in each iteration, so every count starts from
        // nothing. The hooks go in before Init because Init already allocates through them.
        orvz_test::CountingAllocator hooks;
        z_stream_s strm{};
        hooks.install(strm);
        if (kx_unQMXzipInit2_(&strm, s.framing, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) {
            fail(state, "init failed");
            break;
        }
        // The three sizes are differences between readings of the live bytes, so the order of
        // these steps matters. Readings of 7000, 39768 and 41000 would give 7000 for the state,
        // 32768 for the window and 1232 for the tables.
        state_bytes = hooks.live_bytes();
        kx_unQMXzip(&strm, 0);
        window_bytes = hooks.live_bytes() - state_bytes;
        const DecodeRun run = decode_whole(strm, input, out);
        table_bytes = hooks.live_bytes() - state_bytes - window_bytes;
        kx_unQMXzipEnd(&strm);
        // Read after End, which is possible because the peak is a high-water mark that freeing
        // does not lower. The checks also follow End, so a failed decode has still released its
        // memory before the break.
        peak = hooks.peak_bytes();
        allocations = hooks.calls();
        if (!complete(run, s)) {
            fail(state, "decode did not complete");
            break;
        }
        // Needs End to have run: blocks still live at this point are ones it did not give back.
        if (hooks.live_blocks() != 0 || hooks.bad_frees() != 0) {
            fail(state, "End left blocks allocated, or freed an address never handed out");
            break;
        }
    }
    // These hold the values of the last iteration and are not averaged; the registration asks for
    // just one.
    state.counters["peak_bytes"] = static_cast<double>(peak);
    state.counters["state_bytes"] = static_cast<double>(state_bytes);
    state.counters["window_bytes"] = static_cast<double>(window_bytes);
    state.counters["table_bytes"] = static_cast<double>(table_bytes);
    state.counters["allocations"] = allocations;
}

} // namespace

// The label is set before the stream is made, so a benchmark that fails still shows which stream
// it was for. The returned pointer refers to the object the entry holds, so the entry must outlive
// its use.
const BenchStream *prepare(benchmark::State &state, StreamEntry &entry) {
    state.SetLabel(entry.label());
    const BenchStream &s = entry.get();
    if (s.error.empty()) return &s;
    fail(state, s.error.c_str());
    return nullptr;
}

// Leaves the fast loop as it finds it: callers put a FastLoop in scope first. They also add their
// own byte counts, because BM_Decode counts output and BM_WorstCase counts input.
void time_whole_decodes(benchmark::State &state, const BenchStream &s) {
    Decoder decoder(s.framing);
    const PageBuffer input(s.stream);
    PageBuffer out(s.output_size);
    for (auto _ : state) {
        const DecodeRun run = decode_whole(decoder.record(), input, out);
        if (!complete(run, s)) {
            fail(state, "decode did not complete");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_Memcpy(benchmark::State &state, std::size_t bytes) {
    PageBuffer from(bytes), to(bytes);
    // Fills the source before timing starts, so the first iteration does not also pay for touching
    // its pages.
    std::memset(from.data(), 0x5A, bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(total_bytes(state, bytes));
}

void register_decode_benchmarks() {
    // The benchmarks run long after this function returns and keep the entry's address, so the
    // loop must take references into the lists; a copy would be gone by then.
    for (StreamEntry &entry : throughput_streams()) {
        const std::string &name = entry.name();
        for (bool fast : {true, false}) {
            benchmark::RegisterBenchmark(("BM_Decode/" + name + "/" + mode_name(fast)).c_str(),
                                         BM_Decode, &entry, fast)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("BM_Memcpy/" + name).c_str(), BM_MemcpyOf, &entry)
            ->Unit(benchmark::kMillisecond);
    }
    for (StreamEntry &entry : viewer_streams()) {
        // Five chunk sizes in two modes give ten benchmarks per stream. The sizes are all spelled
        // as std::size_t because a braced list in a for loop needs one common type.
        for (std::size_t chunk : {std::size_t{0}, std::size_t{256}, std::size_t{1024},
                                  std::size_t{4096}, std::size_t{65536}}) {
            for (bool fast : {true, false}) {
                const std::string size = chunk == 0 ? "whole" : std::to_string(chunk);
                benchmark::RegisterBenchmark(
                    ("BM_ViewerDecode/" + entry.name() + "/" + size + "/" + mode_name(fast))
                        .c_str(),
                    BM_ViewerDecode, &entry, chunk, fast)
                    ->Unit(benchmark::kMillisecond);
            }
        }
    }
    // Iterates over pointers, so neither list is copied and the registered entry addresses stay
    // those of the real lists.
    for (auto *set : {&throughput_streams(), &worst_case_streams()}) {
        for (StreamEntry &entry : *set) {
            // One iteration is enough, since the result is a size and not a time.
            benchmark::RegisterBenchmark(("BM_PeakMemory/" + entry.name()).c_str(), BM_PeakMemory,
                                         &entry)
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

} // namespace orvz_bench

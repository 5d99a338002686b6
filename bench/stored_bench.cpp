// Stored blocks with chosen placements of the copy's source and destination and of the history
// window, next to memcpy with the same placement: a processor whose copies slow down for some
// placements shows it here.
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/bench_streams.h"
#include "bench/benchmarks.h"

namespace orvz_bench {
namespace {

constexpr std::size_t kBlock = 65535;   // one full stored block
constexpr std::size_t kDataAt = 7;      // header (2) and block header, LEN, NLEN (5) come first
constexpr std::size_t kWindow = 32768;

// How the areas lie, modulo 64 bytes: `copy_gap` is how far the output lies past the block's
// bytes in the input, `window_gap` how far the window lies past the bytes the append copies into
// it (the newest 32 KiB of the block, as the window starts empty after Reset).
struct Placement {
    const char *name;
    std::size_t copy_gap;
    std::size_t window_gap;
};
constexpr Placement kPlacements[] = {
    {"aligned", 0, 0},   {"copy+16", 16, 0},   {"copy+48", 48, 0},
    {"copy+1", 1, 0},    {"window+16", 0, 16}, {"both+16", 16, 16},
};

// Hands out the 32 KiB window at a chosen offset from a page boundary, everything else from the
// heap.
class PlacedWindow {
  public:
    explicit PlacedWindow(std::size_t offset) : area_(kWindow + 4096), offset_(offset) {}
    void install(z_stream_s &strm) {
        strm.zalloc = &PlacedWindow::alloc;
        strm.zfree = &PlacedWindow::release;
        strm.opaque = this;
    }

  private:
    static void *alloc(void *opaque, std::uint32_t items, std::uint32_t size) {
        auto *self = static_cast<PlacedWindow *>(opaque);
        if (static_cast<std::size_t>(items) * size == kWindow) return self->area_.data() + self->offset_;
        return std::calloc(items, size);
    }
    static void release(void *opaque, void *address) {
        auto *self = static_cast<PlacedWindow *>(opaque);
        if (address != self->area_.data() + self->offset_) std::free(address);
    }
    PageBuffer area_;
    std::size_t offset_;
};

const Bytes &one_block_stream() {
    static const Bytes stream = [] {
        orvz_test::StreamWriter writer;
        writer.stored(orvz_test::make_random(kBlock, 11), true);
        return writer.finish();
    }();
    return stream;
}

// Whole-stream decodes of one final stored block of 64 KiB: the copy, the window append and the
// Adler-32, with the areas placed as `p` says.
void BM_StoredPlacement(benchmark::State &state, const Placement *p) {
    const Bytes &stream = one_block_stream();
    // The input starts so that the block's bytes lie on a 64-byte boundary.
    constexpr std::size_t in_offset = 64 - kDataAt;
    PageBuffer input(stream.size() + 64);
    std::memcpy(input.data() + in_offset, stream.data(), stream.size());
    PageBuffer output(kBlock + 64);
    const std::size_t out_offset = p->copy_gap;
    // The append copies the output's last 32 KiB to the window's start.
    const std::size_t window_offset = (out_offset + (kBlock - kWindow) + p->window_gap) % 64;
    PlacedWindow hooks(window_offset);
    z_stream_s strm{};
    hooks.install(strm);
    if (kx_unQMXzipInit_(&strm, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) {
        fail(state, "init failed");
        return;
    }
    const std::span<const std::uint8_t> in(input.data() + in_offset, stream.size());
    const std::span<std::uint8_t> out(output.data() + out_offset, kBlock);
    state.SetLabel(std::string("one stored block of 64 KiB, ") + p->name);
    for (auto _ : state) {
        const DecodeRun run = decode_whole(strm, in, out);
        if (run.result != RESULT_STREAM_END || run.produced != kBlock) {
            fail(state, "decode did not complete");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    kx_unQMXzipEnd(&strm);
    state.SetBytesProcessed(total_bytes(state, kBlock));
}

// memcpy of the same 64 KiB with the destination `gap` bytes past the source modulo 64.
void BM_MemcpyPlacement(benchmark::State &state, std::size_t gap) {
    PageBuffer from(kBlock), to(kBlock + 64);
    std::memset(from.data(), 0x5A, kBlock);
    for (auto _ : state) {
        std::memcpy(to.data() + gap, from.data(), kBlock);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(total_bytes(state, kBlock));
}

} // namespace

void register_stored_benchmarks() {
    for (const Placement &p : kPlacements) {
        benchmark::RegisterBenchmark((std::string("BM_StoredPlacement/") + p.name).c_str(),
                                     BM_StoredPlacement, &p);
    }
    for (std::size_t gap : {0, 1, 16, 48}) {
        benchmark::RegisterBenchmark(("BM_MemcpyPlacement/" + std::to_string(gap)).c_str(),
                                     BM_MemcpyPlacement, gap);
    }
}

} // namespace orvz_bench

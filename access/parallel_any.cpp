// Parallel decoding without an index: workers guess where blocks start in chunks of the input
// and decode from there with markers for the unknown window; the calling thread joins their
// output in order wherever a chunk starts exactly where the decoding before it ended, and
// decodes normally, from the last point it confirmed, wherever that is not so.
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>

#include "access/block_finder.h"
#include "access/chain_join.h"
#include "access/chunk_checks.h"
#include "access/chunk_workers.h"
#include "access/parallel_decode.h"
#include "access/point_collector.h"
#include "access/straight_decoder.h"

namespace OrvZlib {

namespace {

using detail::Candidates;
using detail::Joined;
using detail::kStraightArea;
using detail::PointCollector;
using detail::Sink;
using detail::StraightDecoder;
using orvz::speculative::StopReason;

void decode_chain(std::span<const std::uint8_t> compressed, unsigned threads, const Sink &sink,
                  const ParallelOptions &options, Framing framing) {
    const std::size_t chunks = compressed.size() / options.chunk_size + 1;
    detail::ChunkWorkers workers(compressed, options, framing, chunks, threads);
    Candidates candidates(workers, compressed);
    const std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[kStraightArea]);
    auto straight =
        std::make_unique<StraightDecoder>(compressed, options, framing, true, std::span(area.get(), kStraightArea));
    std::vector<std::uint8_t> resolved;
    std::optional<Checkpoint> at;
    PointCollector points(options);
    std::uint64_t output_size = 0;
    const Sink counted = [&](std::span<const std::uint8_t> piece) {
        output_size += piece.size();
        sink(piece);
    };
    ParallelStats stats;
    stats.chunks = chunks;
    const auto count = [&] {
        ++stats.joined;
        stats.joined_output += candidates.current()->chunk.size();
        stats.marked_output += candidates.current()->chunk.marked_size;
        if (options.stats != nullptr) *options.stats = stats;
    };
    if (options.stats != nullptr) *options.stats = stats;
    for (;;) {
        if (!straight->run(counted, candidates, at, points)) {
            points.finish(options, compressed, framing, output_size);
            return;
        }
        // The straight decoder stands where the current speculation starts: join speculations
        // for as long as each one starts where the last ended.
        Joined joined = detail::join(*candidates.current(), *at, compressed, counted, resolved, threads);
        if (joined == Joined::No) {
            candidates.advance();
            continue; // the straight decoder goes on from where it stands
        }
        for (;;) {
            count();
            if (joined == Joined::StreamEnd) {
                points.finish(options, compressed, framing, output_size);
                return;
            }
            points.add(*at);
            const StopReason stop = candidates.current()->chunk.stop;
            candidates.advance();
            const detail::Speculation *next = candidates.current();
            if (stop == StopReason::FinalBlock || stop == StopReason::Failed || next == nullptr ||
                !orvz::speculative::same_block_start(compressed, next->chunk.start_bit, at->bit_position)) {
                break;
            }
            joined = detail::join(*next, *at, compressed, counted, resolved, threads);
            if (joined == Joined::No) break;
        }
        straight.reset(); // its area is the next one's
        straight = std::make_unique<StraightDecoder>(compressed, options, *at, std::span(area.get(), kStraightArea));
    }
}

} // namespace

void decompress_parallel(std::span<const std::uint8_t> compressed, unsigned threads, const Sink &sink,
                         const ParallelOptions &options) {
    if (options.chunk_size == 0 || options.chunk_output == 0) {
        throw Error(Result::StreamError, "the chunk size and the output per chunk must be at least 1");
    }
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const Framing framing = detail::decided_framing(compressed, options.framing);
    if (options.stats != nullptr) *options.stats = ParallelStats{1, 0, 0, 0};
    if (threads == 1 || compressed.size() <= options.chunk_size) {
        // An index asked for needs the block boundaries; a plain decode runs without stops.
        const std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[kStraightArea]);
        StraightDecoder straight(compressed, options, framing, options.index_out != nullptr,
                                 std::span(area.get(), kStraightArea));
        std::optional<Checkpoint> unused;
        detail::NoBoundary nothing;
        PointCollector points(options);
        std::uint64_t output_size = 0;
        straight.run(
            [&](std::span<const std::uint8_t> piece) {
                output_size += piece.size();
                sink(piece);
            },
            nothing, unused, points);
        points.finish(options, compressed, framing, output_size);
        return;
    }
    decode_chain(compressed, threads, sink, options, framing);
}

std::vector<std::uint8_t> decompress_parallel(std::span<const std::uint8_t> compressed, unsigned threads,
                                              const ParallelOptions &options) {
    std::vector<std::uint8_t> out;
    decompress_parallel(
        compressed, threads, [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); },
        options);
    return out;
}

} // namespace OrvZlib

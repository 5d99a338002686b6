// Parallel decoding without an index: workers guess where blocks start in chunks of the input
// and decode from there with markers for the unknown window; the calling thread joins their
// output in order wherever a chunk starts exactly where the decoding before it ended, and
// decodes normally, from the last point it confirmed, wherever that is not so. Input read from
// a source goes through a window of a few chunks per thread, decoded one window after another.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "access/chain_join.h"
#include "access/chunk_checks.h"
#include "access/chunk_workers.h"
#include "access/input_window.h"
#include "access/parallel_decode.h"
#include "access/point_collector.h"
#include "access/straight_decoder.h"
#include "access/stream_walk.h"

namespace OrvZlib {

namespace {

using detail::Candidates;
using detail::InputWindow;
using detail::Joined;
using detail::kStraightArea;
using detail::PointCollector;
using detail::Sink;
using detail::StraightDecoder;
using detail::StraightEnd;
using orvz::speculative::StopReason;

void check_options(const ParallelOptions &options) {
    if (options.chunk_size == 0 || options.chunk_output == 0) {
        throw Error(Result::StreamError, "the chunk size and the output per chunk must be at least 1");
    }
}

unsigned thread_count(unsigned threads) { return threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads; }

// How the decoding of a window ended.
enum class WindowEnd {
    StreamEnd, // the stream ended soundly
    MoveOn,    // the straight decoder paused: the next window starts at Chain::restart_offset()
    Grow,      // it ran out of the window: a bigger one is to start there
};

// The run: the straight decoder, the confirmed point and what is counted, across windows.
class Chain {
public:
    Chain(unsigned threads, const Sink &sink, const ParallelOptions &options, Framing framing)
        : threads_(threads), sink_(sink), options_(options), framing_(framing), area_(new std::uint8_t[kStraightArea]),
          points_(options), counted_([this](std::span<const std::uint8_t> piece) {
              // After a new beginning, the output handed on already is not handed on again.
              const auto again = static_cast<std::size_t>(std::min<std::uint64_t>(repeated_, piece.size()));
              repeated_ -= again;
              piece = piece.subspan(again);
              output_size_ += piece.size();
              if (!piece.empty()) sink_(piece);
          }) {
        if (options_.stats != nullptr) *options_.stats = stats_;
    }

    // Decodes the stream in `input` (a window that is not the input's last: until the straight
    // decoder pauses in its last chunk, or runs out of it).
    WindowEnd decode(const InputWindow &input) {
        const std::size_t size = options_.chunk_size;
        // In a window that is not the last, its last chunk is only there to be read past.
        const std::size_t chunks =
            input.last ? input.bytes.size() / size + 1 : std::max<std::size_t>(1, input.bytes.size() / size - 1);
        const std::uint64_t pause = input.last ? UINT64_MAX : (input.base + std::uint64_t{chunks} * size) * 8;
        begin(input);
        if (threads_ == 1) {
            detail::NoBoundary nothing;
            return window_end(straight_->run(counted_, nothing, at_, points_, pause));
        }
        stats_.chunks += chunks;
        count(nullptr);
        detail::ChunkWorkers workers(input, options_, framing_, chunks, threads_);
        Candidates candidates(workers, input, input.base_bit() + std::uint64_t{size} * 8);
        for (;;) {
            const StraightEnd end = straight_->run(counted_, candidates, at_, points_, pause);
            if (end != StraightEnd::Wanted) return window_end(end);
            // The straight decoder stands where the current speculation starts: join speculations
            // for as long as each one starts where the last ended.
            Joined joined = detail::join(*candidates.current(), *at_, input, counted_, resolved_, &workers);
            if (joined == Joined::No) {
                candidates.advance();
                continue; // the straight decoder goes on from where it stands
            }
            for (;;) {
                count(candidates.current());
                if (joined == Joined::StreamEnd) return WindowEnd::StreamEnd;
                points_.add(*at_);
                // Nothing reads the input before the confirmed point again.
                if (options_.input_done) options_.input_done(at_->input_offset());
                const StopReason stop = candidates.current()->chunk.stop;
                candidates.advance();
                const detail::Speculation *next = candidates.current();
                if (stop == StopReason::FinalBlock || stop == StopReason::Failed || next == nullptr ||
                    !detail::same_block_start(input, next->chunk.start_bit, at_->bit_position)) {
                    break;
                }
                joined = detail::join(*next, *at_, input, counted_, resolved_, &workers);
                if (joined == Joined::No) break;
            }
            start_at(input, *at_);
        }
    }

    // Where the straight decoder began or paused last: the next window starts there.
    std::uint64_t restart_offset() const { return begun_ ? begun_->input_offset() : 0; }

    void finish(std::span<const std::uint8_t> compressed) { points_.finish(options_, compressed, framing_, output_size_); }

private:
    std::span<std::uint8_t> area() { return {area_.get(), kStraightArea}; }

    // The straight decoder for a window: the one that paused, or one from where the last one
    // began when that one ran out of its window.
    void begin(const InputWindow &input) {
        if (straight_ && !restart_) {
            straight_->set_input(input);
            return;
        }
        restart_ = false;
        straight_.reset();
        if (begun_) {
            repeated_ = output_size_ - begun_->total_out;
            straight_ = std::make_unique<StraightDecoder>(input, options_, *begun_, area());
        } else {
            repeated_ = output_size_;
            straight_ = std::make_unique<StraightDecoder>(input, options_, framing_, true, area());
        }
    }

    // A straight decoder from the confirmed point `at`.
    void start_at(const InputWindow &input, const Checkpoint &at) {
        straight_.reset(); // its area is the next one's
        straight_ = std::make_unique<StraightDecoder>(input, options_, at, area());
        begun_ = at;
    }

    WindowEnd window_end(StraightEnd end) {
        switch (end) {
        case StraightEnd::Ended:
            return WindowEnd::StreamEnd;
        case StraightEnd::Paused:
            begun_ = *at_; // where it paused: it goes on from there
            return WindowEnd::MoveOn;
        case StraightEnd::Wanted:
        case StraightEnd::OutOfInput:
            break;
        }
        restart_ = true;
        return WindowEnd::Grow;
    }

    void count(const detail::Speculation *joined) {
        if (joined != nullptr) {
            ++stats_.joined;
            stats_.joined_output += joined->chunk.size();
            stats_.marked_output += joined->chunk.marked_size;
        }
        if (options_.stats != nullptr) *options_.stats = stats_;
    }

    unsigned threads_;
    const Sink &sink_;
    const ParallelOptions &options_;
    Framing framing_;
    std::unique_ptr<std::uint8_t[]> area_;
    std::unique_ptr<StraightDecoder> straight_;
    std::optional<Checkpoint> begun_; // where straight_ began, when not at the stream's start
    bool restart_ = false;            // straight_ is to begin again from begun_
    std::optional<Checkpoint> at_;
    PointCollector points_;
    ParallelStats stats_;
    std::uint64_t output_size_ = 0;
    std::uint64_t repeated_ = 0; // output to come again, already handed on
    Sink counted_;               // the sink, the output counted on the way
    std::vector<std::uint8_t> resolved_;
};

// Runs `decode` over the stream. The straight decoder refuses bytes after the stream's end
// (detail::BytesAfterStream); with options.end_of_stream asking to stop there, the run ends
// soundly instead: true, the end reported where those bytes begin.
template <class Decode> bool stopped_after_stream(const ParallelOptions &options, Decode &&decode) {
    try {
        decode();
    } catch (const detail::BytesAfterStream &after) {
        if (options.end_of_stream == nullptr || options.end_of_stream->after != AfterStream::Stop) throw;
        options.end_of_stream->offset = after.stream_end();
        return true;
    }
    return false;
}

// The stream ended where the input does.
void report_end(const ParallelOptions &options, std::uint64_t input_end) {
    if (options.end_of_stream != nullptr) options.end_of_stream->offset = input_end;
}

// Fills `room` from `source`; the bytes it got, fewer only at the input's end.
std::size_t fill(const ParallelSource &source, std::span<std::uint8_t> room) {
    std::size_t got = 0;
    while (got < room.size()) {
        const std::size_t n = source(room.subspan(got));
        if (n == 0) break;
        got += std::min(n, room.size() - got);
    }
    return got;
}

} // namespace

void decompress_parallel(std::span<const std::uint8_t> compressed, unsigned threads, const Sink &sink,
                         const ParallelOptions &options) {
    check_options(options);
    threads = thread_count(threads);
    const Framing framing = detail::decided_framing(compressed, options.framing);
    if (options.stats != nullptr) *options.stats = ParallelStats{1, 0, 0, 0};
    const InputWindow whole{compressed, 0, true};
    if (threads == 1 || compressed.size() <= options.chunk_size) {
        // An index asked for needs the block boundaries; a plain decode runs without stops.
        const std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[kStraightArea]);
        StraightDecoder straight(whole, options, framing, options.index_out != nullptr,
                                 std::span(area.get(), kStraightArea));
        std::optional<Checkpoint> unused;
        detail::NoBoundary nothing;
        PointCollector points(options);
        std::uint64_t output_size = 0;
        const bool stopped = stopped_after_stream(options, [&] {
            straight.run(
                [&](std::span<const std::uint8_t> piece) {
                    output_size += piece.size();
                    sink(piece);
                },
                nothing, unused, points);
        });
        if (!stopped) report_end(options, compressed.size());
        points.finish(options, compressed, framing, output_size);
        return;
    }
    Chain chain(threads, sink, options, framing);
    if (!stopped_after_stream(options, [&] { chain.decode(whole); })) report_end(options, compressed.size());
    chain.finish(compressed);
}

std::vector<std::uint8_t> decompress_parallel(std::span<const std::uint8_t> compressed, unsigned threads,
                                              const ParallelOptions &options) {
    std::vector<std::uint8_t> out;
    decompress_parallel(
        compressed, threads, [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); },
        options);
    return out;
}

void decompress_parallel(const ParallelSource &source, unsigned threads, const Sink &sink,
                         const ParallelOptions &options) {
    check_options(options);
    if (options.index_out != nullptr) {
        throw Error(Result::StreamError, "an index is made from input given whole; read the input into memory first");
    }
    threads = thread_count(threads);
    // Two chunks per thread beside the one being read past, as the workers may have in flight.
    const std::size_t chunks = 2 * std::size_t{threads} + 1;
    const std::size_t capacity =
        options.chunk_size > SIZE_MAX / chunks ? SIZE_MAX / 2 : std::max(options.chunk_size * chunks, std::size_t{2});
    std::vector<std::uint8_t> buffer(capacity);
    std::size_t held = fill(source, buffer);
    bool last = held < buffer.size();
    const Framing framing = detail::decided_framing(std::span(buffer.data(), held), options.framing);
    if (options.stats != nullptr) *options.stats = ParallelStats{};
    Chain chain(threads, sink, options, framing);
    std::uint64_t base = 0;
    for (;;) {
        const InputWindow window{std::span(buffer.data(), held), base, last};
        WindowEnd end = WindowEnd::StreamEnd;
        if (stopped_after_stream(options, [&] { end = chain.decode(window); })) return;
        if (end == WindowEnd::StreamEnd) {
            report_end(options, base + held);
            return;
        }
        // The window moves on to where the straight decoder paused (or began, to decode a
        // block longer than the window in a window twice as big), and is filled up again.
        const auto keep_from = static_cast<std::size_t>(chain.restart_offset() - base);
        std::memmove(buffer.data(), buffer.data() + keep_from, held - keep_from);
        held -= keep_from;
        base += keep_from;
        if (end == WindowEnd::Grow) buffer.resize(buffer.size() > SIZE_MAX / 4 ? SIZE_MAX / 2 : 2 * buffer.size());
        held += fill(source, std::span(buffer).subspan(held));
        last = held < buffer.size();
    }
}

} // namespace OrvZlib

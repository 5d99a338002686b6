// The straight decoder of parallel decoding without an index: a Decompressor from the stream's
// start, or restored at a point the chain confirmed, decoding normally with its output going
// straight to the sink. It stops at the block boundaries asked for, and throws exactly what a
// straight decode of the whole stream throws, with the fault's input byte.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "access/checkpoint.h"
#include "access/input_window.h"
#include "access/parallel_decode.h"
#include "access/point_collector.h"
#include "binding/decompressor.h"

namespace OrvZlib::detail {

using Sink = std::function<void(std::span<const std::uint8_t>)>;

// Output per call of the straight decoder.
inline constexpr std::size_t kStraightArea = std::size_t{256} << 10;

// The block boundaries the straight decoder stops at.
class WantedBoundary {
public:
    // Whether the decoder should stop at the block boundary at bit `boundary`.
    virtual bool operator()(std::uint64_t boundary) = 0;
    // The earliest bit position that may be wanted (nullopt: none is).
    virtual std::optional<std::uint64_t> next_near() const = 0;

protected:
    ~WantedBoundary() = default;
};

// No boundary: decoding to the stream's end.
class NoBoundary final : public WantedBoundary {
public:
    bool operator()(std::uint64_t) override { return false; }
    std::optional<std::uint64_t> next_near() const override { return std::nullopt; }
};

// Where StraightDecoder::run() stopped.
enum class StraightEnd {
    Ended,      // the stream ended soundly
    Wanted,     // at a wanted block boundary
    Paused,     // at a block boundary at or after the pause position (`at` is the decoder there):
                // it goes on when given the input after what it consumed
    OutOfInput, // at the end of a window that is not the input's last, elsewhere: where a fault
                // just past a window's end is found may then differ from a decode of the whole
                // input (the engine reads ahead differently), so it is to begin again from
                // where it began, with a bigger window
};

class StraightDecoder {
public:
    // From the stream's start; `boundaries`: stopping at block boundaries, for the chain.
    StraightDecoder(InputWindow input, const ParallelOptions &options, Framing framing, bool boundaries,
                    std::span<std::uint8_t> area);
    // From the confirmed point `at`, which lies in `input`.
    StraightDecoder(InputWindow input, const ParallelOptions &options, const Checkpoint &at,
                    std::span<std::uint8_t> area);

    // Decodes until the stream ends, the decoder stands at a block boundary that `wanted` takes,
    // given its bit position (`at` is then the decoder there), it pauses at the first block
    // boundary at or after bit `pause`, or it runs out of the window. Boundaries well before wanted.next_near() are not asked
    // about. Access points due on the way go to `points`.
    StraightEnd run(const Sink &sink, WantedBoundary &wanted, std::optional<Checkpoint> &at, PointCollector &points,
                    std::uint64_t pause = UINT64_MAX);

    // The input consumed: a paused decoder goes on with a window that starts here.
    std::uint64_t consumed() const { return decoder_.total_in(); }
    void set_input(InputWindow input) { input_ = input; }

private:
    // The decoder here, with the history a chunk's markers may be resolved from.
    Checkpoint here() const;
    // Follows the result of the last call; true when the stream ended.
    bool follow(Result result);

    InputWindow input_;
    std::span<const std::uint8_t> dictionary_;
    Decompressor decoder_;
    std::span<std::uint8_t> area_; // the output of one call, handed on at once
    std::uint64_t member_start_out_ = 0; // output before the current gzip member
};

} // namespace OrvZlib::detail

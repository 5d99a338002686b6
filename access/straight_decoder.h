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

class StraightDecoder {
public:
    // From the stream's start; `boundaries`: stopping at block boundaries, for the chain.
    StraightDecoder(std::span<const std::uint8_t> compressed, const ParallelOptions &options, Framing framing,
                    bool boundaries, std::span<std::uint8_t> area);
    // From the confirmed point `at`.
    StraightDecoder(std::span<const std::uint8_t> compressed, const ParallelOptions &options, const Checkpoint &at,
                    std::span<std::uint8_t> area);

    // Decodes until the stream ends (false) or the decoder stands at a block boundary that
    // `wanted` takes, given its bit position (true; `at` is then the decoder there). Boundaries
    // well before wanted.next_near() are not asked about. Access points due on the way go to
    // `points`.
    bool run(const Sink &sink, WantedBoundary &wanted, std::optional<Checkpoint> &at, PointCollector &points);

private:
    // The decoder here, with the history a chunk's markers may be resolved from.
    Checkpoint here() const;

    std::span<const std::uint8_t> input_;
    std::span<const std::uint8_t> dictionary_;
    Decompressor decoder_;
    std::span<std::uint8_t> area_; // the output of one call, handed on at once
    std::uint64_t member_start_out_ = 0; // output before the current gzip member
};

} // namespace OrvZlib::detail

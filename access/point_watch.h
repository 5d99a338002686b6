// Follows a decode along an index: as the decoder passes each access point after the one it
// started from, and at the stream's end, it compares what the decoder holds with what the index
// says, so that an index that does not fit the stream shows itself wherever a decode checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "access/checkpoint.h"
#include "binding/decompressor.h"

namespace OrvZlib::detail {

// The access points after a decode's start, in order, read as the decode comes to them.
class PointSource {
public:
    virtual ~PointSource() = default;
    // Output offset of the next point, UINT64_MAX when none is left. Cheap: the point itself
    // need not be read for it.
    virtual std::uint64_t next_output() = 0;
    // The next point, read and checked; valid until advance().
    virtual const Checkpoint &next() = 0;
    virtual void advance() = 0;
};

// Points [first, end) of a vector.
class VectorPoints final : public PointSource {
public:
    VectorPoints(const std::vector<Checkpoint> &points, std::size_t first) : points_(points), at_(first) {}
    std::uint64_t next_output() override { return at_ < points_.size() ? points_[at_].total_out : UINT64_MAX; }
    const Checkpoint &next() override { return points_[at_]; }
    void advance() override { ++at_; }

private:
    const std::vector<Checkpoint> &points_;
    std::size_t at_;
};

// Follows a decoder that stops at block ends (stop_at_blocks(true)) along the index. A point
// the decoder passes elsewhere, or reaches with other values, puts the index in doubt: damage in
// the stream shows the same way, so the decode goes on as a straight decode would, and a fault
// of the stream itself is then the stream's own error. The index is found at fault (Error
// "the index does not fit the stream ...", placed where the doubt arose) when the decoder
// later arrives at a point exactly as the index says, or the stream ends without a fault.
class PointWatch {
public:
    // `indexed_output`: the output size the index gives the whole stream.
    PointWatch(PointSource &points, std::uint64_t indexed_output);

    // After each decompress() call.
    void observe(const Decompressor &decoder);
    // Once the stream has ended: the index must have no points after the end and the same size.
    void at_end(const Decompressor &decoder);
    // A point differed: decode on until the stream or the index is found at fault.
    bool in_doubt() const noexcept { return doubt_from_.has_value(); }
    // The decoder has arrived at a point exactly as the index says: the point it started from
    // was right (a start with another output offset, history or check arrives at none).
    bool arrived() const noexcept { return arrived_; }
    // Output offset of the next point to arrive at; UINT64_MAX when none is left.
    std::uint64_t next_output() { return points_.next_output(); }

private:
    void doubt(const Decompressor &decoder);

    PointSource &points_;
    std::uint64_t indexed_output_;
    std::optional<std::uint64_t> doubt_from_; // input byte where a point first differed
    bool arrived_ = false;
};

} // namespace OrvZlib::detail

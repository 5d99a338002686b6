// Comparing a decoder with the access points it passes.
#include "access/point_watch.h"

#include "access/index_fit.h"

namespace OrvZlib::detail {

PointWatch::PointWatch(PointSource &points, std::uint64_t indexed_output)
    : points_(points), indexed_output_(indexed_output) {}

void PointWatch::doubt(const Decompressor &decoder) {
    if (!doubt_from_.has_value()) doubt_from_ = decoder.total_in();
}

void PointWatch::observe(const Decompressor &decoder) {
    for (;;) {
        const std::uint64_t point_output = points_.next_output();
        if (point_output == UINT64_MAX || decoder.total_out() < point_output) return;
        // Output beyond a point without a stop at it: the point is not at a boundary of this stream.
        if (decoder.total_out() > point_output) {
            doubt(decoder);
            points_.advance();
            continue;
        }
        if (!decoder.at_block_boundary()) return;
        const std::optional<Checkpoint> here = decoder.checkpoint();
        const Checkpoint &point = points_.next();
        // Empty blocks may put several boundaries at the same output: wait for the point's own.
        if (!here.has_value() || here->bit_position < point.bit_position) return;
        const bool agrees = *here == point;
        points_.advance();
        // The stream decodes as the index says again: what differed before was the index.
        if (agrees && in_doubt()) index_mismatch(doubt_from_, "disagrees with the stream at an access point");
        if (!agrees) doubt(decoder);
        arrived_ = arrived_ || agrees;
    }
}

void PointWatch::at_end(const Decompressor &decoder) {
    observe(decoder);
    if (points_.next_output() != UINT64_MAX || decoder.total_out() != indexed_output_) doubt(decoder);
    if (in_doubt()) index_mismatch(doubt_from_, "disagrees with the stream at an access point or its end");
}

} // namespace OrvZlib::detail

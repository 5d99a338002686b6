// Access points collected by parallel decoding without an index.
#include "access/point_collector.h"

#include <utility>

namespace OrvZlib::detail {

// Thins the block boundaries a run confirms down to access points about one spacing of output
// apart, then moves them into the caller's index at the end.
void PointCollector::add(const Checkpoint &c) {
    if (!due(c.total_out) || (!points_.empty() && c.bit_position <= points_.back().bit_position)) return;
    points_.push_back(c);
    // The threshold counts from the point taken: with spacing 100, a point at 130 makes the next
    // due at 230.
    next_at_ = c.total_out + spacing_;
}

void PointCollector::finish(const ParallelOptions &options, std::span<const std::uint8_t> compressed, Framing framing,
                            std::uint64_t output_size) {
    if (!on_) return;
    Index &index = *options.index_out;
    index.framing = framing;
    index.compressed_size = compressed.size();
    index.uncompressed_size = output_size;
    index.sample_check = Index::sample_check_of(compressed);
    index.spacing = spacing_;
    index.points = std::move(points_);
}

} // namespace OrvZlib::detail

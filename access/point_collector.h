// The access points a run of parallel decoding without an index collects for
// ParallelOptions::index_out, taken at the block boundaries the run confirmed as it went.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "access/checkpoint.h"
#include "access/parallel_decode.h"

namespace OrvZlib::detail {

class PointCollector {
public:
    explicit PointCollector(const ParallelOptions &options)
        : on_(options.index_out != nullptr), spacing_(options.index_spacing), next_at_(options.index_spacing) {}

    // Whether a point at `total_out` bytes of output would be taken.
    bool due(std::uint64_t total_out) const { return on_ && total_out >= next_at_; }
    // Takes `c` if it is due and lies after the last point taken.
    void add(const Checkpoint &c);
    // Fills in options.index_out, if asked for, for the whole stream.
    void finish(const ParallelOptions &options, std::span<const std::uint8_t> compressed, Framing framing,
                std::uint64_t output_size);

private:
    bool on_;
    std::uint64_t spacing_;
    std::uint64_t next_at_;
    std::vector<Checkpoint> points_;
};

} // namespace OrvZlib::detail

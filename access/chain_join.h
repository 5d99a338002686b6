// The join of parallel decoding without an index: a worker's speculation handed on from the
// point the chain confirmed, when it starts there, its markers resolved from the window there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "access/checkpoint.h"
#include "access/chunk_workers.h"
#include "access/straight_decoder.h"

namespace OrvZlib::detail {

// Hands speculation `s`, which starts at the confirmed point `at` (the decoder there), on to
// `sink` and moves `at` to its end; false, with nothing handed on, when a marker reaches further
// back than the window `at` holds (the straight decoder would refuse that distance). The marked
// part is resolved into `resolved`, on up to `threads` threads when it is long.
bool join(const Speculation &s, Checkpoint &at, const Sink &sink, std::vector<std::uint8_t> &resolved,
          unsigned threads);

// What the straight decoder looks for: the start of the next speculation. Speculations that
// start before the boundary it reached are false starts or overtaken, and are dropped.
class Candidates final : public WantedBoundary {
public:
    Candidates(ChunkWorkers &workers, std::span<const std::uint8_t> input)
        : workers_(workers), input_(input), current_(workers.next()) {}

    bool operator()(std::uint64_t boundary) override;
    std::optional<std::uint64_t> next_near() const override;

    // The speculation the straight decoder looks for, or the one joined last (null: none left).
    const Speculation *current() const { return current_.get(); }
    // Goes on to the next speculation.
    void advance() { current_ = workers_.next(); }

private:
    ChunkWorkers &workers_;
    std::span<const std::uint8_t> input_;
    std::unique_ptr<Speculation> current_;
};

} // namespace OrvZlib::detail

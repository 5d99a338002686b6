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

// What join() did.
enum class Joined {
    No,        // nothing handed on: the straight decoder goes on from `at`
    Yes,       // handed on; `at` is the point after it
    StreamEnd, // handed on, and it ended the stream, trailer checked
};

// Hands speculation `s`, which starts at the confirmed point `at` (the decoder there), on to
// `sink` and moves `at` to its end. A speculation that ends with the final block is handed on
// only when the framing's trailer after it holds its check values and what follows is the end
// of `input` or a gzip member's header that a straight decode reads without fault (`at` then
// stands at that member's first block). Nothing is handed on when a marker reaches further back
// than the window `at` holds (the straight decoder would refuse that distance), or when the end
// does not check out: the straight decoder finds the fault there. The marked part is resolved
// into `resolved`, shared with the free `workers` when it is long (null: on this thread).
Joined join(const Speculation &s, Checkpoint &at, const InputWindow &input, const Sink &sink,
            std::vector<std::uint8_t> &resolved, ChunkWorkers *workers);

// Whether decoding from bit positions a and b of the input (both in `input`) reads the same block.
bool same_block_start(const InputWindow &input, std::uint64_t a, std::uint64_t b);

// What the straight decoder looks for: the start of the next speculation. Speculations that
// start before the boundary it reached are false starts or overtaken, and are dropped. The
// first is waited for only once the straight decoder has come to where it may start, so that
// the first chunk is decoded while the workers decode theirs.
class Candidates final : public WantedBoundary {
public:
    // `first_bit`: where the first speculation can start at the earliest (the second chunk's
    // first bit).
    Candidates(ChunkWorkers &workers, const InputWindow &input, std::uint64_t first_bit)
        : workers_(workers), input_(input), first_bit_(first_bit) {}

    bool operator()(std::uint64_t boundary) override;
    std::optional<std::uint64_t> next_near() const override;

    // The speculation the straight decoder looks for, or the one joined last (null: none left).
    const Speculation *current() const { return current_.get(); }
    // Goes on to the next speculation.
    void advance() {
        current_ = workers_.next();
        fetched_ = true;
    }

private:
    ChunkWorkers &workers_;
    InputWindow input_;
    std::uint64_t first_bit_;
    bool fetched_ = false; // whether current_ was taken from the workers
    std::unique_ptr<Speculation> current_;
};

} // namespace OrvZlib::detail

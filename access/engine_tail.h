// The plain part of a chunk handed to the engine: once a chunk's output holds 32 KiB without
// markers, the blocks after it are ordinary raw deflate with a known window, which the
// engine's fast loop decodes faster than the marker decoder can.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvz::speculative {

struct TailEnd {
    enum Kind : std::uint8_t {
        Bound,      // a block starts at or after the stop position: end_bit
        FinalBlock, // the final block starts at end_bit (not decoded: its end is found elsewhere)
        Full,       // the next block does not fit below the limit
        Failed,     // the block at end_bit is damaged or runs past the input
    };
    Kind kind = Failed;
    std::uint64_t end_bit = 0;  // the last block boundary reached
    std::size_t end_output = 0; // the position in the area there
};

// Decodes the raw deflate blocks from the block boundary at start_bit into area[from, limit)
// with area[from - 32768, from) as the window, until a block starts at or after stop_bit (or
// one of the other ends). Bytes past end_output are not output.
TailEnd decode_tail(std::span<const std::uint8_t> input, std::uint64_t start_bit, std::uint64_t stop_bit,
                    std::uint8_t *area, std::size_t from, std::size_t limit);

} // namespace orvz::speculative

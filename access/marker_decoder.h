// Decodes deflate blocks from a block start in the middle of a stream, before the 32 KiB of
// output in front of it are known: what a match copies from there becomes a marker naming the
// window byte it copies, to be replaced once that window is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace orvz::speculative {

// A symbol of the marked part: a byte (0..255), or 255 + d for the byte d (1..32768) bytes
// before the chunk's first byte.
inline constexpr std::uint16_t kFirstMarker = 256;
inline constexpr std::size_t kWindowBytes = 32768;

// Why decoding stopped. Whatever the reason, the output ends at a block boundary: end_bit.
enum class StopReason : std::uint8_t {
    Bound,      // a block starts at or after the stop position
    FinalBlock, // the next block is the final one (left to the straight decoder: the trailer follows)
    Ended,      // the final block was decoded too (when asked): end_bit is the bit after it
    Full,       // the next block would take the output past its limit
    Failed,     // the next block is damaged, or runs past the input, or the start was false
};

// Frees an output area, which grows by std::realloc: in place, with nothing copied, wherever
// the heap has room after it.
struct FreeArea {
    void operator()(void *area) const noexcept { std::free(area); }
};
template <typename T> using AreaPtr = std::unique_ptr<T[], FreeArea>;

// The output of one chunk: first `marked` symbols, then plain bytes once 32 KiB without a
// marker had passed (nothing after them can reach a marker).
struct MarkedChunk {
    std::uint64_t start_bit = 0;
    std::uint64_t end_bit = 0; // where the block after the output starts
    StopReason stop = StopReason::Failed;
    std::uint32_t farthest = 0; // the largest d of any marker (0: none)
    // FinalBlock, Ended: where the final block ends, when it decodes (0 otherwise); part of the
    // output only for Ended. A start that leads to a final block ending where no trailer can be
    // is false.
    std::uint64_t after_final_bit = 0;

    AreaPtr<std::uint16_t> marked_area;
    std::size_t marked_size = 0;
    AreaPtr<std::uint8_t> plain_area; // kWindowBytes of the marked part's end, then the bytes
    std::size_t plain_size = 0;                 // bytes after those kWindowBytes

    std::span<const std::uint16_t> marked() const { return {marked_area.get(), marked_size}; }
    std::span<const std::uint8_t> plain() const {
        if (!plain_area) return {};
        return {plain_area.get() + kWindowBytes, plain_size};
    }
    std::uint64_t size() const { return marked_size + plain_size; }
};

// How far decode_marked() goes at the final block.
enum class AtFinalBlock : std::uint8_t {
    Stop,    // its output ends before the final block (FinalBlock)
    DecodeIt // the final block is decoded too when it fits and decodes (Ended), even when it
             // starts at or after the stop position
};

// Decodes from the block header at start_bit (< stop_bit) until a block starts at or after
// stop_bit, the final block is next (or, with AtFinalBlock::DecodeIt, has ended), the output
// would pass max_output bytes, or a block fails to decode (then the output ends at that block's
// start). Decodes exactly as the straight decoder does whatever it accepts; it may refuse more
// (odd headers), and then stops. `window`: the kWindowBytes of output before start_bit when
// they are known (then all of the output is plain), or empty.
MarkedChunk decode_marked(std::span<const std::uint8_t> input, std::uint64_t start_bit, std::uint64_t stop_bit,
                          std::size_t max_output, AtFinalBlock at_final = AtFinalBlock::Stop,
                          std::span<const std::uint8_t> window = {});

// The last kWindowBytes of the chunk's output when they hold no marker (empty otherwise): the
// window before the block at its end_bit.
std::span<const std::uint8_t> known_window(const MarkedChunk &chunk);

// The chunk's marked part as bytes, given the window before it (its newest bytes last; zeros
// beyond them when `zeros_before`, as a zlib decoder's fresh window holds): false when a marker
// reaches further back than that.
bool resolve_markers(const MarkedChunk &chunk, std::span<const std::uint8_t> window, bool zeros_before,
                     std::uint8_t *out);

// Whether resolve_markers() can resolve the chunk from that window.
inline bool resolvable(const MarkedChunk &chunk, std::span<const std::uint8_t> window, bool zeros_before) {
    return chunk.farthest <= window.size() || zeros_before;
}

// Any run of marked symbols as bytes (the window checked by resolvable()): the pieces of one
// chunk may be resolved on several threads at once.
void resolve_symbols(std::span<const std::uint16_t> marked, std::span<const std::uint8_t> window, std::uint8_t *out);

} // namespace orvz::speculative

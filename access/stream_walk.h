// Drives a Decompressor over a whole stream the way the one-shot helper does (every gzip member,
// the preset dictionary, the errors it throws), for the index builder, ranges and pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "access/access_index.h"
#include "binding/decompressor.h"

namespace OrvZlib::detail {

// "bytes after the end of the stream", as the walk refuses them (AfterStream::Refuse): a type of
// its own, so that a caller that stops at the stream's end instead (the parallel decoder without
// an index, whose straight decoder refuses them) tells it from every other DataError by its type.
class BytesAfterStream final : public Error {
public:
    explicit BytesAfterStream(std::uint64_t stream_end)
        : Error(Result::DataError, "bytes after the end of the stream", stream_end) {}
    // The input offset where the stream ended and the bytes after it begin.
    std::uint64_t stream_end() const { return *input_offset(); }
};

// How output is placed: reused, each call writing from the area's start (the step hands the
// bytes on), or filled, each call writing after the last one's bytes.
enum class AreaUse { Reuse, Fill };

// Output room of one call where the output is handed on as it comes: as orvz offers it.
inline constexpr std::size_t kHandOnArea = 256 * 1024;

// What a step returns: the most output the next call may write (kStop ends the walk).
inline constexpr std::size_t kStop = 0;
inline constexpr std::size_t kAllRoom = SIZE_MAX;

// What a walk over the whole stream does after a call of decoder.decompress() returned `result`
// (Ok included): go on (with the next gzip member when one began), or stop at the stream's end.
enum class WalkOn { Going, NextMember, Ended };

// The walk's rule for a call's result: at the stream's end, the input's end ends the walk and a
// gzip member that is followed by another goes on with it (one that starts with 1F 8B); other
// bytes there end it too with AfterStream::Stop, and are refused with Refuse; a preset
// dictionary is given; every fault throws. `rest` is the input after the bytes consumed, which lie `at` bytes into the
// caller's span and `end` bytes before its end; `room_full`: the call had no output room left.
// Throws Error: DataError (the engine's message, or BytesAfterStream), BufError ("unexpected
// end of input" at `end`, or "the output is longer than the room for it" when the room was
// full before the input ran out), NeedDict; std::bad_alloc.
WalkOn follow_result(Decompressor &decoder, Result result, std::span<const std::uint8_t> rest, std::uint64_t at,
                     std::uint64_t end, std::span<const std::uint8_t> dictionary, bool room_full,
                     AfterStream after_stream = AfterStream::Refuse);

// Calls decoder.decompress() over `input` until the stream ends (a gzip member that is
// followed by another goes on with it) or `step` returns kStop; `step` sees each call's output.
// `input` starts `base` bytes into the compressed span the caller was given, so that every
// Error's input_offset() counts from that span's first byte, as plain decoding counts: the bytes
// consumed when the fault appeared, the trailer word's first byte for a wrong check value.
// The first call may write at most `first_room` bytes. Returns the input consumed (at the
// stream's end, up to the end: `base` plus that is where it ended); `ended` (if given) says
// whether the stream's end was reached. Bytes after the stream as `after_stream` says.
// Throws Error: DataError (the engine's message, or BytesAfterStream), BufError ("unexpected
// end of input", or a Fill area full before the stream ends), NeedDict; std::bad_alloc.
std::size_t walk_stream(Decompressor &decoder, std::span<const std::uint8_t> input, std::uint64_t base,
                        std::span<const std::uint8_t> dictionary, std::span<std::uint8_t> area, AreaUse use,
                        const std::function<std::size_t(std::span<const std::uint8_t>)> &step,
                        bool *ended = nullptr, std::size_t first_room = kAllRoom,
                        AfterStream after_stream = AfterStream::Refuse);

} // namespace OrvZlib::detail

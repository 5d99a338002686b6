// Drives a Decompressor over a whole stream the way the one-shot helper does (every gzip member,
// the preset dictionary, the errors it throws), for the index builder, ranges and pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "binding/decompressor.h"

namespace OrvZlib::detail {

// How output is placed: reused, each call writing from the area's start (the step hands the
// bytes on), or filled, each call writing after the last one's bytes.
enum class AreaUse { Reuse, Fill };

// Calls decoder.decompress() over `input` until the stream ends (a gzip member that is
// followed by another goes on with it) or `step` returns false; `step` sees each call's output.
// Returns the input consumed. Throws Error: DataError (the engine's message, or bytes after the
// end), BufError (the stream is incomplete, or a Fill area is full before it ends), NeedDict;
// std::bad_alloc.
std::size_t walk_stream(Decompressor &decoder, std::span<const std::uint8_t> input,
                        std::span<const std::uint8_t> dictionary, std::span<std::uint8_t> area, AreaUse use,
                        const std::function<bool(std::span<const std::uint8_t>)> &step);

} // namespace OrvZlib::detail

// Where a stream's first deflate block starts, after its framing's header, read by the engine
// exactly as a straight decode reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "access/checkpoint.h"
#include "binding/decompressor.h"

namespace OrvZlib::detail {

// The bit position in `input` of the first block of the stream (or gzip member) that starts
// there in `framing` (Raw: 0); nullopt when the header is damaged or cut, or a zlib header asks
// for a preset dictionary.
std::optional<std::uint64_t> first_block_bit(std::span<const std::uint8_t> input, Framing framing);

} // namespace OrvZlib::detail

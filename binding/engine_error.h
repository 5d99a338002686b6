// Where an engine error lies in the compressed input, and the Error that says so. Internal:
// the one-shot helper, the whole-stream walk and the parallel decoders share it, so that every
// call of the library names a fault's byte as the orvz tool does.
#pragma once

#include <cstdint>
#include <string_view>

#include "binding/decompressor.h"

namespace OrvZlib::detail {

// The input byte to name for the engine's `message` once `consumed` bytes are taken: a wrong
// check value is found after the trailer word it refuses (Adler-32, CRC-32 or ISIZE, 4 bytes
// each), and that word's first byte is the place; anything else is found where decoding stood.
std::uint64_t fault_offset(std::string_view message, std::uint64_t consumed);

// Throws the Error of a failed call of `decoder` (result, the engine's message, fault_offset()
// of `consumed`, counted from the first byte of the whole input); std::bad_alloc for MemError.
[[noreturn]] void throw_engine_error(const Decompressor &decoder, Result result, std::uint64_t consumed);

} // namespace OrvZlib::detail

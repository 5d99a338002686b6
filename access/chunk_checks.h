// The check values of parallel decoding without an index: the framing decided before any thread
// starts, and each chunk's check value computed on its own and combined in order.
#pragma once

#include <cstdint>
#include <span>

#include "binding/decompressor.h"

namespace OrvZlib::detail {

// The engine's own rule for Auto, decided before any thread starts so that workers know which
// check value to compute.
Framing decided_framing(std::span<const std::uint8_t> compressed, Framing framing);

// The check of nothing: Adler-32's 1 (zlib), CRC-32's 0 (gzip), 0 (raw).
inline std::uint32_t neutral_check(Framing framing) { return framing == Framing::Zlib ? 1u : 0u; }

// The running check after `bytes`: Adler-32 (zlib), CRC-32 (gzip), nothing (raw).
std::uint32_t continue_check(Framing framing, std::uint32_t check, std::span<const std::uint8_t> bytes);

// The check of two runs of output one after the other, the second `length` bytes long.
std::uint32_t combine_check(Framing framing, std::uint32_t first, std::uint32_t second, std::uint64_t length);

} // namespace OrvZlib::detail

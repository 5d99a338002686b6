// Finds where a deflate block plausibly starts in the middle of a stream, without decoding
// what comes before: the first step of decoding a chunk of a stream nobody indexed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace orvz::speculative {

// The first bit position p in [from_bit, until_bit) where a non-final block could start: a
// dynamic block whose header is valid in every field (read_dynamic_header), or a stored block
// whose LEN and NLEN agree and whose data lies within the input (p then the first position
// with three zero bits whose alignment reaches that LEN: every such position decodes the same
// block). A plausible
// start, not a proven one: the bits may only look like a header.
std::optional<std::uint64_t> find_block_start(std::span<const std::uint8_t> input, std::uint64_t from_bit,
                                              std::uint64_t until_bit);

// Whether decoding from bit positions a and b reads the same block: the same position, or two
// positions from which a stored block's three zero header bits and its alignment lead to the
// same LEN field.
bool same_block_start(std::span<const std::uint8_t> input, std::uint64_t a, std::uint64_t b);

} // namespace orvz::speculative

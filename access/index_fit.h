// What an access point or an index must satisfy to belong to a stream of its sizes, checked
// when an index is read and before a decode trusts one; and the error for an index that does
// not fit the stream it is used with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "access/checkpoint.h"

namespace OrvZlib::detail {

// Deflate's greatest expansion: a 258-byte match spelt with a 1-bit length code and a 1-bit
// distance code, 129 bytes of output per bit of input, 1032 per byte. Headers and trailers only
// lower it, so these bounds hold for a whole zlib stream or every gzip member together.
inline constexpr std::uint64_t kMostOutputPerBit = 129;
std::uint64_t most_output_of_bits(std::uint64_t bits) noexcept;
std::uint64_t most_output_of_bytes(std::uint64_t bytes) noexcept;

// The whole-stream fields of an index, whichever form it is read from.
struct IndexSizes {
    Framing framing = Framing::Zlib;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
};

// Why sizes or a point cannot belong to a stream, or an empty string. `before` is the point
// before this one (null: the stream's start).
std::string misfit_of(const IndexSizes &sizes);
std::string misfit_of(const IndexSizes &sizes, const Checkpoint &point, const Checkpoint *before);

// Error(DataError): the index does not fit the stream (what was found, if anything), with the
// library call that makes one that does.
[[noreturn]] void index_mismatch(std::optional<std::uint64_t> input_offset, const std::string &found = {});

} // namespace OrvZlib::detail

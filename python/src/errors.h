// The engine's failures as Python exceptions: orvzlib.Error and its subclasses (defined in
// orvzlib/_errors.py), each with the engine's message and the input byte of the fault.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <pybind11/pybind11.h>

#include <span>

#include <orvzlib/access_index.h>
#include <orvzlib/decompressor.h>

namespace orvzlib_python {

namespace py = pybind11;

// Raises the orvzlib exception for `result` (MemoryError for MemError); never returns.
[[noreturn]] void raise_error(OrvZlib::Result result, std::string_view message,
                              std::optional<std::uint64_t> input_offset);

// Where a data error lies, as the orvz tool says it: the bytes consumed when it appeared, less
// the trailer word for the two trailer checks, so that it names the word's first byte.
std::uint64_t fault_offset(std::string_view message, std::uint64_t consumed) noexcept;

// Turns OrvZlib::Error thrown by the C++ API into the matching Python exception.
void register_error_translation();

// Bytes after the stream in the whole-stream calls: with `padding`, they end the call (AfterStream::Stop)
// and refuse_unless_padding() then allows zeros only, as orvzlib.open() does; without it, every
// one is refused (AfterStream::Refuse), as decompress() refuses them.
inline OrvZlib::EndOfStream end_of_stream(bool padding) {
    return {padding ? OrvZlib::AfterStream::Stop : OrvZlib::AfterStream::Refuse, {}};
}
// Throws Error(DataError, "bytes after the end of the stream") at the stream's end unless every
// byte of `input` after it (where `end` says it ended) is zero.
void refuse_unless_padding(std::span<const std::uint8_t> input, const OrvZlib::EndOfStream &end);

// "auto", "zlib", "gzip" or "raw"; ValueError for anything else.
OrvZlib::Framing framing_named(const std::string &name);
const char *framing_name(OrvZlib::Framing framing) noexcept;

} // namespace orvzlib_python

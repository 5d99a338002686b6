// OrvZlib::decompress_parallel: one stream decoded on several threads, each piece from one
// access point of an index to the next, the output handed on in order and the whole stream's
// check values verified.
#pragma once

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) <= 201703L
#error "<orvzlib/parallel_decode.h> needs C++20: compile with -std=c++20 (MSVC: /std:c++20)"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <orvzlib/access_index.h>

namespace OrvZlib {

// Decodes the whole of `compressed` (made for `index`, which is checked first) on `threads`
// threads (0 or 1: one worker), handing the output to `sink` in order and in pieces of about
// the index's spacing. At most two pieces per thread are in flight (decoding, or decoded and
// waiting for their turn), so memory stays near 2 * threads * spacing whatever the stream's size.
// Every piece's check value (Adler-32, or CRC-32 and length per gzip member) is combined with
// those before it and compared with the next access point's, and the trailers are checked
// where they fall; so the output is verified as a straight decode verifies it. A zlib stream
// with a preset dictionary is given it. An index whose sizes the compressed size cannot produce
// is refused before any output. When a piece fails or does not end as the index says, the rest
// is decoded on one thread from the last point verified, as a straight decode would: damage in
// the stream is then reported as a straight decode reports it (its message, its input_offset()
// in `compressed`, after every byte before it went to `sink`), and Error(DataError, "the index
// does not fit the stream ...") only where the stream decodes soundly without the index.
// Otherwise throws as decompress() does; whatever `sink` throws, once the threads have stopped.
ORVZLIB_API void decompress_parallel(std::span<const std::uint8_t> compressed, const Index &index, unsigned threads,
                                     const std::function<void(std::span<const std::uint8_t>)> &sink,
                                     std::span<const std::uint8_t> dictionary = {});

// The same, the whole output returned.
ORVZLIB_API std::vector<std::uint8_t> decompress_parallel(std::span<const std::uint8_t> compressed,
                                                          const Index &index, unsigned threads,
                                                          std::span<const std::uint8_t> dictionary = {});

} // namespace OrvZlib

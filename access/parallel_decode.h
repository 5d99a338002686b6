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

// The same, with bytes after the stream as `end.after` says and where it ended reported in
// `end.offset` (see EndOfStream in <orvzlib/access_index.h>): with AfterStream::Stop, an index
// made of a file with bytes after its stream decodes it to the stream's end.
ORVZLIB_API void decompress_parallel(std::span<const std::uint8_t> compressed, const Index &index, unsigned threads,
                                     const std::function<void(std::span<const std::uint8_t>)> &sink,
                                     std::span<const std::uint8_t> dictionary, EndOfStream &end);

// The same, the whole output returned.
ORVZLIB_API std::vector<std::uint8_t> decompress_parallel(std::span<const std::uint8_t> compressed,
                                                          const Index &index, unsigned threads,
                                                          std::span<const std::uint8_t> dictionary = {});

// Decoding without an index. The compressed input is cut into chunks; a worker on each chunk
// but the first searches it for a block start and decodes from there without the 32 KiB before
// it, while the calling thread joins the chunks in order, checks that each one starts exactly
// where the one before ended, and decodes normally wherever they do not meet. The output and
// every error are exactly those of a straight decode.
// How a run went, for tests and benchmarks.
struct ParallelStats {
    std::uint64_t chunks = 0;        // chunks the input was cut into
    std::uint64_t joined = 0;        // chunks whose workers' output was used
    std::uint64_t joined_output = 0; // output bytes that came from the workers
    std::uint64_t marked_output = 0; // of those, bytes decoded while markers could still occur
};

struct ParallelOptions {
    Framing framing = Framing::Zlib; // as for decompress(); Auto tells gzip by its first bytes
    std::span<const std::uint8_t> dictionary = {}; // a zlib stream's preset one, or a raw stream's
    std::size_t chunk_size = std::size_t{1} << 20; // compressed bytes per chunk (at least 1)
    // The most output a worker holds for one chunk or piece (it stops at a block boundary
    // before that; the rest of the chunk goes to free workers in pieces). Memory stays below
    // about 2 * threads * (chunk_output + chunk_size) bytes beside the input, and up to one more
    // chunk_output per thread while a chunk is split into pieces.
    std::size_t chunk_output = std::size_t{8} << 20;
    ParallelStats *stats = nullptr; // filled in when given
    // When given: filled in, once the whole stream decoded, with access points about every
    // `index_spacing` bytes of output (the block boundaries the run confirmed), as build_index()
    // would make them: an index of the stream made in the same run.
    Index *index_out = nullptr;
    std::uint64_t index_spacing = kDefaultSpacing;
    // When given: called now and then, on the calling thread, with an input offset before which
    // the run reads no more input (to let go of a mapped file's pages behind it, say).
    std::function<void(std::uint64_t)> input_done = {};
    // When given: bytes after the stream as end_of_stream->after says (without it, Refuse), and
    // end_of_stream->offset filled in once the stream's end is decoded (see EndOfStream in
    // <orvzlib/access_index.h>). With AfterStream::Stop the run ends soundly at the stream's
    // end, index_out made, and the source form reads no further than the window it stands in.
    EndOfStream *end_of_stream = nullptr;
};

// Decodes the whole of `compressed` on `threads` worker threads (0: one per core; 1: a straight
// decode on the calling thread), handing the output to `sink` in order. Check values are
// combined per chunk and verified against the trailers. Throws Error as a straight decode does,
// with the same message and input_offset() (the input byte of the fault; a cut stream is
// BufError "unexpected end of input" at the input's size), after every byte before the fault
// went to `sink`; whatever `sink` throws, once the threads have stopped; std::bad_alloc.
ORVZLIB_API void decompress_parallel(std::span<const std::uint8_t> compressed, unsigned threads,
                                     const std::function<void(std::span<const std::uint8_t>)> &sink,
                                     const ParallelOptions &options = {});

// The same, the whole output returned.
ORVZLIB_API std::vector<std::uint8_t> decompress_parallel(std::span<const std::uint8_t> compressed,
                                                          unsigned threads, const ParallelOptions &options = {});

// Where decompress_parallel() reads input it is not given whole: each call fills the start of
// `room` with the next bytes of the input and returns how many (0 only at the input's end).
using ParallelSource = std::function<std::size_t(std::span<std::uint8_t> room)>;

// The same, the input read from `source` (standard input, say) into a window of
// (2 * threads + 1) * chunk_size bytes that moves on as the stream is decoded: memory stays
// near that window and 2 * threads * (chunk_output + chunk_size) (see chunk_output) whatever
// the stream's size.
// Windows are decoded one after another; a block longer than the window makes it grow to hold
// it. Output, errors and input_offset() (counted from the source's first byte) are exactly
// those of the span form. options.index_out is refused (StreamError): an index
// holds a sample of the whole input.
ORVZLIB_API void decompress_parallel(const ParallelSource &source, unsigned threads,
                                     const std::function<void(std::span<const std::uint8_t>)> &sink,
                                     const ParallelOptions &options = {});

} // namespace OrvZlib

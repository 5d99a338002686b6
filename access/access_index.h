// OrvZlib::Index: access points of one compressed file (checkpoints about every N bytes of
// output), made in one pass or while decoding normally, serialised in a versioned format; and
// decompress_range(), which starts from the nearest access point before the bytes wanted.
#pragma once

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) <= 201703L
#error "<orvzlib/access_index.h> needs C++20: compile with -std=c++20 (MSVC: /std:c++20)"
#endif

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <orvzlib/checkpoint.h>
#include <orvzlib/decompressor.h>

namespace OrvZlib {

// The serialised index (integers little-endian):
//   offset size
//        0    8  "ORVZINDX"
//        8    1  format version, 1
//        9    1  framing: 0 raw, 1 zlib, 2 gzip
//       10    2  0 (reserved)
//       12    4  sample check: CRC-32 of the compressed file's first and last 64 KiB (the whole
//                file when it is shorter than 128 KiB), identifying the file with its size
//       16    8  compressed size in bytes
//       24    8  uncompressed size in bytes (gzip: every member)
//       32    8  spacing asked for, in bytes of output
//       40    8  number of access points n
//       48       n times: 4 bytes length L, then L bytes, a serialised checkpoint (its own format,
//                access/checkpoint.h), in increasing order of position and output
//      end    4  CRC-32 (RFC 1952) of every byte before it
inline constexpr std::uint8_t kIndexVersion = 1;
// Keeps the index under 1% of the output: a point is at most 32816 bytes.
inline constexpr std::uint64_t kDefaultSpacing = std::uint64_t{4} << 20;

struct ORVZLIB_API Index {
    Framing framing = Framing::Zlib; // Raw, Zlib or Gzip
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint32_t sample_check = 0; // see sample_check_of()
    std::uint64_t spacing = kDefaultSpacing;
    std::vector<Checkpoint> points; // none at the stream's start: a fresh decoder starts there

    std::vector<std::uint8_t> serialise() const;
    // Throws Error(Result::DataError) saying what is wrong: not an index, a version this
    // library does not read, cut short, damaged, or points out of order.
    static Index parse(std::span<const std::uint8_t> bytes);

    // The check of the bytes that identify a compressed file, as the format says.
    static std::uint32_t sample_check_of(std::span<const std::uint8_t> compressed);
    // Throws Error(Result::DataError) unless the index was made for this file (its size and
    // sample check).
    void check_matches(std::span<const std::uint8_t> compressed) const;
    // The last access point at or before output offset `offset`, or null (the stream's start).
    const Checkpoint *point_before(std::uint64_t offset) const noexcept;

    bool operator==(const Index &) const = default;
};

// Collects access points while a decoder that stops at block ends (stop_at_blocks(true))
// decodes normally: observe() after each decompress() call takes a checkpoint where the decoder
// stands at a boundary at least `spacing` bytes of output after the last point.
class ORVZLIB_API IndexBuilder {
public:
    explicit IndexBuilder(std::uint64_t spacing = kDefaultSpacing);
    void observe(const Decompressor &decoder);
    // The index once the whole file was decoded: its framing as decided, the decoder's totals,
    // the file's identification.
    Index finish(const Decompressor &decoder, std::uint64_t compressed_size, std::uint32_t sample_check);

private:
    std::uint64_t spacing_;
    std::uint64_t next_at_;
    std::vector<Checkpoint> points_;
    Framing framing_ = Framing::Zlib; // as the decoder decided it, once framing_known_
    bool framing_known_ = false;
};

// One pass over a whole stream (for gzip, every member) in the given framing, checked as
// decompress() checks it, making an access point about every `spacing` bytes of output; the
// output goes to `sink` if one is given (decompressing and indexing at once). Throws as
// decompress() does.
ORVZLIB_API Index build_index(std::span<const std::uint8_t> compressed, Framing framing = Framing::Auto,
                              std::uint64_t spacing = kDefaultSpacing,
                              std::span<const std::uint8_t> dictionary = {},
                              const std::function<void(std::span<const std::uint8_t>)> &sink = {});

// Hands bytes [start, start + length) of the decompressed data to `sink`, in order and in
// pieces, stopping at the data's end. With an index (checked against the file first) decoding
// starts from the nearest access point before `start`; without one (null) from the stream's
// start, discarding. The trailer is checked only when the range reaches the stream's end.
// Throws as decompress() does, and Error(DataError) for an index of another file.
ORVZLIB_API void decompress_range(std::span<const std::uint8_t> compressed, std::uint64_t start,
                                  std::uint64_t length, const Index *index, Framing framing,
                                  const std::function<void(std::span<const std::uint8_t>)> &sink,
                                  std::span<const std::uint8_t> dictionary = {});

} // namespace OrvZlib

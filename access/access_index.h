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
#include <optional>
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
//                <orvzlib/checkpoint.h>), in increasing order of position and output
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
    // library does not read, cut short, damaged, points out of order, or sizes that the
    // compressed size cannot produce (deflate makes at most 1032 bytes of one).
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

// What the calls that decode a whole stream from a span of input (build_index(),
// decompress_range(), decompress_parallel()) do with input after the stream's end: a file may
// hold more than its stream (zero padding, as tapes and block devices leave, or anything
// appended). For gzip the stream is every member: after a member's trailer, bytes that start
// with 1F 8B (as every member does) are the next member, and anything else follows the stream.
enum class AfterStream {
    // Refused: Error(DataError, "bytes after the end of the stream"), its input_offset() the first
    // of them, once all the output before them went to the sink; as decompress() refuses them.
    Refuse,
    // The stream's end ends the call soundly, every check value verified; the bytes after it are
    // left to the caller, who learns where they start from EndOfStream::offset (to tell zero
    // padding from other bytes, say, as the orvz tool does).
    Stop,
};

// How a whole-stream call ends, asked for and reported: given to the overloads that take one.
struct EndOfStream {
    AfterStream after = AfterStream::Refuse;
    // Filled in once the call has decoded to the stream's end: the input offset just after it
    // (a zlib stream's Adler-32, the last gzip member's trailer, a raw stream's final block),
    // which is the input's size unless bytes follow the stream. Left as it was when the call
    // stopped before the end (a range that ends before the data does) or failed.
    std::optional<std::uint64_t> offset;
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
// decompress() does, every Error with the input_offset() of the fault, after the output before
// it went to `sink`; a cut stream is Error(BufError, "unexpected end of input").
ORVZLIB_API Index build_index(std::span<const std::uint8_t> compressed, Framing framing = Framing::Auto,
                              std::uint64_t spacing = kDefaultSpacing,
                              std::span<const std::uint8_t> dictionary = {},
                              const std::function<void(std::span<const std::uint8_t>)> &sink = {});

// The same, with bytes after the stream as `end.after` says and where it ended reported in
// `end.offset`. An index made with AfterStream::Stop identifies the whole input it was given
// (its size and sample check, so that check_matches() takes that file) and holds the stream's
// points and output size: a range or parallel decode of that file with it reaches the same end
// and finds the same bytes after it.
ORVZLIB_API Index build_index(std::span<const std::uint8_t> compressed, Framing framing, std::uint64_t spacing,
                              std::span<const std::uint8_t> dictionary,
                              const std::function<void(std::span<const std::uint8_t>)> &sink, EndOfStream &end);

// An index used in place, over its serialised bytes (a mapped file, say), so that a range reads
// only what it needs: construction checks the 48-byte header (magic, version, framing, sizes the
// compressed size can produce, room for the points it counts); a point is found by a binary
// search when every point has a full 32 KiB history (they then lie at a fixed stride), else by
// a walk over the points' length fields, and only the points a range starts from or passes are
// parsed, each checked by its own check value. The index's own trailing check value is not computed (that
// is what Index::parse() does, reading everything). The bytes must outlive the view.
class ORVZLIB_API IndexView {
public:
    // Throws Error(Result::DataError) as Index::parse() does for the header.
    explicit IndexView(std::span<const std::uint8_t> bytes);

    Framing framing() const noexcept { return framing_; }
    std::uint64_t compressed_size() const noexcept { return compressed_size_; }
    std::uint64_t uncompressed_size() const noexcept { return uncompressed_size_; }
    std::uint32_t sample_check() const noexcept { return sample_check_; }
    std::uint64_t spacing() const noexcept { return spacing_; }
    std::uint64_t point_count() const noexcept { return count_; }

    // As Index::check_matches().
    void check_matches(std::span<const std::uint8_t> compressed) const;
    // The last access point at or before output offset `offset`, parsed and checked, or nullopt
    // (the stream's start). Throws Error(Result::DataError) for points that are damaged or out
    // of order on the way.
    std::optional<Checkpoint> point_before(std::uint64_t offset) const;

private:
    friend class IndexViewPoints; // the range's walk over the points after its start
    // Where point `number` is in the bytes: the offset of its length field.
    struct Place {
        std::uint64_t number = 0;
        std::size_t offset = 0;
    };
    Place place_before(std::uint64_t offset) const; // number == count_: none (the stream's start)
    // The point at `place`, parsed and checked against `before` (null: the stream's start).
    Checkpoint point_at(const Place &place, const Checkpoint *before) const;
    Place after(const Place &place) const; // the next point's place, its length field checked

    std::span<const std::uint8_t> bytes_;
    Framing framing_ = Framing::Zlib;
    std::uint64_t compressed_size_ = 0;
    std::uint64_t uncompressed_size_ = 0;
    std::uint32_t sample_check_ = 0;
    std::uint64_t spacing_ = 0;
    std::uint64_t count_ = 0;
};

// Hands bytes [start, start + length) of the decompressed data to `sink`, in order and in
// pieces, stopping at the data's end, and returns how many it handed on. With an index (checked
// against the file first) decoding starts from the nearest access point before `start`;
// without one (null) from the stream's start, discarding. After the range's last byte decoding
// goes on until one more byte of output would appear or the stream (every gzip member) ends,
// so a range that reaches the end of the data always checks the trailer (the Adler-32; each
// member's CRC-32 and length) and sees a cut stream. Every access point the decode passes, and
// the stream's end, must be where the index says, with the check values it holds; where one is
// not, the decode goes on as a straight decode to tell damage in the stream (reported as the
// stream's own error) from an index that does not fit it. The point a range starts from is
// checked only for values no stream can have unless `check` is RangeCheck::ToNextPoint: see
// RangeCheck, and the README for what a crafted one can do.
// Throws as decompress() does, every Error with the input_offset() of the fault counted from
// compressed's first byte (after the bytes before the fault went to `sink`); Error(DataError)
// for an index of another file, or one that does not fit the stream ("the index does not fit
// the stream ...").
// How much a range read from an access point proves that point. PassedPoints: the points the
// decode passes and the stream's end, nothing decoded beyond what the range needs. ToNextPoint:
// also decoding on past the range, handing on nothing more, until the next point or the stream's
// end, so that a point whose output offset, history or check value was changed (with its check
// values recomputed) fails instead of giving other bytes than the ones asked for; for an index
// that comes from elsewhere than the file. It costs up to the index's spacing of decoding.
enum class RangeCheck { PassedPoints, ToNextPoint };

ORVZLIB_API std::uint64_t decompress_range(std::span<const std::uint8_t> compressed, std::uint64_t start,
                                           std::uint64_t length, const Index *index, Framing framing,
                                           const std::function<void(std::span<const std::uint8_t>)> &sink,
                                           std::span<const std::uint8_t> dictionary = {},
                                           RangeCheck check = RangeCheck::PassedPoints);

// The same, with bytes after the stream as `end.after` says; `end.offset` is filled in when the
// range's decode went on to the stream's end (it does for a range that reaches the end of the
// data, to check the trailer).
ORVZLIB_API std::uint64_t decompress_range(std::span<const std::uint8_t> compressed, std::uint64_t start,
                                           std::uint64_t length, const Index *index, Framing framing,
                                           const std::function<void(std::span<const std::uint8_t>)> &sink,
                                           std::span<const std::uint8_t> dictionary, RangeCheck check,
                                           EndOfStream &end);

// The same over an index used in place: a range of a big file with a dense index reads a few
// points instead of the whole index.
ORVZLIB_API std::uint64_t decompress_range(std::span<const std::uint8_t> compressed, std::uint64_t start,
                                           std::uint64_t length, const IndexView &index,
                                           const std::function<void(std::span<const std::uint8_t>)> &sink,
                                           std::span<const std::uint8_t> dictionary = {},
                                           RangeCheck check = RangeCheck::PassedPoints);

// The same, with bytes after the stream as `end.after` says (see the overload with an Index).
ORVZLIB_API std::uint64_t decompress_range(std::span<const std::uint8_t> compressed, std::uint64_t start,
                                           std::uint64_t length, const IndexView &index,
                                           const std::function<void(std::span<const std::uint8_t>)> &sink,
                                           std::span<const std::uint8_t> dictionary, RangeCheck check,
                                           EndOfStream &end);

} // namespace OrvZlib

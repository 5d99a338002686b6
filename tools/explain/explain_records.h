// The facts orvz --explain reports, one record per line of its report, and their two renderings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace orvz_tool {

// The stream header of a zlib stream, or the header of one gzip member.
struct HeaderRecord {
    bool gzip = false;
    std::int32_t method = 8;
    // zlib
    std::int32_t window_size = 0;
    std::int32_t level = 0; // FLEVEL, 0..3
    bool fdict = false;
    std::optional<std::uint32_t> dict_id; // once read; absent when the input ended before it
    // gzip (RFC 1952 names)
    std::uint64_t member = 0; // from 1
    std::int32_t flags = 0;   // FLG
    bool fields_known = false; // MTIME .. the lengths below came with the header record
    std::uint32_t mtime = 0;
    std::int32_t xfl = 0;
    std::int32_t os = 0;
    std::optional<std::string> name;         // FNAME, as far as orvz keeps it
    std::optional<std::uint32_t> extra_len;  // FEXTRA's XLEN
    std::optional<std::uint32_t> comment_len; // FCOMMENT's length
};

enum BlockType : std::int32_t { kStored = 0, kFixed = 1, kDynamic = 2, kReserved = 3 };

struct BlockRecord {
    std::uint64_t number = 0;    // from 1, in stream order
    std::uint64_t start_bit = 0; // of its first header bit, from the first bit of the input
    bool final = false;
    std::int32_t type = kStored;
    bool complete = false;       // false when damage or the end of the input cut it short
    std::uint64_t size_bits = 0; // header to end-of-block code or last stored byte (or the cut)
    std::uint64_t output_start = 0; // output offset of its first byte
    std::uint64_t output_bytes = 0;
    std::uint32_t stored_length = 0; // LEN of a stored block, once read
    // A dynamic block's header.
    std::int32_t hlit = 0, hdist = 0, hclen = 0;
    std::int32_t longest_lit_code = 0, longest_dist_code = 0;
    std::uint64_t header_bits = 0; // from its first header bit to its first code; 0 until read
    // The symbols of a Huffman-coded block.
    std::uint64_t literals = 0;
    std::uint64_t matches = 0;
    std::uint64_t match_bytes = 0;
    std::uint64_t distance_sum = 0;
    std::uint32_t longest_distance = 0;
};

// Records held back behind an undecided flush point. Only a stream of many empty blocks gets
// near this; past it the oldest held flush point's line is written with its kind undecided, so
// that the report's memory stays bounded. The summary's count of sync flushes stays exact.
inline constexpr std::size_t kMaxHeldLines = std::size_t{1} << 16;

// An empty non-final stored block: what a sync flush and a full flush both write.
struct FlushRecord {
    std::uint64_t block = 0;
    std::uint64_t byte = 0;   // where its 00 00 FF FF begins
    std::uint64_t output = 0; // output offset at that point
    // Whether a later match refers back before this point, and the first block with one: if
    // so, the compressor kept its history here, which a full flush does not.
    bool refers_back = false;
    std::uint64_t referring_block = 0;
    // Written before the verdict was in: the report holds back a bounded number of lines.
    bool undecided = false;
};

struct TrailerRecord {
    bool crc32 = false; // a gzip member's CRC-32, else a zlib stream's Adler-32
    std::uint64_t byte = 0;
    std::uint32_t held = 0;
    std::uint32_t computed = 0;
};

enum class Place { Header, Dictionary, Block, Trailer };

struct DamageRecord {
    Place where = Place::Block;
    std::uint64_t block = 0; // when in a block
    std::uint64_t bit = 0;   // where decoding stood, from the first bit of the input
    std::string message;
};

struct ResyncRecord {
    std::uint64_t from_byte = 0;
    std::uint64_t to_byte = 0; // the first byte after the marker, or the end of the input
    bool found = false;
    std::uint64_t output = 0; // output offset where decoding went on
};

// The input ended (or decoding stopped for a dictionary) before the stream did.
struct IncompleteRecord {
    Place where = Place::Block;
    std::uint64_t block = 0;
    std::uint64_t byte = 0;
};

struct SummaryRecord {
    std::uint64_t blocks = 0;
    std::uint64_t by_type[4] = {}; // indexed by BlockType
    std::uint64_t flush_points = 0;
    std::uint64_t sync_flushes = 0; // flush points that later data refers back past
    std::uint64_t input_bytes = 0;
    std::uint64_t output_bytes = 0;
    std::uint64_t literals = 0;
    std::uint64_t matches = 0;
    std::uint64_t match_bytes = 0;
    std::uint64_t blocks_not_shown = 0;
    std::uint64_t members = 0; // gzip members whose header was read
    bool complete = false;     // a complete, valid stream: orvz exits with 0
};

using Record = std::variant<HeaderRecord, BlockRecord, FlushRecord, TrailerRecord, DamageRecord,
                            ResyncRecord, IncompleteRecord, SummaryRecord>;

enum class ExplainFormat { Text, Json };

// One line of the report, with its newline.
std::string render(const Record &record, ExplainFormat format);

} // namespace orvz_tool

// The project's own zlib-format writer for tests, fuzz seeds and benchmarks. Written from the
// formats' definitions only; it is test support, not part of the installed library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orvz_test {

using Bytes = std::vector<std::uint8_t>;

// Adler-32 computed independently of the library, so tests do not check the engine against itself.
std::uint32_t reference_adler32(std::span<const std::uint8_t> data, std::uint32_t start = 1);
// CRC-32 of RFC 1952 one bit at a time, continued from a finished value (0 before any byte):
// slow and obviously right.
std::uint32_t reference_crc32(std::span<const std::uint8_t> data, std::uint32_t start = 0);

// LSB-first bit writer: fields go in from bit 0 of each byte; Huffman codes go in
// most-significant bit first.
class BitWriter {
public:
    void put_bits(std::uint32_t value, int count);       // value's low `count` bits, LSB first
    void put_code(std::uint32_t code, int length);       // a Huffman code, MSB first
    void align();                                         // zero bits up to a byte boundary
    void put_byte(std::uint8_t byte);                     // aligns first
    std::size_t bit_count() const;
    const Bytes &bytes() const { return bytes_; }
    Bytes take();

private:
    Bytes bytes_;
    int used_ = 8; // bits used in the last byte (8 = a new byte is needed)
};

// One deflate token. The writer interprets Literal and Match tokens to follow the decompressed
// data; a match may reach before the first byte (the interpreter reads 0 there, as a fresh
// zero-filled decoder window holds in the zlib framing; raw and gzip decoding refuse such a
// match) or into a preset dictionary. An EndOfBlock token inside a
// block's list writes the end-of-block code there (the block's own one is still added).
//
// RawCode and RawDistance write one symbol of the block's literal/length or distance code as
// is, followed by `literal` extra bits of value `distance`; the symbol is in `length`. They
// reach what the other kinds cannot (literal/length 286 and 287, distance 30 and 31, a length
// spelt with surplus extra bits) and are not interpreted, so the stream's data and trailer
// ignore them: use finish_with_trailer() when that matters.
struct Token {
    enum Kind : std::uint8_t { Literal, Match, EndOfBlock, RawCode, RawDistance };
    Kind kind = Literal;
    std::uint8_t literal = 0;
    std::uint16_t length = 0;   // 3..258 for a match
    std::uint16_t distance = 0; // 1..32768 for a match
    static Token lit(std::uint8_t byte) { return {Literal, byte, 0, 0}; }
    static Token match(int length, int distance) {
        return {Match, 0, static_cast<std::uint16_t>(length), static_cast<std::uint16_t>(distance)};
    }
    static Token end() { return {EndOfBlock, 0, 0, 0}; }
    static Token raw_code(int symbol, int extra = 0, int extra_bits = 0) {
        return {RawCode, static_cast<std::uint8_t>(extra_bits), static_cast<std::uint16_t>(symbol),
                static_cast<std::uint16_t>(extra)};
    }
    static Token raw_distance(int symbol, int extra = 0, int extra_bits = 0) {
        return {RawDistance, static_cast<std::uint8_t>(extra_bits), static_cast<std::uint16_t>(symbol),
                static_cast<std::uint16_t>(extra)};
    }
};
std::vector<Token> literals(std::span<const std::uint8_t> data);
std::vector<Token> literals(const std::string &text);

// One step of the run-length coding of code lengths: symbol 0..18 and, for 16/17/18, the
// extra value (not the repeat count: 16 -> count 3 + extra, 17 -> 3 + extra, 18 -> 11 + extra).
struct LengthSymbol {
    std::uint8_t symbol;
    std::uint8_t extra = 0;
};

// A dynamic block's codes, given explicitly. Empty vectors mean "derive from the tokens".
// Derived codes are always acceptable to a decoder: a block without matches gets a single
// distance code of length 1, a block of nothing but the end of block a single literal/length
// code of length 1, and a code-length code never has a single code.
// A token whose symbol has no code in an explicit code is a test bug and aborts. When one of
// the three codes is empty (all lengths 0) the block stops where a decoder must reject it:
// after the code-length code lengths, or after the whole header.
struct DynamicCode {
    std::vector<std::uint8_t> lit_lengths;  // 257..288 entries (HLIT = size - 257)
    std::vector<std::uint8_t> dist_lengths; // 1..32 entries (HDIST = size - 1)
    // The run-length coded sequence actually written; empty = a plain encoding of the lengths
    // (with 16/17/18 runs). Given explicitly, it is written as is, even if it disagrees with
    // the counts (for malformed or overshooting headers).
    std::vector<LengthSymbol> sequence;
    // The 19 code-length-code lengths by symbol; empty = a length-limited code (at most 7 bits)
    // built from the sequence's symbol frequencies.
    std::vector<std::uint8_t> cl_lengths;
    // Number of code-length-code lengths to send (4..19, HCLEN + 4); -1 = as few as possible.
    int ncode = -1;
};

// The plain run-length coding of a run of code lengths (16 after a written length, 17 and 18
// for zeros), as the writer uses it for each of the two codes.
std::vector<LengthSymbol> plain_length_sequence(std::span<const std::uint8_t> lengths);

// Length-limited canonical Huffman code lengths from symbol frequencies (0 frequency = no code).
// A single used symbol gets length 1. Optimal for the limit (package-merge); with two or more
// used symbols the code is complete. Needs 2^max_bits >= the number of used symbols.
std::vector<std::uint8_t> huffman_lengths(std::span<const std::uint32_t> freqs, int max_bits);

// The framings the writer wraps its blocks in.
enum class Framing : std::uint8_t { Zlib, Raw, Gzip };

// A gzip member header's fields (RFC 1952) as the writer sends them. The defaults make the
// plainest header: no optional field, MTIME 0, XFL 0, OS 255 (unknown).
struct GzipFields {
    bool text = false;                 // FTEXT
    std::uint32_t mtime = 0;           // MTIME
    std::uint8_t xflags = 0;           // XFL
    std::uint8_t os = 255;             // OS
    std::optional<Bytes> extra;        // FEXTRA with these bytes (at most 65535 of them)
    std::optional<std::string> name;   // FNAME, written with its terminating zero
    std::optional<std::string> comment; // FCOMMENT, likewise
    bool header_crc = false;           // FHCRC, with the right CRC16 unless crc16 says otherwise
    // For malformed headers.
    std::uint8_t reserved_flags = 0;   // ORed into FLG (only bits 5..7 are reserved)
    std::optional<std::uint16_t> crc16; // FHCRC with this value instead of the right one
    std::uint8_t id1 = 0x1f;
    std::uint8_t id2 = 0x8b;
    std::uint8_t method = 8;
};

// The header bytes those fields make.
Bytes gzip_header(const GzipFields &fields = {});

// Builds a stream block by block: zlib by default, or raw deflate, or one gzip member. The
// writer interprets its own tokens to know the decompressed data, so the trailer is right by
// default. Several gzip members are several writers' streams, concatenated.
class StreamWriter {
public:
    explicit StreamWriter(std::uint8_t cmf = 0x78, std::uint8_t flg = 0x9C);
    static StreamWriter raw();                                 // no header, no trailer
    static StreamWriter gzip(const GzipFields &fields = {});   // a gzip member
    Framing framing() const { return framing_; }
    // The dictionary bytes the writer's own interpreter uses for matches that reach into it;
    // for zlib also FDICT with its identifier (FLG is adjusted to keep the header check valid).
    // A raw stream's dictionary is not in the stream: the decoder is given it beforehand.
    StreamWriter &preset_dictionary(std::span<const std::uint8_t> dictionary);
    StreamWriter &preset_dictionary_id(std::uint32_t id); // zlib: FDICT with any identifier

    // More than 65535 bytes become several blocks; only the last one carries `final`.
    StreamWriter &stored(std::span<const std::uint8_t> data, bool final = false);
    StreamWriter &stored(const std::string &text, bool final = false);
    // Tokens without the end-of-block symbol; it is added.
    StreamWriter &fixed(const std::vector<Token> &tokens, bool final = false);
    StreamWriter &dynamic(const std::vector<Token> &tokens, bool final = false); // codes from frequencies
    StreamWriter &dynamic(const std::vector<Token> &tokens, const DynamicCode &code, bool final = false);
    StreamWriter &sync_flush(); // an empty non-final stored block: 00 00 FF FF after alignment
    StreamWriter &full_flush(); // the same bytes on the wire
    StreamWriter &raw_bits(std::uint32_t value, int count); // anything, for malformed streams
    // Examples: raw_bits(1 | 3 << 1, 3) is a final block of type 3; raw_bits(0, 1) then
    // raw_bits(2, 2) starts a dynamic block whose header the test writes itself.
    StreamWriter &align();                                  // zero bits up to a byte boundary
    // A stored block with chosen LEN and NLEN fields (e.g. NLEN not LEN's complement), then
    // `data` as is. The data counts as output.
    StreamWriter &stored_with_lengths(std::uint16_t len, std::uint16_t nlen,
                                      std::span<const std::uint8_t> data, bool final = false);
    std::size_t bit_count() const { return out_.bit_count(); } // stream bits written so far

    // Final alignment and the framing's correct trailer (none for raw).
    Bytes finish();
    Bytes finish_with_trailer(std::uint32_t adler); // zlib: a chosen (e.g. wrong) Adler-32
    Bytes finish_with_gzip_trailer(std::uint32_t crc, std::uint32_t isize); // gzip: chosen words
    Bytes finish_without_trailer();           // truncated before the trailer (raw: as finish())

    const Bytes &data() const { return data_; } // decompressed bytes so far (dictionary excluded)

private:
    struct PrefixCode; // canonical codes of one alphabet, by symbol
    void header_if_needed();
    void apply(const Token &token);
    void block_body(const std::vector<Token> &tokens, const PrefixCode &lit, const PrefixCode &dist);
    BitWriter out_;
    Framing framing_ = Framing::Zlib;
    GzipFields gzip_;
    std::uint8_t cmf_, flg_;
    std::optional<std::uint32_t> dict_id_;
    Bytes history_; // dictionary then data, for the interpreter
    Bytes data_;
    bool header_written_ = false;
};

// A simple LZ77 matcher: hash chains over a 32 KiB window, lengths 3..258.
std::vector<Token> lz77(std::span<const std::uint8_t> data, int max_chain = 32);

// Whole-stream compression of real data for round trips and benchmarks.
struct CompressOptions {
    enum BlockKind : std::uint8_t { Stored, Fixed, Dynamic, Mixed };
    BlockKind kind = Dynamic;
    // Input bytes per block. Huffman blocks end at the first token boundary at or after it (up
    // to 257 bytes later); stored blocks take exactly this much, split at 65535.
    std::size_t block_size = 16384;
    // A sync flush after every this many input bytes (0 = none), at the same kind of boundary.
    std::size_t flush_every = 0;
    std::uint32_t seed = 1;         // for Mixed: the block kinds' sequence
    Framing framing = Framing::Zlib;
    GzipFields gzip{};              // the header, for Framing::Gzip
};
Bytes compress(std::span<const std::uint8_t> data, const CompressOptions &options = {});

// Deterministic data of several kinds.
Bytes make_text(std::size_t size, std::uint32_t seed = 1);      // English-like words
Bytes make_source(std::size_t size, std::uint32_t seed = 1);    // program-source-like lines
Bytes make_binary(std::size_t size, std::uint32_t seed = 1);    // executable-like mix
Bytes make_pixels(std::size_t size, std::uint32_t seed = 1);    // screen-image-like rows
Bytes make_runs(std::size_t size, std::uint32_t seed = 1);      // long runs of one byte
Bytes make_random(std::size_t size, std::uint32_t seed = 1);    // incompressible

} // namespace orvz_test

// The test stream writer: bit packing, zlib, gzip and raw framing, and the three deflate block kinds.
#include "tests/support/stream_writer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "tests/support/writer_checks.h"

namespace orvz_test {
namespace {

// Base values and extra-bit counts of length symbols 257..285 and distance symbols 0..29.
constexpr std::array<int, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                             15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                             67, 83, 99, 115, 131, 163, 195, 227, 258};
// Entry i is the number of extra bits after length symbol 257 + i. Symbol 266 (base 13, one bit)
// covers 13..14; symbol 284 (base 227, five bits) would run to 258.
constexpr std::array<int, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Each base is one past the reach of the symbol before it. The last one, 24577 with 13 extra bits,
// ends at 24577 + 8191 = 32768, the longest distance allowed.
constexpr std::array<int, 30> kDistBase = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                           33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                           1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic header sends the code-length code's lengths.
constexpr std::array<std::uint8_t, 19> kClOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

// Index into the length tables (symbol - 257). 258 has its own symbol, 285, although 284 with
// all extra bits set would also reach it.
int length_index(int length) {
    // The search runs down from the top, so 258 stops at index 28 before it can reach 227 at index
    // 27. Length 100 gives index 22 (base 99), sent as symbol 279 with extra value 1. A length
    // below 3 would run off the front of the table, so callers check the range first.
    int i = 28;
    while (kLengthBase[static_cast<std::size_t>(i)] > length) --i;
    return i;
}

// Finds the largest base not above the distance: 100 gives symbol 13 (base 97) with extra value 3
// in five bits. The distance must be at least 1, or the index would drop below 0.
int distance_symbol(int distance) {
    int i = 29;
    while (kDistBase[static_cast<std::size_t>(i)] > distance) --i;
    return i;
}

int repeat_extra_bits(int symbol) { return symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0; }

// Lengths from frequencies, trimmed of trailing zeros but kept at least min_size long.
std::vector<std::uint8_t> derived_lengths(std::span<const std::uint32_t> freqs, std::size_t min_size) {
    // Deflate allows at most 15 bits for a literal/length or distance code.
    std::vector<std::uint8_t> lengths = huffman_lengths(freqs, 15);
    // Trailing zeros need not be sent, as the header carries the number of lengths. The floor of
    // min_size keeps the header's count fields, size - 257 and size - 1, from going negative.
    std::size_t size = lengths.size();
    while (size > min_size && lengths[size - 1] == 0) --size;
    lengths.resize(size);
    return lengths;
}

} // namespace

// Canonical codes (RFC 1951 section 3.2.2) for one alphabet. Lengths that over-subscribe give
// codes cut to their length: such a set only ever goes to a decoder that must reject it.
struct StreamWriter::PrefixCode {
    std::vector<std::uint8_t> lengths;
    // Parallel to lengths: the code of symbol s, most significant bit first. It stays 0 for a
    // symbol of length 0, which put() refuses.
    std::vector<std::uint16_t> codes;
    // True while no symbol has a nonzero length; dynamic() uses it to end a block early.
    bool empty = true;

    // codes takes its size from the member, not from the moved-from parameter, so lengths must
    // stay declared before codes.
    explicit PrefixCode(std::vector<std::uint8_t> lens) : lengths(std::move(lens)), codes(lengths.size()) {
        std::array<std::uint32_t, 16> count{};
        for (std::uint8_t len : lengths) {
            require(len <= 15, "code length above 15");
            ++count[len];
        }
        // Symbols without a code must not shift the first code of length 1.
        count[0] = 0;
        std::array<std::uint32_t, 16> next{};
        std::uint32_t code = 0;
        for (std::size_t bits = 1; bits <= 15; ++bits) {
            // Computes the first code of each length. Lengths 2, 1, 3, 3 give first codes 0 (one
            // bit), 2 (two bits) and 6 (three bits), so the symbols get 10, 0, 110 and 111.
            code = (code + count[bits - 1]) << 1;
            next[bits] = code;
        }
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            const std::uint8_t len = lengths[s];
            if (len == 0) continue;
            empty = false;
            // Codes of one length are handed out in symbol order. The mask matters only for an
            // over-subscribed set: a third code of length 1 would be 2 and is cut to 0, the same
            // as the first.
            codes[s] = static_cast<std::uint16_t>(next[len]++ & ((1u << len) - 1));
        }
    }

    // The check keeps a symbol without a code from silently adding zero bits to the stream; `what`
    // names the caller's problem.
    void put(BitWriter &out, std::size_t symbol, const char *what) const {
        require(symbol < lengths.size() && lengths[symbol] != 0, what);
        out.put_code(codes[symbol], lengths[symbol]);
    }
};

// Takes the sums apart from start (s2 high, s1 low), so an earlier result can be passed in to
// continue over more data. From start 1, "hello" gives s1 = 1 + 532 = 533 and s2 = 1580. Empty
// data returns start unchanged.
std::uint32_t reference_adler32(std::span<const std::uint8_t> data, std::uint32_t start) {
    constexpr std::uint32_t kMod = 65521;
    std::uint32_t s1 = start & 0xFFFF;
    std::uint32_t s2 = start >> 16;
    std::size_t pos = 0;
    while (pos < data.size()) {
        // 5552 bytes is the most whose sums cannot overflow 32 bits before the reduction.
        const std::size_t end = pos + std::min<std::size_t>(5552, data.size() - pos);
        for (; pos < end; ++pos) {
            s1 += data[pos];
            s2 += s1;
        }
        s1 %= kMod;
        s2 %= kMod;
    }
    return (s2 << 16) | s1;
}

// One bit at a time with the reflected polynomial. The complement at entry undoes the one at exit,
// so passing an earlier result as start continues that checksum, and empty data returns start.
std::uint32_t reference_crc32(std::span<const std::uint8_t> data, std::uint32_t start) {
    std::uint32_t crc = ~start;
    for (std::uint8_t byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return ~crc;
}

// Fills bytes from their least significant bit. used_ counts the bits taken in the last byte; 8
// means it is full or there is none yet. Putting 1 in one bit and then 2 in two bits gives the
// byte 1 | (2 << 1) = 5. Bits of value above count are masked off.
void BitWriter::put_bits(std::uint32_t value, int count) {
    require(count >= 0 && count <= 32, "bit count out of range");
    while (count > 0) {
        if (used_ == 8) {
            bytes_.push_back(0);
            used_ = 0;
        }
        // At most 8 bits go in per turn, so the shifts stay below the width of value even when
        // count is 32.
        const int n = std::min(8 - used_, count);
        bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | ((value & ((1u << n) - 1)) << used_));
        used_ += n;
        value >>= n;
        count -= n;
    }
}

// Huffman codes are packed starting with their most significant bit, the reverse of other fields.
// Code 110 becomes 011 here, and put_bits then emits 1, 1, 0.
void BitWriter::put_code(std::uint32_t code, int length) {
    std::uint32_t reversed = 0;
    for (int i = 0; i < length; ++i) reversed = (reversed << 1) | ((code >> i) & 1);
    put_bits(reversed, length);
}

// Marks the last byte as full. Its unused bits are already 0 because bytes are added as 0, and no
// byte is added, so a second call changes nothing.
void BitWriter::align() { used_ = 8; }

// Pads any partial byte first. used_ remains 8 afterwards, which is right for the full byte just
// added.
void BitWriter::put_byte(std::uint8_t byte) {
    align();
    bytes_.push_back(byte);
}

// Two bytes with used_ at 3 give 16 - 5 = 11 bits. With no bytes, used_ is 8 and the result is 0.
std::size_t BitWriter::bit_count() const { return bytes_.size() * 8 - static_cast<std::size_t>(8 - used_); }

Bytes BitWriter::take() {
    Bytes out = std::move(bytes_);
    // A moved-from vector has no promised contents, so it is cleared. used_ must go back to 8 with
    // it, or the next put_bits would write to the last byte of an empty vector.
    bytes_.clear();
    used_ = 8;
    return out;
}

std::vector<Token> literals(std::span<const std::uint8_t> data) {
    std::vector<Token> tokens;
    tokens.reserve(data.size());
    for (std::uint8_t byte : data) tokens.push_back(Token::lit(byte));
    return tokens;
}

std::vector<Token> literals(const std::string &text) {
    return literals(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()));
}

// Run-length codes the lengths greedily, taking one run of equal values at a time. Each alphabet
// is passed separately by dynamic(), so no run made here crosses from one to the other.
std::vector<LengthSymbol> plain_length_sequence(std::span<const std::uint8_t> lengths) {
    std::vector<LengthSymbol> seq;
    std::size_t i = 0;
    while (i < lengths.size()) {
        const std::uint8_t value = lengths[i];
        std::size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == value) ++run;
        i += run;
        if (value == 0) {
            // 140 zeros become symbol 18 with extra 127 (138 zeros) and two plain zeros. At most
            // 10 zeros are left after this loop, so a single symbol 17 can take them.
            while (run >= 11) {
                const std::size_t n = std::min<std::size_t>(run, 138);
                seq.push_back({18, static_cast<std::uint8_t>(n - 11)});
                run -= n;
            }
            if (run >= 3) {
                seq.push_back({17, static_cast<std::uint8_t>(run - 3)});
                run = 0;
            }
        } else {
            // Symbol 16 repeats the length before it, so the value itself has to go first. A run
            // of eight 7s becomes 7, then 16 with extra 3 (six more), then 7.
            seq.push_back({value});
            --run;
            while (run >= 3) {
                const std::size_t n = std::min<std::size_t>(run, 6);
                seq.push_back({16, static_cast<std::uint8_t>(n - 3)});
                run -= n;
            }
        }
        // One or two lengths left over are too few for a repeat symbol.
        for (; run > 0; --run) seq.push_back({value});
    }
    return seq;
}

Bytes gzip_header(const GzipFields &fields) {
    // The fourth byte holds the place of the flags, filled in once they are known.
    Bytes h = {fields.id1, fields.id2, fields.method, 0};
    // Starts from the caller's bits, so a test can set reserved flags along with the ordinary
    // ones.
    std::uint8_t flg = fields.reserved_flags;
    if (fields.text) flg |= 0x01;
    // Giving an explicit crc16 is enough to set the flag, even with header_crc false.
    if (fields.header_crc || fields.crc16) flg |= 0x02;
    if (fields.extra) flg |= 0x04;
    if (fields.name) flg |= 0x08;
    if (fields.comment) flg |= 0x10;
    h[3] = flg;
    for (int shift = 0; shift < 32; shift += 8) h.push_back(static_cast<std::uint8_t>(fields.mtime >> shift));
    h.push_back(fields.xflags);
    h.push_back(fields.os);
    // Presence decides, not size: an empty extra field still writes its two length bytes, and an
    // empty name still writes its terminator. The order of extra, name, comment and checksum is
    // fixed by the gzip format.
    if (fields.extra) {
        require(fields.extra->size() <= 65535, "FEXTRA longer than 65535 bytes");
        h.push_back(static_cast<std::uint8_t>(fields.extra->size()));
        h.push_back(static_cast<std::uint8_t>(fields.extra->size() >> 8));
        h.insert(h.end(), fields.extra->begin(), fields.extra->end());
    }
    for (const std::optional<std::string> *text : {&fields.name, &fields.comment}) {
        if (!*text) continue;
        // The terminator is the only mark of the text's end, so an inner zero would make the rest
        // be read as the next field.
        require((*text)->find('\0') == std::string::npos, "a zero byte inside FNAME or FCOMMENT");
        h.insert(h.end(), (*text)->begin(), (*text)->end());
        h.push_back(0);
    }
    if (fields.header_crc || fields.crc16) {
        // The checksum covers every header byte before it, flags included, so this must come last.
        // It is the low half of the CRC-32; an explicit value is written as given.
        const std::uint16_t crc16 = fields.crc16 ? *fields.crc16 : static_cast<std::uint16_t>(reference_crc32(h));
        h.push_back(static_cast<std::uint8_t>(crc16));
        h.push_back(static_cast<std::uint8_t>(crc16 >> 8));
    }
    return h;
}

StreamWriter::StreamWriter(std::uint8_t cmf, std::uint8_t flg) : cmf_(cmf), flg_(flg) {}

// The zlib header bytes stay at their defaults and are not used, since header_if_needed() writes
// nothing for raw framing.
StreamWriter StreamWriter::raw() {
    StreamWriter w;
    w.framing_ = Framing::Raw;
    return w;
}

// Keeps a copy of the fields; the header bytes are built only when the first block or the trailer
// is written.
StreamWriter StreamWriter::gzip(const GzipFields &fields) {
    StreamWriter w;
    w.framing_ = Framing::Gzip;
    w.gzip_ = fields;
    return w;
}

// Seeds history_ so that matches can reach into the dictionary, but leaves data_ alone, so the
// checksum covers only the output. A raw stream has nowhere to put an identifier and gets the
// history alone.
StreamWriter &StreamWriter::preset_dictionary(std::span<const std::uint8_t> dictionary) {
    require(!header_written_, "preset_dictionary after the header was written");
    require(framing_ != Framing::Gzip, "a gzip member has no preset dictionary");
    if (framing_ == Framing::Zlib) preset_dictionary_id(reference_adler32(dictionary));
    history_.assign(dictionary.begin(), dictionary.end());
    return *this;
}

// Changes the header only; history_ is left as it is. That lets a test announce any identifier it
// likes.
StreamWriter &StreamWriter::preset_dictionary_id(std::uint32_t id) {
    require(!header_written_, "preset_dictionary_id after the header was written");
    require(framing_ == Framing::Zlib, "only a zlib header carries a dictionary identifier");
    dict_id_ = id;
    // Keep FLEVEL, set FDICT, and choose FCHECK so that CMF*256 + FLG is a multiple of 31.
    const unsigned flg = (flg_ & 0xC0u) | 0x20u;
    // CMF 0x78 with FLG 0x9C: the kept bits give 0xA0, 0x78A0 leaves remainder 4, FCHECK becomes
    // 27 and FLG 0xBB. The outer modulo turns 31 into 0 when the remainder is already 0.
    const unsigned fcheck = (31 - (cmf_ * 256u + flg) % 31) % 31;
    flg_ = static_cast<std::uint8_t>(flg | fcheck);
    return *this;
}

// Writing the header late lets the dictionary calls still change it. Block writers and finishers
// come through here first, so even a stream with no blocks has its header.
void StreamWriter::header_if_needed() {
    if (header_written_) return;
    header_written_ = true;
    if (framing_ == Framing::Raw) return;
    if (framing_ == Framing::Gzip) {
        for (std::uint8_t byte : gzip_header(gzip_)) out_.put_byte(byte);
        return;
    }
    out_.put_byte(cmf_);
    out_.put_byte(flg_);
    if (dict_id_) {
        // The identifier goes most significant byte first, unlike the multi-byte fields of gzip.
        for (int shift = 24; shift >= 0; shift -= 8) out_.put_byte(static_cast<std::uint8_t>(*dict_id_ >> shift));
    }
}

// Replays a token the way a decoder would. history_ holds the dictionary and the output, for
// matches to copy from; data_ holds the output alone, for the trailer's checksum and size.
void StreamWriter::apply(const Token &token) {
    switch (token.kind) {
    case Token::Literal:
        history_.push_back(token.literal);
        data_.push_back(token.literal);
        return;
    case Token::Match:
        // Copies byte by byte because a match may overlap its own output: after "ab", distance 2
        // and length 5 append "ababa".
        for (int k = 0; k < token.length; ++k) {
            // Bytes before the history (dictionary or stream start) read as 0.
            const std::size_t size = history_.size();
            const std::uint8_t byte = token.distance <= size ? history_[size - token.distance] : 0;
            history_.push_back(byte);
            data_.push_back(byte);
        }
        return;
    // Raw symbols add no data here, so the trailer computed by finish() does not count anything
    // they might decode to.
    case Token::EndOfBlock:
    case Token::RawCode:
    case Token::RawDistance:
        return;
    }
}

StreamWriter &StreamWriter::stored(std::span<const std::uint8_t> data, bool final) {
    std::size_t pos = 0;
    // The loop body runs once even for empty data, which gives one block with LEN 0.
    do {
        // LEN has 16 bits, so longer data is split: 70000 bytes become blocks of 65535 and 4465.
        // Only the last piece may carry the final bit.
        const std::size_t n = std::min<std::size_t>(65535, data.size() - pos);
        const bool last = pos + n == data.size();
        stored_with_lengths(static_cast<std::uint16_t>(n), static_cast<std::uint16_t>(~n),
                            data.subspan(pos, n), final && last);
        pos += n;
    } while (pos < data.size());
    return *this;
}

StreamWriter &StreamWriter::stored(const std::string &text, bool final) {
    return stored(std::span(reinterpret_cast<const std::uint8_t *>(text.data()), text.size()), final);
}

// Writes both lengths as given, low byte first, without comparing them with each other or with
// data, so tests can build mismatched blocks. history_ and data_ take the bytes really written.
StreamWriter &StreamWriter::stored_with_lengths(std::uint16_t len, std::uint16_t nlen,
                                                std::span<const std::uint8_t> data, bool final) {
    header_if_needed();
    out_.put_bits(final ? 1 : 0, 1);
    out_.put_bits(0, 2);
    out_.align();
    out_.put_byte(static_cast<std::uint8_t>(len));
    out_.put_byte(static_cast<std::uint8_t>(len >> 8));
    out_.put_byte(static_cast<std::uint8_t>(nlen));
    out_.put_byte(static_cast<std::uint8_t>(nlen >> 8));
    for (std::uint8_t byte : data) {
        out_.put_byte(byte);
        history_.push_back(byte);
        data_.push_back(byte);
    }
    return *this;
}

// Writes the tokens and then a closing end-of-block code. A match goes out as length code, length
// extra bits, distance code, distance extra bits.
void StreamWriter::block_body(const std::vector<Token> &tokens, const PrefixCode &lit, const PrefixCode &dist) {
    for (const Token &token : tokens) {
        switch (token.kind) {
        case Token::Literal:
            lit.put(out_, token.literal, "no literal/length code for a literal");
            break;
        case Token::Match: {
            require(token.length >= 3 && token.length <= 258, "match length outside 3..258");
            require(token.distance >= 1 && token.distance <= 32768, "match distance outside 1..32768");
            const auto li = static_cast<std::size_t>(length_index(token.length));
            lit.put(out_, 257 + li, "no literal/length code for a match length");
            out_.put_bits(static_cast<std::uint32_t>(token.length - kLengthBase[li]), kLengthExtra[li]);
            const auto di = static_cast<std::size_t>(distance_symbol(token.distance));
            dist.put(out_, di, "no distance code for a match distance");
            out_.put_bits(static_cast<std::uint32_t>(token.distance - kDistBase[di]), kDistExtra[di]);
            break;
        }
        // An explicit end-of-block does not stop the loop: later tokens still follow with the same
        // codes, and the closing code is still added.
        case Token::EndOfBlock:
            lit.put(out_, 256, "no end-of-block code");
            break;
        // Raw tokens reuse the fields: length is the symbol, distance the value of the extra bits
        // and literal their count. No range is checked beyond the symbol having a code.
        case Token::RawCode:
            lit.put(out_, token.length, "no literal/length code for a raw symbol");
            out_.put_bits(token.distance, token.literal);
            break;
        case Token::RawDistance:
            dist.put(out_, token.length, "no distance code for a raw symbol");
            out_.put_bits(token.distance, token.literal);
            break;
        }
        apply(token);
    }
    lit.put(out_, 256, "no end-of-block code");
}

StreamWriter &StreamWriter::fixed(const std::vector<Token> &tokens, bool final) {
    // All 288 symbols are needed although 286 and 287 stand for no length: without those two 8-bit
    // codes, the 9-bit codes would start at 396 instead of 400.
    static const PrefixCode kFixedLit = [] {
        std::vector<std::uint8_t> lengths(288);
        for (std::size_t s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        return PrefixCode(std::move(lengths));
    }();
    static const PrefixCode kFixedDist(std::vector<std::uint8_t>(32, 5));
    header_if_needed();
    out_.put_bits(final ? 1 : 0, 1);
    out_.put_bits(1, 2);
    block_body(tokens, kFixedLit, kFixedDist);
    return *this;
}

StreamWriter &StreamWriter::dynamic(const std::vector<Token> &tokens, bool final) {
    return dynamic(tokens, DynamicCode{}, final);
}

// Works in stages: code lengths from the token counts, the sequence from the lengths, the
// code-length code from the sequence, and ncode from that code. A stage the caller supplied (not
// empty, or ncode not negative) is used as given, so a test can alter one part and have the rest
// derived.
StreamWriter &StreamWriter::dynamic(const std::vector<Token> &tokens, const DynamicCode &code, bool final) {
    // Large enough for the symbols only raw tokens can name, 286..287 and 30..31.
    std::array<std::uint32_t, 288> lit_freq{};
    std::array<std::uint32_t, 32> dist_freq{};
    for (const Token &token : tokens) {
        switch (token.kind) {
        case Token::Literal: ++lit_freq[token.literal]; break;
        case Token::Match:
            require(token.length >= 3 && token.length <= 258, "match length outside 3..258");
            require(token.distance >= 1 && token.distance <= 32768, "match distance outside 1..32768");
            ++lit_freq[257 + static_cast<std::size_t>(length_index(token.length))];
            ++dist_freq[static_cast<std::size_t>(distance_symbol(token.distance))];
            break;
        case Token::EndOfBlock: ++lit_freq[256]; break;
        case Token::RawCode:
            require(token.length < 288, "raw literal/length symbol above 287");
            ++lit_freq[token.length];
            break;
        case Token::RawDistance:
            require(token.length < 32, "raw distance symbol above 31");
            ++dist_freq[token.length];
            break;
        }
    }
    // Counts the closing end-of-block that block_body adds, so a derived code has a code for it
    // even when there are no tokens.
    ++lit_freq[256];

    std::vector<std::uint8_t> lit_lengths = code.lit_lengths.empty() ? derived_lengths(lit_freq, 257) : code.lit_lengths;
    std::vector<std::uint8_t> dist_lengths = code.dist_lengths;
    if (dist_lengths.empty()) {
        dist_lengths = derived_lengths(dist_freq, 1);
        // No distance at all: one code of length 1 still makes a code a decoder accepts.
        if (dist_lengths[0] == 0 && dist_lengths.size() == 1) dist_lengths[0] = 1;
    }
    // The header sends size - 257 in five bits, which can express 257..288; the distance count
    // likewise covers 1..32.
    require(lit_lengths.size() >= 257 && lit_lengths.size() <= 288, "literal/length lengths: 257..288 entries");
    require(!dist_lengths.empty() && dist_lengths.size() <= 32, "distance lengths: 1..32 entries");

    // A supplied sequence changes only what the header says; the block body is still encoded with
    // lit_lengths and dist_lengths.
    std::vector<LengthSymbol> sequence = code.sequence;
    if (sequence.empty()) {
        sequence = plain_length_sequence(lit_lengths);
        const std::vector<LengthSymbol> dist_seq = plain_length_sequence(dist_lengths);
        sequence.insert(sequence.end(), dist_seq.begin(), dist_seq.end());
    }

    std::vector<std::uint8_t> cl_lengths = code.cl_lengths;
    if (cl_lengths.empty()) {
        std::array<std::uint32_t, 19> cl_freq{};
        for (const LengthSymbol &ls : sequence) {
            require(ls.symbol <= 18, "code-length symbol above 18");
            ++cl_freq[ls.symbol];
        }
        // The limit is 7 because each of these lengths is sent in three bits.
        cl_lengths = huffman_lengths(cl_freq, 7);
        // A decoder refuses a code-length code of one code; give the lone symbol a partner,
        // the first one in the sending order so the count of lengths stays small.
        const auto used = std::count_if(cl_lengths.begin(), cl_lengths.end(), [](std::uint8_t l) { return l != 0; });
        if (used == 1) {
            for (std::uint8_t s : kClOrder) {
                if (cl_lengths[s] == 0) {
                    // huffman_lengths gives a lone symbol length 1, so a second code of length 1
                    // makes the set complete.
                    cl_lengths[s] = 1;
                    break;
                }
            }
        }
    }
    require(cl_lengths.size() == 19, "code-length code lengths: 19 entries");

    int ncode = code.ncode;
    if (ncode < 0) {
        // The header sends ncode - 4, so 4 is the least. Beyond that, lengths are sent up to the
        // last nonzero one in kClOrder: if only symbols 0 and 8 are used, at positions 3 and 4,
        // ncode is 5.
        ncode = 4;
        for (int i = 0; i < 19; ++i) {
            if (cl_lengths[kClOrder[static_cast<std::size_t>(i)]] != 0) ncode = std::max(ncode, i + 1);
        }
    }
    require(ncode >= 4 && ncode <= 19, "ncode outside 4..19");

    header_if_needed();
    out_.put_bits(final ? 1 : 0, 1);
    out_.put_bits(2, 2);
    out_.put_bits(static_cast<std::uint32_t>(lit_lengths.size() - 257), 5);
    out_.put_bits(static_cast<std::uint32_t>(dist_lengths.size() - 1), 5);
    out_.put_bits(static_cast<std::uint32_t>(ncode - 4), 4);
    for (int i = 0; i < ncode; ++i) {
        const std::uint8_t len = cl_lengths[kClOrder[static_cast<std::size_t>(i)]];
        require(len <= 7, "code-length code length above 7");
        out_.put_bits(len, 3);
    }

    const PrefixCode cl(cl_lengths);
    if (cl.empty) return *this; // a decoder stops at the empty code-length code
    for (const LengthSymbol &ls : sequence) {
        cl.put(out_, ls.symbol, "no code-length code for a sequence symbol");
        out_.put_bits(ls.extra, repeat_extra_bits(ls.symbol));
    }

    // The vectors can be moved from here because their sizes and contents have already been used
    // for the header.
    const PrefixCode lit(std::move(lit_lengths));
    const PrefixCode dist(std::move(dist_lengths));
    // Returning here also skips apply(), so the tokens add nothing to history_ or data_.
    if (lit.empty || dist.empty) return *this; // a decoder stops at the empty code
    block_body(tokens, lit, dist);
    return *this;
}

// Writes an empty stored block: three header bits, padding, LEN 0 and NLEN 0xFFFF. It adds no data
// but leaves the stream on a byte boundary.
StreamWriter &StreamWriter::sync_flush() {
    header_if_needed();
    out_.put_bits(0, 3); // not final, stored
    out_.align();
    for (std::uint8_t byte : {0x00, 0x00, 0xFF, 0xFF}) out_.put_byte(byte);
    return *this;
}

// The bytes are the same as for a sync flush. history_ is kept, so it is up to the caller's later
// tokens not to reach back past this point.
StreamWriter &StreamWriter::full_flush() { return sync_flush(); }

// The bits go out after the header but are not interpreted: history_ and data_ do not change, and
// so neither does the computed trailer.
StreamWriter &StreamWriter::raw_bits(std::uint32_t value, int count) {
    header_if_needed();
    out_.put_bits(value, count);
    return *this;
}

StreamWriter &StreamWriter::align() {
    header_if_needed();
    out_.align();
    return *this;
}

// Adds the trailer that fits the framing, computed from data_. Only the output bytes are taken
// away; header_written_, history_ and data_ keep their values, so a writer serves one stream.
Bytes StreamWriter::finish() {
    switch (framing_) {
    case Framing::Zlib:
        break;
    case Framing::Raw:
        return finish_without_trailer();
    case Framing::Gzip:
        return finish_with_gzip_trailer(reference_crc32(data_), static_cast<std::uint32_t>(data_.size()));
    }
    return finish_with_trailer(reference_adler32(data_));
}

// Both words go low byte first, and the first put_byte pads the last deflate byte. The values are
// not checked against data_, so a test can pass wrong ones.
Bytes StreamWriter::finish_with_gzip_trailer(std::uint32_t crc, std::uint32_t isize) {
    require(framing_ == Framing::Gzip, "a gzip trailer on another framing");
    header_if_needed();
    for (std::uint32_t word : {crc, isize}) {
        for (int shift = 0; shift < 32; shift += 8) out_.put_byte(static_cast<std::uint8_t>(word >> shift));
    }
    return out_.take();
}

Bytes StreamWriter::finish_with_trailer(std::uint32_t adler) {
    require(framing_ == Framing::Zlib, "an Adler-32 trailer on another framing");
    header_if_needed();
    // Adler-32 is sent most significant byte first, the opposite of the gzip trailer.
    for (int shift = 24; shift >= 0; shift -= 8) out_.put_byte(static_cast<std::uint8_t>(adler >> shift));
    return out_.take();
}

// Has no framing check: besides ending raw streams, it gives a zlib or gzip stream that stops just
// before its trailer.
Bytes StreamWriter::finish_without_trailer() {
    header_if_needed();
    out_.align();
    return out_.take();
}

} // namespace orvz_test

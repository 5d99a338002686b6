// The engine's listener: what it hears matches what the stream writer wrote, at every split.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "engine/observer.h"
#include "tests/support/engine_stream.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::EngineStream;
using orvz_test::StreamWriter;
using orvz_test::Token;

// Checks that the events an Observer receives agree with what a StreamWriter was told to write.
// The writer's bit positions are noted while a stream is built; listen() then decodes it with a
// Recorder attached, under the splits in kSplits, and the recorded blocks, headers, trailers and
// damage are compared with the notes. The Recorder turns the engine's input pointers into bit
// offsets, so the stream must be decoded from the very buffer the Recorder was made with.
Bytes to_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }

// One block as heard. Positions are bits from the first bit of the stream.
struct HeardBlock {
    std::int32_t type = -1;
    bool final = false;
    std::uint64_t start = 0;
    // Empty until block_ends is heard, so a block cut short by damage can be told from one that
    // ended. The optionals below likewise stay empty unless their event came.
    std::optional<std::uint64_t> end;
    std::optional<std::uint32_t> stored_length;
    std::optional<orvz::DynamicHeaderFacts> dynamic;
    std::uint64_t header_end = 0;
    std::uint64_t literals = 0, matches = 0, match_bytes = 0, distance_sum = 0;
};

// The two checksums the decoder compares, equal in an intact stream, and the bit at which the
// trailer starts.
struct HeardTrailer {
    std::uint32_t held, computed;
    std::uint64_t start;
};

// Records every event. All input comes from one buffer, so positions are offsets in it.
class Recorder final : public orvz::Observer {
public:
    // Keeps a pointer to the stream's first byte without owning it. The buffer has to outlive the
    // Recorder and must not be reallocated.
    explicit Recorder(std::span<const std::uint8_t> stream) : base_(stream.data()) {}

    void stream_header(const orvz::StreamHeaderFacts &f) override {
        header = f;
        note("header " + std::to_string(f.method) + " " + std::to_string(f.window_size) + " " +
             std::to_string(f.level) + " " + std::to_string(f.fdict));
    }
    void member_header(const orvz::MemberHeaderFacts &f) override {
        member_flags.push_back(f.flags);
        member_ends.push_back(bit(f.end));
        note("member " + std::to_string(f.flags) + " @" + std::to_string(bit(f.end)));
    }
    // Opens a new entry; the events that follow, up to the next beginning, are added to it through
    // current().
    void block_begins(const orvz::BlockFacts &f) override {
        HeardBlock b;
        b.type = f.type;
        b.final = f.final;
        b.start = bit(f.start);
        blocks.push_back(b);
        note("begin " + std::to_string(f.type) + " " + std::to_string(f.final) + " @" +
             std::to_string(b.start));
    }
    void stored_length(std::uint32_t length) override {
        current().stored_length = length;
        note("stored " + std::to_string(length));
    }
    void dynamic_header(const orvz::DynamicHeaderFacts &f) override {
        current().dynamic = f;
        current().header_end = bit(f.end);
        note("dynamic " + std::to_string(f.hlit) + " " + std::to_string(f.hdist) + " " +
             std::to_string(f.hclen) + " " + std::to_string(f.lit_max) + " " +
             std::to_string(f.dist_max) + " @" + std::to_string(bit(f.end)));
    }
    void literal() override {
        ++current().literals;
        note("literal");
    }
    // Sums instead of a list of matches: together with the count they reveal a wrong length or
    // distance without storing each pair. The pairs themselves are in the log.
    void match(std::int32_t length, std::int32_t distance) override {
        HeardBlock &b = current();
        ++b.matches;
        b.match_bytes += static_cast<std::uint64_t>(length);
        b.distance_sum += static_cast<std::uint64_t>(distance);
        note("match " + std::to_string(length) + " " + std::to_string(distance));
    }
    void block_ends(orvz::InputPoint end) override {
        current().end = bit(end);
        note("end @" + std::to_string(bit(end)));
    }
    void trailer(std::uint32_t held, std::uint32_t computed, orvz::InputPoint start) override {
        trailer_heard = HeardTrailer{held, computed, bit(start)};
        note("trailer " + std::to_string(held) + " " + std::to_string(computed) + " @" +
             std::to_string(bit(start)));
    }
    // Appends rather than overwrites, so a report that came twice shows up as two entries. A null
    // message is replaced, because a std::string can't be built from a null pointer.
    void damage(const char *message, orvz::InputPoint at) override {
        damage_heard.emplace_back(message != nullptr ? message : "(none)", bit(at));
        note(std::string("damage ") + (message != nullptr ? message : "(none)") + " @" +
             std::to_string(bit(at)));
    }

    std::optional<orvz::StreamHeaderFacts> header;
    std::vector<std::int32_t> member_flags; // of each gzip member header
    std::vector<std::uint64_t> member_ends;
    std::vector<HeardBlock> blocks;
    std::optional<HeardTrailer> trailer_heard;
    std::vector<std::pair<std::string, std::uint64_t>> damage_heard;
    std::vector<std::string> log; // every event in order

private:
    std::uint64_t bit(orvz::InputPoint p) const {
        // Bits the engine has taken from the input but not used are subtracted. With next_in 3
        // bytes past the start and 5 bits left over, the position is 3 * 8 - 5 = 19.
        return static_cast<std::uint64_t>(p.next_in - base_) * 8 - static_cast<std::uint64_t>(p.bits);
    }
    // The reference points into the vector and is valid only until the next block is added.
    HeardBlock &current() {
        if (blocks.empty()) blocks.emplace_back(); // shows up as type -1 in a failed check
        return blocks.back();
    }
    void note(std::string text) { log.push_back(std::move(text)); }
    const std::uint8_t *base_;
};

// How a stream is cut into calls: input bytes and output room per call (0 = all / plenty), or
// random sizes up to those with a seed.
struct Split {
    // Used to label failures through SCOPED_TRACE.
    const char *name;
    std::size_t in_chunk;
    std::size_t room;
    std::uint32_t seed;
};
const Split kSplits[] = {
    {"whole", 0, 0, 0},
    {"1-byte input", 1, 0, 0},
    {"1-byte output", 0, 1, 0},
    {"random", 13, 97, 5},
};

struct Listened {
    std::int32_t result = 0; // of the last call
    Bytes output;
};

// Decodes `stream` call by call with `recorder` listening, supplying `dictionary` when asked.
Listened listen(const Bytes &stream, const Split &split, Recorder &recorder,
                const Bytes *dictionary = nullptr, std::int32_t framing = FRAMING_ZLIB) {
    // Starts out with zlib framing; other framings replace the state below before the recorder is
    // attached, since a recorder can only be attached to a record that has a state.
    EngineStream s;
    if (framing != FRAMING_ZLIB) {
        // The same record, started again in another framing.
        kx_unQMXzipEnd(&s.strm);
        EXPECT_EQ(kx_unQMXzipInit2_(&s.strm, framing, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_OK);
    }
    EXPECT_EQ(kx_unQMXzipObserve(&s.strm, &recorder), RESULT_OK);
    // Seeded from the split, so a random run repeats exactly and a failure can be reproduced.
    std::mt19937 rng(split.seed);
    // Gives the size for the next call. A limit of 0 means everything; with a seed the result runs
    // from 1 to the limit, 1 to 13 for the random split's input. It is never 0, so no call is
    // starved on purpose.
    auto size = [&](std::size_t limit, std::size_t all) -> std::size_t {
        if (limit == 0) return all;
        return split.seed != 0 ? 1 + rng() % limit : limit;
    };
    std::size_t pos = 0;
    Listened heard;
    for (;;) {
        // The last piece is cut to what remains, since subspan must not reach past the stream's
        // end.
        const std::size_t n = std::min(stream.size() - pos, size(split.in_chunk, stream.size()));
        heard.result = s.call(std::span(stream).subspan(pos, n), size(split.room, 1 << 17));
        // Advances by what was consumed, not by n. With one byte of output room much of the input
        // may be left over and has to be offered again.
        pos += s.consumed;
        // Decoding goes on with the same input position once the dictionary is set. Without a
        // dictionary to give, RESULT_NEED_DICT ends the loop like any other result that isn't
        // RESULT_OK.
        if (heard.result == RESULT_NEED_DICT && dictionary != nullptr) {
            EXPECT_EQ(kx_unQMXzipSetDictionary(&s.strm, dictionary->data(),
                                               static_cast<std::uint32_t>(dictionary->size())),
                      RESULT_OK);
            continue;
        }
        if (heard.result != RESULT_OK) break;
    }
    heard.output = s.output;
    return heard;
}

// What the writer was told to write for one block, and where it put it.
struct WrittenBlock {
    std::int32_t type;
    bool final;
    std::uint64_t start, end;
    std::uint32_t stored_length = 0;
    std::vector<Token> tokens;
    // Null when the writer worked out its own code, in which case expect_heard skips the
    // comparison of the header's counts.
    const orvz_test::DynamicCode *code = nullptr; // an explicit dynamic code
};

// Compares one heard block with the written one. Counts and sums are worked out again from the
// tokens, so nothing here depends on how the writer encoded them.
void expect_heard(const HeardBlock &h, const WrittenBlock &w) {
    EXPECT_EQ(h.type, w.type);
    EXPECT_EQ(h.final, w.final);
    EXPECT_EQ(h.start, w.start);
    EXPECT_EQ(h.end, w.end);
    // A stored block has no symbols, so the literal and match events must be absent and the rest
    // of the checks don't apply.
    if (w.type == 0) {
        EXPECT_EQ(h.stored_length, w.stored_length);
        EXPECT_EQ(h.literals + h.matches, 0u);
        return;
    }
    std::uint64_t literals = 0, matches = 0, match_bytes = 0, distance_sum = 0;
    for (const Token &t : w.tokens) {
        if (t.kind == Token::Literal) ++literals;
        if (t.kind != Token::Match) continue;
        ++matches;
        match_bytes += t.length;
        distance_sum += t.distance;
    }
    EXPECT_EQ(h.literals, literals);
    EXPECT_EQ(h.matches, matches);
    EXPECT_EQ(h.match_bytes, match_bytes);
    EXPECT_EQ(h.distance_sum, distance_sum);
    EXPECT_EQ(h.dynamic.has_value(), w.type == 2);
    if (w.type == 2) {
        // The header is longer than the 3 block bits plus the 14 bits of HLIT, HDIST and HCLEN,
        // because the code lengths follow them.
        EXPECT_GT(h.header_end, h.start + 3 + 14);
        EXPECT_LT(h.header_end, w.end);
    }
    if (w.code != nullptr && h.dynamic) {
        const auto &c = *w.code;
        // The event carries the counts as stored in the stream, less their minimum. For deep_code
        // the values are 286 - 257 = 29, 30 - 1 = 29 and 19 - 4 = 15.
        EXPECT_EQ(h.dynamic->hlit, static_cast<std::int32_t>(c.lit_lengths.size()) - 257);
        EXPECT_EQ(h.dynamic->hdist, static_cast<std::int32_t>(c.dist_lengths.size()) - 1);
        EXPECT_EQ(h.dynamic->hclen, c.ncode - 4);
        EXPECT_EQ(h.dynamic->lit_max, *std::max_element(c.lit_lengths.begin(), c.lit_lengths.end()));
        EXPECT_EQ(h.dynamic->dist_max, *std::max_element(c.dist_lengths.begin(), c.dist_lengths.end()));
    }
}

// A code with lengths up to 15 bits for every literal/length and distance symbol, so the
// header's longest lengths are known and the tables have all three levels.
orvz_test::DynamicCode deep_code() {
    // Every symbol starts with frequency 1, so none is left without a code.
    std::vector<std::uint32_t> lit_freqs(286, 1), dist_freqs(30, 1);
    // Each frequency is half the one before, from 2^24 down to 2. That pushes a Huffman tree
    // towards one long branch, which the limit of 15 then cuts off. With 'a' as 97 the symbols are
    // 89 to 112, from 'Y' to 'p'.
    for (std::size_t s = 0; s < 24; ++s) lit_freqs[s + 'a' - 8] = 1u << (24 - s);
    for (std::size_t d = 0; d < 20; ++d) dist_freqs[d] = 1u << (20 - d);
    orvz_test::DynamicCode code;
    code.lit_lengths = orvz_test::huffman_lengths(lit_freqs, 15);
    code.dist_lengths = orvz_test::huffman_lengths(dist_freqs, 15);
    code.ncode = 19;
    return code;
}

TEST(Observer, HearsEveryBlockWhereTheWriterPutItAtEverySplit) {
    const orvz_test::DynamicCode code = deep_code();
    const Bytes words = orvz_test::make_text(3000, 3);
    const Bytes source = orvz_test::make_source(2500, 4);

    StreamWriter w;
    std::vector<WrittenBlock> written;
    // Has to be called right after a block was written: the end is read from the writer at that
    // moment, while the start was saved in at beforehand.
    auto note = [&](std::int32_t type, bool final, std::uint64_t start, std::uint32_t stored,
                    std::vector<Token> tokens, const orvz_test::DynamicCode *c) {
        written.push_back({type, final, start, w.bit_count(), stored, std::move(tokens), c});
    };
    w.stored("a stored block first");
    note(0, false, 16, 20, {}, nullptr); // after the two header bytes
    std::uint64_t at = w.bit_count();
    const std::vector<Token> fixed_tokens = orvz_test::lz77(words);
    w.fixed(fixed_tokens);
    note(1, false, at, 0, fixed_tokens, nullptr);
    at = w.bit_count();
    // A flush is heard too: it writes an empty stored block that isn't final, hence the entry of
    // type 0 and length 0.
    w.sync_flush();
    note(0, false, at, 0, {}, nullptr);
    at = w.bit_count();
    std::vector<Token> deep_tokens = orvz_test::literals("abcdefghijklmnop, a deep code");
    // The longest possible match at the shortest distance, repeating the last literal.
    deep_tokens.push_back(Token::match(258, 1));
    deep_tokens.push_back(Token::match(4, 20000)); // reaches before the stream: zeros
    w.dynamic(deep_tokens, code);
    note(2, false, at, 0, deep_tokens, &code);
    at = w.bit_count();
    w.full_flush();
    note(0, false, at, 0, {}, nullptr);
    at = w.bit_count();
    const std::vector<Token> last_tokens = orvz_test::lz77(source);
    w.dynamic(last_tokens, true);
    note(2, true, at, 0, last_tokens, nullptr);
    // The trailer begins at the next byte boundary after the last block; bit 1001 would be rounded
    // up to 1008. This has to be computed before finish() adds the trailer.
    const std::uint64_t trailer_at = (w.bit_count() + 7) / 8 * 8;
    const Bytes stream = w.finish();

    std::vector<std::string> first_log;
    for (const Split &split : kSplits) {
        SCOPED_TRACE(split.name);
        Recorder r(stream);
        const Listened heard = listen(stream, split, r);
        EXPECT_EQ(heard.result, RESULT_STREAM_END);
        EXPECT_EQ(heard.output, w.data()); // listening does not change what is decoded
        ASSERT_TRUE(r.header.has_value());
        EXPECT_EQ(r.header->method, 8);
        EXPECT_EQ(r.header->window_size, 32768);
        EXPECT_EQ(r.header->level, 2); // FLG 0x9C
        EXPECT_FALSE(r.header->fdict);
        // Has to be fatal, because the loop below uses the same index for both lists.
        ASSERT_EQ(r.blocks.size(), written.size());
        for (std::size_t i = 0; i < written.size(); ++i) {
            SCOPED_TRACE("block " + std::to_string(i + 1));
            expect_heard(r.blocks[i], written[i]);
        }
        ASSERT_TRUE(r.trailer_heard.has_value());
        EXPECT_EQ(r.trailer_heard->held, orvz_test::reference_adler32(w.data()));
        EXPECT_EQ(r.trailer_heard->computed, r.trailer_heard->held);
        EXPECT_EQ(r.trailer_heard->start, trailer_at);
        EXPECT_TRUE(r.damage_heard.empty());
        // Every split hears the same events in the same order.
        if (first_log.empty()) {
            // The first split, the whole stream in one call, sets the log the other splits are
            // compared with.
            first_log = r.log;
        } else {
            EXPECT_EQ(r.log, first_log);
        }
    }
}

std::uint8_t flg_for(std::uint8_t cmf, int level, bool fdict) {
    const int flags = level << 6 | (fdict ? 0x20 : 0);
    // The low five bits of FLG are chosen so that CMF * 256 + FLG is a multiple of 31. For CMF
    // 0x78 and level 2, 30720 + 128 leaves 3, so 28 is added and FLG becomes 0x9C. The outer % 31
    // turns 31 into 0 when the sum already divides evenly.
    const int check = (31 - (cmf * 256 + flags) % 31) % 31;
    return static_cast<std::uint8_t>(flags | check);
}

TEST(Observer, HearsTheStreamHeaderAsWritten) {
    struct Case {
        std::uint8_t cmf;
        int level;
        std::int32_t window;
    };
    // The upper four bits of CMF plus 8 give the window's power of two: 0x78 means 2^15 = 32768,
    // 0x28 means 2^10 = 1024 and 0x08 means 2^8 = 256.
    const Case cases[] = {{0x78, 0, 32768}, {0x78, 1, 32768}, {0x78, 2, 32768},
                          {0x78, 3, 32768}, {0x08, 0, 256},   {0x28, 1, 1024}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "CMF " << int{c.cmf} << " level " << c.level);
        const Bytes stream = StreamWriter(c.cmf, flg_for(c.cmf, c.level, false))
                                 .fixed(orvz_test::literals("header"), true)
                                 .finish();
        Recorder r(stream);
        // One byte per call, so CMF and FLG arrive in different calls and the event has to wait
        // for the second.
        EXPECT_EQ(listen(stream, kSplits[1], r).result, RESULT_STREAM_END);
        ASSERT_TRUE(r.header.has_value());
        EXPECT_EQ(r.header->method, 8);
        EXPECT_EQ(r.header->window_size, c.window);
        EXPECT_EQ(r.header->level, c.level);
        EXPECT_FALSE(r.header->fdict);
        ASSERT_EQ(r.blocks.size(), 1u);
        EXPECT_EQ(r.blocks[0].start, 16u);
    }
}

TEST(Observer, PresetDictionaryStreamStartsItsBlocksAfterTheIdentifier) {
    const Bytes dictionary = to_bytes("words both sides know in advance");
    StreamWriter w;
    w.preset_dictionary(dictionary);
    std::vector<Token> tokens = orvz_test::literals("[");
    // The dictionary has 32 bytes and one literal stands before the match, so distance 33 reaches
    // its first byte. Ten bytes from there give "words both".
    tokens.push_back(Token::match(10, 1 + static_cast<int>(dictionary.size()))); // its start
    w.fixed(tokens, true);
    const Bytes stream = w.finish();
    for (const Split &split : kSplits) {
        SCOPED_TRACE(split.name);
        Recorder r(stream);
        const Listened heard = listen(stream, split, r, &dictionary);
        EXPECT_EQ(heard.result, RESULT_STREAM_END);
        EXPECT_EQ(heard.output, w.data());
        ASSERT_TRUE(r.header.has_value());
        EXPECT_TRUE(r.header->fdict);
        ASSERT_EQ(r.blocks.size(), 1u);
        EXPECT_EQ(r.blocks[0].start, 48u); // header and the four identifier bytes
        EXPECT_EQ(r.blocks[0].matches, 1u);
        EXPECT_EQ(r.blocks[0].distance_sum, dictionary.size() + 1);
    }
}

TEST(Observer, HearsGzipMemberHeadersAndTheirCrcAndRawBlocksFromTheFirstBit) {
    const Bytes data = to_bytes("a gzip member's data, a gzip member's data");
    orvz_test::GzipFields fields;
    fields.name = "named.txt";
    fields.header_crc = true;
    StreamWriter g = StreamWriter::gzip(fields);
    g.fixed(orvz_test::lz77(data), true);
    const Bytes member = g.finish();
    // 10 fixed bytes, 10 for the name with its terminator and 2 for the header checksum: 22 bytes,
    // or bit 176, where the first block must start.
    const std::uint64_t header_bits = 8 * orvz_test::gzip_header(fields).size();

    StreamWriter r = StreamWriter::raw();
    r.stored("raw").fixed(orvz_test::literals("deflate"), true);
    const Bytes raw = r.finish();

    for (const Split &split : kSplits) {
        SCOPED_TRACE(split.name);
        Recorder heard_gzip(member);
        EXPECT_EQ(listen(member, split, heard_gzip, nullptr, FRAMING_GZIP).result, RESULT_STREAM_END);
        // The stream_header event belongs to zlib streams; a gzip member is announced by
        // member_header instead, and a raw stream by neither.
        EXPECT_FALSE(heard_gzip.header.has_value());
        ASSERT_EQ(heard_gzip.member_flags.size(), 1u);
        EXPECT_EQ(heard_gzip.member_flags[0], 0x08 | 0x02); // FNAME, FHCRC
        EXPECT_EQ(heard_gzip.member_ends[0], header_bits);
        ASSERT_EQ(heard_gzip.blocks.size(), 1u);
        EXPECT_EQ(heard_gzip.blocks[0].start, header_bits);
        ASSERT_TRUE(heard_gzip.trailer_heard.has_value());
        EXPECT_EQ(heard_gzip.trailer_heard->held, orvz_test::reference_crc32(data));
        EXPECT_EQ(heard_gzip.trailer_heard->computed, heard_gzip.trailer_heard->held);
        // The trailer is the last eight bytes, CRC-32 and ISIZE, and starts on a byte boundary.
        EXPECT_EQ(heard_gzip.trailer_heard->start, 8 * (member.size() - 8));

        Recorder heard_raw(raw);
        EXPECT_EQ(listen(raw, split, heard_raw, nullptr, FRAMING_RAW).result, RESULT_STREAM_END);
        EXPECT_FALSE(heard_raw.header.has_value());
        EXPECT_TRUE(heard_raw.member_flags.empty());
        ASSERT_EQ(heard_raw.blocks.size(), 2u);
        EXPECT_EQ(heard_raw.blocks[0].start, 0u);
        EXPECT_EQ(heard_raw.blocks[0].stored_length, 3u);
        EXPECT_EQ(heard_raw.blocks[1].literals, 7u);
        // Raw deflate data carries no checksum, so there is nothing to compare and no trailer
        // event.
        EXPECT_FALSE(heard_raw.trailer_heard.has_value());
    }
}

// Writes a Huffman code, most significant bit first, through the writer's LSB-first bits.
void put_code(StreamWriter &w, std::uint32_t code, int length) {
    // Goes from the top bit down, one bit per call. Distance code 30 in five bits is written as 1,
    // 1, 1, 1, 0; passing it to raw_bits whole would put the lowest bit first.
    for (int i = length - 1; i >= 0; --i)
        w.raw_bits((code >> i) & 1u, 1);
}

TEST(Observer, HearsDamageOnceWhereDecodingStopped) {
    struct Case {
        const char *name;
        Bytes stream;
        std::uint64_t bit; // where the engine stood
        const char *message;
        std::size_t blocks; // begun before the damage
    };
    std::vector<Case> cases;
    {
        // An invalid code stays unconsumed: decoding stands at its first bit.
        StreamWriter w;
        w.fixed(orvz_test::literals("fine so far"));
        w.raw_bits(1, 1).raw_bits(1, 2); // final fixed block
        // In the fixed code the literals 0 to 143 have the eight-bit codes 0x30 plus their value.
        put_code(w, 0x30 + 'x', 8);      // literal 'x'
        // Symbol 256 has the seven-bit code 0, so 257 has 1. It stands for length 3 without extra
        // bits, so the distance code follows at once.
        put_code(w, 0x01, 7);            // length symbol 257
        const std::uint64_t at = w.bit_count();
        put_code(w, 30, 5); // distance code 30: none
        cases.push_back({"distance code", w.finish_without_trailer(), at,
                         "invalid distance code", 2});
    }
    {
        StreamWriter w;
        w.raw_bits(1, 1).raw_bits(1, 2);
        put_code(w, 0x30 + 'y', 8);
        const std::uint64_t at = w.bit_count();
        // The fixed codes for symbols 280 to 287 run from 0xC0 to 0xC7, which makes 286 the code
        // 0xC6. The format gives it a code but no meaning.
        put_code(w, 0xC6, 8); // literal/length symbol 286: none
        cases.push_back({"literal/length code", w.finish_without_trailer(), at,
                         "invalid literal/length code", 1});
    }
    {
        StreamWriter w;
        // The expected count of 2 includes the refused block: its beginning is announced before
        // its type is rejected.
        w.stored("before");
        const std::uint64_t at = w.bit_count();
        w.raw_bits(0b111, 3); // final, type 3; the three bits stay consumed
        cases.push_back({"block type", w.finish_without_trailer(), at + 3, "invalid block type", 2});
    }
    {
        StreamWriter w;
        w.fixed(orvz_test::literals("x"));
        const std::uint64_t at = w.bit_count();
        // NLEN should be the complement of LEN, 0xFFFC for length 3, so 0x1234 cannot match.
        w.stored_with_lengths(3, 0x1234, to_bytes("abc"), true);
        // LEN and NLEN stay held, so decoding stands where LEN begins: the byte boundary
        // after the three header bits.
        const std::uint64_t lengths_at = (at + 3 + 7) / 8 * 8;
        cases.push_back({"stored length", w.finish_without_trailer(), lengths_at,
                         "invalid stored block length", 2});
    }
    // Both header bytes are taken but stay held: decoding stands at the stream's first bit.
    cases.push_back({"header check", {0x78, 0x9D, 0x03, 0x00}, 0, "incorrent header check", 0});
    {
        StreamWriter w;
        w.stored("checked", true);
        // A stored block ends on a byte boundary, so no rounding is needed to find the trailer.
        const std::uint64_t at = w.bit_count(); // the trailer, held whole, starts here
        cases.push_back({"data check", w.finish_with_trailer(12345), at, "incorrect data check", 1});
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Whole input and single bytes must agree on the position, although the engine holds
        // different amounts of input in the two cases.
        for (const Split &split : {kSplits[0], kSplits[1]}) {
            SCOPED_TRACE(split.name);
            Recorder r(c.stream);
            EXPECT_EQ(listen(c.stream, split, r).result, RESULT_DATA_ERROR);
            ASSERT_EQ(r.damage_heard.size(), 1u);
            EXPECT_EQ(r.damage_heard[0].first, c.message);
            EXPECT_EQ(r.damage_heard[0].second, c.bit);
            EXPECT_EQ(r.blocks.size(), c.blocks);
        }
    }
}

// One recorder listens across an error, kx_unQMXzipSync and two resets, until it is removed. It is
// registered a single time, so whatever is heard later proves that the registration lasted.
TEST(Observer, StaysThroughResynchronisationAndReset) {
    StreamWriter w;
    w.fixed(orvz_test::literals("one")).full_flush();
    const std::uint64_t damage_at = w.bit_count();
    // The three pieces make 16 bits, so the bytes after them stay aligned.
    w.raw_bits(0b110, 3).raw_bits(0, 5).raw_bits(0x5A, 8); // type 3, then junk
    // Sync needs the 00 00 FF FF of an empty stored block to find its place again, and this flush
    // provides it.
    w.full_flush();
    const std::uint64_t resumed_at = w.bit_count();
    w.fixed(orvz_test::literals("two"), true);
    const Bytes stream = w.finish();

    Recorder r(stream);
    EngineStream s;
    ASSERT_EQ(kx_unQMXzipObserve(&s.strm, &r), RESULT_OK);
    std::size_t pos = 0;
    EXPECT_EQ(s.run(stream, pos).back(), RESULT_DATA_ERROR);
    EXPECT_EQ(s.call({}), RESULT_DATA_ERROR); // the lasting error is not heard again
    ASSERT_EQ(r.damage_heard.size(), 1u);
    EXPECT_EQ(r.damage_heard[0].second, damage_at + 3);
    // Sync searches the input named in the record, so the unread rest is put there by hand.
    // Afterwards next_in tells where to resume, and pos is worked out from it again.
    s.strm.next_in = stream.data() + pos;
    s.strm.avail_in = static_cast<std::uint32_t>(stream.size() - pos);
    ASSERT_EQ(kx_unQMXzipSync(&s.strm), RESULT_OK);
    pos = static_cast<std::size_t>(s.strm.next_in - stream.data());
    EXPECT_EQ(s.run(stream, pos).back(), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "onetwo");
    ASSERT_EQ(r.blocks.size(), 4u); // one, its flush, the bad one, two
    // The flush block that Sync searched for isn't decoded and so isn't heard; the next block
    // begun is the one holding "two".
    EXPECT_EQ(r.blocks[3].start, resumed_at);
    EXPECT_TRUE(r.trailer_heard.has_value());

    // A reset stream is heard from its header on.
    r.header.reset();
    ASSERT_EQ(kx_unQMXzipReset(&s.strm), RESULT_OK);
    EXPECT_EQ(s.call(orvz_test::kHelloStream), RESULT_STREAM_END);
    EXPECT_TRUE(r.header.has_value());

    // Removed, it hears nothing more.
    const std::size_t events = r.log.size();
    ASSERT_EQ(kx_unQMXzipObserve(&s.strm, nullptr), RESULT_OK);
    ASSERT_EQ(kx_unQMXzipReset(&s.strm), RESULT_OK);
    EXPECT_EQ(s.call(orvz_test::kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(r.log.size(), events);
}

TEST(Observer, NeedsAStream) {
    Recorder r{std::span<const std::uint8_t>{}};
    EXPECT_EQ(kx_unQMXzipObserve(nullptr, &r), RESULT_STREAM_ERROR);
    // A zeroed record has no decoder state, and so no place to keep the observer.
    z_stream_s strm{};
    EXPECT_EQ(kx_unQMXzipObserve(&strm, &r), RESULT_STREAM_ERROR);
}

} // namespace

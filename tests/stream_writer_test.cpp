// Tests of the project's own stream writer: exact bytes for hand-worked streams, the LZ77
// matcher's tokens, and the length-limited Huffman construction.
#include "tests/support/stream_writer.h"
#include "tests/support/seeded_random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <queue>
#include <string>
#include <vector>

namespace orvz_test {
namespace {

TEST(StreamWriter, StoredBlockBytes) {
    const Bytes stream = StreamWriter().stored("abc", true).finish();
    const Bytes expected = {
        0x78, 0x9C,             // CMF (deflate, 32 KiB window), FLG (check bits, level 2)
        0x01,                   // BFINAL = 1, BTYPE = 00, rest of the byte skipped
        0x03, 0x00, 0xFC, 0xFF, // LEN = 3, NLEN = ~3, both little-endian
        0x61, 0x62, 0x63,       // "abc"
        0x02, 0x4D, 0x01, 0x27, // Adler-32: s2 = 98 + 196 + 295 = 0x24D, s1 = 1 + 294 = 0x127
    };
    EXPECT_EQ(stream, expected);
}

TEST(StreamWriter, FixedBlockBytes) {
    // 'a', 0xFF, a length 12 / distance 2 match and a length 3 / distance 5 match give
    // (a FF) x 7, FF, a, FF. Bits in writing order, each Huffman code most significant bit first:
    //   bits  0..2   1 | 1 0                  BFINAL, BTYPE = 01 (low bit first)
    //   bits  3..10  10010001                 'a' = 0x30 + 97, 8 bits
    //   bits 11..19  111111111                0xFF = 0x190 + 111, 9 bits
    //   bits 20..27  0001001 | 1              symbol 265 (lengths 11, 12), extra bit 1
    //   bits 28..32  00001                    distance symbol 1 (distance 2)
    //   bits 33..39  0000001                  symbol 257 (length 3)
    //   bits 40..45  00100 | 0                distance symbol 4 (distances 5, 6), extra bit 0
    //   bits 46..52  0000000                  end of block; three zero bits pad the byte
    const std::vector<Token> tokens = {Token::lit('a'), Token::lit(0xFF), Token::match(12, 2), Token::match(3, 5)};
    StreamWriter writer;
    writer.fixed(tokens, true);
    const Bytes expected = {
        0x78, 0x9C,
        0x4B, // bits 0..7:   1 1 0 1 0 0 1 0
        0xFC, // bits 8..15:  0 0 1 1 1 1 1 1
        0x8F, // bits 16..23: 1 1 1 1 0 0 0 1
        0x0C, // bits 24..31: 0 0 1 1 0 0 0 0
        0x81, // bits 32..39: 1 0 0 0 0 0 0 1
        0x04, // bits 40..47: 0 0 1 0 0 0 0 0
        0x00, // bits 48..52 and padding
        0x67, 0xB6, 0x0C, 0x00, // Adler-32 of the 17 bytes, most significant byte first
    };
    Bytes data;
    for (int i = 0; i < 7; ++i) data.insert(data.end(), {0x61, 0xFF});
    data.insert(data.end(), {0xFF, 0x61, 0xFF});
    EXPECT_EQ(writer.data(), data);
    EXPECT_EQ(writer.finish(), expected);
}

TEST(StreamWriter, DynamicBlockBytes) {
    // "a" alone with codes from frequencies. Literal/length lengths: 'a' (97) and end of block
    // (256) get 1 bit each, 257 lengths (HLIT 0); no distance, so one distance code of length 1
    // (HDIST 0). Run-length sequence: 18+86 (97 zeros), 1, 18+127 (138 zeros), 18+9 (20
    // zeros), 1, then the distance length 1. Code-length code: symbols 1 and 18, one bit each
    // (1 -> 0, 18 -> 1); symbol 1 is 18th in the sending order, so 18 lengths (HCLEN 14).
    //   bits  0..2    1 | 0 1          BFINAL, BTYPE = 10
    //   bits  3..16   HLIT 00000, HDIST 00000, HCLEN 0111 (14, low bit first)
    //   bits 17..70   18 three-bit lengths: 0, 0, 1 (symbol 18), 0 x 14, 1 (symbol 1)
    //   bits 71..78   1 | 0110101          18, extra 86 (low bit first)
    //   bit  79       0                    length 1 ('a')
    //   bits 80..87   1 | 1111111          18, extra 127
    //   bits 88..95   1 | 1001000          18, extra 9
    //   bits 96, 97   0 0                  length 1 (end of block), length 1 (distance 0)
    //   bits 98, 99   0 | 1                'a', end of block; four zero bits pad the byte
    StreamWriter writer;
    writer.dynamic(literals("a"), true);
    const Bytes expected = {
        0x78, 0x9C,
        0x05, // bits 0..7:   1 0 1 0 0 0 0 0
        0xC0, // bits 8..15:  0 0 0 0 0 0 1 1
        0x81, // bits 16..23: 1 0 0 0 0 0 0 1
        0x00, 0x00, 0x00, 0x00, 0x00, // bits 24..63: zero lengths
        0x90, // bits 64..71: 0 0 0 0 1 0 0 1
        0x56, // bits 72..79: 0 1 1 0 1 0 1 0
        0xFF, // bits 80..87
        0x13, // bits 88..95: 1 1 0 0 1 0 0 0
        0x08, // bits 96..103: 0 0 0 1 0 0 0 0
        0x00, 0x62, 0x00, 0x62, // Adler-32 of "a": s2 = 98, s1 = 98
    };
    EXPECT_EQ(writer.finish(), expected);
}

TEST(StreamWriter, PresetDictionaryHeaderAndMatchesIntoIt) {
    const std::string dict = "hello";
    StreamWriter writer;
    writer.preset_dictionary(std::span(reinterpret_cast<const std::uint8_t *>(dict.data()), dict.size()));
    // "hello" from the dictionary, then 7 back in "hellohello": "loh".
    writer.fixed({Token::match(5, 5), Token::match(3, 7)}, true);
    EXPECT_EQ(writer.data(), Bytes({'h', 'e', 'l', 'l', 'o', 'l', 'o', 'h'}));
    const Bytes stream = writer.finish();
    // FLG keeps FLEVEL (0x80), sets FDICT (0x20) and takes check bits 27: 0x78BB = 31 * 996.
    // Then the dictionary's Adler-32: s1 = 1 + 532 = 0x215, s2 = 105+206+314+422+533 = 0x62C.
    ASSERT_GE(stream.size(), 6u);
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 6), Bytes({0x78, 0xBB, 0x06, 0x2C, 0x02, 0x15}));
}

TEST(StreamWriter, GzipMemberBytes) {
    GzipFields fields;
    fields.name = "a.txt";
    fields.mtime = 0x01020304;
    const Bytes stream = StreamWriter::gzip(fields).stored("abc", true).finish();
    const Bytes expected = {
        0x1F, 0x8B,             // ID1, ID2
        0x08,                   // CM: deflate
        0x08,                   // FLG: FNAME only
        0x04, 0x03, 0x02, 0x01, // MTIME, little-endian
        0x00, 0xFF,             // XFL, OS (unknown)
        'a', '.', 't', 'x', 't', 0x00, // FNAME and its zero byte
        0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c', // a final stored block
        0xC2, 0x41, 0x24, 0x35, // CRC-32 of "abc", 0x352441C2, little-endian
        0x03, 0x00, 0x00, 0x00, // ISIZE
    };
    EXPECT_EQ(stream, expected);
}

TEST(StreamWriter, GzipHeaderFieldsInTheirOrder) {
    GzipFields fields;
    fields.text = true;
    fields.xflags = 2;
    fields.os = 3;
    fields.extra = Bytes{'A', 'B', 2, 0, 'x', 'y'};
    fields.name = "n";
    fields.comment = "c";
    fields.crc16 = 0xBEEF; // a chosen value: the field is there, whatever its worth
    fields.reserved_flags = 0x20;
    EXPECT_EQ(gzip_header(fields), Bytes({0x1F, 0x8B, 0x08,
                                          0x20 | 0x10 | 0x08 | 0x04 | 0x02 | 0x01, // reserved, the five flags
                                          0, 0, 0, 0, 2, 3,        // MTIME 0, XFL, OS
                                          6, 0, 'A', 'B', 2, 0, 'x', 'y', // XLEN, FEXTRA
                                          'n', 0, 'c', 0,          // FNAME, FCOMMENT
                                          0xEF, 0xBE}));           // CRC16
    // With the right CRC16, it is the low half of the CRC-32 of the bytes before it.
    GzipFields checked;
    checked.header_crc = true;
    const Bytes h = gzip_header(checked);
    ASSERT_EQ(h.size(), 12u);
    const std::uint32_t crc = reference_crc32(std::span(h).first(10));
    EXPECT_EQ(h[10] | h[11] << 8, static_cast<int>(crc & 0xFFFF));
}

TEST(StreamWriter, RawStreamHasNoHeaderNorTrailer) {
    // BFINAL 1, BTYPE 01, 'a' (10010001), end of block (0000000): 18 bits in three bytes.
    EXPECT_EQ(StreamWriter::raw().fixed(literals("a"), true).finish(), Bytes({0x4B, 0x04, 0x00}));
    // A raw dictionary is not in the stream; only the writer's matches see it.
    const Bytes dict = {'x', 'y', 'z'};
    StreamWriter writer = StreamWriter::raw();
    writer.preset_dictionary(dict).fixed({Token::match(3, 3)}, true);
    EXPECT_EQ(writer.data(), dict);
    EXPECT_EQ(writer.finish().size(), 3u); // header bits, a 7-bit length code, 5-bit distance, end
}

TEST(StreamWriter, MatchesBeforeTheFirstByteReadZeros) {
    StreamWriter writer;
    writer.fixed({Token::lit('x'), Token::match(4, 3), Token::match(258, 1)});
    Bytes expected = {'x', 0, 0, 'x', 0};
    expected.insert(expected.end(), 258, 0);
    EXPECT_EQ(writer.data(), expected);
}

TEST(StreamWriter, FlushesTrailersAndSplitStoredBlocks) {
    // A sync flush is an empty non-final stored block: three zero header bits, then alignment.
    EXPECT_EQ(StreamWriter(0x78, 0x01).sync_flush().finish_without_trailer(),
              Bytes({0x78, 0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(StreamWriter().stored("", true).finish_with_trailer(0x12345678),
              Bytes({0x78, 0x9C, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78}));
    // A fixed block of 'a' leaves 18 bits; the flush adds 3 and pads to 24.
    StreamWriter flushed;
    flushed.fixed(literals("a")).sync_flush();
    EXPECT_EQ(flushed.bit_count(), (2 + 3 + 4) * 8u);

    const Bytes big = make_random(70000, 3);
    const Bytes stream = StreamWriter().stored(big, true).finish();
    ASSERT_EQ(stream.size(), 2 + 5 + 65535 + 5 + 4465 + 4u);
    EXPECT_EQ(Bytes(stream.begin() + 2, stream.begin() + 7), Bytes({0x00, 0xFF, 0xFF, 0x00, 0x00}));
    const auto second = stream.begin() + 7 + 65535;
    EXPECT_EQ(Bytes(second, second + 5), Bytes({0x01, 0x71, 0x11, 0x8E, 0xEE})); // LEN 4465 = 0x1171
    EXPECT_EQ(Bytes(second + 5, second + 5 + 4465), Bytes(big.begin() + 65535, big.end()));
}

TEST(StreamWriter, ExplicitCodesAndRawSymbolsAreWrittenAsGiven) {
    // Fixed block with the 8-bit code of literal/length 286 (0b11000110), which no data token
    // can produce:  0 | 1 0 (not final, fixed), 11000110, then end of block 0000000.
    StreamWriter raw;
    raw.fixed({Token::raw_code(286)});
    EXPECT_EQ(raw.finish_without_trailer(), Bytes({0x78, 0x9C, 0x1A, 0x03, 0x00}));
    EXPECT_TRUE(raw.data().empty());

    // HLIT 31, HDIST 31, HCLEN 0 (lengths for 16, 17, 18, 0 only: 0, 0, 1, 1, so 0 -> code 0
    // and 18 -> code 1), and 320 zero lengths as 18+127, 18+127, 18+43: the last repeat
    // crosses into the distance lengths. Both codes are empty, so the block stops there.
    DynamicCode code;
    code.lit_lengths.assign(288, 0);
    code.dist_lengths.assign(32, 0);
    code.sequence = {{18, 127}, {18, 127}, {18, 43}};
    code.cl_lengths.assign(19, 0);
    code.cl_lengths[18] = 1;
    code.cl_lengths[0] = 1;
    code.ncode = 4;
    StreamWriter header;
    header.dynamic({}, code, true);
    EXPECT_EQ(header.bit_count(), 16 + 53u);
    EXPECT_EQ(header.finish_without_trailer(), Bytes({
                                                   0x78, 0x9C,
                                                   0xFD, // 1 | 0 1 | HLIT 11111
                                                   0x1F, // HDIST 11111 | HCLEN 000
                                                   0x80, // HCLEN 0 | 000 000 (16, 17) | 1 (18)
                                                   0xE4, // 0 0 (18) | 1 0 0 (0) | 1 (18) | 111
                                                   0xFF, // 1111 (127) | 1 (18) | 111
                                                   0xFF, // 1111 (127) | 1 (18) | 11 (43)
                                                   0x0A, // 0 1 0 1 0 (43) and padding
                                               }));
}

TEST(StreamWriter, PlainLengthSequenceUsesEachRepeatWithinItsRange) {
    struct Case {
        std::vector<std::uint8_t> lengths;
        std::vector<std::pair<int, int>> expected; // symbol, extra
    };
    const std::vector<Case> cases = {
        {std::vector<std::uint8_t>(138, 0), {{18, 127}}},
        {std::vector<std::uint8_t>(139, 0), {{18, 127}, {0, 0}}},
        {std::vector<std::uint8_t>(145, 0), {{18, 127}, {17, 4}}},
        {std::vector<std::uint8_t>(150, 0), {{18, 127}, {18, 1}}},
        {std::vector<std::uint8_t>(11, 0), {{18, 0}}},
        {std::vector<std::uint8_t>(3, 0), {{17, 0}}},
        {std::vector<std::uint8_t>(2, 0), {{0, 0}, {0, 0}}},
        {std::vector<std::uint8_t>(10, 5), {{5, 0}, {16, 3}, {16, 0}}},
        {std::vector<std::uint8_t>(3, 5), {{5, 0}, {5, 0}, {5, 0}}},
        {{7, 0, 7}, {{7, 0}, {0, 0}, {7, 0}}},
    };
    for (const Case &c : cases) {
        std::vector<std::pair<int, int>> got;
        for (const LengthSymbol &ls : plain_length_sequence(c.lengths)) got.emplace_back(ls.symbol, ls.extra);
        EXPECT_EQ(got, c.expected) << "lengths " << c.lengths.size() << " x " << int(c.lengths[0]);
    }
}

// The cost (sum of frequency x length) of an unlimited Huffman code, by repeated merging.
std::uint64_t huffman_cost(const std::vector<std::uint32_t> &freqs) {
    std::priority_queue<std::uint64_t, std::vector<std::uint64_t>, std::greater<>> heap;
    for (std::uint32_t f : freqs) {
        if (f != 0) heap.push(f);
    }
    std::uint64_t cost = 0;
    while (heap.size() > 1) {
        const std::uint64_t a = heap.top();
        heap.pop();
        const std::uint64_t b = heap.top();
        heap.pop();
        cost += a + b;
        heap.push(a + b);
    }
    return cost;
}

TEST(HuffmanLengths, RespectsTheLimitAndGivesACompleteCode) {
    struct Case {
        const char *name;
        std::vector<std::uint32_t> freqs;
        int max_bits;
    };
    std::vector<std::uint32_t> fibonacci = {1, 1};
    while (fibonacci.size() < 30) fibonacci.push_back(fibonacci[fibonacci.size() - 1] + fibonacci[fibonacci.size() - 2]);
    std::vector<std::uint32_t> random_288(288);
    SeededRandom random(5);
    for (auto &f : random_288) f = random.below(4) == 0 ? 0 : random.below(100000) + 1;
    std::vector<std::uint32_t> skewed_19(19);
    for (std::size_t i = 0; i < 19; ++i) skewed_19[i] = 1u << i;
    const std::vector<Case> cases = {
        {"fibonacci, limit 15", fibonacci, 15},
        {"fibonacci, limit 7", std::vector<std::uint32_t>(fibonacci.begin(), fibonacci.begin() + 19), 7},
        {"powers of two, limit 7", skewed_19, 7},
        {"random with zeros, limit 15", random_288, 15},
        {"random with zeros, limit 9", random_288, 9},
        {"two symbols", {0, 9, 0, 0, 1}, 15},
        {"equal", std::vector<std::uint32_t>(256, 3), 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> lengths = huffman_lengths(c.freqs, c.max_bits);
        ASSERT_EQ(lengths.size(), c.freqs.size());
        std::uint64_t kraft = 0; // in units of 2^-15
        std::uint64_t cost = 0;
        int longest = 0;
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            EXPECT_EQ(lengths[s] == 0, c.freqs[s] == 0) << "symbol " << s;
            EXPECT_LE(lengths[s], c.max_bits) << "symbol " << s;
            if (lengths[s] != 0) kraft += std::uint64_t{1} << (15 - lengths[s]);
            cost += std::uint64_t{c.freqs[s]} * lengths[s];
            longest = std::max<int>(longest, lengths[s]);
        }
        EXPECT_EQ(kraft, 1u << 15);
        // Where the limit binds the code costs more than an unlimited one; never less, and
        // never more when it does not bind (an optimal code is found either way).
        const std::uint64_t unlimited = huffman_cost(c.freqs);
        EXPECT_GE(cost, unlimited);
        if (longest < c.max_bits) {
            EXPECT_EQ(cost, unlimited);
        }
    }
    EXPECT_EQ(huffman_lengths(std::vector<std::uint32_t>{0, 0, 4, 0}, 15), (std::vector<std::uint8_t>{0, 0, 1, 0}));
    EXPECT_EQ(huffman_lengths(std::vector<std::uint32_t>(5, 0), 15), std::vector<std::uint8_t>(5, 0));
}

// Replays tokens the way a decoder would, insisting that every match stays within the data.
Bytes replay(const std::vector<Token> &tokens) {
    Bytes out;
    for (const Token &t : tokens) {
        if (t.kind == Token::Literal) {
            out.push_back(t.literal);
            continue;
        }
        EXPECT_EQ(t.kind, Token::Match);
        EXPECT_TRUE(t.length >= 3 && t.length <= 258) << t.length;
        EXPECT_TRUE(t.distance >= 1 && t.distance <= 32768 && t.distance <= out.size()) << t.distance;
        if (t.distance == 0 || t.distance > out.size()) return out;
        for (int k = 0; k < t.length; ++k) out.push_back(out[out.size() - t.distance]);
    }
    return out;
}

TEST(Lz77, TokensReplayToTheInput) {
    struct Kind {
        const char *name;
        Bytes (*make)(std::size_t, std::uint32_t);
    };
    const Kind kinds[] = {{"text", make_text},     {"source", make_source}, {"binary", make_binary},
                          {"pixels", make_pixels}, {"runs", make_runs},     {"random", make_random}};
    for (const Kind &kind : kinds) {
        for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 300u, 70000u}) {
            for (int chain : {1, 32}) {
                SCOPED_TRACE(::testing::Message() << kind.name << " size " << size << " chain " << chain);
                const Bytes data = kind.make(size, static_cast<std::uint32_t>(size + 1));
                ASSERT_EQ(data.size(), size);
                EXPECT_EQ(replay(lz77(data, chain)), data);
            }
        }
    }
    // The matcher finds what is there: long runs shrink to a few matches of 258 at distance
    // 1 and text shrinks well, random data hardly at all.
    const Bytes run(100000, 'z');
    const std::vector<Token> run_tokens = lz77(run);
    EXPECT_LE(run_tokens.size(), 1 + 100000 / 258 + 1);
    EXPECT_EQ(run_tokens[1].length, 258);
    EXPECT_EQ(run_tokens[1].distance, 1);
    EXPECT_LT(lz77(make_text(100000)).size(), 100000u / 4);
    EXPECT_GT(lz77(make_random(100000)).size(), 100000u * 99 / 100);
    // A repeat exactly 32768 back is found; one byte further is out of reach.
    Bytes far = make_random(32768 + 300, 9);
    std::copy(far.begin(), far.begin() + 300, far.end() - 300);
    const std::vector<Token> far_tokens = lz77(far);
    EXPECT_EQ(far_tokens.back().kind, Token::Match);
    EXPECT_EQ(far_tokens.back().distance, 32768);
    EXPECT_EQ(replay(far_tokens), far);
    Bytes too_far = make_random(32769 + 300, 9);
    std::copy(too_far.begin(), too_far.begin() + 300, too_far.end() - 300);
    EXPECT_EQ(replay(lz77(too_far)), too_far); // the replay rejects any distance above 32768
}

TEST(DataKinds, AreDeterministicSizedAndSeeded) {
    Bytes (*const makers[])(std::size_t, std::uint32_t) = {make_text, make_source, make_binary,
                                                          make_pixels, make_runs, make_random};
    for (auto make : makers) {
        const Bytes a = make(5000, 7);
        EXPECT_EQ(a.size(), 5000u);
        EXPECT_EQ(make(5000, 7), a);
        EXPECT_NE(make(5000, 8), a);
        EXPECT_EQ(Bytes(a.begin(), a.begin() + 1000), make(1000, 7)) << "a shorter run is a prefix";
    }
}

} // namespace
} // namespace orvz_test

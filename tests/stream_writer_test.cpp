// Tests of the project's own stream writer: exact bytes for hand-worked streams, the LZ77
// matcher's tokens, and the length-limited Huffman construction.
#include "tests/support/stream_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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

} // namespace
} // namespace orvz_test

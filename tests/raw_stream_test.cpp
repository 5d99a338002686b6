// Raw deflate framing: blocks from the first bit, the end after the final block with nothing
// after it consumed, codes decoded as soon as the bits held decide them, a dictionary up front.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/decoder_state.h"
#include "tests/support/decode_harness.h"
#include "tests/support/engine_stream.h"
#include "tests/support/seeded_random.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::EngineStream;
using orvz_test::Framed;
using orvz_test::StreamWriter;
using orvz_test::Token;

struct RawCase {
    const char *what;
    Bytes stream;
    Bytes data;
};

// Streams whose last code ends at chosen places of their last byte.
std::vector<RawCase> raw_cases() {
    std::vector<RawCase> cases;
    const auto add = [&](const char *what, StreamWriter &&w) {
        const Bytes data = w.data();
        cases.push_back({what, w.finish(), data});
    };
    // Three header bits, six 9-bit literals: the 7-bit end of block fills bits 57..63 exactly,
    // so no bit follows it, two fewer than a literal/length code may have.
    std::vector<Token> ff(6, Token::lit(0xFF));
    add("end of block ends the last byte", std::move(StreamWriter::raw().fixed(ff, true)));
    // 'a' (8 bits) and five 9-bit literals: end of block at bits 56..62, one bit of padding.
    std::vector<Token> a_ff = orvz_test::literals("a");
    a_ff.insert(a_ff.end(), 5, Token::lit(0xFF));
    add("one padding bit", std::move(StreamWriter::raw().fixed(a_ff, true)));
    add("fixed 'a'", std::move(StreamWriter::raw().fixed(orvz_test::literals("a"), true)));
    add("empty fixed block", std::move(StreamWriter::raw().fixed({}, true)));
    add("empty stored block", std::move(StreamWriter::raw().stored(Bytes{}, true)));
    add("stored then fixed",
        std::move(StreamWriter::raw().stored("stored ").fixed(orvz_test::literals("fixed"), true)));
    add("dynamic with matches",
        std::move(StreamWriter::raw().dynamic({Token::lit('x'), Token::match(258, 1), Token::lit('y'),
                                               Token::match(40, 2)},
                                              true)));
    // A dynamic block of nothing but its end of block, whose header ends with a one-bit code of
    // a seven-bit code-length code: the stream ends within a few bits of that code. A fixed
    // block of k 9-bit literals before it moves it through every bit position of a byte.
    orvz_test::DynamicCode tiny;
    tiny.lit_lengths.assign(257, 0);
    tiny.lit_lengths[0] = 1;   // literal 0 and end of block, one bit each
    tiny.lit_lengths[256] = 1;
    tiny.dist_lengths = {1};
    tiny.cl_lengths.assign(19, 0);
    for (auto [symbol, length] : {std::pair{1, 1}, {18, 2}, {0, 3}, {2, 4}, {3, 5}, {4, 6}, {5, 7}, {6, 7}}) {
        tiny.cl_lengths[static_cast<std::size_t>(symbol)] = static_cast<std::uint8_t>(length);
    }
    tiny.sequence = {{1}, {18, 127}, {18, 106}, {1}, {1}}; // 1, 255 zeros, 1; then the distance's 1
    for (int k = 0; k < 8; ++k) {
        StreamWriter w = StreamWriter::raw();
        w.fixed(std::vector<Token>(static_cast<std::size_t>(k), Token::lit(0xFF))).dynamic({}, tiny, true);
        add("header's last code near the end", std::move(w));
    }
    // Long enough for the fast loop, which reads ahead of need, to run up to the end.
    const Bytes text = orvz_test::make_text(5000, 3);
    add("text, dynamic", std::move(StreamWriter::raw().dynamic(orvz_test::lz77(text), true)));
    add("text, fixed", std::move(StreamWriter::raw().fixed(orvz_test::lz77(text), true)));
    return cases;
}

TEST(RawStream, EndsAfterTheFinalBlockInEverySplit) {
    for (const RawCase &c : raw_cases()) {
        for (std::size_t in : {0u, 1u, 2u, 5u}) {
            for (std::size_t out : {0u, 1u, 7u, 300u}) {
                SCOPED_TRACE(::testing::Message() << c.what << ", in " << in << ", out " << out);
                const orvz_test::DecodeOutcome got = orvz_test::decode_in_chunks(c.stream, in, out, 0, FRAMING_RAW);
                EXPECT_EQ(got.result, RESULT_STREAM_END) << got.message;
                EXPECT_TRUE(got.output == c.data);
                EXPECT_EQ(got.consumed, c.stream.size());
                EXPECT_EQ(got.total_in, c.stream.size());
                EXPECT_EQ(got.total_out, c.data.size());
            }
        }
    }
}

TEST(RawStream, BytesAfterTheStreamStayUnconsumed) {
    const Bytes after = {0x78, 0x9C, 0xFF, 0x00, 0x1F, 0x8B, 0x55, 0xAA, 0x01};
    for (const RawCase &c : raw_cases()) {
        Bytes longer = c.stream;
        longer.insert(longer.end(), after.begin(), after.end());
        for (std::uint32_t seed : {0u, 1u, 2u, 3u}) {
            for (std::size_t in : {0u, 1u, 3u, 64u}) {
                for (std::size_t out : {0u, 1u, 259u, 300u}) {
                    SCOPED_TRACE(::testing::Message() << c.what << ", in " << in << ", out " << out << ", seed " << seed);
                    const orvz_test::DecodeOutcome got = orvz_test::decode_in_chunks(longer, in, out, seed, FRAMING_RAW);
                    EXPECT_EQ(got.result, RESULT_STREAM_END) << got.message;
                    EXPECT_TRUE(got.output == c.data);
                    EXPECT_EQ(got.consumed, c.stream.size());
                }
            }
        }
    }
    // And the end is lasting: later calls consume nothing of what follows.
    EngineStream s(Framed{FRAMING_RAW});
    const Bytes stream = StreamWriter::raw().fixed(orvz_test::literals("ab"), true).finish();
    Bytes longer = stream;
    longer.insert(longer.end(), after.begin(), after.end());
    ASSERT_EQ(s.call(longer), RESULT_STREAM_END);
    EXPECT_EQ(s.consumed, stream.size());
    EXPECT_EQ(s.state().bits, 0);
    EXPECT_EQ(s.call(after), RESULT_STREAM_END);
    EXPECT_EQ(s.consumed, 0u);
}

// The fast loop leaves bytes it read ahead in the bit buffer; when the output then fills, those
// bytes go back to the input, so that nothing after the stream is consumed by a later call.
TEST(RawStream, NoWholeByteIsHeldWhileOutputIsFull) {
    orvz_test::SeededRandom random(7692);
    for (int round = 0; round < 4000; ++round) {
        // Matches reach no further back than the data so far: a raw stream may not go past its start.
        std::vector<Token> tokens;
        std::uint32_t produced = 0;
        for (std::uint32_t n = random.below(40); n > 0; --n) {
            if (produced == 0 || random.percent(50)) {
                tokens.push_back(Token::lit(random.byte()));
                ++produced;
            } else {
                const std::uint32_t length = random.between(3, 258);
                tokens.push_back(Token::match(static_cast<int>(length),
                                              static_cast<int>(random.between(1, std::min(produced, 50u)))));
                produced += length;
            }
        }
        StreamWriter w = StreamWriter::raw();
        if (random.percent(50)) {
            w.fixed(tokens, true);
        } else {
            w.dynamic(tokens, true);
        }
        const Bytes data = w.data();
        const Bytes stream = w.finish();
        Bytes longer = stream;
        longer.insert(longer.end(), 9, 0x55);
        const std::size_t room = random.between(1, 600);

        EngineStream s(Framed{FRAMING_RAW});
        std::size_t pos = 0;
        std::int32_t result;
        do {
            result = s.call(std::span(longer).subspan(pos), room);
            pos += s.consumed;
            if (result == RESULT_OK && s.strm.avail_out == 0) {
                ASSERT_LT(s.state().bits, 8) << "round " << round << ", room " << room;
            }
        } while (result == RESULT_OK);
        ASSERT_EQ(result, RESULT_STREAM_END) << "round " << round;
        ASSERT_TRUE(s.output == data) << "round " << round;
        ASSERT_EQ(pos, stream.size()) << "round " << round << ", room " << room;
    }
}

TEST(RawStream, CutAnywhereIsIncompleteWithoutAMessage) {
    const Bytes text = orvz_test::make_text(3000, 9);
    const Bytes stream = StreamWriter::raw().dynamic(orvz_test::lz77(text), true).finish();
    for (std::size_t cut = 0; cut < stream.size(); cut += 7) {
        const Bytes head(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        const orvz_test::DecodeOutcome got = orvz_test::decode_in_chunks(head, 0, 0, 0, FRAMING_RAW);
        EXPECT_EQ(got.result, RESULT_BUF_ERROR) << "cut at " << cut;
        EXPECT_EQ(got.message, "");
        EXPECT_EQ(got.consumed, cut);
        EXPECT_TRUE(std::equal(got.output.begin(), got.output.end(), text.begin()));
    }
}

TEST(RawStream, FormatErrorsKeepTheirMessages) {
    EngineStream s(Framed{FRAMING_RAW});
    EXPECT_EQ(s.call(Bytes{0x07}), RESULT_DATA_ERROR); // BFINAL 1, BTYPE 11
    EXPECT_EQ(s.message(), "invalid block type");
    // A zlib header is not a raw stream's: 0x78 is BFINAL 0, BTYPE 00, then LEN/NLEN 9C ...
    EngineStream z(Framed{FRAMING_RAW});
    EXPECT_EQ(z.call(orvz_test::kHelloStream), RESULT_DATA_ERROR);
    EXPECT_EQ(z.message(), "invalid stored block length");
}

TEST(RawStream, DictionaryIsTakenOnlyBeforeTheFirstBlock) {
    const Bytes dict = orvz_test::make_text(40000, 4);
    StreamWriter w = StreamWriter::raw();
    w.preset_dictionary(dict).fixed({Token::match(258, 32768), Token::lit('!'), Token::match(10, 5)}, true);
    const Bytes data = w.data();
    const Bytes stream = w.finish();

    // Right after Init (no window yet), or after a call that brought no input.
    for (bool first_call_empty : {false, true}) {
        EngineStream s(Framed{FRAMING_RAW});
        if (first_call_empty) {
            EXPECT_EQ(s.call({}), RESULT_BUF_ERROR);
        }
        ASSERT_EQ(kx_unQMXzipSetDictionary(&s.strm, dict.data(), static_cast<std::uint32_t>(dict.size())), RESULT_OK);
        EXPECT_EQ(s.strm.adler, 1u);
        EXPECT_EQ(s.call(stream), RESULT_STREAM_END);
        EXPECT_TRUE(s.output == data);
    }

    // Once a block has begun, or in another framing without a request, it is refused.
    EngineStream begun(Framed{FRAMING_RAW});
    EXPECT_EQ(begun.call({stream.data(), 1}), RESULT_OK);
    EXPECT_EQ(kx_unQMXzipSetDictionary(&begun.strm, dict.data(), 10), RESULT_STREAM_ERROR);
    EngineStream ended(Framed{FRAMING_RAW});
    EXPECT_EQ(ended.call(StreamWriter::raw().fixed({}, true).finish()), RESULT_STREAM_END);
    EXPECT_EQ(kx_unQMXzipSetDictionary(&ended.strm, dict.data(), 10), RESULT_STREAM_ERROR);
    for (std::int32_t framing : {FRAMING_GZIP, FRAMING_AUTO, FRAMING_ZLIB}) {
        EngineStream other(Framed{framing});
        EXPECT_EQ(kx_unQMXzipSetDictionary(&other.strm, dict.data(), 10), RESULT_STREAM_ERROR) << framing;
    }

    // After a Reset the next raw stream may take one again.
    EngineStream again(Framed{FRAMING_RAW});
    EXPECT_EQ(again.call(StreamWriter::raw().fixed({}, true).finish()), RESULT_STREAM_END);
    ASSERT_EQ(kx_unQMXzipReset(&again.strm), RESULT_OK);
    EXPECT_EQ(kx_unQMXzipSetDictionary(&again.strm, dict.data(), static_cast<std::uint32_t>(dict.size())), RESULT_OK);
    again.output.clear();
    EXPECT_EQ(again.call(stream), RESULT_STREAM_END);
    EXPECT_TRUE(again.output == data);
}

} // namespace

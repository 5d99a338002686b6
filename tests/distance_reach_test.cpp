// Distances that reach before a stream's first byte: raw deflate and gzip refuse them at once,
// since nothing later in those framings would catch the damage; a preset dictionary counts as
// output before the start; the zlib framing reads the ring there and leaves it to its trailer.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "engine/messages.h"
#include "huffman/decode_codes.h"
#include "tests/support/decode_harness.h"
#include "tests/support/engine_stream.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::EngineStream;
using orvz_test::Framed;
using orvz_test::StreamWriter;
using orvz_test::Token;

// One final fixed block: the literal 'a', a match of length 3, the end of block. Only the 5-bit
// distance code differs between the streams, and it lies wholly in the third byte. Codes are
// sent from their top bit, fields from their lowest.
//   0x4B  bits 0-2: BFINAL 1, BTYPE 01 (fixed codes); bits 3-7: 1 0 0 1 0, the first five bits
//         of 'a' (code 0x30 + 0x61 = 10010001)
//   0x04  bits 0-2: 0 0 1, the rest of 'a'; bits 3-7: 0 0 0 0 0 of symbol 257 (length 3,
//         code 0000001)
//   dist  bits 0-1: 0 1, the rest of symbol 257; bits 2-6: the distance code; bit 7: 0, the
//         first bit of the end of block (symbol 256, code 0000000)
//   0x00  bits 0-5: the rest of the end of block; bits 6-7: padding
Bytes a_then_match(std::uint8_t dist) { return {0x4B, 0x04, dist, 0x00}; }
constexpr std::uint8_t kDistance1 = 0x02; // code 00000: distance 1
constexpr std::uint8_t kDistance2 = 0x42; // code 00001: distance 2
constexpr std::uint8_t kDistance3 = 0x22; // code 00010: distance 3
constexpr std::uint8_t kDistance4 = 0x62; // code 00011: distance 4

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The plainest gzip member header: no optional field, MTIME 0, XFL 0, OS 255.
const Bytes kGzipHeader = {
    0x1F, 0x8B,             // ID1 ID2
    0x08,                   // CM: deflate
    0x00,                   // FLG: nothing optional
    0x00, 0x00, 0x00, 0x00, // MTIME
    0x00,                   // XFL
    0xFF,                   // OS: unknown
};
const Bytes kZlibHeader = {0x78, 0x01}; // deflate, 32 KiB window, no dictionary (0x7801 = 31 * 991)

// Bytes after each stream that are not part of it: with all of them offered, a call that meets
// the match holds well over the fast loop's input margin, so the fast loop decodes it.
constexpr std::size_t kAfter = 16;

struct ReachCase {
    const char *what;
    std::int32_t framing;
    Bytes dictionary; // installed before the first call (raw only)
    Bytes stream;
    std::string output;
    const char *message; // null: the stream ends
};

std::vector<ReachCase> reach_cases() {
    using namespace std::string_literals;
    const char *too_far = orvz::kMsgDistTooFar;
    return {
        {"raw, distance 1 reaches the first byte", FRAMING_RAW, {}, a_then_match(kDistance1), "aaaa", nullptr},
        {"raw, distance 2 reaches one before it", FRAMING_RAW, {}, a_then_match(kDistance2), "a", too_far},
        {"raw, distance 3 reaches the dictionary's first byte", FRAMING_RAW, {'x', 'y'}, a_then_match(kDistance3),
         "axya", nullptr},
        {"raw, distance 4 reaches one before the dictionary", FRAMING_RAW, {'x', 'y'}, a_then_match(kDistance4), "a",
         too_far},
        {"gzip, distance 1", FRAMING_GZIP, {},
         concat({kGzipHeader, a_then_match(kDistance1),
                 {0x45, 0xE5, 0x98, 0xAD,   // CRC-32 of "aaaa": 0xAD98E545
                  0x04, 0x00, 0x00, 0x00}}), // ISIZE 4
         "aaaa", nullptr},
        // The trailer is that of what a decoder reading zeros before the start produces ("a", then
        // 0 a 0 copied from two back), so only the distance itself can show the damage.
        {"gzip, distance 2", FRAMING_GZIP, {},
         concat({kGzipHeader, a_then_match(kDistance2),
                 {0x9C, 0x15, 0x38, 0xDE,   // CRC-32 of "a\0a\0": 0xDE38159C
                  0x04, 0x00, 0x00, 0x00}}), // ISIZE 4
         "a", too_far},
        {"gzip found by the automatic framing, distance 2", FRAMING_AUTO, {},
         concat({kGzipHeader, a_then_match(kDistance2), {0x9C, 0x15, 0x38, 0xDE, 0x04, 0x00, 0x00, 0x00}}), "a",
         too_far},
        // zlib keeps its rule: the fresh ring's zeros are read, and the Adler-32 covers the result.
        {"zlib, distance 2 reads the fresh ring's zeros", FRAMING_ZLIB, {},
         concat({kZlibHeader, a_then_match(kDistance2),
                 {0x02, 0x4A, 0x00, 0xC3}}), // Adler-32 of "a\0a\0": s2 = 98 + 98 + 195 + 195, s1 = 195
         "a\0a\0"s, nullptr},
    };
}

struct Outcome {
    std::string output;
    std::int32_t result;
    std::string message;
    std::size_t consumed;
};

// Decodes the stream (with the bytes after it) in two parts, cut after `cut` bytes, into output
// areas of `room` bytes, calling again while calls make progress.
Outcome decode_cut(const ReachCase &c, std::size_t cut, std::size_t room) {
    EngineStream s(Framed{c.framing});
    if (!c.dictionary.empty()) {
        EXPECT_EQ(kx_unQMXzipSetDictionary(&s.strm, c.dictionary.data(), static_cast<std::uint32_t>(c.dictionary.size())),
                  RESULT_OK);
    }
    Bytes input = c.stream;
    input.resize(input.size() + kAfter, 0x55);
    std::size_t pos = 0;
    std::int32_t result = s.run(std::span(input).first(cut), pos, 0, room).back();
    if (result == RESULT_OK || result == RESULT_BUF_ERROR) result = s.run(input, pos, 0, room).back();
    return {s.text(), result, s.message(), pos};
}

class DistanceReach : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { orvz::set_fast_loop_enabled(GetParam()); }
    void TearDown() override { orvz::set_fast_loop_enabled(true); }
};

TEST_P(DistanceReach, RefusedPastTheStartInRawAndGzipAtEveryCut) {
    for (const ReachCase &c : reach_cases()) {
        for (std::size_t cut = 0; cut <= c.stream.size(); ++cut) {
            for (std::size_t room : {std::size_t{1}, std::size_t{2}, std::size_t{4096}}) {
                SCOPED_TRACE(::testing::Message() << c.what << ", cut after " << cut << ", room " << room);
                const Outcome got = decode_cut(c, cut, room);
                EXPECT_EQ(got.output, c.output);
                if (c.message == nullptr) {
                    EXPECT_EQ(got.result, RESULT_STREAM_END) << got.message;
                    EXPECT_EQ(got.consumed, c.stream.size());
                } else {
                    EXPECT_EQ(got.result, RESULT_DATA_ERROR);
                    EXPECT_EQ(got.message, c.message);
                }
            }
        }
    }
}

// The writer spells these; its interpreter reads zeros before the start, as the zlib framing does.
struct HistoryCase {
    const char *what;
    std::int32_t framing;
    Bytes stream;
    std::size_t good; // output bytes before the match that must be refused
};

// Output of every kind counts as history: a stored block's, the same call's and an earlier
// call's. With the streams offered whole, the match is met by the fast loop reading the ring or
// this call's output; in pieces, by either decoder with the history split between the two.
std::vector<HistoryCase> history_cases() {
    std::vector<HistoryCase> cases;
    const Bytes stored = orvz_test::make_text(300, 5);
    for (std::int32_t framing : {FRAMING_RAW, FRAMING_GZIP}) {
        const auto writer = [framing] {
            return framing == FRAMING_RAW ? StreamWriter::raw() : StreamWriter::gzip();
        };
        cases.push_back({"stored block, then a match one byte too far", framing,
                         writer().stored(stored).fixed({Token::match(20, 301)}, true).finish(), 300});
        std::vector<Token> tokens = orvz_test::literals(stored);
        tokens.push_back(Token::match(258, 301));
        cases.push_back({"literals, then a match one byte too far", framing, writer().dynamic(tokens, true).finish(), 300});
    }
    // Each gzip member starts a stream of its own: the second may not reach into the first.
    Bytes members = StreamWriter::gzip().stored(stored, true).finish();
    const Bytes second = StreamWriter::gzip().fixed({Token::lit('z'), Token::match(3, 2)}, true).finish();
    members.insert(members.end(), second.begin(), second.end());
    cases.push_back({"second gzip member reaching into the first", FRAMING_GZIP, members, 301});
    return cases;
}

TEST_P(DistanceReach, EveryKindOfOutputCountsAsHistory) {
    for (const HistoryCase &c : history_cases()) {
        for (std::size_t in : {0u, 1u, 7u, 300u}) {
            for (std::size_t out : {0u, 1u, 259u}) {
                SCOPED_TRACE(::testing::Message() << c.what << ", framing " << c.framing << ", in " << in << ", out "
                                                  << out);
                const orvz_test::DecodeOutcome got = orvz_test::decode_in_chunks(c.stream, in, out, 0, c.framing);
                EXPECT_EQ(got.result, RESULT_DATA_ERROR);
                EXPECT_EQ(got.message, orvz::kMsgDistTooFar);
                EXPECT_EQ(got.output.size(), c.good);
            }
        }
    }
}

// Up to the whole window, every byte of history may be reached: distance 32768 after more than
// 32 KiB of output, and right at the start after a dictionary of more than 32 KiB.
TEST_P(DistanceReach, TheWholeWindowOnceThatMuchHistoryExists) {
    const Bytes text = orvz_test::make_text(40000, 6);
    for (std::int32_t framing : {FRAMING_RAW, FRAMING_GZIP}) {
        StreamWriter w = framing == FRAMING_RAW ? StreamWriter::raw() : StreamWriter::gzip();
        w.stored(text).fixed({Token::match(258, 32768), Token::lit('!')}, true);
        const Bytes data = w.data();
        const Bytes stream = w.finish();
        for (std::size_t in : {0u, 5u, 1000u}) {
            const orvz_test::DecodeOutcome got = orvz_test::decode_in_chunks(stream, in, 700, 0, framing);
            EXPECT_EQ(got.result, RESULT_STREAM_END) << framing << ", in " << in << ": " << got.message;
            EXPECT_TRUE(got.output == data) << framing << ", in " << in;
        }
    }
    StreamWriter w = StreamWriter::raw();
    w.preset_dictionary(text).fixed({Token::match(258, 32768), Token::match(258, 32768)}, true);
    EngineStream s(Framed{FRAMING_RAW});
    ASSERT_EQ(kx_unQMXzipSetDictionary(&s.strm, text.data(), static_cast<std::uint32_t>(text.size())), RESULT_OK);
    const Bytes stream = w.finish();
    EXPECT_EQ(s.call(stream), RESULT_STREAM_END) << s.message();
    EXPECT_TRUE(s.output == w.data());
}

// A new stream on the same record starts without history, though the ring still holds the last
// stream's bytes: after Reset, and after a found full-flush marker, which moves the ring's
// write position back to its start.
TEST_P(DistanceReach, ResetAndResynchronisationStartWithoutHistory) {
    const Bytes first = StreamWriter::raw().stored("abcdef", true).finish();
    const Bytes reaching = a_then_match(kDistance2);

    EngineStream s(Framed{FRAMING_RAW});
    ASSERT_EQ(s.call(first), RESULT_STREAM_END);
    ASSERT_EQ(kx_unQMXzipReset(&s.strm), RESULT_OK);
    EXPECT_EQ(s.call(reaching), RESULT_DATA_ERROR);
    EXPECT_EQ(s.message(), orvz::kMsgDistTooFar);

    // A raw stream with a flush point: the stored block "abcdef" (11 bytes), then an empty
    // stored block (a header byte and the marker 00 00 FF FF), then the block that reaches back.
    EngineStream r(Framed{FRAMING_RAW});
    const Bytes before = StreamWriter::raw().stored("abcdef").full_flush().finish();
    ASSERT_EQ(before.size(), 16u);
    ASSERT_EQ(r.call(std::span(before).first(11)), RESULT_OK);
    ASSERT_EQ(r.text(), "abcdef");
    r.strm.next_in = before.data() + 11;
    r.strm.avail_in = 5;
    ASSERT_EQ(kx_unQMXzipSync(&r.strm), RESULT_OK);
    EXPECT_EQ(r.call(reaching), RESULT_DATA_ERROR);
    EXPECT_EQ(r.message(), orvz::kMsgDistTooFar);
}

INSTANTIATE_TEST_SUITE_P(Decoders, DistanceReach, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "FastLoop" : "ResumableOnly"; });

} // namespace

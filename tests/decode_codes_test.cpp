// Tests of the resumable symbol decoder: literals, matches, the window split, resumption, errors.
#include "huffman/decode_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/decoder_state.h"
#include "engine/messages.h"
#include "engine/observer.h"
#include "engine/window.h"
#include "huffman/dynamic_header.h"
#include "huffman/fixed_tables.h"
#include "tests/support/decode_harness.h"
#include "tests/support/engine_stream.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz::DecoderState;
using orvz_test::Bytes;
using orvz_test::Token;

// Packs bits written in the order they arrive ('0' and '1'; anything else separates) into
// bytes, the first bit in bit 0 of the first byte; the last byte is padded with zero bits.
// Huffman codes read naturally this way: most significant bit first.
Bytes pack(std::string_view arrival) {
    Bytes bytes;
    int used = 8;
    for (char c : arrival) {
        if (c != '0' && c != '1') continue;
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        if (c == '1') bytes.back() = static_cast<std::uint8_t>(bytes.back() | (1u << used));
        ++used;
    }
    return bytes;
}

Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Fixed codes used below, as sent (RFC 1951 section 3.2.6):
//   literal 0x30 + byte (8 bits) for bytes 0..143 ('a' = 10010001, 'b' = 10010010,
//   'c' = 10010011, 'A' = 01110001, 'B' = 01110010);
//   256 end of block 0000000; 257..279 are 7 bits (257 = 0000001, length 3);
//   280..287 are 11000000 + (symbol - 280) (285 = 11000101, length 258);
//   distance codes are 5 bits (code 0 = distance 1, code 4 = distances 5-6 with 1 extra bit).
constexpr std::string_view kEnd = "0000000";

// A stream's state with a window and the fixed tables installed, driven one call at a time.
class FixedBlock : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(kx_unQMXzipInit_(&strm_, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_OK);
        st_ = orvz::state_of(&strm_);
        ASSERT_EQ(orvz::allocate_window(&strm_, st_), orvz::ST_OK);
        orvz::load_fixed_tables(st_);
        st_->last = 1;
        orvz::set_fast_loop_enabled(false);
    }
    void TearDown() override {
        orvz::set_fast_loop_enabled(true);
        kx_unQMXzipEnd(&strm_);
    }
    // A fresh stream for the next case of a table.
    void restart() {
        TearDown();
        SetUp();
        input_.clear();
        pos_ = 0;
        output_.clear();
    }

    // Puts bytes into the window as if an earlier call had written them.
    void history(const Bytes &bytes) {
        orvz::append_to_window(st_, bytes.data(), bytes.data() + bytes.size());
    }

    // One call over the input from `pos` on (at most in_chunk bytes, 0 = all), with `room`
    // bytes of output; the bytes written are added to output_.
    std::int32_t call(std::size_t room, std::size_t in_chunk = 0) {
        std::size_t left = input_.size() - pos_;
        if (in_chunk != 0) left = std::min(left, in_chunk);
        area_.assign(room, 0xEE);
        strm_.next_in = input_.data() + pos_;
        strm_.avail_in = static_cast<std::uint32_t>(left);
        strm_.next_out = area_.data();
        strm_.avail_out = static_cast<std::uint32_t>(room);
        const std::int32_t status = orvz::decode_codes(st_, &strm_);
        pos_ = static_cast<std::size_t>(strm_.next_in - input_.data());
        const auto written = static_cast<std::size_t>(strm_.next_out - area_.data());
        EXPECT_EQ(written + strm_.avail_out, room);
        output_.insert(output_.end(), area_.begin(), area_.begin() + static_cast<std::ptrdiff_t>(written));
        return status;
    }

    // Calls until the block ends or fails, or no call can make progress.
    std::int32_t run(std::size_t room, std::size_t in_chunk = 0) {
        for (;;) {
            const std::size_t before_in = pos_, before_out = output_.size();
            const std::int32_t status = call(room, in_chunk);
            if (status == orvz::ST_OK || status == orvz::ST_DATA_ERROR) return status;
            if (pos_ == before_in && output_.size() == before_out) return status;
        }
    }

    // A one-block stream from the writer: the zlib header is skipped and the 3-bit block
    // header is taken into the bit buffer, as the driver leaves it; a dynamic block's header
    // is read here too.
    void begin_stream(const Bytes &stream) {
        input_ = stream;
        ASSERT_GE(input_.size(), 3u);
        const std::uint8_t first = input_[2];
        st_->last = first & 1;
        const int type = (first >> 1) & 3;
        st_->hold = first >> 3u;
        st_->bits = 5;
        pos_ = 3;
        if (type == 1) {
            orvz::load_fixed_tables(st_);
        } else {
            ASSERT_EQ(type, 2);
            st_->mode = orvz::MODE_TABLE;
            st_->table_state = orvz::TABLE_START;
            strm_.next_in = input_.data() + pos_;
            strm_.avail_in = static_cast<std::uint32_t>(input_.size() - pos_);
            ASSERT_EQ(orvz::read_dynamic_header(&strm_, st_), orvz::ST_OK);
            pos_ = static_cast<std::size_t>(strm_.next_in - input_.data());
        }
    }

    z_stream_s strm_{};
    DecoderState *st_ = nullptr;
    Bytes input_;
    std::size_t pos_ = 0;
    Bytes area_;
    Bytes output_;
};

// The trailer's first bytes, which follow a final block (and let a lookup gather its bits).
const Bytes kTrailer = {0x12, 0x34, 0x56, 0x78};

TEST_F(FixedBlock, LiteralThenEndOfBlock) {
    // 'a' 10010001, end of block 0000000, one zero pad bit: bytes 89 00, then the trailer.
    input_ = concat(pack("10010001 0000000"), kTrailer);
    ASSERT_EQ(input_[0], 0x89);
    ASSERT_EQ(call(16), orvz::ST_OK);
    EXPECT_EQ(output_, text("a"));
    EXPECT_EQ(st_->codes_state, orvz::CODES_DONE);
    EXPECT_EQ(st_->mode, orvz::MODE_CHECK);
    // Final: the pad bit is dropped, the trailer's first byte is left whole in hold.
    EXPECT_EQ(st_->bits, 8);
    EXPECT_EQ(st_->hold, 0x12u);
    EXPECT_EQ(strm_.avail_in, 3u);
}

TEST_F(FixedBlock, NonFinalBlockKeepsBitAlignment) {
    st_->last = 0;
    input_ = concat(pack("10010001 0000000"), kTrailer);
    ASSERT_EQ(call(16), orvz::ST_OK);
    EXPECT_EQ(st_->mode, orvz::MODE_BLOCK);
    // The next block header would begin with the pad bit: nothing is skipped.
    EXPECT_EQ(st_->bits, 9);
    EXPECT_EQ(st_->hold, 0x12u << 1);
}

TEST_F(FixedBlock, NoRoomStillDecodesTheNextSymbol) {
    struct Case {
        const char *name;
        std::string_view bits;
        std::int32_t status;
        std::int32_t codes_state;
    };
    const Case cases[] = {
        {"literal waits", "10010001", orvz::ST_OUTPUT_FULL, orvz::CODES_LIT},
        // length 265 (11 + 1 extra bit 1 = 12), distance code 4 (5 + extra 1 = 6)
        {"match waits", "0001001 1 00100 1", orvz::ST_OUTPUT_FULL, orvz::CODES_COPY},
        {"end of block finishes", kEnd, orvz::ST_OK, orvz::CODES_DONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        st_->codes_state = orvz::CODES_LEN;
        input_ = concat(pack(c.bits), kTrailer);
        EXPECT_EQ(call(0), c.status);
        EXPECT_EQ(st_->codes_state, c.codes_state);
        EXPECT_TRUE(output_.empty());
        if (c.codes_state == orvz::CODES_LIT) {
            EXPECT_EQ(st_->cur_lit.symbol, 'a');
        }
        if (c.codes_state == orvz::CODES_COPY) {
            EXPECT_EQ(st_->length, 12);
            EXPECT_EQ(st_->dist, 6);
        }
    }
}

TEST_F(FixedBlock, PendingLiteralIsWrittenByTheNextCall) {
    input_ = concat(pack("10010001 10010010 0000000"), kTrailer);
    ASSERT_EQ(call(0), orvz::ST_OUTPUT_FULL);
    ASSERT_EQ(call(1), orvz::ST_OUTPUT_FULL); // 'a' written, 'b' decoded and waiting
    EXPECT_EQ(st_->codes_state, orvz::CODES_LIT);
    ASSERT_EQ(call(1), orvz::ST_OK);
    EXPECT_EQ(output_, text("ab"));
}

// 'a' 'b', length 10 (symbol 264) at distance 2 (code 1), 'c', end: "ababababab" + "ab" + "c".
const std::string_view kRepeatAb = "10010001 10010010 0001000 00001 10010011 0000000";

TEST_F(FixedBlock, FullOutputInsideMatchResumesWithTheSameBytes) {
    input_ = concat(pack(kRepeatAb), kTrailer);
    ASSERT_EQ(call(5), orvz::ST_OUTPUT_FULL);
    EXPECT_EQ(st_->codes_state, orvz::CODES_COPY);
    EXPECT_EQ(st_->length, 7);
    EXPECT_EQ(st_->dist, 2);
    // The rest now comes from the window, where the first call's bytes went.
    ASSERT_EQ(run(3), orvz::ST_OK);
    EXPECT_EQ(output_, text("abababababab" "c"));
}

TEST_F(FixedBlock, EveryOutputSplitGivesTheSameBytes) {
    for (std::size_t room = 1; room <= 14; ++room) {
        SCOPED_TRACE(room);
        restart();
        input_ = concat(pack(kRepeatAb), kTrailer);
        ASSERT_EQ(run(room), orvz::ST_OK);
        EXPECT_EQ(output_, text("abababababab" "c"));
    }
}

TEST_F(FixedBlock, MatchBeginsInWindowAndContinuesInOutputArea) {
    history(text("0123456789"));
    // 'A' 'B', length 8 (262 = 0000110) at distance 5 (code 4, extra 0): written = 2, so the
    // first 3 bytes are the window's newest "789", the other 5 repeat from out_start.
    input_ = concat(pack("01110001 01110010 0000110 00100 0 0000000"), kTrailer);
    ASSERT_EQ(call(64), orvz::ST_OK);
    EXPECT_EQ(output_, text("AB789AB789"));
}

TEST_F(FixedBlock, WindowSourceWrapsAtTheRingsEnd) {
    st_->wnext = st_->wend - 3;
    history(text("xyz12")); // "xyz" ends the ring, "12" begins it
    ASSERT_EQ(st_->wnext, st_->window + 2);
    // Length 7 (261 = 0000101) at distance 5 (code 4, extra 0): 5 bytes across the ring's
    // end, then 2 from out_start.
    input_ = concat(pack("0000101 00100 0 0000000"), kTrailer);
    ASSERT_EQ(call(64), orvz::ST_OK);
    EXPECT_EQ(output_, text("xyz12xy"));
}

TEST_F(FixedBlock, DistanceOneRunOf258) {
    struct Case {
        const char *name;
        std::string_view bits;
        std::size_t room;
        Bytes expected;
    };
    // 285 = 11000101 (length 258), distance code 0 (distance 1).
    const Case cases[] = {
        {"from the window", "11000101 00000 0000000", 512, Bytes(258, 'q')},
        {"from the window, small areas", "11000101 00000 0000000", 7, Bytes(258, 'q')},
        {"from the output area", "10010001 11000101 00000 0000000", 512, Bytes(259, 'a')},
        {"from the output area, small areas", "10010001 11000101 00000 0000000", 100,
         Bytes(259, 'a')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        history(text("pq"));
        input_ = concat(pack(c.bits), kTrailer);
        ASSERT_EQ(run(c.room), orvz::ST_OK);
        EXPECT_EQ(output_, c.expected);
    }
}

TEST_F(FixedBlock, DistanceOfBytesWrittenStartsAtOutStart) {
    struct Case {
        const char *name;
        std::string_view bits;
        Bytes expected;
    };
    // 'a' 'b' 'c', then length 3 (257) at distance 3 (code 2 = 00010), or length 4 (258) at
    // distance 4 (code 3 = 00011), whose first byte is the window's newest.
    const Case cases[] = {
        {"distance = written", "10010001 10010010 10010011 0000001 00010 0000000", text("abcabc")},
        {"distance = written + 1", "10010001 10010010 10010011 0000010 00011 0000000",
         text("abcZabc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        history(text("XYZ"));
        input_ = concat(pack(c.bits), kTrailer);
        ASSERT_EQ(call(64), orvz::ST_OK);
        EXPECT_EQ(output_, c.expected);
    }
}

TEST_F(FixedBlock, InputEndingAnywhereResumes) {
    // Matches with every kind of extra bits, so that one byte per call stops in each of the
    // four input-waiting sub-states.
    const Bytes data = orvz_test::make_text(1500, 7);
    std::vector<Token> tokens = orvz_test::literals(data);
    const int matches[][2] = {{3, 1}, {11, 2}, {258, 1500}, {131, 1025}, {227, 700}, {20, 9},
                              {257, 1200}, {35, 300}, {100, 5}, {4, 4}, {67, 1400}};
    for (const auto &m : matches) tokens.push_back(Token::match(m[0], m[1]));
    orvz_test::StreamWriter writer;
    writer.fixed(tokens, true);
    const Bytes expected = writer.data();
    begin_stream(writer.finish());

    std::set<std::int32_t> waited_in;
    std::int32_t status;
    do {
        status = call(4096, 1);
        if (status == orvz::ST_NEED_INPUT) waited_in.insert(st_->codes_state);
    } while (status == orvz::ST_NEED_INPUT);
    ASSERT_EQ(status, orvz::ST_OK);
    EXPECT_EQ(output_, expected);
    const std::set<std::int32_t> all = {orvz::CODES_LEN, orvz::CODES_LENEXT, orvz::CODES_DIST,
                                        orvz::CODES_DISTEXT};
    EXPECT_EQ(waited_in, all);
}

TEST_F(FixedBlock, UnusedCodesAreInvalidAndStayInHold) {
    struct Case {
        const char *name;
        std::string_view prefix; // consumed before the invalid code
        std::string_view code;
        const char *message;
        std::int32_t codes_state;
    };
    const Case cases[] = {
        {"literal/length 286", "", "11000110", orvz::kMsgLitLenCode, orvz::CODES_LEN},
        {"literal/length 287", "", "11000111", orvz::kMsgLitLenCode, orvz::CODES_LEN},
        {"distance 30", "0000001", "11110", orvz::kMsgDistCode, orvz::CODES_DIST},
        {"distance 31", "0000001", "11111", orvz::kMsgDistCode, orvz::CODES_DIST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        input_ = concat(pack(std::string(c.prefix) + std::string(c.code) + "0000000000000000"),
                        kTrailer);
        ASSERT_EQ(call(64), orvz::ST_DATA_ERROR);
        EXPECT_EQ(strm_.msg, c.message);
        EXPECT_EQ(st_->codes_state, c.codes_state);
        // Every byte taken is held, less the prefix: the invalid code is the next thing in hold.
        const int code_bits = static_cast<int>(c.code.size());
        EXPECT_EQ(st_->bits, static_cast<std::int32_t>(8 * pos_ - c.prefix.size()));
        EXPECT_EQ(st_->hold & ((1u << code_bits) - 1u), pack(c.code)[0]);
        EXPECT_TRUE(output_.empty());
    }
}

TEST_F(FixedBlock, OutputBeforeAnErrorReachesTheWindow) {
    // 'x' (0x30 + 120 = 10101000), 'y' 10101001, 'z' 10101010, then 286.
    input_ = concat(pack("10101000 10101001 10101010 11000110"), kTrailer);
    ASSERT_EQ(call(64), orvz::ST_DATA_ERROR);
    EXPECT_EQ(output_, text("xyz"));
    ASSERT_EQ(st_->wnext, st_->window + 3);
    EXPECT_EQ(0, std::memcmp(st_->window, "xyz", 3));
}

TEST_F(FixedBlock, FinishedOrUnknownSubStateIsRejectedUntouched) {
    const std::int32_t states[] = {orvz::CODES_DONE, 8, -1, 1000};
    input_ = concat(pack("10010001"), kTrailer);
    for (std::int32_t s : states) {
        SCOPED_TRACE(s);
        st_->codes_state = s;
        pos_ = 0;
        strm_.msg = nullptr;
        const std::uint32_t hold = st_->hold;
        ASSERT_EQ(call(64), orvz::ST_DATA_ERROR);
        EXPECT_EQ(strm_.msg, nullptr);
        EXPECT_EQ(pos_, 0u);
        EXPECT_EQ(st_->hold, hold);
        EXPECT_EQ(st_->codes_state, s);
        EXPECT_TRUE(output_.empty());
    }
}

// Random blocks decode to the writer's data with any split of input and output into calls.
class RandomBlocks : public FixedBlock, public ::testing::WithParamInterface<bool> {};

std::vector<Token> random_tokens(std::mt19937 &rng, std::size_t target) {
    std::vector<Token> tokens;
    std::size_t produced = 0;
    const int alphabet = 2 + static_cast<int>(rng() % 60);
    while (produced < target) {
        if (produced > 0 && rng() % 3 == 0) {
            const int longest = rng() % 4 == 0 ? 258 : 20;
            const int length = 3 + static_cast<int>(rng() % static_cast<unsigned>(longest - 2));
            const auto reach = static_cast<unsigned>(std::min<std::size_t>(produced, 32768));
            const int distance = rng() % 4 == 0 ? 1 + static_cast<int>(rng() % reach)
                                                : 1 + static_cast<int>(rng() % std::min(reach, 16u));
            tokens.push_back(Token::match(length, distance));
            produced += static_cast<std::size_t>(length);
        } else {
            tokens.push_back(Token::lit(static_cast<std::uint8_t>('a' + rng() % alphabet)));
            ++produced;
        }
    }
    return tokens;
}

TEST_P(RandomBlocks, AnySplitDecodesTheWritersData) {
    orvz::set_fast_loop_enabled(GetParam());
    std::mt19937 rng(12345);
    for (int round = 0; round < 120; ++round) {
        const std::size_t size = round % 20 == 0 ? 40000 : 1 + rng() % 3000;
        const std::vector<Token> tokens = random_tokens(rng, size);
        orvz_test::StreamWriter writer;
        if (round % 2 == 0) {
            writer.fixed(tokens, true);
        } else {
            writer.dynamic(tokens, true);
        }
        const Bytes expected = writer.data();
        // Bytes after the stream let the fast loop run up to the end-of-block symbol itself.
        const Bytes stream = concat(writer.finish(), Bytes(16, 0xA5));
        for (int split = 0; split < 3; ++split) {
            SCOPED_TRACE(::testing::Message() << "round " << round << " split " << split);
            restart();
            orvz::set_fast_loop_enabled(GetParam());
            begin_stream(stream);
            std::int32_t status;
            std::size_t calls = 0;
            do {
                ASSERT_LT(++calls, 4 * (stream.size() + expected.size()) + 16) << "no progress";
                // Whole, one byte each, or random sizes of both.
                const std::size_t in = split == 0 ? 0 : split == 1 ? 1 : 1 + rng() % 9;
                const std::size_t room = split == 0 ? 65536 : split == 1 ? 1 : 1 + rng() % 600;
                status = call(room, in);
            } while (status == orvz::ST_NEED_INPUT || status == orvz::ST_OUTPUT_FULL);
            ASSERT_EQ(status, orvz::ST_OK);
            ASSERT_EQ(output_, expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FastLoop, RandomBlocks, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Enabled" : "Disabled"; });

// A dynamic block whose codes run up to 15 bits, for every literal/length and distance symbol
// (lookups behind links), and its tokens, which use those symbols evenly; with `unused`, the
// code also gives 286, 287 and distance codes 30 and 31 codes, and the block ends in that
// literal/length symbol (or length 3 at that distance code): a data error.
orvz_test::StreamWriter deep_codes_block(std::uint32_t seed, int unused_lit = 0, int unused_dist = 0) {
    const bool unused = unused_lit != 0 || unused_dist != 0;
    std::vector<std::uint32_t> lit_freqs(unused ? 288 : 286, 1), dist_freqs(unused ? 32 : 30, 1);
    for (std::size_t s = 0; s < 24; ++s) lit_freqs[s] = 1u << (24 - s);
    for (std::size_t d = 0; d < 24; ++d) dist_freqs[d] = 1u << (24 - d);
    orvz_test::DynamicCode code;
    code.lit_lengths = orvz_test::huffman_lengths(lit_freqs, 15);
    code.dist_lengths = orvz_test::huffman_lengths(dist_freqs, 15);
    std::mt19937 rng(seed);
    std::vector<Token> tokens;
    std::size_t produced = 0;
    while (produced < 30000) {
        if (produced < 10 || rng() % 2 == 0) {
            tokens.push_back(Token::lit(static_cast<std::uint8_t>(rng())));
            ++produced;
            continue;
        }
        const int top_bit = static_cast<int>(rng() % 13);
        const int distance = std::clamp(static_cast<int>((1u << top_bit) + rng() % (1u << top_bit)), 1,
                                        static_cast<int>(produced));
        const int length = rng() % 8 == 0 ? 3 + static_cast<int>(rng() % 256) : 3 + static_cast<int>(rng() % 16);
        tokens.push_back(Token::match(length, distance));
        produced += tokens.back().length;
    }
    if (unused_lit != 0) tokens.push_back(Token::raw_code(unused_lit));
    if (unused_dist != 0) tokens.insert(tokens.end(), {Token::raw_code(257), Token::raw_distance(unused_dist)});
    orvz_test::StreamWriter writer;
    writer.dynamic(tokens, code, true);
    return writer;
}

// In calls with a room of 1 KiB or more, the block's own tables not built (the header had room
// and input enough to leave them), the odd symbol this decoder is left is read through the fast
// loop's packed tables: every call ends exactly as with the block's own tables, whatever bit
// the input stops at, in the zlib framing and in raw deflate's eager decoding; and the tables
// are never built.
TEST_F(FixedBlock, RoomyCallsReadThePackedTablesLikeTheBlocksOwn) {
    struct CallEnd {
        std::int32_t status;
        std::size_t pos, out;
        std::uint32_t hold;
        std::int32_t bits, codes_state;
        std::string message;
        bool operator==(const CallEnd &) const = default;
    };
    struct Ending {
        int lit, dist; // unused codes the block ends in, or 0
        const char *message;
    };
    const Ending endings[] = {{0, 0, ""}, {286, 0, orvz::kMsgLitLenCode}, {287, 0, orvz::kMsgLitLenCode},
                              {0, 30, orvz::kMsgDistCode}, {0, 31, orvz::kMsgDistCode}};
    for (const bool raw : {false, true}) {
        for (const std::uint32_t seed : {1u, 2u}) {
            for (const Ending &ending : endings) {
                SCOPED_TRACE(::testing::Message() << (raw ? "raw" : "zlib") << ", seed " << seed << ", ending "
                                                  << ending.lit << "/" << ending.dist);
                orvz_test::StreamWriter writer = deep_codes_block(seed, ending.lit, ending.dist);
                const Bytes expected = writer.data();
                const Bytes stream = concat(writer.finish(), kTrailer);
                const bool fails = ending.lit != 0 || ending.dist != 0;
                std::vector<CallEnd> ends[2];
                for (const bool own_tables : {false, true}) {
                    restart();
                    orvz::set_fast_loop_enabled(true);
                    if (raw) st_->wrap = orvz::WRAP_RAW;
                    strm_.avail_out = 1u << 20;
                    begin_stream(stream);
                    ASSERT_EQ(st_->lit_syms, nullptr);
                    if (own_tables) orvz::build_resumable_tables(&strm_, st_);
                    // Fewer than the fast loop's 8 input bytes per call: this decoder decodes it all.
                    std::mt19937 rng(seed);
                    std::int32_t status;
                    do {
                        ASSERT_LT(ends[own_tables].size(), 4 * stream.size()) << "no progress";
                        status = call(1024 + rng() % 3000, 1 + rng() % 7);
                        ends[own_tables].push_back({status, pos_, output_.size(), st_->hold, st_->bits, st_->codes_state,
                                                    strm_.msg != nullptr ? strm_.msg : ""});
                    } while (status == orvz::ST_NEED_INPUT || status == orvz::ST_OUTPUT_FULL);
                    if (fails) {
                        ASSERT_EQ(status, orvz::ST_DATA_ERROR);
                        EXPECT_EQ(ends[own_tables].back().message, ending.message);
                    } else {
                        ASSERT_EQ(status, orvz::ST_OK);
                        ASSERT_EQ(output_, expected);
                    }
                    if (!own_tables) {
                        EXPECT_EQ(st_->lit_syms, nullptr) << "the block's own tables were built";
                    }
                }
                EXPECT_TRUE(ends[0] == ends[1]) << "calls ended differently";
            }
        }
    }
}

// Whole streams of many blocks of every kind through the driver, with the resumable decoder
// alone, for one-byte and random splits of input and output.
TEST(ResumableDecoderStreams, RoundTripForAnySplit) {
    struct SlowOnly {
        SlowOnly() { orvz::set_fast_loop_enabled(false); }
        ~SlowOnly() { orvz::set_fast_loop_enabled(true); }
    } slow_only;
    Bytes (*const kinds[])(std::size_t, std::uint32_t) = {
        orvz_test::make_text,   orvz_test::make_source, orvz_test::make_binary,
        orvz_test::make_pixels, orvz_test::make_runs,   orvz_test::make_random};
    std::mt19937 rng(2024);
    for (std::uint32_t i = 0; i < 1500; ++i) {
        const Bytes data = kinds[i % 6](rng() % 2500, i + 1);
        orvz_test::CompressOptions options;
        options.kind = orvz_test::CompressOptions::Mixed;
        options.block_size = 1 + rng() % 700;
        options.seed = i + 1;
        const Bytes stream = orvz_test::compress(data, options);
        const bool one_byte = i % 10 == 0;
        const orvz_test::DecodeOutcome got =
            one_byte ? orvz_test::decode_in_chunks(stream, 1, 1)
                     : orvz_test::decode_in_chunks(stream, 1 + rng() % 16, 1 + rng() % 300, i + 1);
        ASSERT_EQ(got.result, RESULT_STREAM_END) << "stream " << i << ": " << got.message;
        ASSERT_EQ(got.output, data) << "stream " << i;
    }
}

// Hears nothing it keeps: attached, it makes the resumable decoder handle every block itself.
class DeafObserver final : public orvz::Observer {
public:
    void stream_header(const orvz::StreamHeaderFacts &) override {}
    void member_header(const orvz::MemberHeaderFacts &) override {}
    void block_begins(const orvz::BlockFacts &) override {}
    void stored_length(std::uint32_t) override {}
    void dynamic_header(const orvz::DynamicHeaderFacts &) override {}
    void literal() override {}
    void match(std::int32_t, std::int32_t) override {}
    void block_ends(orvz::InputPoint) override {}
    void trailer(std::uint32_t, std::uint32_t, orvz::InputPoint) override {}
    void damage(const char *, orvz::InputPoint) override {}
};

// Everything one call leaves that a caller or the next call can see.
struct CallRecord {
    std::int32_t result;
    std::size_t consumed;
    std::size_t written;
    std::uint32_t hold;
    std::int32_t bits;
    std::int32_t mode;
    bool operator==(const CallRecord &) const = default;
};

std::vector<CallRecord> record_calls(const Bytes &stream, std::int32_t framing, std::size_t in_chunk,
                                     bool observed, Bytes &output) {
    orvz_test::EngineStream s(orvz_test::Framed{framing});
    DeafObserver deaf;
    if (observed) {
        EXPECT_EQ(kx_unQMXzipObserve(&s.strm, &deaf), RESULT_OK);
    }
    std::vector<CallRecord> calls;
    std::size_t pos = 0;
    for (int guard = 0; guard < 10000; ++guard) {
        const std::size_t n = std::min(in_chunk, stream.size() - pos);
        const std::int32_t result = s.call(std::span(stream).subspan(pos, n), 64);
        pos += s.consumed;
        calls.push_back({result, s.consumed, s.written, s.state().hold, s.state().bits, s.state().mode});
        if (result != RESULT_OK) break;
    }
    output = s.output;
    return calls;
}

// Empty blocks end as soon as their first code is read, ahead of the decoder's setup. That
// step must take exactly the bits and bytes the full decoder takes, in the raw framing's
// eager way too, whatever the code of the end of block looks like: one bit, seven (fixed),
// fifteen (behind the first level's link), or a block that does not end at once.
TEST(EmptyBlocks, EndAtOnceExactlyAsTheFullDecoderForEverySplit) {
    std::vector<std::uint8_t> deep(257, 0); // end of block 15 bits: lengths 1, 2, ..., 15, 15
    for (int s = 0; s < 14; ++s) deep[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(s + 1);
    deep[14] = 15;
    deep[256] = 15;
    const orvz_test::DynamicCode deep_end{deep, {1}, {}, {}, -1};
    struct SlowOnly {
        SlowOnly() { orvz::set_fast_loop_enabled(false); }
        ~SlowOnly() { orvz::set_fast_loop_enabled(true); }
    } slow_only;
    for (const bool raw : {false, true}) {
        orvz_test::StreamWriter writer = raw ? orvz_test::StreamWriter::raw() : orvz_test::StreamWriter();
        writer.fixed({}).fixed({}).dynamic({}).fixed({}).dynamic({}, deep_end);
        writer.fixed({Token::lit('a')}).dynamic({Token::lit(13)}, deep_end).fixed({}).fixed({}, true);
        const Bytes expected = writer.data();
        const Bytes stream = writer.finish();
        const std::int32_t framing = raw ? FRAMING_RAW : FRAMING_ZLIB;
        for (const std::size_t in_chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, stream.size()}) {
            SCOPED_TRACE(::testing::Message() << (raw ? "raw" : "zlib") << ", input by " << in_chunk);
            Bytes full_output, output;
            const std::vector<CallRecord> full = record_calls(stream, framing, in_chunk, true, full_output);
            const std::vector<CallRecord> got = record_calls(stream, framing, in_chunk, false, output);
            ASSERT_EQ(full.back().result, RESULT_STREAM_END);
            EXPECT_EQ(full_output, expected);
            EXPECT_EQ(output, expected);
            EXPECT_EQ(got, full);
        }
    }
}

} // namespace

// The fast decoding loop: its margins, the bytes it gives back, its copies against a plain model
// of the history, and its agreement with the resumable decoder over whole streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/allocation.h"
#include "engine/messages.h"
#include "engine/window.h"
#include "huffman/decode_codes.h"
#include "huffman/fixed_tables.h"
#include "tests/support/decode_harness.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::BitWriter;
using orvz_test::Bytes;
using orvz_test::StreamWriter;
using orvz_test::Token;

constexpr std::size_t kRing = 32768;
constexpr std::uint8_t kUntouched = 0xA5; // fill of the guard after the output room
constexpr std::size_t kGuard = 64;        // bytes after the room that no step may write

Bytes bytes_of(const std::string &text) { return Bytes(text.begin(), text.end()); }

// The bytes `tokens` produce after `history` (oldest first), by the plain rule of deflate: a
// match copies byte by byte from `distance` back. Independent of the decoder under test.
Bytes model(Bytes history, const std::vector<Token> &tokens) {
    const std::size_t start = history.size();
    for (const Token &t : tokens) {
        if (t.kind == Token::Literal) {
            history.push_back(t.literal);
        } else if (t.kind == Token::Match) {
            for (int k = 0; k < t.length; ++k) history.push_back(history[history.size() - t.distance]);
        }
    }
    return Bytes(history.begin() + static_cast<std::ptrdiff_t>(start), history.end());
}

// A DecoderState set up as decode_codes leaves it at a hand-over: fixed tables installed, a
// window, and the bit buffer at the first code of a fixed block.
class FastLoop : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&strm_, 0, sizeof strm_);
        strm_.zalloc = orvz::default_alloc;
        strm_.zfree = orvz::default_free;
        strm_.state = &state_;
        state_.wbits = 15;
        // As kx_unQMXzipInit_ leaves it: a zlib stream's matches may read the whole ring.
        state_.wrap = orvz::WRAP_ZLIB;
        ASSERT_EQ(orvz::allocate_window(&strm_, &state_), orvz::ST_OK);
        orvz::load_fixed_tables(&state_);
        state_.codes_state = orvz::CODES_LEN;
    }
    void TearDown() override { orvz::default_free(nullptr, state_.window); }

    // The body of one final fixed block holding `tokens` (and its end-of-block code), followed
    // by the trailer and `pad` zero bytes, so the loop can reach the end-of-block code without
    // running short of its 8-byte margin. The three block-header bits are taken into hold.
    // Matches that reach before the block need `history` (oldest first) for the writer to know
    // what they copy; it goes in as a preset dictionary.
    void load_fixed(const std::vector<Token> &tokens, const Bytes &history = {}, std::size_t pad = 16) {
        StreamWriter writer;
        if (!history.empty()) writer.preset_dictionary(history);
        writer.fixed(tokens, true);
        const Bytes stream = writer.finish();
        // Two header bytes and, with a dictionary, its four identifier bytes; then bits 0..2 of
        // the block's first byte: BFINAL = 1, BTYPE = 01.
        const std::size_t block = history.empty() ? 2 : 6;
        state_.hold = stream[block] >> 3;
        state_.bits = 5;
        input_.assign(stream.begin() + static_cast<std::ptrdiff_t>(block) + 1, stream.end());
        input_.resize(input_.size() + pad, 0);
        set_input(input_.size());
    }
    // Offers the first n bytes of the input, in a buffer of exactly n bytes so that a read past
    // them is caught by the sanitizer.
    void set_input(std::size_t n) {
        offered_.assign(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
        strm_.next_in = offered_.data();
        strm_.avail_in = static_cast<std::uint32_t>(n);
    }
    // An output area of `room` bytes after `before` bytes that count as written earlier in the
    // same decode_codes call (out_start at the area's start), followed by a guard.
    void set_output(const Bytes &before, std::size_t room) {
        output_.assign(before.size() + room + kGuard, kUntouched);
        std::copy(before.begin(), before.end(), output_.begin());
        strm_.next_out = output_.data() + before.size();
        strm_.avail_out = static_cast<std::uint32_t>(room);
        room_end_ = before.size() + room;
    }
    std::int32_t run() { return orvz::decode_codes_fast(&strm_, output_.data()); }
    std::size_t produced_from(std::size_t before) const {
        return static_cast<std::size_t>(strm_.next_out - output_.data()) - before;
    }
    Bytes output_from(std::size_t before) const {
        const auto first = output_.begin() + static_cast<std::ptrdiff_t>(before);
        return Bytes(first, first + static_cast<std::ptrdiff_t>(produced_from(before)));
    }
    // Copies may write room past what they produce, never past the room.
    bool guard_untouched() const {
        const auto from = output_.begin() + static_cast<std::ptrdiff_t>(room_end_);
        return std::all_of(from, output_.end(), [](std::uint8_t b) { return b == kUntouched; });
    }
    // The ring's contents, oldest byte first.
    Bytes ring_history() const {
        const auto next = static_cast<std::size_t>(state_.wnext - state_.window);
        Bytes h(kRing);
        for (std::size_t i = 0; i < kRing; ++i) h[i] = state_.window[(next + i) % kRing];
        return h;
    }

    // Random letters in the ring, a random write position, and the random bytes (none in half
    // the cases) that count as written earlier in the same decode_codes call.
    Bytes randomize_ring_and_before(std::mt19937 &rng) {
        for (std::size_t i = 0; i < kRing; ++i) state_.window[i] = static_cast<std::uint8_t>(rng() % 7 + 'a');
        state_.wnext = state_.window + rng() % kRing;
        Bytes before(rng() % 2 ? 0 : rng() % 700, 0);
        for (auto &b : before) b = static_cast<std::uint8_t>(rng() % 5 + 'A');
        return before;
    }
    // `count` tokens after `written` bytes: a third of them literals, the rest matches of 3 to
    // `short_lengths` + 2 bytes (a quarter up to 258) at the distances pick(written) chooses.
    template <typename PickDistance>
    static std::vector<Token> random_tokens(std::mt19937 &rng, std::size_t written, int count, int short_lengths,
                                            PickDistance pick) {
        std::vector<Token> tokens;
        for (int t = 0; t < count; ++t) {
            if (rng() % 3 == 0) {
                tokens.push_back(Token::lit(static_cast<std::uint8_t>(rng())));
                ++written;
                continue;
            }
            const int length = rng() % 4 == 0 ? 3 + static_cast<int>(rng() % 256)
                                              : 3 + static_cast<int>(rng() % static_cast<unsigned>(short_lengths));
            tokens.push_back(Token::match(length, std::clamp(pick(written), 1, 32768)));
            written += static_cast<std::size_t>(length);
        }
        return tokens;
    }

    z_stream_s strm_;
    orvz::DecoderState state_{};
    Bytes input_, offered_, output_;
    std::size_t room_end_ = 0;
};

// Literals of 8-bit codes after 5 bits held: each consumes exactly a byte's worth, so once the
// whole bytes held ahead are given back, the input has advanced by one byte per literal and
// the same 5 bits are held again, whatever the loop read ahead. The loop refills while at least
// 8 input bytes remain after a step, and takes two literals per refill where it counts the
// room (less than 258 + 48 bytes of it), three where it need not.
TEST_F(FastLoop, GivesBackWholeBytesItReadAhead) {
    struct Case {
        std::size_t room, input, literals; // literals traced by hand through the refills
    };
    const Case cases[] = {
        {300, 8, 2},  // the first refill takes 7 bytes; only 1 is left after it
        {300, 9, 2},  // 2 left
        {300, 14, 2}, // 7 left after the first refill: not enough for a second one
        {300, 15, 4}, // 8 left: a second refill takes 2 bytes (45 bits held)
        {300, 16, 4},
        {300, 18, 6},
        {4096, 8, 3},  // three literals leave 37 bits held
        {4096, 14, 3},
        {4096, 15, 6}, // 8 left: the second refill takes 3 bytes
        {4096, 16, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.input << " bytes, room " << c.room);
        load_fixed(orvz_test::literals("ABCDEFGHIJKLMNOPQRSTUVWXYZ"));
        const std::uint32_t first_bits = state_.hold;
        set_input(c.input);
        set_output({}, c.room);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(output_from(0), bytes_of(std::string("ABCDEFGHIJKLMNOPQRSTUVWXYZ", c.literals)));
        EXPECT_EQ(strm_.avail_in, c.input - c.literals);
        EXPECT_EQ(strm_.next_in, offered_.data() + c.literals);
        EXPECT_EQ(state_.bits, 5);
        EXPECT_EQ(state_.hold, first_bits);
        EXPECT_EQ(strm_.msg, nullptr);
    }
}

// However far the loop reads ahead, it never keeps more than the bits of a partly used byte,
// except those it was handed, so hold never needs more than 32 bits.
TEST_F(FastLoop, KeepsAtMostAPartByteOfWhatItTook) {
    const std::vector<std::pair<std::uint32_t, std::int32_t>> held = {{0, 0}, {0x1F, 5}, {0x3FFFF, 18}};
    for (const auto &[hold, bits] : held) {
        for (std::size_t input = 8; input < 40; ++input) {
            SCOPED_TRACE(testing::Message() << bits << " bits held, " << input << " bytes");
            BitWriter w;
            for (int i = 0; i < 60; ++i) w.put_code(0b00110000 + static_cast<std::uint32_t>(i % 100), 8);
            input_ = w.take();
            set_input(input);
            state_.hold = hold;
            state_.bits = bits;
            set_output({}, 400);
            run();
            const std::size_t taken = input - strm_.avail_in;
            if (taken > 0) EXPECT_LT(state_.bits, 8);
            else EXPECT_LE(state_.bits, bits);
        }
    }
}

// Below the bulk margin every literal and match is tested against the room left: the room
// fills exactly and nothing is written past it.
TEST_F(FastLoop, FillsShortRoomExactly) {
    for (const std::size_t room : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{57},
                                   std::size_t{273}, std::size_t{274}, std::size_t{275}}) {
        SCOPED_TRACE(room);
        Bytes text(400);
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('a' + i % 26);
        load_fixed(orvz_test::literals(text));
        set_output({}, room);
        EXPECT_EQ(run(), 0);
        EXPECT_EQ(output_from(0), Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(room)));
        EXPECT_EQ(strm_.avail_out, 0u);
        EXPECT_EQ(input_.size() - strm_.avail_in, room); // 8-bit codes after 5 bits held
        EXPECT_EQ(state_.bits, 5);
        EXPECT_TRUE(guard_untouched());
    }
}

// A match that does not fit the room is handed over decoded: its codes consumed, its length
// and distance in the state, nothing of it copied; the resumable decoder copies it.
TEST_F(FastLoop, HandsOverAMatchThatDoesNotFit) {
    struct Case {
        std::size_t room;
        int length;
        std::size_t produced;
    };
    const Case cases[] = {{5, 10, 3}, {12, 10, 3}, {13, 10, 13}, {3, 3, 3}, {6, 3, 6}, {260, 258, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.room << " bytes of room, match of " << c.length);
        load_fixed({Token::lit('x'), Token::lit('y'), Token::lit('z'), Token::match(c.length, 3),
                    Token::lit('!')});
        const std::uint32_t avail_in = strm_.avail_in;
        state_.length = -1;
        state_.dist = -1;
        set_output({}, c.room);
        const std::int32_t result = run();
        ASSERT_EQ(produced_from(0), c.produced);
        EXPECT_TRUE(guard_untouched());
        if (c.produced == 3) {
            EXPECT_EQ(result, orvz::kFastMatchPending);
            EXPECT_EQ(state_.length, c.length);
            EXPECT_EQ(state_.dist, 3);
            // Three 8-bit literals after 5 bits held, then the length code (7 bits for 3 and
            // 10, 8 for 258, no extra bits) and the 5-bit distance code, all consumed.
            const std::uint32_t taken_bits = 8 * (avail_in - strm_.avail_in) + 5 - static_cast<std::uint32_t>(state_.bits);
            EXPECT_EQ(taken_bits, 3u * 8 + (c.length == 258 ? 8u : 7u) + 5u);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(state_.length, -1); // nothing pending: the state's fields are not touched
        }
    }
}

TEST_F(FastLoop, LongestMatchFillsExactRoom) {
    // A 258-byte match with exactly 258 bytes of room left: copied exactly, and the end of block
    // after it is still decoded with no room left.
    load_fixed({Token::lit('p'), Token::lit('q'), Token::match(258, 2)});
    set_output({}, 258 + 2);
    EXPECT_EQ(run(), 1);
    Bytes expected = bytes_of("pq");
    for (int i = 0; i < 129; ++i) expected.insert(expected.end(), {'p', 'q'});
    EXPECT_EQ(output_from(0), expected);
    EXPECT_EQ(strm_.avail_out, 0u);
    EXPECT_TRUE(guard_untouched());
}

TEST_F(FastLoop, DistanceOneFirstRepeatsNewestWindowByte) {
    for (const std::size_t wnext : {std::size_t{100}, std::size_t{0}}) {
        SCOPED_TRACE(wnext);
        std::memset(state_.window, 'o', kRing);
        state_.wnext = state_.window + wnext;
        state_.window[(wnext + kRing - 1) % kRing] = 'Q'; // the newest byte
        load_fixed({Token::match(258, 1)}, ring_history());
        set_output({}, 258);
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(output_from(0), Bytes(258, 'Q'));
    }
}

TEST_F(FastLoop, ThreeByteMatchesAtDistancesOneToThree) {
    struct Case {
        int distance;
        const char *expected;
    };
    const Case cases[] = {{1, "abcdddd"}, {2, "abcdcdc"}, {3, "abcdbcd"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.distance);
        auto tokens = orvz_test::literals("abcd");
        tokens.push_back(Token::match(3, c.distance));
        load_fixed(tokens);
        set_output({}, 512);
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(output_from(0), bytes_of(c.expected));
        EXPECT_TRUE(guard_untouched());
    }
}

// Every length with many short and some long distances, each match the last of its block, so a
// copy that writes beyond its last byte shows in the untouched room after it.
TEST_F(FastLoop, MatchesRepeatTheirPatternAndStopAtTheirEnd) {
    std::vector<int> lengths;
    for (int l = 3; l <= 40; ++l) lengths.push_back(l);
    lengths.insert(lengths.end(), {63, 64, 65, 100, 127, 128, 129, 200, 255, 256, 257, 258});
    std::vector<int> distances;
    for (int d = 1; d <= 40; ++d) distances.push_back(d);
    distances.insert(distances.end(), {47, 63, 64, 65, 100, 255, 256, 300});
    Bytes seed(300);
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const auto seed_tokens = orvz_test::literals(seed);
    for (const int distance : distances) {
        for (const int length : lengths) {
            SCOPED_TRACE(testing::Message() << "length " << length << " distance " << distance);
            auto tokens = seed_tokens;
            tokens.push_back(Token::match(length, distance));
            load_fixed(tokens);
            set_output({}, seed.size() + 258 + 258);
            ASSERT_EQ(run(), 1);
            ASSERT_EQ(output_from(0), model({}, tokens));
            ASSERT_TRUE(guard_untouched());
        }
    }
}

TEST_F(FastLoop, MatchWrapsRingThenContinuesAtOutStart) {
    // Newest five ring bytes "01234" at offsets 0..4, older ones "rstuvwxy" at the ring's end.
    state_.wnext = state_.window + 5;
    std::memcpy(state_.window, "01234", 5);
    std::memcpy(state_.window + kRing - 8, "rstuvwxy", 8);
    // After "XYZ" (3 bytes written), distance 13 starts 10 bytes back in the ring, at "u".
    auto tokens = orvz_test::literals("XYZ");
    tokens.push_back(Token::match(20, 13));
    load_fixed(tokens, ring_history());
    set_output({}, 600);
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(output_from(0), bytes_of("XYZ" "uvwxy01234" "XYZuvwxy01"));
    EXPECT_TRUE(guard_untouched());
}

// Raw deflate and gzip: a match may reach the bytes written earlier in this decode_codes call
// and the `history` bytes before them, and no further; one byte further is refused before any of
// it is written. (The fixture's zlib framing reads the whole ring, as the tests above show.)
TEST_F(FastLoop, RawAndGzipMatchesReachNoFurtherThanTheHistory) {
    const Bytes xyz = bytes_of("XYZ");
    for (const std::int32_t wrap : {orvz::WRAP_RAW, orvz::WRAP_GZIP}) {
        for (const std::int32_t history : {0, 1, 200, 32764}) {
            for (const std::size_t written : {std::size_t{0}, std::size_t{3}}) {
                SCOPED_TRACE(testing::Message() << "framing " << wrap << ", history " << history << ", written "
                                                << written);
                const Bytes now(xyz.begin(), xyz.begin() + static_cast<std::ptrdiff_t>(written));
                std::memset(state_.window, 'r', kRing);
                state_.wnext = state_.window + 100;
                state_.wrap = wrap;
                state_.history = history;
                Bytes seen = ring_history();
                seen.insert(seen.end(), now.begin(), now.end());
                const int reach = history + static_cast<int>(written);
                if (reach > 0) {
                    const std::vector<Token> exact = {Token::match(10, reach)};
                    load_fixed(exact, seen);
                    set_output(now, 300);
                    EXPECT_EQ(run(), 1);
                    EXPECT_EQ(output_from(written), model(seen, exact));
                }
                load_fixed({Token::match(10, reach + 1)}, seen);
                set_output(now, 300);
                EXPECT_EQ(run(), -orvz::ST_DATA_ERROR);
                EXPECT_STREQ(strm_.msg, orvz::kMsgDistTooFar);
                EXPECT_EQ(produced_from(written), 0u);
                strm_.msg = nullptr;
            }
        }
    }
}

TEST_F(FastLoop, EndOfBlockFirstIsConsumed) {
    load_fixed({});
    set_output({}, 300);
    const std::uint32_t avail_in = strm_.avail_in;
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(produced_from(0), 0u);
    // 5 bits held + one byte - the 7-bit end-of-block code; the rest of what the refill took
    // went back.
    EXPECT_EQ(state_.bits, 6);
    EXPECT_EQ(strm_.avail_in, avail_in - 1);
    EXPECT_EQ(strm_.msg, nullptr);
}

// A distance code the fixed code marks invalid, right after length symbol 265 and its one extra
// bit: the length's 8 bits stay consumed, the 5-bit distance code does not.
TEST_F(FastLoop, InvalidDistanceCodeAfterLengthExtraBits) {
    for (const std::uint32_t code : {30u, 31u}) {
        SCOPED_TRACE(code);
        BitWriter bits;
        bits.put_code(0b0001001, 7); // symbol 265: 7-bit fixed code 0000000 + 9; length 11 + extra
        bits.put_bits(1, 1);         // extra bit: length 12
        bits.put_code(code, 5);      // distance code 30 or 31
        while (bits.bit_count() < 64) bits.put_bits(0, 1);
        input_ = bits.take();
        set_input(8);
        state_.hold = 0;
        state_.bits = 0;
        set_output({}, 258);
        EXPECT_EQ(run(), -orvz::ST_DATA_ERROR);
        EXPECT_STREQ(strm_.msg, orvz::kMsgDistCode);
        // 7 + 1 bits consumed: one byte, and the distance code begins the next.
        EXPECT_EQ(state_.bits, 0);
        EXPECT_EQ(strm_.avail_in, 7u);
        EXPECT_EQ(strm_.next_in[0] & 31u, code == 30 ? 0b01111u : 0b11111u); // as it arrived
        EXPECT_EQ(produced_from(0), 0u);
        strm_.msg = nullptr;
    }
}

TEST_F(FastLoop, InvalidLiteralLengthCodeIsNotConsumed) {
    for (const std::uint32_t symbol : {286u, 287u}) {
        SCOPED_TRACE(symbol);
        BitWriter bits;
        bits.put_code(0b11000000 + (symbol - 280), 8); // 8-bit fixed codes of 280..287
        while (bits.bit_count() < 64) bits.put_bits(0, 1);
        input_ = bits.take();
        set_input(8);
        state_.hold = 0;
        state_.bits = 0;
        set_output({}, 258);
        EXPECT_EQ(run(), -orvz::ST_DATA_ERROR);
        EXPECT_STREQ(strm_.msg, orvz::kMsgLitLenCode);
        // Nothing consumed: all the refill took went back.
        EXPECT_EQ(state_.bits, 0);
        EXPECT_EQ(strm_.avail_in, 8u);
        std::uint32_t arrived = 0; // the 8 code bits, first-arriving bit lowest
        for (int i = 0; i < 8; ++i) arrived |= (((0b11000000 + (symbol - 280)) >> (7 - i)) & 1u) << i;
        EXPECT_EQ(strm_.next_in[0], arrived);
        strm_.msg = nullptr;
    }
}

// Random literals and matches against the model, with random ring contents and write
// position and random output written before the hand-over: distances around the bytes written
// so far, inside the ring (with and without wrap), up to 32768, and into bytes from before the
// hand-over. The ring itself must stay as it was.
TEST_F(FastLoop, RandomMatchesAgreeWithModel) {
    std::mt19937 rng(20240607);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const Bytes before = randomize_ring_and_before(rng);
        const Bytes ring_before(state_.window, state_.window + kRing);
        const auto tokens = random_tokens(rng, before.size(), 300, 20, [&rng](std::size_t written) {
            switch (rng() % 6) {
            case 0: return 1 + static_cast<int>(rng() % 20);
            case 1: return static_cast<int>(written) + static_cast<int>(rng() % 5) - 2;
            case 2: return static_cast<int>(written) + 1 + static_cast<int>(rng() % 300);
            case 3: return 32768;
            default: return 1 + static_cast<int>(rng() % 32768);
            }
        });
        Bytes history = ring_history();
        history.insert(history.end(), before.begin(), before.end());
        const Bytes expected = model(history, tokens);

        load_fixed(tokens, history);
        set_output(before, expected.size() + 258);
        ASSERT_EQ(run(), 1);
        ASSERT_EQ(output_from(before.size()), expected);
        ASSERT_TRUE(guard_untouched());
        ASSERT_TRUE(std::equal(ring_before.begin(), ring_before.end(), state_.window));
    }
}

// Earlier blocks of the same driver call lie in the output area before out_start, and are also
// the ring's newest bytes: the loop reads matches from the area as far back as that share
// goes, and from the ring (at offsets counted from out_start) only beyond it. With a share
// close to a whole ring, the steps after the first few hundred bytes run without any ring test.
TEST_F(FastLoop, MatchesReadEarlierBlocksOfTheCallFromTheOutputArea) {
    std::mt19937 rng(20270104);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const Bytes before = randomize_ring_and_before(rng);
        state_.history = static_cast<std::int32_t>(kRing);
        const Bytes ring = ring_history();
        const std::size_t shared = round % 4 == 0 ? kRing - rng() % 600 : rng() % kRing;
        const Bytes earlier(ring.end() - static_cast<std::ptrdiff_t>(shared), ring.end());
        const auto tokens = random_tokens(rng, before.size(), 400, 40, [&rng, shared](std::size_t written) {
            switch (rng() % 5) {
            case 0: return static_cast<int>(shared + written) + static_cast<int>(rng() % 5) - 2;
            case 1: return static_cast<int>(written) + 1 + static_cast<int>(rng() % 300);
            case 2: return 32768;
            default: return 1 + static_cast<int>(rng() % 32768);
            }
        });
        Bytes history = ring;
        history.insert(history.end(), before.begin(), before.end());
        const Bytes expected = model(history, tokens);

        load_fixed(tokens, history);
        Bytes area = earlier;
        area.insert(area.end(), before.begin(), before.end());
        set_output(area, expected.size() + 258);
        std::uint8_t *const out_start = output_.data() + shared;
        ASSERT_EQ(orvz::decode_codes_fast(&strm_, out_start, output_.data()), 1);
        ASSERT_EQ(output_from(area.size()), expected);
        ASSERT_TRUE(guard_untouched());
        ASSERT_TRUE(std::equal(ring.begin(), ring.end(), ring_history().begin()));
    }
}

// Where a match's source lies is chosen at three boundaries: the start of the call's output
// (before it, the ring's newest bytes), the ring's wrap (its last offset, then its first), and
// the ring's oldest byte (distance 32768, and the step where a whole ring of output lies in
// the area, after which no match reaches the ring). Sources start at, one byte before and one
// byte after each, and end at, before and after it, also where the word moves' spill would
// reach the ring's end; every ring byte differs from its neighbours, so a source off by one
// byte shows. Each match is copied in a large area, in the last bytes of room (with and without
// room for the spill), and as the last step of a short input.
TEST_F(FastLoop, RingMatchesAtEveryBoundaryAgreeWithModel) {
    enum class Boundary { OutStart, RingWrap, Oldest };
    struct Case {
        Boundary boundary;
        std::size_t ring_next;
        std::size_t written; // bytes of this call before the match
    };
    const Case cases[] = {
        {Boundary::OutStart, 20000, 0},   {Boundary::OutStart, 20000, 300}, {Boundary::OutStart, 0, 300},
        {Boundary::OutStart, 1, 60},      {Boundary::RingWrap, 20000, 0},   {Boundary::RingWrap, 20000, 7},
        {Boundary::RingWrap, 1, 0},       {Boundary::RingWrap, 32767, 3},   {Boundary::RingWrap, 400, 200},
        {Boundary::Oldest, 0, 0},         {Boundary::Oldest, 1, 0},         {Boundary::Oldest, 32767, 0},
        {Boundary::Oldest, 12345, 1},     {Boundary::Oldest, 0, 300},       {Boundary::Oldest, 32700, 100},
        {Boundary::Oldest, 9000, 32767},  {Boundary::Oldest, 9000, 32768},  {Boundary::Oldest, 9000, 32769},
        {Boundary::Oldest, 32767, 32766},
    };
    constexpr int kSpill = 48; // the most the loop's word moves may write past a match
    const int lengths[] = {3, 4, 15, 16, 17, 47, 48, 49, 100, 258};
    for (std::size_t i = 0; i < kRing; ++i) state_.window[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8) * 7 + 1);
    for (const Case &c : cases) {
        state_.wnext = state_.window + c.ring_next;
        const Bytes ring = ring_history();
        Bytes before(c.written);
        for (std::size_t i = 0; i < before.size(); ++i) before[i] = static_cast<std::uint8_t>(i * 29 + 3);
        Bytes history = ring;
        history.insert(history.end(), before.begin(), before.end());
        for (const int length : lengths) {
            // Offsets of the source's first byte from the boundary (negative: before it); before
            // the ring's wrap every one from where the match and its spill end there, since the
            // moves from the ring read less far past the match than the spill allows.
            std::vector<int> starts = {-(length + kSpill + 1), -(length + kSpill), -(length + kSpill - 1),
                                       -(length + 1),          -length,            -(length - 1),
                                       -1,                     0,                  1};
            if (c.boundary == Boundary::RingWrap) {
                for (int start = -(length + kSpill - 2); start < -(length + 1); ++start) starts.push_back(start);
            }
            for (const int start : starts) {
                // The distance that puts the source there; skipped where none can.
                long dist = 0;
                switch (c.boundary) {
                case Boundary::OutStart: dist = static_cast<long>(c.written) - start; break;
                case Boundary::RingWrap: {
                    // Ring offset of the source, and how far before out_start it lies.
                    const long from = (start + static_cast<long>(kRing)) % static_cast<long>(kRing);
                    long back = (static_cast<long>(c.ring_next) - from + static_cast<long>(kRing)) %
                                static_cast<long>(kRing);
                    if (back == 0) back = kRing; // the oldest byte
                    dist = static_cast<long>(c.written) + back;
                    break;
                }
                case Boundary::Oldest: dist = 32768 + start; break;
                }
                if (dist < 1 || dist > 32768 || (c.boundary == Boundary::Oldest && start > 0)) continue;
                const std::vector<Token> tokens = {Token::match(length, static_cast<int>(dist)), Token::lit('!'),
                                                   Token::match(3, 1)};
                const Bytes expected = model(history, tokens);
                load_fixed(tokens, history);
                const std::uint32_t first_hold = state_.hold;
                for (const std::size_t room : {static_cast<std::size_t>(length), std::size_t(length + kSpill - 1),
                                               std::size_t(length + kSpill), std::size_t(length + 400)}) {
                    for (const bool short_input : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << "boundary " << static_cast<int>(c.boundary) << ", ring next " << c.ring_next
                                     << ", written " << c.written << ", length " << length << ", distance "
                                     << dist << ", room " << room << (short_input ? ", 8 input bytes" : ""));
                        state_.hold = first_hold;
                        state_.bits = 5;
                        set_input(short_input ? orvz::kFastMinInput : input_.size());
                        set_output(before, room);
                        const std::int32_t result = run();
                        ASSERT_TRUE(result == 0 || result == 1) << result;
                        const std::size_t produced = produced_from(c.written);
                        ASSERT_GE(produced, static_cast<std::size_t>(length));
                        ASSERT_EQ(output_from(c.written),
                                  Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(produced)));
                        if (!short_input) {
                            ASSERT_EQ(produced, std::min(room, expected.size()));
                        }
                        ASSERT_TRUE(guard_untouched());
                        ASSERT_TRUE(ring_history() == ring);
                    }
                }
            }
        }
    }
}

// --- Whole streams: the fast-enabled decoder against the resumable decoder alone ------------

// Runs the resumable decoder alone while alive.
class ResumableOnly {
public:
    ResumableOnly() : was_(orvz::fast_loop_enabled()) { orvz::set_fast_loop_enabled(false); }
    ~ResumableOnly() { orvz::set_fast_loop_enabled(was_); }
    ResumableOnly(const ResumableOnly &) = delete;
    ResumableOnly &operator=(const ResumableOnly &) = delete;

private:
    bool was_;
};

struct StreamCase {
    std::string name;
    Bytes stream;
    Bytes data; // what it decodes to
};

// A dynamic code with codes up to 15 bits for every literal/length and distance symbol, so
// lookups go through all three table levels, and tokens that use symbols evenly.
StreamCase deep_codes_stream() {
    std::vector<std::uint32_t> lit_freqs(286, 1), dist_freqs(30, 1);
    for (std::size_t s = 0; s < 24; ++s) lit_freqs[s] = 1u << (24 - s);
    for (std::size_t d = 0; d < 24; ++d) dist_freqs[d] = 1u << (24 - d);
    orvz_test::DynamicCode code;
    code.lit_lengths = orvz_test::huffman_lengths(lit_freqs, 15);
    code.dist_lengths = orvz_test::huffman_lengths(dist_freqs, 15);

    std::mt19937 rng(7);
    std::vector<Token> tokens;
    std::size_t produced = 0;
    while (produced < 120000) {
        if (produced < 10 || rng() % 2 == 0) {
            tokens.push_back(Token::lit(static_cast<std::uint8_t>(rng())));
            ++produced;
            continue;
        }
        // Distances spread evenly over the distance codes' ranges (log-uniform).
        const int limit = static_cast<int>(std::min<std::size_t>(produced, 32768));
        const int top_bit = static_cast<int>(rng() % 16);
        const int distance = std::clamp(static_cast<int>((1u << top_bit) + rng() % (1u << top_bit)), 1, limit);
        const int length = rng() % 8 == 0 ? 3 + static_cast<int>(rng() % 256) : 3 + static_cast<int>(rng() % 16);
        tokens.push_back(Token::match(length, distance));
        produced += static_cast<std::size_t>(length);
    }
    StreamWriter writer;
    const std::size_t half = tokens.size() / 2;
    writer.dynamic(std::vector<Token>(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(half)), code);
    writer.dynamic(std::vector<Token>(tokens.begin() + static_cast<std::ptrdiff_t>(half), tokens.end()), code, true);
    Bytes data = writer.data();
    return {"deep codes", writer.finish(), std::move(data)};
}

// Hand-chosen tokens in fixed blocks: the farthest distance, runs of distance 1 of every kind,
// and long matches whose source wraps the ring once more than 32 KiB were written.
StreamCase long_and_short_distances_stream() {
    std::vector<Token> tokens;
    const Bytes text = orvz_test::make_text(40000, 3);
    for (std::size_t i = 0; i < text.size(); i += 997) {
        const auto piece = orvz_test::literals(std::span(text).subspan(i, std::min<std::size_t>(997, text.size() - i)));
        tokens.insert(tokens.end(), piece.begin(), piece.end());
        tokens.push_back(Token::match(258, 1));
        tokens.push_back(Token::match(3, 1));
        tokens.push_back(Token::match(258, 32768 > i + 997 ? static_cast<int>(i + 997) : 32768));
        tokens.push_back(Token::match(5, 2));
        tokens.push_back(Token::match(130, 3));
    }
    StreamWriter writer;
    writer.fixed(tokens).fixed(tokens, true);
    Bytes data = writer.data();
    return {"long and short distances", writer.finish(), std::move(data)};
}

std::vector<StreamCase> differential_streams() {
    using orvz_test::CompressOptions;
    std::vector<StreamCase> cases;
    auto add = [&cases](std::string name, const Bytes &data, CompressOptions options) {
        cases.push_back({std::move(name), orvz_test::compress(data, options), data});
    };
    add("text, dynamic", orvz_test::make_text(200000, 1), {CompressOptions::Dynamic, 16384, 0, 1});
    add("text, fixed", orvz_test::make_text(60000, 2), {CompressOptions::Fixed, 16384, 0, 1});
    add("source, mixed with flushes", orvz_test::make_source(80000, 3), {CompressOptions::Mixed, 5000, 7000, 4});
    add("binary, dynamic", orvz_test::make_binary(60000, 5), {CompressOptions::Dynamic, 8192, 0, 1});
    add("pixels, dynamic", orvz_test::make_pixels(80000, 6), {CompressOptions::Dynamic, 30000, 0, 1});
    add("runs, mixed", orvz_test::make_runs(80000, 7), {CompressOptions::Mixed, 9000, 0, 8});
    add("random, stored and fixed", orvz_test::make_random(20000, 9), {CompressOptions::Mixed, 4000, 0, 10});
    cases.push_back(deep_codes_stream());
    cases.push_back(long_and_short_distances_stream());
    return cases;
}

struct Split {
    std::size_t in_chunk, out_chunk;
    std::uint32_t seed; // 0: fixed chunk sizes, else random sizes up to the chunk
};

void expect_same(const orvz_test::DecodeOutcome &fast, const orvz_test::DecodeOutcome &slow) {
    EXPECT_EQ(fast.result, slow.result);
    EXPECT_EQ(fast.message, slow.message);
    EXPECT_EQ(fast.total_out, slow.total_out);
    EXPECT_TRUE(fast.output == slow.output) << "outputs differ (" << fast.output.size() << " vs "
                                            << slow.output.size() << " bytes)";
    if (slow.result == RESULT_STREAM_END) {
        EXPECT_EQ(fast.total_in, slow.total_in);
    }
}

TEST(FastLoopDifferential, SameOutputAsResumableDecoderForAnySplit) {
    const Split splits[] = {
        {0, 0, 0},         // everything at once
        {6, 258, 0},       // exactly the margins on every call
        {7, 300, 11},      // around the margins, random
        {64, 1024, 12},    // small calls: matches split between the window and the output area
        {3000, 40000, 13}, // large calls
        {0, 259, 0},       // one fast step per call at most
    };
    for (const StreamCase &c : differential_streams()) {
        for (const Split &s : splits) {
            SCOPED_TRACE(testing::Message() << c.name << ", in " << s.in_chunk << ", out " << s.out_chunk
                                            << ", seed " << s.seed);
            const auto fast = orvz_test::decode_in_chunks(c.stream, s.in_chunk, s.out_chunk, s.seed);
            orvz_test::DecodeOutcome slow;
            {
                ResumableOnly only;
                slow = orvz_test::decode_in_chunks(c.stream, s.in_chunk, s.out_chunk, s.seed);
            }
            EXPECT_EQ(fast.result, RESULT_STREAM_END);
            EXPECT_TRUE(fast.output == c.data);
            expect_same(fast, slow);
        }
    }
}

// Matches aimed, in whole streams decoded through the driver, at the boundaries where the fast
// loop chooses between the ring and the output area: each call's output start (where calls
// fill areas of `area` bytes: every one does, with the whole input offered), the ring's wrap
// (every 32768 bytes of output from the first, as the ring is written in order) and distances
// 32767 and 32768, each source starting and ending at, one byte before and one after the
// boundary. Each call must do what it does with the fast loop off: same result, same output
// (the bytes of input each call takes may differ by those held in the bit buffer).
Bytes boundary_aimed_stream(std::size_t area) {
    const Bytes start = orvz_test::make_random(33000, 17);
    std::vector<Token> tokens = orvz_test::literals(start);
    std::size_t p = start.size();
    const int lengths[] = {3, 16, 47, 48, 49, 100, 258};
    std::mt19937 rng(static_cast<std::uint32_t>(area));
    for (int round = 0; p < 120000; ++round) {
        const int length = lengths[static_cast<std::size_t>(round) % std::size(lengths)];
        const int delta = round / 7 % 3 - 1;
        const std::size_t call_start = p - p % area;
        const std::size_t wrap = p / kRing * kRing;
        long source = 0;
        switch (round / 21 % 6) {
        case 0: source = static_cast<long>(call_start) + delta; break;
        case 1: source = static_cast<long>(call_start) - length + delta; break;
        case 2: source = static_cast<long>(wrap) + delta; break;
        case 3: source = static_cast<long>(wrap) - length + delta; break;
        case 4: source = static_cast<long>(wrap) - length - 48 + delta; break;
        default: source = static_cast<long>(p) - 32768 + (delta < 0 ? 1 : 0); break;
        }
        const long dist = static_cast<long>(p) - source;
        if (dist >= 1 && dist <= 32768) {
            tokens.push_back(Token::match(length, static_cast<int>(dist)));
            p += static_cast<std::size_t>(length);
        }
        for (unsigned k = rng() % 3; k > 0; --k, ++p) tokens.push_back(Token::lit(static_cast<std::uint8_t>(rng())));
    }
    StreamWriter writer;
    const std::size_t half = tokens.size() / 2;
    writer.fixed(std::vector<Token>(tokens.begin(), tokens.begin() + static_cast<std::ptrdiff_t>(half)));
    writer.dynamic(std::vector<Token>(tokens.begin() + static_cast<std::ptrdiff_t>(half), tokens.end()), true);
    return writer.finish();
}

TEST(FastLoopDifferential, RingBoundaryMatchesCallByCallAsResumableDecoder) {
    for (const std::size_t area : {std::size_t{1}, std::size_t{7}, std::size_t{259}, std::size_t{300},
                                   std::size_t{1024}, std::size_t{4096}}) {
        const Bytes stream = boundary_aimed_stream(area);
        for (const std::size_t in_chunk : {std::size_t{0}, std::size_t{8}, std::size_t{64}}) {
            SCOPED_TRACE(testing::Message() << "areas of " << area << ", input pieces of " << in_chunk);
            const auto fast = orvz_test::decode_in_chunks(stream, in_chunk, area, 0);
            orvz_test::DecodeOutcome slow;
            {
                ResumableOnly only;
                slow = orvz_test::decode_in_chunks(stream, in_chunk, area, 0);
            }
            EXPECT_EQ(slow.result, RESULT_STREAM_END);
            expect_same(fast, slow);
            ASSERT_EQ(fast.each_call.size(), slow.each_call.size());
            for (std::size_t i = 0; i < fast.each_call.size(); ++i) {
                ASSERT_EQ(fast.each_call[i].result, slow.each_call[i].result) << "call " << i;
                ASSERT_EQ(fast.each_call[i].produced, slow.each_call[i].produced) << "call " << i;
            }
        }
    }
}

// Damaged streams end with the same error, message and output either way.
TEST(FastLoopDifferential, SameErrorsAsResumableDecoder) {
    const Bytes data = orvz_test::make_text(30000, 21);
    const Bytes good = orvz_test::compress(data, {orvz_test::CompressOptions::Dynamic, 8000, 0, 1});
    std::mt19937 rng(99);
    for (int round = 0; round < 40; ++round) {
        Bytes bad = good;
        const std::size_t at = 20 + rng() % (bad.size() - 30);
        bad[at] = static_cast<std::uint8_t>(bad[at] ^ (1u << (rng() % 8)));
        SCOPED_TRACE(testing::Message() << "bit flipped in byte " << at);
        const auto fast = orvz_test::decode_in_chunks(bad, 0, 4096, 0);
        orvz_test::DecodeOutcome slow;
        {
            ResumableOnly only;
            slow = orvz_test::decode_in_chunks(bad, 0, 4096, 0);
        }
        EXPECT_EQ(fast.result, slow.result);
        EXPECT_EQ(fast.message, slow.message);
        EXPECT_EQ(fast.total_out, slow.total_out);
        EXPECT_TRUE(fast.output == slow.output);
    }
}

} // namespace

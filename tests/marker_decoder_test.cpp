// The marker decoder against the straight decode: from every block start of real streams,
// with the window before it unknown, its output resolves to the same bytes and it stops at the
// same boundaries; markers that reach too far, a full output and damage stop it cleanly.
#include "access/marker_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "access/block_finder.h"
#include "tests/support/checkpoint_kinds.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz::speculative::decode_marked;
using orvz::speculative::MarkedChunk;
using orvz::speculative::resolve_markers;
using orvz::speculative::StopReason;
using orvz_test::Bytes;
using orvz_test::Token;

constexpr std::size_t kNoLimit = std::size_t{1} << 24;

struct Stream {
    Bytes bytes;
    Bytes data;
    std::vector<OrvZlib::Checkpoint> boundaries;
};

Stream raw(orvz_test::CompressOptions::BlockKind kind, const Bytes &data) {
    orvz_test::CompressOptions c;
    c.framing = orvz_test::Framing::Raw;
    c.kind = kind;
    c.block_size = 4000;
    c.flush_every = 15000;
    Stream s{orvz_test::compress(data, c), data, {}};
    OrvZlib::Decompressor d(OrvZlib::Framing::Raw);
    s.boundaries = orvz_test::decode_rest(d, s.bytes, 0, {}, true).checkpoints;
    return s;
}

Bytes resolved(const MarkedChunk &chunk, std::span<const std::uint8_t> window) {
    Bytes out(chunk.marked_size);
    EXPECT_TRUE(resolve_markers(chunk, window, false, out.data()));
    out.insert(out.end(), chunk.plain().begin(), chunk.plain().end());
    return out;
}

// From every boundary, to a stop some boundaries on (past 32 KiB of output, so the plain
// part is reached): the bytes the straight decode made there.
TEST(MarkerDecoder, FromEveryBlockStartResolvesToTheStraightOutput) {
    Bytes data = orvz_test::make_text(100000, 5);
    const Bytes more = orvz_test::make_binary(50000, 6);
    data.insert(data.end(), more.begin(), more.end());
    for (const auto kind : {orvz_test::CompressOptions::Dynamic, orvz_test::CompressOptions::Mixed}) {
        const Stream s = raw(kind, data);
        ASSERT_GT(s.boundaries.size(), 10u);
        std::size_t with_markers = 0;
        std::size_t unmarked = 0;
        for (std::size_t k = 0; k + 1 < s.boundaries.size(); ++k) {
            const OrvZlib::Checkpoint &from = s.boundaries[k];
            const std::size_t to = std::min(k + 12, s.boundaries.size() - 1);
            // A stop between two boundaries: decoding ends at the first one at or after it.
            const std::uint64_t stop = s.boundaries[to].bit_position - 1;
            const MarkedChunk chunk = decode_marked(s.bytes, from.bit_position, stop, kNoLimit);
            const OrvZlib::Checkpoint &end = s.boundaries[to];
            EXPECT_EQ(chunk.stop, StopReason::Bound) << k;
            EXPECT_EQ(chunk.end_bit, end.bit_position) << k;
            const std::span<const std::uint8_t> window(from.history);
            const Bytes out = resolved(chunk, window);
            ASSERT_EQ(out.size(), end.total_out - from.total_out) << k;
            EXPECT_TRUE(std::equal(out.begin(), out.end(), s.data.begin() + static_cast<std::ptrdiff_t>(from.total_out))) << k;
            with_markers += chunk.farthest > 0;
            unmarked += chunk.plain_size > 0;
        }
        EXPECT_GT(with_markers, 5u);
        EXPECT_GT(unmarked, 0u);
    }
}

TEST(MarkerDecoder, MarkersNameTheWindowBytesTheyCopy) {
    // 32 KiB of literals, then matches at distance 32768 and at distance 1 from the block start.
    const Bytes seed = orvz_test::make_random(32768, 2);
    orvz_test::StreamWriter w = orvz_test::StreamWriter::raw();
    w.stored(seed);
    const std::uint64_t start = w.bit_count();
    w.dynamic({Token::match(258, 32768), Token::lit(7), Token::match(10, 1), Token::match(3, 300)});
    w.fixed(orvz_test::literals("x"), true);
    const Bytes stream = w.finish();
    const MarkedChunk chunk = decode_marked(stream, start, UINT64_MAX, kNoLimit);
    EXPECT_EQ(chunk.stop, StopReason::FinalBlock);
    ASSERT_EQ(chunk.marked_size, 258u + 1 + 10 + 3);
    EXPECT_EQ(chunk.marked()[0], 255 + 32768);  // the window's oldest byte
    EXPECT_EQ(chunk.marked()[258], 7);
    EXPECT_EQ(chunk.marked()[259], 7);          // a copy of a byte, not a marker
    EXPECT_EQ(chunk.marked()[269], 255 + 300 - 269); // a match reaching before the chunk
    EXPECT_EQ(chunk.farthest, 32768u);
    const Bytes out = resolved(chunk, seed);
    EXPECT_EQ(out[0], seed[0]);
    EXPECT_EQ(out[257], seed[257]);
    // A window shorter than the farthest marker: not resolved (a zlib window holds zeros there).
    Bytes short_out(chunk.marked_size);
    EXPECT_FALSE(resolve_markers(chunk, std::span(seed).last(1000), false, short_out.data()));
    ASSERT_TRUE(resolve_markers(chunk, std::span(seed).last(1000), true, short_out.data()));
    EXPECT_EQ(short_out[0], 0);
}

// Matches inside the chunk that copy markers on, at every distance the copy treats apart (under
// eight symbols, overlapping, apart) and from sources that start before the last marker without
// holding one: every symbol is the one a plain reckoning gives, and the plain part begins only
// once 32 KiB without a marker have passed.
TEST(MarkerDecoder, MatchesCopyMarkersOnAtEveryDistance) {
    const Bytes seed = orvz_test::make_random(32768, 9);
    for (const int distance : {1, 2, 7, 8, 9, 15, 16, 17, 40, 300}) {
        std::vector<Token> tokens = {Token::match(5, 32768)};
        for (int i = 0; i < 20; ++i) tokens.push_back(Token::lit(static_cast<std::uint8_t>('a' + i)));
        tokens.push_back(Token::match(10, 22)); // its source holds the last two markers
        tokens.push_back(Token::match(258, distance));
        tokens.push_back(Token::match(3, 30)); // a source before the last marker's end
        tokens.push_back(Token::match(200, 250));
        // Then no marker: literals, and matches that copy only them.
        for (int i = 0; i < 300; ++i) tokens.push_back(Token::lit(static_cast<std::uint8_t>(i)));
        for (int i = 0; i < 300; ++i) tokens.push_back(Token::match(200, 1 + (i * 37) % 299));
        // The symbols by plain reckoning: a marker is 255 + how far before the chunk it reaches.
        std::vector<std::uint16_t> symbols;
        for (const Token &t : tokens) {
            if (t.kind == Token::Literal) {
                symbols.push_back(t.literal);
                continue;
            }
            for (int k = 0; k < t.length; ++k) {
                const auto n = static_cast<int>(symbols.size());
                symbols.push_back(n >= t.distance ? symbols[static_cast<std::size_t>(n - t.distance)]
                                                  : static_cast<std::uint16_t>(255 + t.distance - n));
            }
        }
        std::size_t last_marker_end = 0;
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            if (symbols[i] >= orvz::speculative::kFirstMarker) last_marker_end = i + 1;
        }
        ASSERT_GT(symbols.size(), last_marker_end + 32768 + 300) << distance;
        orvz_test::StreamWriter w = orvz_test::StreamWriter::raw();
        w.stored(seed);
        const std::uint64_t start = w.bit_count();
        w.dynamic(tokens);
        w.fixed(orvz_test::literals("x"), true);
        const Bytes stream = w.finish();
        const MarkedChunk chunk = decode_marked(stream, start, UINT64_MAX, kNoLimit);
        EXPECT_EQ(chunk.stop, StopReason::FinalBlock) << distance;
        EXPECT_EQ(chunk.size(), symbols.size()) << distance;
        ASSERT_GE(chunk.marked_size, last_marker_end + 32768) << distance;
        EXPECT_LT(chunk.marked_size, last_marker_end + 32768 + 258) << distance;
        EXPECT_TRUE(std::equal(chunk.marked().begin(), chunk.marked().end(), symbols.begin())) << distance;
        const Bytes out = resolved(chunk, seed);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint16_t v = symbols[i];
            ASSERT_EQ(out[i], v < 256 ? v : seed[seed.size() - (v - 255)]) << distance << " at " << i;
        }
    }
}

TEST(MarkerDecoder, StopsAtABoundaryWhenFullOrDamaged) {
    const Stream s = raw(orvz_test::CompressOptions::Dynamic, orvz_test::make_source(60000, 3));
    // Full: the output ends at the last boundary before the limit.
    const MarkedChunk full = decode_marked(s.bytes, 0, UINT64_MAX, 10000);
    EXPECT_EQ(full.stop, StopReason::Full);
    EXPECT_LE(full.size(), 10000u);
    const auto at = std::find_if(s.boundaries.begin(), s.boundaries.end(),
                                 [&](const OrvZlib::Checkpoint &c) { return c.bit_position == full.end_bit; });
    ASSERT_NE(at, s.boundaries.end());
    EXPECT_EQ(at->total_out, full.size());
    // Damaged in the third block: the output ends where that block starts.
    Bytes damaged = s.bytes;
    const std::uint64_t third = s.boundaries[3].bit_position;
    for (std::size_t i = third / 8 + 40; i < third / 8 + 60; ++i) damaged[i] = 0xff;
    const MarkedChunk failed = decode_marked(damaged, 0, UINT64_MAX, kNoLimit);
    EXPECT_EQ(failed.stop, StopReason::Failed);
    EXPECT_EQ(failed.end_bit, third);
    EXPECT_EQ(failed.size(), s.boundaries[3].total_out);
    // Cut inside a block: likewise.
    const MarkedChunk cut = decode_marked(std::span(s.bytes).first(third / 8 + 50), 0, UINT64_MAX, kNoLimit);
    EXPECT_EQ(cut.stop, StopReason::Failed);
    EXPECT_EQ(cut.end_bit, third);
}

// Past 32 KiB without markers the engine decodes the rest: its stops (a bound, the limit, damage,
// the input's end, the final block) end the output at the same boundaries as the marker decoder's.
TEST(MarkerDecoder, TheEngineTailStopsAtTheSameBoundaries) {
    const Stream s = raw(orvz_test::CompressOptions::Dynamic, orvz_test::make_binary(300000, 4));
    ASSERT_GT(s.boundaries.size(), 40u);
    const auto boundary_at = [&](std::uint64_t bit) {
        return std::find_if(s.boundaries.begin(), s.boundaries.end(),
                            [&](const OrvZlib::Checkpoint &c) { return c.bit_position == bit; });
    };
    // To the end: the final block is next, and everything before it is the data.
    const MarkedChunk all = decode_marked(s.bytes, 0, UINT64_MAX, kNoLimit);
    EXPECT_EQ(all.stop, StopReason::FinalBlock);
    EXPECT_GT(all.plain_size, 200000u);
    EXPECT_EQ(all.end_bit, s.boundaries.back().bit_position);
    EXPECT_NE(all.after_final_bit, 0u);
    const Bytes out = resolved(all, {});
    EXPECT_TRUE(std::equal(out.begin(), out.end(), s.data.begin()));
    // A bound, and a limit, both well past the first 32 KiB.
    const MarkedChunk bound = decode_marked(s.bytes, 0, s.boundaries[30].bit_position - 5, kNoLimit);
    EXPECT_EQ(bound.stop, StopReason::Bound);
    EXPECT_EQ(bound.end_bit, s.boundaries[30].bit_position);
    const MarkedChunk full = decode_marked(s.bytes, 0, UINT64_MAX, 150000);
    EXPECT_EQ(full.stop, StopReason::Full);
    ASSERT_NE(boundary_at(full.end_bit), s.boundaries.end());
    EXPECT_EQ(boundary_at(full.end_bit)->total_out, full.size());
    EXPECT_LE(full.size(), 150000u);
    // Damage, and the input's end, in a late block.
    const OrvZlib::Checkpoint &late = s.boundaries[35];
    Bytes damaged = s.bytes;
    for (std::size_t i = late.bit_position / 8 + 30; i < late.bit_position / 8 + 60; ++i) damaged[i] = 0xff;
    const MarkedChunk failed = decode_marked(damaged, 0, UINT64_MAX, kNoLimit);
    EXPECT_EQ(failed.stop, StopReason::Failed);
    EXPECT_EQ(failed.end_bit, late.bit_position);
    EXPECT_EQ(failed.size(), late.total_out);
    const MarkedChunk cut = decode_marked(std::span(s.bytes).first(late.bit_position / 8 + 40), 0, UINT64_MAX, kNoLimit);
    EXPECT_EQ(cut.stop, StopReason::Failed);
    EXPECT_EQ(cut.end_bit, late.bit_position);
}

} // namespace

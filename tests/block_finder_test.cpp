// The block-start search: it finds every dynamic and stored block start of real streams, refuses
// headers that are wrong in any field, and is fooled, as it may be, by headers inside stored data.
#include "access/block_finder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "access/deflate_bits.h"
#include "tests/support/checkpoint_kinds.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz::speculative::find_block_start;
using orvz::speculative::same_block_start;
using orvz_test::Bytes;

constexpr std::uint64_t kEnd = UINT64_MAX;

// The bit positions of every block boundary of a raw stream, with the type of the block there.
struct Boundary {
    std::uint64_t bit;
    unsigned header; // its three header bits
};

std::vector<Boundary> boundaries(const Bytes &stream) {
    OrvZlib::Decompressor d(OrvZlib::Framing::Raw);
    const orvz_test::Decoded decoded = orvz_test::decode_rest(d, stream, 0, {}, true);
    std::vector<Boundary> out;
    for (const OrvZlib::Checkpoint &c : decoded.checkpoints) {
        orvz::speculative::BitReader in(stream, c.bit_position);
        out.push_back({c.bit_position, in.take(3)});
    }
    return out;
}

Bytes raw_stream(orvz_test::CompressOptions::BlockKind kind, std::size_t block_size) {
    orvz_test::CompressOptions c;
    c.framing = orvz_test::Framing::Raw;
    c.kind = kind;
    c.block_size = block_size;
    c.flush_every = 10000;
    return orvz_test::compress(orvz_test::make_source(80000, 3), c);
}

TEST(BlockFinder, FindsEveryDynamicAndStoredBlockStartFromItsOwnPosition) {
    const Bytes stream = raw_stream(orvz_test::CompressOptions::Mixed, 2500);
    int found = 0;
    for (const Boundary &b : boundaries(stream)) {
        if (b.header != 0 && b.header != 4) continue; // fixed or final: not searched for
        const std::optional<std::uint64_t> at = find_block_start(stream, b.bit, kEnd);
        ASSERT_TRUE(at) << b.bit;
        EXPECT_TRUE(same_block_start(stream, *at, b.bit)) << b.bit << " found " << *at;
        // A stored block found from earlier in its byte is the same block.
        if (b.header == 0 && b.bit % 8 != 0) {
            EXPECT_TRUE(same_block_start(stream, *find_block_start(stream, b.bit - b.bit % 8, kEnd), b.bit));
        }
        ++found;
    }
    EXPECT_GT(found, 20);
}

TEST(BlockFinder, SearchFromAnywhereStopsAtTheNextStartOrEarlier) {
    // Dynamic blocks only: from any position the search finds the next true start, or (rarely)
    // a position before it that only looks like one; never one after it.
    const Bytes stream = raw_stream(orvz_test::CompressOptions::Dynamic, 3000);
    const std::vector<Boundary> all = boundaries(stream);
    std::size_t exact = 0;
    std::size_t tries = 0;
    for (std::size_t k = 0; k + 1 < all.size(); ++k) {
        if (all[k + 1].header & 1) continue; // the final block is never searched for
        for (std::uint64_t from = all[k].bit + 1; from < all[k + 1].bit; from += 997) {
            const std::optional<std::uint64_t> at = find_block_start(stream, from, kEnd);
            ASSERT_TRUE(at);
            EXPECT_TRUE(*at <= all[k + 1].bit || same_block_start(stream, *at, all[k + 1].bit));
            exact += same_block_start(stream, *at, all[k + 1].bit);
            ++tries;
        }
    }
    EXPECT_GT(exact, tries * 9 / 10);
    // The end of the range is respected.
    EXPECT_FALSE(find_block_start(stream, all[1].bit + 1, all[1].bit + 2));
}

TEST(BlockFinder, RefusesHeadersWrongInAnyField) {
    struct Case {
        const char *what;
        Bytes stream;
    };
    auto stored_with = [](std::uint16_t len, std::uint16_t nlen, std::size_t data) {
        orvz_test::StreamWriter w = orvz_test::StreamWriter::raw();
        w.stored_with_lengths(len, nlen, Bytes(data, 0x41));
        return w.finish();
    };
    auto dynamic_with = [](const orvz_test::DynamicCode &code) {
        orvz_test::StreamWriter w = orvz_test::StreamWriter::raw();
        w.dynamic(orvz_test::literals("abcabc"), code);
        return w.finish();
    };
    orvz_test::DynamicCode too_many;
    too_many.lit_lengths = std::vector<std::uint8_t>(287, 0);
    too_many.lit_lengths['a'] = 2;
    too_many.lit_lengths['b'] = 2;
    too_many.lit_lengths['c'] = 2;
    too_many.lit_lengths[256] = 2;
    // Six codes of three bits: every symbol the lengths use has one, and two eighths of the
    // code space stay unused.
    orvz_test::DynamicCode incomplete_cl = too_many;
    incomplete_cl.lit_lengths.resize(257);
    incomplete_cl.cl_lengths = std::vector<std::uint8_t>(19, 0);
    for (const int symbol : {0, 1, 2, 16, 17, 18}) incomplete_cl.cl_lengths[symbol] = 3;
    orvz_test::DynamicCode incomplete_lit = too_many;
    incomplete_lit.lit_lengths.resize(257);
    incomplete_lit.lit_lengths['c'] = 3;
    const Case cases[] = {
        {"NLEN not LEN's complement", stored_with(5, 0x1234, 5)},
        {"stored data past the input", stored_with(500, static_cast<std::uint16_t>(~500), 20)},
        {"incomplete code-length code", dynamic_with(incomplete_cl)},
        {"287 literal/length lengths", dynamic_with(too_many)},
        {"incomplete literal/length code", dynamic_with(incomplete_lit)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(find_block_start(c.stream, 0, 3)); // only the block's own start is searched
    }
    // The same blocks made right are found, and a final block never is.
    orvz_test::DynamicCode right = too_many;
    right.lit_lengths.resize(257);
    EXPECT_EQ(find_block_start(dynamic_with(right), 0, 3), 0u);
    EXPECT_EQ(find_block_start(stored_with(5, static_cast<std::uint16_t>(~5), 5), 0, 3), 0u);
    orvz_test::StreamWriter final_block = orvz_test::StreamWriter::raw();
    final_block.dynamic(orvz_test::literals("abcabc"), right, true);
    EXPECT_FALSE(find_block_start(final_block.finish(), 0, 3));
}

TEST(BlockFinder, IsFooledByHeadersInsideStoredData) {
    // A stored block whose bytes are a raw stream of dynamic blocks: the search, started inside
    // the stored data, takes the inner header for a block start. The chain must catch that.
    orvz_test::CompressOptions inner;
    inner.framing = orvz_test::Framing::Raw;
    const Bytes payload = orvz_test::compress(orvz_test::make_text(20000, 1), inner);
    orvz_test::StreamWriter w = orvz_test::StreamWriter::raw();
    w.stored(payload, true);
    const Bytes stream = w.finish();
    const std::uint64_t data_start = 5 * 8; // the stored block's header byte and LEN/NLEN
    const std::optional<std::uint64_t> at = find_block_start(stream, data_start, kEnd);
    ASSERT_TRUE(at);
    EXPECT_EQ(*at, data_start); // the inner stream's first block header
}

} // namespace

// Access-point indexes: built in one pass or during a normal decode, serialised and parsed back,
// refused for another file or when damaged; ranges from the nearest point; the parallel decoder
// over every stream kind, verified against damage and against an index that does not fit.
#include "access/access_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "access/parallel_decode.h"
#include "tests/support/access_calls.h"
#include "tests/support/checkpoint_kinds.h"

namespace {

using OrvZlib::Framing;
using OrvZlib::Index;
using OrvZlib::Result;
using orvz_test::Bytes;
using orvz_test::CheckpointKind;
using orvz_test::dictionary_of;
using orvz_test::error_of;

// Counted in output bytes. It is the default for index_of(), and the tests that need many points
// in the same data pass 2000 or 3000 instead.
constexpr std::uint64_t kSpacing = 5000;

// A kind with a raw dictionary uses that one, otherwise the zlib dictionary; when both are empty,
// build_index() gets an empty one.
Index index_of(const CheckpointKind &kind, std::uint64_t spacing = kSpacing) {
    const Bytes &dictionary = kind.raw_dictionary.empty() ? kind.zlib_dictionary : kind.raw_dictionary;
    return OrvZlib::build_index(kind.stream, kind.framing, spacing, dictionary);
}

// Gathers what the sink receives, so pieces must arrive in order for the result to match. A null
// index means decoding without access points. Errors are not caught here, which lets a caller wrap
// the call in error_of().
Bytes range_of(const CheckpointKind &kind, std::uint64_t start, std::uint64_t length, const Index *index) {
    Bytes out;
    OrvZlib::decompress_range(kind.stream, start, length, index, kind.framing,
                              [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); },
                              dictionary_of(kind));
    return out;
}

TEST(AccessIndex, PointsAboutEverySpacingAndTheFormatRoundTrips) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        const Index index = index_of(kind);
        EXPECT_EQ(index.framing, kind.framing);
        EXPECT_EQ(index.uncompressed_size, kind.data.size());
        EXPECT_EQ(index.compressed_size, kind.stream.size());
        // A point can only fall at a block boundary, so gaps run longer than the spacing. The
        // bound tolerates 14000 bytes per point on average: 70000 bytes of data must give at least
        // 5 points.
        ASSERT_GE(index.points.size(), kind.data.size() / (kSpacing + 9000));
        // Starting from 0 holds the first point to the spacing too: it must lie at least 5000
        // bytes into the output, so a point at the very start fails.
        std::uint64_t last = 0;
        for (const auto &p : index.points) {
            EXPECT_GE(p.total_out, last + kSpacing);
            last = p.total_out;
        }
        EXPECT_EQ(Index::parse(index.serialise()), index);
        // An automatic framing records what it found.
        if (kind.framing != Framing::Raw) {
            // Raw deflate has no header to recognise, so only the other framings can be found
            // automatically.
            EXPECT_EQ(OrvZlib::build_index(kind.stream, Framing::Auto, kSpacing, dictionary_of(kind)), index);
        }
    }
}

TEST(AccessIndex, BuiltDuringANormalDecodeIsTheSameIndex) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        OrvZlib::Decompressor d(kind.framing);
        // A raw stream has no header that could ask for its dictionary, so it is set before the
        // first call. The zlib one waits for NeedDict in the loop.
        if (!kind.raw_dictionary.empty()) d.set_dictionary(kind.raw_dictionary);
        // The builder sees the decoder only between calls, so calls have to end at block
        // boundaries for it to find places for points.
        d.stop_at_blocks(true);
        OrvZlib::IndexBuilder builder(kSpacing);
        Bytes out;
        // Smaller than the spacing, so several calls pass between two points and observe() also
        // meets the decoder where the area ran full.
        Bytes area(3000);
        std::size_t pos = 0;
        for (;;) {
            const auto step = d.decompress(std::span(kind.stream).subspan(pos), area);
            pos += step.consumed;
            out.insert(out.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(step.produced));
            // Observed before a dictionary or the next member changes the decoder, so the builder
            // sees the state the call left behind.
            builder.observe(d);
            if (step.result == Result::NeedDict) d.set_dictionary(kind.zlib_dictionary);
            // Input left after a stream end means another member follows. With three members this
            // runs twice, and the third end, at the last input byte, leaves the loop below.
            if (step.result == Result::StreamEnd && pos < kind.stream.size()) d.next_member();
            if (step.result == Result::StreamEnd && pos == kind.stream.size()) break;
            ASSERT_TRUE(OrvZlib::is_ok(step.result));
        }
        EXPECT_EQ(out, kind.data);
        // The builder has seen only the decoder, so the file's size and sample check, by which an
        // index is matched to its file, are passed in here.
        const Index index =
            builder.finish(d, kind.stream.size(), Index::sample_check_of(kind.stream));
        // Output areas differ from the one-pass builder's, so the points may fall elsewhere; what
        // they allow must not.
        EXPECT_EQ(index.uncompressed_size, kind.data.size());
        EXPECT_EQ(OrvZlib::decompress_parallel(kind.stream, index, 3, dictionary_of(kind)), kind.data);
    }
}

TEST(AccessIndex, RangesWithAndWithoutAnIndexAreTheDataBetween) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        const Index index = index_of(kind);
        const std::uint64_t n = kind.data.size();
        struct Case {
            std::uint64_t start, length;
        };
        // The edges are empty ranges, ranges clipped at the end ({n - 10, 100} gives 10 bytes) and
        // starts at or past the end, which give nothing. The last two begin exactly on a point,
        // and one byte before a point so that the range runs across it.
        const Case cases[] = {{0, 0},       {0, 1},          {0, n},          {1, 100},
                              {n / 2, 1000}, {n / 3, n},     {n - 1, 1},      {n - 10, 100},
                              {n, 5},       {n + 10, 5},     {index.points.front().total_out, 1},
                              {index.points.back().total_out - 1, 2}};
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.start << " + " << c.length);
            // Clamping both ends keeps the iterators valid: for {n + 10, 5} both become n and the
            // expected bytes are empty.
            const std::uint64_t lo = std::min(c.start, n);
            const std::uint64_t hi = std::min(c.start + c.length, n);
            const Bytes expected(kind.data.begin() + static_cast<std::ptrdiff_t>(lo),
                                 kind.data.begin() + static_cast<std::ptrdiff_t>(hi));
            EXPECT_EQ(range_of(kind, c.start, c.length, &index), expected);
            EXPECT_EQ(range_of(kind, c.start, c.length, nullptr), expected);
        }
    }
}

TEST(AccessIndex, AnotherFileOrADamagedIndexIsRefused) {
    const auto kinds = orvz_test::checkpoint_kinds();
    const CheckpointKind &kind = kinds[2];
    const Index index = index_of(kind);
    // Same size, one byte changed: the sample check notices.
    Bytes other = kind.stream;
    other[other.size() / 2] ^= 1;
    const std::string another = "the index was made for another file";
    EXPECT_NE(error_of([&] { OrvZlib::decompress_parallel(other, index, 2); }).find(another), std::string::npos);
    EXPECT_NE(error_of([&] { OrvZlib::decompress_parallel(kinds[3].stream, index, 2); }).find(another), std::string::npos);
    Bytes out;
    // Only the first byte is asked for, far from the changed one, and the call is still refused:
    // the file is identified before a range is served.
    EXPECT_NE(error_of([&] { range_of(CheckpointKind{"", kind.framing, other, {}, {}, {}}, 0, 1, &index); }).find(another),
              std::string::npos);

    const Bytes good = index.serialise();
    Bytes newer = good;
    // Byte 8 holds the format version, which the expected message quotes as 9.
    newer[8] = 9;
    struct Case {
        const char *what;
        Bytes bytes;
        const char *expected;
    };
    // The expected text differs by case, so each one shows which check refused the bytes and not
    // merely that something did. One missing byte reads as damage, while 40 bytes alone read as
    // cut short.
    const Case cases[] = {
        {"empty", {}, "not recognised"},
        {"a checkpoint", index.points[0].serialise(), "not recognised"},
        {"newer", newer, "format version 9 is not one"},
        {"cut", Bytes(good.begin(), good.end() - 1), "damaged"},
        {"header only", Bytes(good.begin(), good.begin() + 40), "cut short"},
        {"flipped", [&] { Bytes b = good; b[good.size() / 2] ^= 4; return b; }(), "damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = error_of([&] { Index::parse(c.bytes); });
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
    // Points out of order, with good check values.
    Index swapped = index;
    std::swap(swapped.points[0], swapped.points[1]);
    EXPECT_NE(error_of([&] { Index::parse(swapped.serialise()); }).find("out of order"), std::string::npos);
}

TEST(ParallelDecode, EveryKindOnAnyNumberOfThreadsIsTheStraightOutput) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        const Index index = index_of(kind, 3000);
        // 0 and 16 are the edges: no thread count given, and possibly more threads than pieces.
        for (const unsigned threads : {0u, 1u, 2u, 5u, 16u}) {
            SCOPED_TRACE(threads);
            EXPECT_EQ(OrvZlib::decompress_parallel(kind.stream, index, threads, dictionary_of(kind)), kind.data);
        }
        // An index without points: one piece from the start.
        Index none = index;
        none.points.clear();
        EXPECT_EQ(OrvZlib::decompress_parallel(kind.stream, none, 4, dictionary_of(kind)), kind.data);
    }
}

TEST(ParallelDecode, OutputComesInOrderOnePieceAtATime) {
    // A copy, because a reference to an element would dangle if the call returns a temporary
    // vector.
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const Index index = index_of(kind, 2000);
    std::size_t pieces = 0;
    Bytes out;
    // The sink changes the count and the bytes without a lock, so it relies on never being called
    // from two threads at once.
    OrvZlib::decompress_parallel(kind.stream, index, 3, [&](std::span<const std::uint8_t> piece) {
        ++pieces;
        out.insert(out.end(), piece.begin(), piece.end());
    });
    EXPECT_EQ(out, kind.data);
    // Points cut the output into one piece more than their number: 9 points give 10 pieces, from
    // the start to the first point through to the last point and the end. Each piece must arrive
    // in a single call.
    EXPECT_EQ(pieces, index.points.size() + 1);
}

TEST(ParallelDecode, DamageAndIndexesThatDoNotFitAreErrors) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        if (kind.framing == Framing::Raw) continue; // nothing to check raw data against
        SCOPED_TRACE(kind.name);
        const Index index = index_of(kind, 2000);
        // Three points are the fewest that give the middle one a neighbour on both sides: size 3
        // makes mid 1.
        ASSERT_GE(index.points.size(), 3u);
        const std::size_t mid = index.points.size() / 2;
        // Each change is one a straight decoder could not see either way but through a check value.
        for (int change = 0; change < 4; ++change) {
            SCOPED_TRACE(change);
            Index bad = index;
            Bytes stream = kind.stream;
            if (change == 0) bad.points[mid].check ^= 1;
            if (change == 1) {
                // Every history byte changes, so any reference from this point back into the
                // history yields wrong bytes.
                for (std::uint8_t &b : bad.points[mid].history) b ^= 0x20;
            }
            if (change == 2) bad.points[mid].total_out += 1;
            if (change == 3) {
                // A literal byte in the middle of the data; the index is made to fit the damaged file.
                const std::size_t at = static_cast<std::size_t>(index.points[mid].input_offset()) + 3;
                stream[at] ^= 0x10;
                // Without a new sample check the stream would be refused as another file and the
                // decode never reached. The size is unchanged, so compressed_size still fits.
                bad.sample_check = Index::sample_check_of(stream);
            }
            Bytes out;
            const std::string error = error_of([&] {
                OrvZlib::decompress_parallel(stream, bad, 4, [&](std::span<const std::uint8_t> p) {
                    out.insert(out.end(), p.begin(), p.end());
                }, dictionary_of(kind));
            });
            EXPECT_NE(error, "no error");
            // What went out is what a straight decode hands on: for the index's faults the true
            // output's beginning, for damage to the stream everything before the stream's fault.
            if (change < 3) {
                // Fewer bytes than the whole, because the fault must surface before the last piece
                // goes out. Change 3 is left out, as a damaged stream may decode to other bytes
                // before its fault shows.
                EXPECT_LT(out.size(), kind.data.size());
                EXPECT_TRUE(std::equal(out.begin(), out.end(), kind.data.begin()));
            }
        }
    }
}

} // namespace

namespace {

TEST(ParallelDecode, APointAfterEmptyBlocksIsReachedPastTheEarlierBoundaries) {
    // Sync flushes after blocks: an empty stored block, so two boundaries at the same output.
    const Bytes data = orvz_test::make_text(40000, 3);
    orvz_test::CompressOptions options;
    options.block_size = 1500;
    options.flush_every = 3000;
    const Bytes stream = orvz_test::compress(data, options);
    OrvZlib::Decompressor d;
    const orvz_test::Decoded straight = orvz_test::decode_rest(d, stream, 0, {}, true);
    ASSERT_EQ(straight.output, data);
    // The spacing is far beyond the 40000 bytes of data, so no points are placed. The call
    // supplies the sizes and the sample check, and the loop below adds the points.
    Index index = OrvZlib::build_index(stream, Framing::Zlib, 1 << 30);
    for (std::size_t i = 1; i < straight.checkpoints.size(); ++i) {
        const auto &earlier = straight.checkpoints[i - 1];
        const auto &later = straight.checkpoints[i];
        // Takes the later of two boundaries with equal output. For outputs 0, 1500, 3000, 3000,
        // 4500 only the second 3000 is added. The last condition keeps offsets strictly rising
        // when a third boundary shares the output, and empty() is tested first because back()
        // needs an element.
        if (later.total_out == earlier.total_out && later.total_out > 0 &&
            (index.points.empty() || later.total_out > index.points.back().total_out)) {
            index.points.push_back(later);
        }
    }
    // Keeps the test from passing with few or no such points, when the decode below would prove
    // little.
    ASSERT_GE(index.points.size(), 5u);
    // The piece before such a point has all its output at the earlier boundary already, so it must
    // go on through the empty block to end at the point's own bit position.
    EXPECT_EQ(OrvZlib::decompress_parallel(stream, index, 3), data);
}

} // namespace

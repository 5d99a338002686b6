// Checkpoints through the C++ API: taken at every block boundary of every stream kind,
// serialised, parsed and restored, they resume to the same output and final result; damaged,
// foreign or altered checkpoints are refused or fail cleanly.
#include "access/checkpoint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/checkpoint_kinds.h"

namespace {

using OrvZlib::Checkpoint;
using OrvZlib::Decompressor;
using OrvZlib::Framing;
using OrvZlib::Result;
using orvz_test::Bytes;
using orvz_test::CheckpointKind;
using orvz_test::Decoded;

// A raw dictionary has to be in place before the first input byte, so it is set here. A zlib
// dictionary is left to decode_rest, which gets it as an argument.
Decompressor decoder_for(const CheckpointKind &kind) {
    Decompressor d(kind.framing);
    if (!kind.raw_dictionary.empty()) {
        // EXPECT rather than ASSERT, because a fatal assertion returns void and this function
        // returns a decoder.
        EXPECT_EQ(d.set_dictionary(kind.raw_dictionary), Result::Ok);
    }
    return d;
}

Decoded straight_with_checkpoints(const CheckpointKind &kind) {
    Decompressor d = decoder_for(kind);
    // The last argument makes decode_rest stop at block boundaries and collect the checkpoints
    // that the tests below read.
    return orvz_test::decode_rest(d, kind.stream, 0, kind.zlib_dictionary, true);
}

// A new decoder restored from the checkpoint's serialised form, fed from its input offset.
Decoded resumed(const CheckpointKind &kind, const Checkpoint &c, Framing framing, std::size_t piece) {
    Decompressor d(framing);
    const Checkpoint parsed = Checkpoint::parse(c.serialise());
    EXPECT_EQ(parsed, c);
    EXPECT_EQ(d.restore(parsed), Result::Ok);
    // The dictionary argument is empty even for kinds that have one: the checkpoint's history must
    // already hold the dictionary bytes that later matches can reach.
    return orvz_test::decode_rest(d, kind.stream, static_cast<std::size_t>(c.input_offset()), {}, false, piece,
                                  piece + 100);
}

TEST(Checkpoint, EveryBoundaryOfEveryKindResumesToTheSameOutputAndResult) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        const Decoded straight = straight_with_checkpoints(kind);
        ASSERT_EQ(straight.last, Result::StreamEnd);
        ASSERT_EQ(straight.output, kind.data);
        // Keeps the loop below from passing with nothing to check. With five or more points, both
        // input piece sizes are used, since index 0 takes 1-byte pieces and indexes 1 to 4 take
        // 3000.
        ASSERT_GE(straight.checkpoints.size(), 5u);
        // Decoding that stops at boundaries ends like decoding that does not.
        Decompressor plain = decoder_for(kind);
        const Decoded unstopped = orvz_test::decode_rest(plain, kind.stream, 0, kind.zlib_dictionary);
        EXPECT_EQ(unstopped.output, straight.output);
        EXPECT_EQ(unstopped.total_in, straight.total_in);

        std::size_t unaligned = 0;
        for (std::size_t i = 0; i < straight.checkpoints.size(); ++i) {
            const Checkpoint &c = straight.checkpoints[i];
            SCOPED_TRACE(c.bit_position);
            unaligned += c.bit_position % 8 != 0;
            EXPECT_LE(c.serialise().size(), 33u * 1024);
            // Pieces of 1 byte for some points: the restored position must survive any split.
            const Decoded rest = resumed(kind, c, kind.framing, i % 5 == 0 ? 1 : 3000);
            EXPECT_EQ(rest.last, Result::StreamEnd);
            // The output is only what follows the checkpoint, but the totals and the member count
            // compared next are those of the whole stream, so restoring must carry the counters
            // over rather than start them at zero.
            EXPECT_EQ(rest.output, Bytes(kind.data.begin() + static_cast<std::ptrdiff_t>(c.total_out), kind.data.end()));
            EXPECT_EQ(rest.total_in, straight.total_in);
            EXPECT_EQ(rest.total_out, straight.total_out);
            EXPECT_EQ(rest.members, straight.members);
            // A decoder set to Auto must also accept a zlib or gzip checkpoint and go on in the
            // checkpoint's own framing, though it starts past the header.
            if (kind.framing != Framing::Raw) {
                EXPECT_EQ(resumed(kind, c, Framing::Auto, 3000).output, rest.output);
            }
        }
        // A stored block's data starts on a byte boundary and is a whole number of bytes long, so
        // the block after it starts on one too. A stream of stored blocks alone has no unaligned
        // boundary to count.
        if (kind.name != "stored") {
            EXPECT_GT(unaligned, 0u); // bit positions really were exercised
        }
    }
}

TEST(Checkpoint, HistoryIsTheNewestOutputOfTheMemberWithTheDictionaryBeforeIt) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        Bytes history = kind.raw_dictionary.empty() ? kind.zlib_dictionary : kind.raw_dictionary;
        history.insert(history.end(), kind.data.begin(), kind.data.end());
        const std::size_t dictionary = history.size() - kind.data.size();
        for (const Checkpoint &c : straight_with_checkpoints(kind).checkpoints) {
            const std::size_t end = dictionary + static_cast<std::size_t>(c.total_out);
            // A gzip member's history is its own output: its distances cannot reach further.
            std::size_t member_start = 0;
            for (std::size_t m = 0; m < c.members && m < kind.member_sizes.size(); ++m) member_start += kind.member_sizes[m];
            const std::size_t begin = std::max(end > 32768 ? end - 32768 : 0, member_start);
            EXPECT_EQ(c.history, Bytes(history.begin() + static_cast<std::ptrdiff_t>(begin),
                                       history.begin() + static_cast<std::ptrdiff_t>(end)));
        }
    }
}

// A gzip member's distances reach only into its own output, so a decoder restored in a later
// member refuses a match into the member before it, exactly where the straight decoder does.
TEST(Checkpoint, HistoryOfALaterGzipMemberStartsAtTheMember) {
    using orvz_test::StreamWriter;
    using orvz_test::Token;
    Bytes stream = StreamWriter::gzip().stored("abcdefgh", true).finish();
    StreamWriter second = StreamWriter::gzip();
    second.stored("x");                       // the new member's only byte before the match
    second.fixed({Token::match(3, 5)}, true); // reaches four bytes into the member before
    const Bytes tail = second.finish();
    stream.insert(stream.end(), tail.begin(), tail.end());

    Decompressor straight(Framing::Gzip);
    const Decoded whole = orvz_test::decode_rest(straight, stream, 0, {}, true);
    ASSERT_EQ(whole.last, Result::DataError);
    ASSERT_EQ(straight.message(), "invalid distance too far back");
    const Checkpoint *in_second = nullptr;
    for (const Checkpoint &c : whole.checkpoints) {
        if (c.members == 1 && c.total_out == 9) in_second = &c;
    }
    ASSERT_NE(in_second, nullptr);
    EXPECT_EQ(in_second->history, Bytes{'x'});

    Decompressor restored(Framing::Gzip);
    ASSERT_EQ(restored.restore(Checkpoint::parse(in_second->serialise())), Result::Ok);
    const Decoded rest = orvz_test::decode_rest(restored, stream, static_cast<std::size_t>(in_second->input_offset()));
    EXPECT_EQ(rest.last, Result::DataError);
    EXPECT_EQ(restored.message(), "invalid distance too far back");
}

// Each error shows which check caught it.
std::string parse_error(const Bytes &bytes) {
    try {
        Checkpoint::parse(bytes);
    } catch (const OrvZlib::Error &e) {
        EXPECT_EQ(e.result(), Result::DataError);
        return e.what();
    }
    // No error message equals this text, so callers can compare against it to tell success from
    // refusal.
    return "accepted";
}

TEST(CheckpointFormat, DamagedCutForeignAndNewerCheckpointsAreRefused) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const Decoded straight = straight_with_checkpoints(kind);
    const Bytes good = straight.checkpoints.back().serialise();
    ASSERT_EQ(parse_error(good), "accepted");
    // Needs a last checkpoint with a full window, so the damage loop below runs over history bytes
    // as well as the fixed fields.
    ASSERT_EQ(good.size(), OrvZlib::kCheckpointFixedBytes + 32768);

    // Every single-bit change past the magic and version: the length or the check value catches it.
    for (std::size_t i = 9; i < good.size(); i += (i < 64 ? 1 : 997)) {
        Bytes bad = good;
        bad[i] ^= static_cast<std::uint8_t>(1u << (i % 8));
        const std::string error = parse_error(bad);
        EXPECT_TRUE(error.find("damaged") != std::string::npos || error.find("cut short") != std::string::npos)
            << i << ": " << error;
    }
    struct Case {
        const char *what;
        Bytes bytes;
        const char *expected;
    };
    Bytes newer = good;
    // Only the version byte changes and the check value is not recomputed, yet the reader must
    // name the version rather than report damage.
    newer[8] = 2;
    const Case cases[] = {
        {"empty", {}, "not recognised"},
        {"foreign", Bytes(100, 0x41), "not recognised"},
        {"magic only", Bytes(good.begin(), good.begin() + 8), "cut short"},
        {"newer version", newer, "format version 2 is not one this library reads"},
        {"cut by one", Bytes(good.begin(), good.end() - 1), "cut short"},
        {"cut after the fields", Bytes(good.begin(), good.begin() + 44), "cut short"},
        {"one byte more", [&] { Bytes b = good; b.push_back(0); return b; }(), "cut short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The real message is printed on failure, since a bare npos would not show which check
        // answered.
        EXPECT_NE(parse_error(c.bytes).find(c.expected), std::string::npos) << parse_error(c.bytes);
    }
}

TEST(CheckpointFormat, ImpossibleValuesWithAGoodCheckValueAreRefused) {
    Checkpoint c;
    c.framing = Framing::Zlib;
    c.members = 3; // only gzip counts members
    // serialise computes the check value over the bad fields, so the damage check passes and only
    // the check on the values themselves can refuse.
    EXPECT_NE(parse_error(c.serialise()).find("values no decoder reports"), std::string::npos);
    // Put back to zero so that the framing is the only bad value left.
    c.members = 0;
    c.framing = static_cast<Framing>(3); // Auto is never a checkpoint's framing
    EXPECT_NE(parse_error(c.serialise()).find("values no decoder reports"), std::string::npos);
    Decompressor d;
    // restore must do its own checking, because a checkpoint filled in by hand does not pass
    // through parse. It reports StreamError where parse throws DataError.
    EXPECT_EQ(d.restore(c), Result::StreamError);
}

TEST(CheckpointRestore, AlteredWindowOrPositionFailsCleanly) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        const Decoded straight = straight_with_checkpoints(kind);
        const Checkpoint &good = straight.checkpoints[straight.checkpoints.size() / 2];
        const Bytes expected(kind.data.begin() + static_cast<std::ptrdiff_t>(good.total_out), kind.data.end());
        for (int change = 0; change < 3; ++change) {
            Checkpoint bad = good;
            if (change == 0) {
                for (std::uint8_t &b : bad.history) b ^= 0x5a; // every byte any match could read
            } else {
                // Change 1 moves the position by one bit and change 2 by a whole byte, which also
                // moves the input offset that decoding starts from.
                bad.bit_position += change == 1 ? 1 : 8;
            }
            Decompressor d(kind.framing);
            // The altered values are still plausible ones, so restore accepts them and the harm
            // can only show while decoding.
            ASSERT_EQ(d.restore(bad), Result::Ok);
            const Decoded rest = orvz_test::decode_rest(d, kind.stream, static_cast<std::size_t>(bad.input_offset()));
            // A bit moved onto padding may still decode right; whatever changed the output, the
            // trailer catches where there is one, and nothing else is asked of raw streams than
            // to end without harm.
            if (kind.framing != Framing::Raw && rest.output != expected) {
                // Which error ends the decoding depends on where the altered data leads, so the
                // test only rules out a clean end.
                EXPECT_NE(rest.last, Result::StreamEnd);
            }
        }
    }
}

TEST(CheckpointRestore, OnlyAFreshDecoderInAFittingFramingTakesACheckpoint) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const Checkpoint c = straight_with_checkpoints(kind).checkpoints.at(1);
    Decompressor begun;
    const std::uint8_t header[] = {0x78};
    // One byte of input, the first of a zlib header, is enough to make the decoder no longer
    // fresh.
    begun.decompress(header, {});
    EXPECT_EQ(begun.restore(c), Result::StreamError);
    Decompressor gzip(Framing::Gzip);
    EXPECT_EQ(gzip.restore(c), Result::StreamError);
    Decompressor fresh;
    EXPECT_FALSE(fresh.checkpoint().has_value()); // the header comes before any boundary
    EXPECT_EQ(fresh.restore(c), Result::Ok);
    EXPECT_EQ(fresh.checkpoint(), c); // before any input: the restored position itself
    EXPECT_EQ(fresh.total_in(), c.input_offset());
    EXPECT_EQ(fresh.total_out(), c.total_out);
}

} // namespace

namespace {

TEST(Checkpoint, AViewerRectangleEndsAtABoundaryWhereItsLastCallStops) {
    // Rectangles of all three block kinds, each closed by a sync flush, as a viewer receives them.
    orvz_test::StreamWriter w;
    std::vector<std::size_t> ends; // byte offset after each rectangle
    // The six rectangles use the three block kinds twice over, so each kind is also met with
    // earlier history behind it, except the stored one at i = 0.
    for (std::uint32_t i = 0; i < 6; ++i) {
        const Bytes rect = orvz_test::make_pixels(2000 + 500 * i, i);
        if (i % 3 == 0) w.stored(rect);
        if (i % 3 == 1) w.fixed(orvz_test::lz77(rect));
        if (i % 3 == 2) w.dynamic(orvz_test::lz77(rect));
        w.sync_flush();
        // Exact division: a sync flush ends with an empty stored block, which leaves the stream on
        // a byte boundary.
        ends.push_back(w.bit_count() / 8);
    }
    // The flushed rectangles leave the stream open. This last block carries the final flag,
    // without which the resumed decoders could not reach StreamEnd.
    w.fixed(orvz_test::literals(std::string("end")), true);
    const Bytes stream = w.finish();

    Decompressor viewer;
    viewer.stop_at_blocks(true);
    Bytes room(1 << 16), seen;
    std::size_t pos = 0;
    for (const std::size_t end : ends) {
        std::span<const std::uint8_t> in = std::span(stream).subspan(pos, end - pos);
        // With stopping at blocks turned on, a call may return before its input is used up, so the
        // rest is fed again until the rectangle's bytes are gone.
        while (!in.empty()) {
            const auto r = viewer.decompress(in, room);
            ASSERT_EQ(r.result, Result::Ok);
            seen.insert(seen.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(r.produced));
            in = in.subspan(r.consumed);
        }
        pos = end;
        ASSERT_TRUE(viewer.at_block_boundary());
        const Checkpoint c = *viewer.checkpoint();
        EXPECT_EQ(c.bit_position, 8 * end);
        EXPECT_EQ(c.total_out, seen.size());
        // A separate decoder resumes from the checkpoint and runs to the end, while the viewer
        // keeps its own state for the next rectangle.
        Decompressor seeker;
        ASSERT_EQ(seeker.restore(Checkpoint::parse(c.serialise())), Result::Ok);
        const Decoded rest = orvz_test::decode_rest(seeker, stream, static_cast<std::size_t>(c.input_offset()));
        EXPECT_EQ(rest.last, Result::StreamEnd);
        EXPECT_EQ(rest.output, Bytes(w.data().begin() + static_cast<std::ptrdiff_t>(seen.size()), w.data().end()));
    }
}

} // namespace

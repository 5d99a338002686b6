// The engine's checkpoint entry points: FLUSH_BLOCK stops, the boundary query, capture of the
// check and window, and a new decoder placed at a boundary with ResumeAtBlock, SetWindow, Prime.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "engine/decoder_state.h"
#include "tests/support/engine_stream.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::EngineStream;
using orvz_test::Framed;
using orvz_test::StreamWriter;

// What a C caller captures at a boundary.
struct Captured {
    // Split by resume_and_finish into a byte index (divided by 8) and the bits of that byte
    // already decoded (the remainder).
    std::uint64_t bit_position; // from the stream's first bit
    std::uint32_t total_out;
    std::int32_t framing;
    std::uint32_t check;
    std::uint32_t member_size;
    // Oldest byte first, at most 32768 bytes, and empty at a boundary before any output.
    Bytes window;
};

// The stream must be stopped at a block boundary. The checks are EXPECT and not ASSERT because a
// function that returns a value cannot use ASSERT, so a failed capture still returns what it has.
Captured capture(EngineStream &s) {
    Captured c{};
    std::int32_t bits = -1;
    EXPECT_EQ(kx_unQMXzipBlockBoundary(&s.strm, &bits), 1);
    // The decoder may have taken in bits it has not decoded yet, so these come off the count of
    // bits read. With total_in 10 and 3 bits held, the boundary is at bit 77: byte 9, with 5 of
    // its bits used.
    c.bit_position = std::uint64_t{s.strm.total_in} * 8 - static_cast<std::uint64_t>(bits);
    c.total_out = s.strm.total_out;
    EXPECT_EQ(kx_unQMXzipGetCheck(&s.strm, &c.framing, &c.check, &c.member_size), RESULT_OK);
    c.window.resize(32768);
    // The length goes in as the room wanted and comes back as the bytes written. Early in the
    // stream there is less history than a full window, so total_out limits it.
    std::uint32_t length = std::min<std::uint32_t>(s.strm.total_out, 32768);
    EXPECT_EQ(kx_unQMXzipGetWindow(&s.strm, c.window.data(), &length), RESULT_OK);
    c.window.resize(length);
    return c;
}

// A new decoder placed at the captured boundary, fed from the byte holding its first bit.
void resume_and_finish(const Captured &c, std::int32_t init_framing, const Bytes &stream,
                       const Bytes &expected_rest) {
    EngineStream r(Framed{init_framing});
    // This call must come first: SetWindow is refused while the decoder is not at a boundary, and
    // ResumeAtBlock is refused once Prime has put bits in.
    ASSERT_EQ(kx_unQMXzipResumeAtBlock(&r.strm, c.framing, c.check, c.member_size), RESULT_OK);
    // At the first boundary the window is empty, so a length of 0 has to be accepted.
    ASSERT_EQ(kx_unQMXzipSetWindow(&r.strm, c.window.data(), static_cast<std::uint32_t>(c.window.size())),
              RESULT_OK);
    std::size_t pos = c.bit_position / 8;
    const int skip = static_cast<int>(c.bit_position % 8);
    if (skip != 0) {
        // Deflate fills bytes from the lowest bit, so the unread bits are the high ones. For bit
        // 77, skip is 5: the top 3 bits of byte 9 are primed and input goes on from byte 10. On a
        // byte boundary nothing is primed.
        ASSERT_EQ(kx_unQMXzipPrime(&r.strm, 8 - skip, stream[pos] >> skip), RESULT_OK);
        ++pos;
    }
    // The new decoder has produced nothing yet, so the caller carries the count over. The last
    // check below relies on it covering the output before the checkpoint too.
    r.strm.total_out = c.total_out;
    const auto results = r.run(stream, pos, 7, 100); // small pieces: the resumed state must resume too
    EXPECT_EQ(results.back(), RESULT_STREAM_END) << r.message();
    EXPECT_EQ(r.output, expected_rest);
    EXPECT_EQ(pos, stream.size());
    EXPECT_EQ(r.strm.total_out, c.total_out + expected_rest.size());
}

// Three kinds of block and a fourth, final one, so boundaries fall at every bit alignment.
StreamWriter four_blocks(StreamWriter w) {
    // The 3000 bytes split into 1000 fixed, 333 stored, 1200 dynamic and the last 467 fixed. A
    // stored block ends on a byte boundary, the others wherever their last code ends.
    const Bytes text = orvz_test::make_text(3000, 5);
    w.fixed(orvz_test::lz77(std::span(text).first(1000)));
    w.stored(std::span(text).subspan(1000, 333));
    w.dynamic(orvz_test::lz77(std::span(text).subspan(1333, 1200)));
    w.fixed(orvz_test::literals(std::span(text).subspan(2533)), true);
    return w;
}

struct Kind {
    const char *name;
    StreamWriter writer;
    std::int32_t framing;
};

TEST(ResumePoint, EveryBoundaryResumesToTheSameOutputAndTrailer) {
    const Kind kinds[] = {
        {"zlib", four_blocks(StreamWriter()), FRAMING_ZLIB},
        {"raw", four_blocks(StreamWriter::raw()), FRAMING_RAW},
        {"gzip", four_blocks(StreamWriter::gzip()), FRAMING_GZIP},
    };
    for (const Kind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        StreamWriter w = kind.writer;
        const Bytes stream = w.finish();
        const Bytes &data = w.data();
        EngineStream s(Framed{kind.framing});
        std::vector<Captured> points;
        std::size_t pos = 0;
        for (;;) {
            // Under FLUSH_BLOCK each RESULT_OK here has to be a stop at a boundary, since capture
            // expects the boundary query to return 1. The next call starts at the first byte not
            // consumed.
            const std::int32_t result = s.call(std::span(stream).subspan(pos), 1 << 16, FLUSH_BLOCK);
            pos += s.consumed;
            if (result != RESULT_OK) {
                ASSERT_EQ(result, RESULT_STREAM_END);
                break;
            }
            points.push_back(capture(s));
        }
        EXPECT_EQ(s.output, data);
        // The first block's start and the ends of the three others: the final block's end is none.
        ASSERT_EQ(points.size(), 4u);
        // This stop comes before any output, so resuming from it must decode the whole data with
        // an empty window.
        EXPECT_EQ(points.front().total_out, 0u);
        for (const Captured &c : points) {
            SCOPED_TRACE(c.bit_position);
            resume_and_finish(c, kind.framing, stream, Bytes(data.begin() + c.total_out, data.end()));
            // An automatic framing takes a zlib or gzip checkpoint too.
            if (kind.framing != FRAMING_RAW) {
                // The decoder starts out automatic, and ResumeAtBlock gives it the framing found
                // at capture, as no header will be read to settle it.
                resume_and_finish(c, FRAMING_AUTO, stream, Bytes(data.begin() + c.total_out, data.end()));
            }
        }
    }
}

TEST(ResumePoint, OrdinaryCallsRunThroughEveryBlock) {
    StreamWriter w = four_blocks(StreamWriter());
    const Bytes stream = w.finish();
    // Neither flush value may stop at a boundary: one call has to reach the stream's end through
    // all four blocks.
    for (const std::int32_t flush : {std::int32_t{0}, std::int32_t{FLUSH_FINISH}}) {
        EngineStream s;
        EXPECT_EQ(s.call(stream, 1 << 16, flush), RESULT_STREAM_END);
        EXPECT_EQ(s.output, w.data());
    }
}

TEST(ResumePoint, AWrongCheckIsCaughtByTheTrailer) {
    StreamWriter w = four_blocks(StreamWriter());
    const Bytes stream = w.finish();
    EngineStream s;
    std::size_t at = 0;
    // The first stop has total_out 0, so a second call is needed. It ends after the first fixed
    // block, with 1000 bytes out.
    while (s.strm.total_out == 0) { // past the header's boundary, into the data
        ASSERT_EQ(s.call(std::span(stream).subspan(at), 1 << 16, FLUSH_BLOCK), RESULT_OK);
        at += s.consumed;
    }
    Captured c = capture(s);
    // Flipping one bit leaves the data decodable. zlib's Adler-32 carries its starting value
    // through to the end, so the difference is still there when the trailer is compared.
    c.check ^= 1;
    EngineStream r;
    // The member size is passed as 0 because a zlib trailer holds only the check.
    ASSERT_EQ(kx_unQMXzipResumeAtBlock(&r.strm, c.framing, c.check, 0), RESULT_OK);
    ASSERT_EQ(kx_unQMXzipSetWindow(&r.strm, c.window.data(), static_cast<std::uint32_t>(c.window.size())),
              RESULT_OK);
    std::size_t pos = c.bit_position / 8;
    if (c.bit_position % 8 != 0) {
        ASSERT_EQ(kx_unQMXzipPrime(&r.strm, 8 - static_cast<int>(c.bit_position % 8),
                                   stream[pos] >> (c.bit_position % 8)),
                  RESULT_OK);
        ++pos;
    }
    EXPECT_EQ(r.run(stream, pos).back(), RESULT_DATA_ERROR);
    EXPECT_EQ(r.message(), "incorrect data check");
}

TEST(ResumePoint, StepsOutOfPlaceAreStreamErrors) {
    EXPECT_EQ(kx_unQMXzipBlockBoundary(nullptr, nullptr), RESULT_STREAM_ERROR);
    EXPECT_EQ(kx_unQMXzipResumeAtBlock(nullptr, FRAMING_ZLIB, 1, 0), RESULT_STREAM_ERROR);
    EXPECT_EQ(kx_unQMXzipSetWindow(nullptr, nullptr, 0), RESULT_STREAM_ERROR);
    EXPECT_EQ(kx_unQMXzipPrime(nullptr, 1, 1), RESULT_STREAM_ERROR);

    EngineStream fresh;
    std::int32_t bits = -1;
    EXPECT_EQ(kx_unQMXzipBlockBoundary(&fresh.strm, &bits), 0); // the header comes first
    const std::uint8_t byte = 0;
    EXPECT_EQ(kx_unQMXzipSetWindow(&fresh.strm, &byte, 1), RESULT_STREAM_ERROR); // not at a boundary
    EXPECT_EQ(kx_unQMXzipResumeAtBlock(&fresh.strm, FRAMING_GZIP, 0, 0), RESULT_STREAM_ERROR); // framing
    EXPECT_EQ(kx_unQMXzipResumeAtBlock(&fresh.strm, 7, 0, 0), RESULT_STREAM_ERROR);
    // One call takes at most 16 bits. The refusal must leave the decoder unchanged, or the two
    // full calls after it would not both fit in 32 bits.
    EXPECT_EQ(kx_unQMXzipPrime(&fresh.strm, 17, 0), RESULT_STREAM_ERROR);
    EXPECT_EQ(kx_unQMXzipPrime(&fresh.strm, 16, 0xffff), RESULT_OK);
    EXPECT_EQ(kx_unQMXzipPrime(&fresh.strm, 16, 0xffff), RESULT_OK);
    EXPECT_EQ(kx_unQMXzipPrime(&fresh.strm, 1, 1), RESULT_STREAM_ERROR); // 33 bits
    EXPECT_EQ(kx_unQMXzipResumeAtBlock(&fresh.strm, FRAMING_ZLIB, 1, 0), RESULT_STREAM_ERROR); // bits held

    EngineStream begun;
    const Bytes stream = four_blocks(StreamWriter()).finish();
    // A single header byte is enough to make the decoder count as begun, after which it can no
    // longer be placed at a block.
    ASSERT_EQ(begun.call(std::span(stream).first(1)), RESULT_OK);
    EXPECT_EQ(kx_unQMXzipResumeAtBlock(&begun.strm, FRAMING_ZLIB, 1, 0), RESULT_STREAM_ERROR);
}

TEST(ResumePoint, WindowComesBackOldestFirstAcrossTheRingsWrap) {
    // 40000 stored bytes wrap the 32 KiB ring once.
    const Bytes data = orvz_test::make_binary(40000, 3);
    StreamWriter w;
    // 40000 bytes fit one stored block, whose length field has 16 bits. The final block after it
    // keeps the stored block's end a boundary and not the stream's end.
    w.stored(data).fixed(orvz_test::literals(std::string("end")), true);
    const Bytes stream = w.finish();
    EngineStream s;
    std::size_t at = 0;
    while (s.strm.total_out < data.size()) { // the header's stop, then the stored block's end
        ASSERT_EQ(s.call(std::span(stream).subspan(at), 1 << 17, FLUSH_BLOCK), RESULT_OK);
        at += s.consumed;
    }
    ASSERT_EQ(s.strm.total_out, data.size());
    const Captured c = capture(s);
    // The oldest byte kept is data[7232], as 40000 - 32768 = 7232. A copy that ignored the wrap
    // would start with newer bytes.
    EXPECT_EQ(c.window, Bytes(data.end() - 32768, data.end()));
    // A request shorter than the history returns the newest bytes, still in stream order, and
    // leaves the length at 5.
    std::uint32_t asked = 5;
    Bytes five(5);
    ASSERT_EQ(kx_unQMXzipGetWindow(&s.strm, five.data(), &asked), RESULT_OK);
    EXPECT_EQ(asked, 5u);
    EXPECT_EQ(five, Bytes(data.end() - 5, data.end()));
}

} // namespace

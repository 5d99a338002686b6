// The gzip member trailer (CRC-32 and ISIZE) and going on from one member to the next.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/decoder_state.h"
#include "tests/support/decode_harness.h"
#include "tests/support/engine_stream.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::EngineStream;
using orvz_test::Framed;
using orvz_test::GzipFields;
using orvz_test::StreamWriter;

// Checks how a gzip member ends and how decoding goes on to the next one. The trailer tests build
// members with right or wrong CRC-32 and ISIZE values and look at the error, the output and the
// bytes consumed. The member tests join several members into one file and step through it: decode
// until RESULT_STREAM_END, call kx_unQMXzipNextMember, decode again. That call is accepted only
// right after a gzip member has ended properly, and input behind a finished member stays
// unconsumed until it is made.
constexpr char kText[] = "the member's own bytes";

// Returns the writer before its trailer is written, so that the caller chooses between finish()
// and finish_with_gzip_trailer() with values of its own.
StreamWriter text_member(const GzipFields &fields = {}) {
    StreamWriter w = StreamWriter::gzip(fields);
    w.dynamic(orvz_test::literals(kText), true);
    return w;
}

TEST(GzipTrailer, WrongCrcOrLengthIsADataErrorAfterTheOutput) {
    // Going through std::string drops the array's terminating zero, so both checksum and length
    // cover the 22 characters that were written.
    const std::string text = kText;
    const auto crc = orvz_test::reference_crc32({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
    const auto size = static_cast<std::uint32_t>(text.size());
    struct Case {
        const char *what;
        std::uint32_t crc, isize;
        const char *message;
        std::size_t trailer_consumed;
    };
    // The CRC-32 comes first in the trailer and is judged as soon as its 4 bytes are in; ISIZE is
    // reached only when it matched, after all 8. The swapped value fails a decoder that reads
    // big-endian, the high bit one that compares just the low part of the length.
    const Case cases[] = {
        {"CRC-32 off by one bit", crc ^ 0x00010000u, size, "incorrect data check", 4},
        {"CRC-32 byte-swapped", __builtin_bswap32(crc), size, "incorrect data check", 4},
        {"ISIZE one short", crc, size - 1, "incorrect length check", 8},
        {"ISIZE with a high bit", crc, size | 0x80000000u, "incorrect length check", 8},
    };
    for (const Case &c : cases) {
        // With three bytes per call a four-byte trailer field can't arrive in a single call, so it
        // has to be put together across calls.
        for (std::size_t in : {0u, 1u, 3u}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", in " << in);
            const Bytes stream = text_member().finish_with_gzip_trailer(c.crc, c.isize);
            EngineStream s(Framed{FRAMING_GZIP});
            std::size_t pos = 0;
            EXPECT_EQ(s.run(stream, pos, in).back(), RESULT_DATA_ERROR);
            EXPECT_EQ(s.message(), c.message);
            EXPECT_EQ(s.text(), text); // the output came before the check
            EXPECT_EQ(s.strm.total_out, text.size());
            // The trailer is the last 8 bytes of the stream. A wrong CRC-32 therefore leaves 4
            // bytes unread, a wrong ISIZE none.
            EXPECT_EQ(pos, stream.size() - 8 + c.trailer_consumed);
            EXPECT_EQ(s.state().mode, orvz::MODE_CHECK);
            EXPECT_EQ(s.call(std::span(stream).subspan(pos)), RESULT_DATA_ERROR); // lasting
        }
    }
}

// ISIZE is the length modulo 2^32. Four GiB of output are out of reach here, so the member's
// count is started just below the wrap once the header is read.
TEST(GzipTrailer, LengthIsCountedModulo2To32) {
    const std::string text = kText;
    const auto crc = orvz_test::reference_crc32({reinterpret_cast<const std::uint8_t *>(text.data()), text.size()});
    const Bytes header = orvz_test::gzip_header();
    // The count starts 3 below 2^32 and 22 bytes are added, so it wraps to 19, which is the 22 - 3
    // written here as ISIZE. The CRC-32 is the ordinary one, because only the count is tampered
    // with.
    const Bytes stream = text_member().finish_with_gzip_trailer(crc, static_cast<std::uint32_t>(text.size()) - 3);
    EngineStream s(Framed{FRAMING_GZIP});
    // Exactly the header is supplied: the count may be replaced only before any output has been
    // added to it, and MODE_BLOCK confirms that the decoder stands at that point.
    ASSERT_EQ(s.call({stream.data(), header.size()}), RESULT_OK);
    ASSERT_EQ(s.state().mode, orvz::MODE_BLOCK);
    s.state().member_size = 0xFFFFFFFDu; // three bytes short of 2^32
    EXPECT_EQ(s.call(std::span(stream).subspan(header.size())), RESULT_STREAM_END) << s.message();
}

// Three members with different header fields and different block types, so that leftovers of one
// would disturb the next. The same file is decoded by hand and then through the harness.
TEST(GzipMembers, EachMemberEndsAndNextMemberGoesOnWithTheNext) {
    GzipFields first, second, third;
    first.name = "one";
    second.name = "two";
    second.comment = "the middle one";
    third.header_crc = true;
    StreamWriter a = StreamWriter::gzip(first), b = StreamWriter::gzip(second), c = StreamWriter::gzip(third);
    a.stored("stored member, ", true);
    b.fixed(orvz_test::literals("fixed member, "), true);
    c.dynamic(orvz_test::lz77(orvz_test::make_text(50000, 8)), true);
    const Bytes members[] = {a.finish(), b.finish(), c.finish()};
    Bytes file, data;
    for (const Bytes &m : members) file.insert(file.end(), m.begin(), m.end());
    for (const StreamWriter *w : {&a, &b, &c}) data.insert(data.end(), w->data().begin(), w->data().end());

    // By hand: the end of each member, then NextMember, counting on in total_in and total_out.
    EngineStream s(Framed{FRAMING_GZIP});
    std::size_t pos = 0;
    for (std::size_t m = 0; m < 3; ++m) {
        SCOPED_TRACE(::testing::Message() << "member " << m);
        // A call of 1000 bytes reaches past the short first member into the second, so the decoder
        // itself has to stop at the boundary.
        EXPECT_EQ(s.run(file, pos, 1000).back(), RESULT_STREAM_END) << s.message();
        std::size_t end = 0;
        // Sum of the sizes of members 0 to m. total_in must equal it as well, since NextMember
        // doesn't set the totals back to zero.
        for (std::size_t k = 0; k <= m; ++k) end += members[k].size();
        EXPECT_EQ(pos, end); // nothing of the next member was consumed
        EXPECT_EQ(s.strm.total_in, end);
        if (m < 2) {
            EXPECT_EQ(s.call(std::span(file).subspan(pos)), RESULT_STREAM_END); // lasting until asked
            EXPECT_EQ(s.consumed, 0u);
            ASSERT_EQ(kx_unQMXzipNextMember(&s.strm), RESULT_OK);
        }
    }
    EXPECT_TRUE(s.output == data);
    EXPECT_EQ(s.strm.total_out, data.size());

    // Through the harness, in several splits, with every header recorded.
    for (std::size_t in : {0u, 1u, 17u}) {
        for (std::int32_t framing : {FRAMING_GZIP, FRAMING_AUTO}) {
            SCOPED_TRACE(::testing::Message() << "in " << in << ", framing " << framing);
            const orvz_test::DecodeOutcome got = orvz_test::decode_in_chunks(file, in, 4096, 0, framing);
            EXPECT_EQ(got.result, RESULT_STREAM_END) << got.message;
            EXPECT_TRUE(got.output == data);
            EXPECT_EQ(got.consumed, file.size());
            ASSERT_EQ(got.headers.size(), 3u);
            EXPECT_EQ(got.headers[0].name, "one");
            EXPECT_EQ(got.headers[1].name, "two");
            EXPECT_EQ(got.headers[1].comment, "the middle one");
            // The third member has no name; "two" showing up here would mean the record was not
            // cleared between members.
            EXPECT_EQ(got.headers[2].name, "");
            EXPECT_EQ(got.headers[2].fields.hcrc, 1);
        }
    }
}

// Goes through the states in which there is no finished gzip member: no record, nothing read, the
// last trailer byte outstanding, a zlib or raw stream at its end, and a member that failed its
// trailer check. The zlib and raw cases show that RESULT_STREAM_END alone is not enough.
TEST(GzipMembers, NextMemberOnlyRightAfterAGzipMemberEnded) {
    const Bytes member = text_member().finish();
    EXPECT_EQ(kx_unQMXzipNextMember(nullptr), RESULT_STREAM_ERROR);
    EngineStream fresh(Framed{FRAMING_GZIP});
    EXPECT_EQ(kx_unQMXzipNextMember(&fresh.strm), RESULT_STREAM_ERROR);
    EngineStream midway(Framed{FRAMING_GZIP});
    EXPECT_EQ(midway.call({member.data(), member.size() - 1}), RESULT_OK);
    EXPECT_EQ(kx_unQMXzipNextMember(&midway.strm), RESULT_STREAM_ERROR);
    EngineStream zlib(Framed{FRAMING_AUTO});
    EXPECT_EQ(zlib.call(orvz_test::kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(kx_unQMXzipNextMember(&zlib.strm), RESULT_STREAM_ERROR);
    EngineStream raw(Framed{FRAMING_RAW});
    EXPECT_EQ(raw.call(StreamWriter::raw().fixed({}, true).finish()), RESULT_STREAM_END);
    EXPECT_EQ(kx_unQMXzipNextMember(&raw.strm), RESULT_STREAM_ERROR);
    EngineStream damaged(Framed{FRAMING_GZIP});
    EXPECT_EQ(damaged.call(text_member().finish_with_gzip_trailer(0, 0)), RESULT_DATA_ERROR);
    EXPECT_EQ(kx_unQMXzipNextMember(&damaged.strm), RESULT_STREAM_ERROR);
}

TEST(GzipMembers, BytesAfterAMemberAreLeftOrReadAsAMember) {
    const Bytes member = text_member().finish();
    const Bytes garbage = {'n', 'o', 't', ' ', 'g', 'z', 'i', 'p'};
    Bytes file = member;
    file.insert(file.end(), garbage.begin(), garbage.end());
    // They stay unconsumed at the member's end; read as a member they are refused.
    EngineStream s(Framed{FRAMING_AUTO});
    EXPECT_EQ(s.call(file), RESULT_STREAM_END);
    // All eight extra bytes are still there for the caller, who can decide whether to go on.
    // Calling NextMember succeeds without looking at them; the refusal comes when they are
    // decoded.
    EXPECT_EQ(s.strm.avail_in, garbage.size());
    ASSERT_EQ(kx_unQMXzipNextMember(&s.strm), RESULT_OK);
    EXPECT_EQ(s.call(garbage), RESULT_DATA_ERROR);
    EXPECT_EQ(s.message(), "incorrect header check");
    // After a gzip member, an automatic framing reads later members as gzip: a zlib stream
    // following one is no member.
    EngineStream t(Framed{FRAMING_AUTO});
    Bytes mixed = member;
    mixed.insert(mixed.end(), orvz_test::kHelloStream.begin(), orvz_test::kHelloStream.end());
    EXPECT_EQ(t.call(mixed), RESULT_STREAM_END);
    ASSERT_EQ(kx_unQMXzipNextMember(&t.strm), RESULT_OK);
    // A fresh stream with automatic framing accepts these same bytes, so the refusal comes from
    // the gzip member before them.
    EXPECT_EQ(t.call(orvz_test::kHelloStream), RESULT_DATA_ERROR);
    EXPECT_EQ(t.message(), "incorrect header check");
}

} // namespace

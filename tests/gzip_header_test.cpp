// The gzip member header: every field and flag into the caller's record in every split,
// malformed headers with their messages, fields longer than the caller's areas, registration.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/decoder_state.h"
#include "tests/support/decode_harness.h"
#include "tests/support/engine_stream.h"
#include "tests/support/header_areas.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::EngineStream;
using orvz_test::Framed;
using orvz_test::GzipFields;
using orvz_test::HeaderAreas;
using orvz_test::StreamWriter;

// Writes gzip members with chosen header fields, decodes them in various splits and compares the
// record the decoder filled in with the fields that went in. A GzipFields value becomes bytes
// through member(), an EngineStream decodes them, and a HeaderAreas supplies the record along with
// the buffers for name, comment and extra bytes. The record has to be registered with
// kx_unQMXzipGetHeader before the first header byte is consumed. Its done field then tells the
// state: 0 while the header is unfinished, 1 when it is complete, -1 when the stream turned out to
// be zlib.
Bytes member(const GzipFields &fields, const std::string &text = "gzip member data") {
    return StreamWriter::gzip(fields).fixed(orvz_test::literals(text), true).finish();
}

struct FieldCase {
    const char *what;
    GzipFields fields;
};

// Cases for single fields first, then all of them together. One f serves for them all, so it is
// set back to {} before it is filled again; otherwise a flag from an earlier case would leak into
// a later one.
std::vector<FieldCase> field_cases() {
    std::vector<FieldCase> cases;
    cases.push_back({"plainest", GzipFields{}});
    GzipFields f;
    f.text = true;
    cases.push_back({"FTEXT", f});
    f = {};
    // Four different bytes with the top bit set, so a swapped byte order or a lost high byte would
    // show.
    f.mtime = 0xFEDCBA98;
    f.xflags = 4;
    f.os = 3;
    cases.push_back({"MTIME, XFL, OS", f});
    f = {};
    f.name = "report.txt";
    cases.push_back({"FNAME", f});
    f = {};
    f.name = "";
    cases.push_back({"empty FNAME", f});
    f = {};
    f.comment = "made for a test";
    cases.push_back({"FCOMMENT", f});
    f = {};
    // A well-formed subfield: two identifier bytes, the length 4 in little-endian order, then four
    // data bytes.
    f.extra = Bytes{'A', 'p', 4, 0, 1, 2, 3, 4};
    cases.push_back({"FEXTRA", f});
    f = {};
    // Present but without bytes: the optional is engaged, so expect_fields wants the flag bit 4
    // together with extra_len 0. In the plainest case that bit has to be clear.
    f.extra = Bytes{};
    cases.push_back({"empty FEXTRA", f});
    f = {};
    f.header_crc = true;
    cases.push_back({"FHCRC", f});
    f = {};
    f.text = true;
    f.mtime = 1700000000;
    f.xflags = 2;
    f.os = 11;
    f.extra = Bytes{'x', 'y', 3, 0, 9, 8, 7};
    f.name = "all.bin";
    f.comment = "every field at once";
    f.header_crc = true;
    cases.push_back({"everything", f});
    return cases;
}

// Rebuilds the FLG byte from the wanted fields, then compares the whole record. A name with a
// header checksum must give 8 | 2 = 10, all five flags 31. Absent fields must report length 0 and
// empty text. The extra area needs room for all of want.extra, since std::equal reads that many
// bytes from it.
void expect_fields(const gzip_header_s &got, const HeaderAreas &areas, const GzipFields &want) {
    const int flags = (want.text ? 1 : 0) | (want.header_crc ? 2 : 0) | (want.extra ? 4 : 0) |
                      (want.name ? 8 : 0) | (want.comment ? 16 : 0);
    EXPECT_EQ(got.done, 1);
    EXPECT_EQ(got.flags, flags);
    EXPECT_EQ(got.text, want.text ? 1 : 0);
    EXPECT_EQ(got.time, want.mtime);
    EXPECT_EQ(got.xflags, want.xflags);
    EXPECT_EQ(got.os, want.os);
    EXPECT_EQ(got.hcrc, want.header_crc ? 1 : 0);
    EXPECT_EQ(got.name_len, want.name ? want.name->size() : 0u);
    EXPECT_EQ(areas.name_text(), want.name.value_or(""));
    EXPECT_EQ(got.comment_len, want.comment ? want.comment->size() : 0u);
    EXPECT_EQ(areas.comment_text(), want.comment.value_or(""));
    EXPECT_EQ(got.extra_len, want.extra ? want.extra->size() : 0u);
    if (want.extra) {
        EXPECT_TRUE(std::equal(want.extra->begin(), want.extra->end(), areas.extra.begin()));
    }
    EXPECT_TRUE(areas.guards_intact());
}

TEST(GzipHeader, EveryFieldAndFlagReachesTheRecordInEverySplit) {
    for (const FieldCase &c : field_cases()) {
        const Bytes stream = member(c.fields);
        // The header's size alone bounds the split loop below. A first piece shorter than this
        // cannot complete the header, which is why done must still be 0 after it.
        const std::size_t header_size = orvz_test::gzip_header(c.fields).size();
        // Whole, one byte per call, and split once after every header byte.
        for (std::size_t in : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", in " << in);
            HeaderAreas areas(64, 64, 64);
            EngineStream s(Framed{FRAMING_GZIP});
            ASSERT_EQ(kx_unQMXzipGetHeader(&s.strm, &areas.head), RESULT_OK);
            std::size_t pos = 0;
            EXPECT_EQ(s.run(stream, pos, in).back(), RESULT_STREAM_END) << s.message();
            // The eight trailer bytes are consumed as well, not just header and data.
            EXPECT_EQ(pos, stream.size());
            EXPECT_EQ(s.text(), "gzip member data");
            expect_fields(areas.head, areas, c.fields);
        }
        for (std::size_t split = 1; split < header_size; ++split) {
            SCOPED_TRACE(::testing::Message() << c.what << ", split after " << split);
            HeaderAreas areas(64, 64, 64);
            EngineStream s(Framed{FRAMING_GZIP});
            ASSERT_EQ(kx_unQMXzipGetHeader(&s.strm, &areas.head), RESULT_OK);
            ASSERT_EQ(s.call({stream.data(), split}), RESULT_OK);
            EXPECT_EQ(s.consumed, split);
            EXPECT_EQ(areas.head.done, 0);
            EXPECT_EQ(s.call(std::span(stream).subspan(split)), RESULT_STREAM_END) << s.message();
            EXPECT_EQ(s.text(), "gzip member data");
            expect_fields(areas.head, areas, c.fields);
        }
    }
}

// Spoils one header field at a time and checks the message and the number of bytes taken by then.
// The count follows from the field's place: ID1 is byte 1, ID2 byte 2, the method byte 3 and the
// flags byte 4.
TEST(GzipHeader, MalformedHeadersAndTheirMessages) {
    struct Case {
        const char *what;
        GzipFields fields;
        const char *message;
        std::size_t consumed; // the offending byte is consumed
    };
    std::vector<Case> cases;
    GzipFields f;
    f.id1 = 0x1E;
    cases.push_back({"ID1", f, "incorrect header check", 1});
    f = {};
    f.id2 = 0x8C;
    cases.push_back({"ID2", f, "incorrect header check", 2});
    f = {};
    f.method = 7;
    cases.push_back({"method 7", f, "unknown compression method", 3});
    // The top three bits of FLG are reserved. Each is tried alone, so a check that covers just
    // some of them fails here.
    for (std::uint8_t reserved : {0x20, 0x40, 0x80}) {
        f = {};
        f.reserved_flags = reserved;
        cases.push_back({"a reserved flag", f, "unknown header flags set", 4});
    }
    f = {};
    f.name = "x";
    // The checksum is compared once both its bytes are in: 10 fixed bytes, 2 for "x" and its
    // terminator and 2 for CRC16 make the 14 consumed.
    f.crc16 = 0x1234;
    cases.push_back({"CRC16", f, "header crc mismatch", 14});
    for (const Case &c : cases) {
        for (std::size_t in : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", in " << in);
            EngineStream s(Framed{FRAMING_GZIP});
            std::size_t pos = 0;
            const Bytes stream = member(c.fields);
            const auto results = s.run(stream, pos, in);
            EXPECT_EQ(results.back(), RESULT_DATA_ERROR);
            EXPECT_EQ(s.message(), c.message);
            EXPECT_EQ(pos, c.consumed);
            EXPECT_EQ(s.state().mode, orvz::MODE_HEADER);
            // Lasting: nothing more is read.
            EXPECT_EQ(s.call(std::span(stream).subspan(pos)), RESULT_DATA_ERROR);
            EXPECT_EQ(s.consumed, 0u);
        }
    }
    // A header checksum that matches is accepted (the writer's is right unless told otherwise).
    f = {};
    f.name = "x";
    f.header_crc = true;
    EngineStream ok(Framed{FRAMING_GZIP});
    EXPECT_EQ(ok.call(member(f)), RESULT_STREAM_END) << ok.message();
}

// The name is 301 characters with a "!" at its end, so losing just the last one is noticeable. The
// 70000 character comment is longer than 16 bits can count; a counter of that width would report
// 4464.
TEST(GzipHeader, FieldsLongerThanTheAreasAreCutAndCountedInFull) {
    GzipFields f;
    f.name = std::string(300, 'n') + "!";
    f.comment = std::string(70000, 'c');
    f.extra = orvz_test::make_random(5000, 3);
    const Bytes stream = member(f);
    struct Limits {
        std::uint32_t name, comment, extra;
    };
    // The last two rows stand on either side of an exact fit. A name limit of 301 drops the "!"
    // because the terminator needs a byte, while 302 and 70001 hold everything. Extra bytes have
    // no terminator, so 5000 is enough and 4999 loses one.
    for (const Limits &l : {Limits{16, 16, 16}, Limits{1, 1, 1}, Limits{0, 0, 0}, Limits{301, 2, 4999},
                            Limits{302, 70001, 5000}}) {
        for (std::size_t in : {0u, 1u, 7u}) {
            SCOPED_TRACE(::testing::Message() << "limits " << l.name << "/" << l.comment << "/" << l.extra
                                              << ", in " << in);
            HeaderAreas areas(l.name, l.comment, l.extra);
            EngineStream s(Framed{FRAMING_GZIP});
            ASSERT_EQ(kx_unQMXzipGetHeader(&s.strm, &areas.head), RESULT_OK);
            std::size_t pos = 0;
            EXPECT_EQ(s.run(stream, pos, in).back(), RESULT_STREAM_END) << s.message();
            EXPECT_EQ(areas.head.name_len, 301u);
            EXPECT_EQ(areas.head.comment_len, 70000u);
            EXPECT_EQ(areas.head.extra_len, 5000u);
            // What fits is stored, always zero-terminated; nothing past a limit is written.
            if (l.name > 0) {
                // The terminator takes one byte of the area: limit 16 keeps 15 characters, limit 1
                // an empty string. At limit 0 the unsigned subtraction would wrap round and ask
                // for the whole name, hence the condition.
                EXPECT_EQ(areas.name_text(), f.name->substr(0, l.name - 1));
            }
            if (l.comment > 0) {
                EXPECT_EQ(areas.comment_text(), f.comment->substr(0, l.comment - 1));
            }
            EXPECT_TRUE(std::equal(areas.extra.begin(), areas.extra.begin() + std::min<std::uint32_t>(l.extra, 5000),
                                   f.extra->begin()));
            EXPECT_TRUE(areas.guards_intact());
            if (l.name == 0) {
                EXPECT_EQ(areas.name[0], HeaderAreas::kGuard); // no room: not even a terminator
            }
        }
    }
    // Null areas are never written, whatever their sizes claim.
    gzip_header_s nulls{};
    // The pointers are null from the value-initialisation. The lengths must still be counted in
    // full, so counting cannot depend on there being somewhere to store.
    nulls.name_max = nulls.comment_max = nulls.extra_max = 1000;
    EngineStream s(Framed{FRAMING_GZIP});
    ASSERT_EQ(kx_unQMXzipGetHeader(&s.strm, &nulls), RESULT_OK);
    EXPECT_EQ(s.call(stream), RESULT_STREAM_END);
    EXPECT_EQ(nulls.name_len, 301u);
    EXPECT_EQ(nulls.done, 1);
}

// Tries registration at each stage of a stream's life. Zlib and raw framings are refused outright,
// as no gzip header can come.
TEST(GzipHeader, RegistrationOnlyBeforeTheHeaderBegins) {
    const Bytes stream = member(GzipFields{});
    HeaderAreas areas(8, 8, 8);
    for (std::int32_t framing : {FRAMING_ZLIB, FRAMING_RAW}) {
        EngineStream s(Framed{framing});
        EXPECT_EQ(kx_unQMXzipGetHeader(&s.strm, &areas.head), RESULT_STREAM_ERROR) << framing;
    }
    EXPECT_EQ(kx_unQMXzipGetHeader(nullptr, &areas.head), RESULT_STREAM_ERROR);

    // After a call that brought no input it still may; after the first header byte not.
    EngineStream s(Framed{FRAMING_GZIP});
    EXPECT_EQ(s.call({}), RESULT_BUF_ERROR);
    EXPECT_EQ(kx_unQMXzipGetHeader(&s.strm, &areas.head), RESULT_OK);
    EXPECT_EQ(s.call({stream.data(), 1}), RESULT_OK);
    EXPECT_EQ(kx_unQMXzipGetHeader(&s.strm, &areas.head), RESULT_STREAM_ERROR);
    EXPECT_EQ(kx_unQMXzipGetHeader(&s.strm, nullptr), RESULT_OK); // forgetting always works
    EXPECT_EQ(s.call(std::span(stream).subspan(1)), RESULT_STREAM_END);
    EXPECT_EQ(areas.head.done, 0); // forgotten before the header was complete

    // Reset forgets the record: the next stream's header does not reach it.
    EngineStream r(Framed{FRAMING_GZIP});
    HeaderAreas kept(8, 8, 8);
    ASSERT_EQ(kx_unQMXzipGetHeader(&r.strm, &kept.head), RESULT_OK);
    // No input has been given yet, so the registration would still be in force if Reset had kept
    // it.
    ASSERT_EQ(kx_unQMXzipReset(&r.strm), RESULT_OK);
    EXPECT_EQ(r.call(stream), RESULT_STREAM_END);
    EXPECT_EQ(kept.head.done, 0);
}

// Under automatic framing the record may be registered before the format is known. A zlib stream
// then decodes as usual and done becomes -1, so a caller can tell "no gzip header" from "not there
// yet", which is 0.
TEST(GzipHeader, AutomaticFramingReportsAZlibStreamAsNotGzip) {
    HeaderAreas areas(8, 8, 8);
    EngineStream s(Framed{FRAMING_AUTO});
    ASSERT_EQ(kx_unQMXzipGetHeader(&s.strm, &areas.head), RESULT_OK);
    EXPECT_EQ(s.call(orvz_test::kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
    EXPECT_EQ(areas.head.done, -1);

    GzipFields f;
    f.name = "auto";
    HeaderAreas gz(8, 8, 8);
    EngineStream t(Framed{FRAMING_AUTO});
    ASSERT_EQ(kx_unQMXzipGetHeader(&t.strm, &gz.head), RESULT_OK);
    std::size_t pos = 0;
    // One byte per call parts the first two bytes, so the choice of format has to survive between
    // calls.
    EXPECT_EQ(t.run(member(f), pos, 1).back(), RESULT_STREAM_END);
    EXPECT_EQ(gz.head.done, 1);
    EXPECT_EQ(gz.name_text(), "auto");
}

} // namespace

// Initialising in a framing: argument checks, the zlib path unchanged whichever way it is
// reached, the automatic choice, and the framing across Reset and resynchronisation.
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
using orvz_test::StreamWriter;

TEST(FramingInit, ChecksTheVersionThenTheRecordAndTheFraming) {
    z_stream_s strm{};
    EXPECT_EQ(kx_unQMXzipInit2_(&strm, FRAMING_GZIP, "2.0", ORVZLIB_STREAM_SIZE), RESULT_VERSION_ERROR);
    EXPECT_EQ(kx_unQMXzipInit2_(&strm, FRAMING_GZIP, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE - 1), RESULT_VERSION_ERROR);
    EXPECT_EQ(kx_unQMXzipInit2_(nullptr, 99, nullptr, ORVZLIB_STREAM_SIZE), RESULT_VERSION_ERROR);
    EXPECT_EQ(kx_unQMXzipInit2_(nullptr, FRAMING_GZIP, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_STREAM_ERROR);
    for (std::int32_t framing : {-1, 4, 15, 31, 47}) {
        EXPECT_EQ(kx_unQMXzipInit2_(&strm, framing, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_STREAM_ERROR)
            << framing;
        EXPECT_EQ(strm.state, nullptr);
        EXPECT_EQ(strm.zalloc, nullptr); // refused before anything was touched
    }
    for (std::int32_t framing : {FRAMING_RAW, FRAMING_ZLIB, FRAMING_GZIP, FRAMING_AUTO}) {
        EngineStream s(Framed{framing});
        EXPECT_EQ(s.init_result, RESULT_OK);
        EXPECT_EQ(s.state().wrap, framing);
        EXPECT_EQ(s.state().mode, orvz::MODE_START);
        EXPECT_EQ(s.strm.adler, 1u);
    }
}

// Zlib streams, good and bad, decode alike through kx_unQMXzipInit_ and through the zlib and the
// automatic framings of kx_unQMXzipInit2_: the same bytes, results, messages and consumption.
TEST(FramingInit, ZlibStreamsDecodeAlikeThroughEveryWayIn) {
    const Bytes text = orvz_test::make_text(20000, 5);
    std::vector<Bytes> streams = {
        orvz_test::kHelloStream,
        orvz_test::compress(text),
        StreamWriter().fixed(orvz_test::literals("abc"), true).finish_with_trailer(7),
        StreamWriter().fixed(orvz_test::literals("abc"), true).finish_without_trailer(),
        StreamWriter().raw_bits(1 | 3 << 1, 3).finish(),
        StreamWriter().preset_dictionary_id(0x12345678).stored("x", true).finish(),
        {0x78, 0x9D}, // header check
        {0x79, 0x18}, // method
        {0x88, 0x1C}, // window size
        {0x1F, 0x00}, // a first byte of 1F without 8B: zlib's own verdict
        {},
    };
    for (std::size_t i = 0; i < streams.size(); ++i) {
        for (std::size_t in : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << "stream " << i << ", in " << in);
            const auto zlib = orvz_test::decode_in_chunks(streams[i], in, 0, 0, FRAMING_ZLIB);
            for (std::int32_t framing : {FRAMING_ZLIB, FRAMING_AUTO}) {
                // decode_in_chunks uses kx_unQMXzipInit_ for zlib; go through Init2 here.
                EngineStream s(Framed{framing});
                std::size_t pos = 0;
                const auto results = s.run(streams[i], pos, in);
                EXPECT_EQ(results.back(), zlib.result) << framing;
                EXPECT_EQ(s.message(), zlib.message) << framing;
                EXPECT_EQ(pos, zlib.consumed) << framing;
                EXPECT_TRUE(s.output == zlib.output) << framing;
                EXPECT_EQ(s.strm.adler, static_cast<std::uint32_t>(i == 5 ? 0x12345678u : 1u)) << framing;
            }
        }
    }
}

TEST(AutoFraming, ChoosesByTheFirstTwoBytesWhicheverWayTheyArrive) {
    const Bytes gzip = StreamWriter::gzip().stored("gz", true).finish();
    EngineStream a(Framed{FRAMING_AUTO});
    EXPECT_EQ(a.call({gzip.data(), 1}), RESULT_OK);
    EXPECT_EQ(a.state().wrap, orvz::WRAP_AUTO); // one byte decides nothing
    EXPECT_EQ(a.call(std::span(gzip).subspan(1)), RESULT_STREAM_END);
    EXPECT_EQ(a.state().wrap, orvz::WRAP_GZIP);
    EXPECT_EQ(a.text(), "gz");

    // Reset returns to the automatic choice, which may then go the other way.
    ASSERT_EQ(kx_unQMXzipReset(&a.strm), RESULT_OK);
    EXPECT_EQ(a.state().wrap, orvz::WRAP_AUTO);
    a.output.clear();
    EXPECT_EQ(a.call(orvz_test::kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(a.state().wrap, orvz::WRAP_ZLIB);
    EXPECT_EQ(a.text(), "hello");

    // A forced framing stays what it is.
    EngineStream g(Framed{FRAMING_GZIP});
    EXPECT_EQ(g.call(orvz_test::kHelloStream), RESULT_DATA_ERROR);
    EXPECT_EQ(g.message(), "incorrect header check");
    ASSERT_EQ(kx_unQMXzipReset(&g.strm), RESULT_OK);
    EXPECT_EQ(g.call(gzip), RESULT_STREAM_END);
}

TEST(FramingResync, KeepsTheFraming) {
    // A gzip member damaged before a full flush: after the search its blocks decode and its
    // eight-byte trailer is read as a gzip trailer (whose check then fails, output being lost).
    StreamWriter w = StreamWriter::gzip();
    w.fixed(orvz_test::literals("before")).full_flush().fixed(orvz_test::literals("after"), true);
    const Bytes member = w.finish();
    const Bytes header = orvz_test::gzip_header();
    Bytes damaged = member;
    damaged[header.size()] = 0xFF; // block type 3
    for (std::int32_t framing : {FRAMING_GZIP, FRAMING_AUTO}) {
        SCOPED_TRACE(framing);
        EngineStream s(Framed{framing});
        ASSERT_EQ(s.call(damaged), RESULT_DATA_ERROR);
        EXPECT_EQ(s.message(), "invalid block type");
        const std::size_t at = s.consumed;
        s.strm.next_in = damaged.data() + at;
        s.strm.avail_in = static_cast<std::uint32_t>(damaged.size() - at);
        ASSERT_EQ(kx_unQMXzipSync(&s.strm), RESULT_OK);
        EXPECT_EQ(s.state().wrap, orvz::WRAP_GZIP);
        const std::size_t after = damaged.size() - s.strm.avail_in;
        EXPECT_EQ(s.call(std::span(damaged).subspan(after)), RESULT_DATA_ERROR);
        EXPECT_EQ(s.message(), "incorrect data check");
        EXPECT_EQ(s.text(), "after");
        EXPECT_EQ(s.strm.avail_in, 4u); // ISIZE not read: the CRC-32 came first
    }
    // A search before an automatic choice was made falls back to zlib.
    EngineStream early(Framed{FRAMING_AUTO});
    const Bytes marker = {0x00, 0x00, 0xFF, 0xFF};
    early.strm.next_in = marker.data();
    early.strm.avail_in = 4;
    ASSERT_EQ(kx_unQMXzipSync(&early.strm), RESULT_OK);
    EXPECT_EQ(early.state().wrap, orvz::WRAP_ZLIB);
}

} // namespace

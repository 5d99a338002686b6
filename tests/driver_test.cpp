// kx_unQMXzip: the mode machine, block headers, trailer, accounting, flush rule and lasting statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/decoder_state.h"
#include "engine/messages.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/engine_stream.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::CountingAllocator;
using orvz_test::EngineStream;
using orvz_test::kHelloStream;

// Sends the Adler-32 with its top byte first, as the zlib trailer has it: shift runs 24, 16, 8, 0,
// so 0x062C0215 becomes 06 2C 02 15.
void append_trailer(Bytes &stream, std::uint32_t adler) {
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> shift));
}

// ---- Entry ----------------------------------------------------------------------------------

TEST(DriverEntry, NullRecordOrStateIsAStreamError) {
    EXPECT_EQ(kx_unQMXzip(nullptr, 0), RESULT_STREAM_ERROR);
    // A zeroed record was never initialised, so its state pointer is null.
    z_stream_s strm{};
    EXPECT_EQ(kx_unQMXzip(&strm, 0), RESULT_STREAM_ERROR);
}

// The window is allocated by the first decoding call, not by init. That call moves the mode from
// MODE_START to MODE_HEADER even with no input, yet it reports RESULT_BUF_ERROR because no byte
// was read or written. The status stays ST_OK, so the same stream can go on and decode normally.
TEST(DriverEntry, FirstCallWithoutInputAllocatesTheWindow) {
    EngineStream s;
    ASSERT_EQ(s.init_result, RESULT_OK);
    EXPECT_EQ(s.state().mode, orvz::MODE_START);
    EXPECT_EQ(s.state().window, nullptr);
    EXPECT_EQ(s.call({}), RESULT_BUF_ERROR); // nothing moved
    EXPECT_NE(s.state().window, nullptr);
    EXPECT_EQ(s.state().mode, orvz::MODE_HEADER);
    EXPECT_EQ(s.state().status, orvz::ST_OK);
    EXPECT_EQ(s.call(kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
}

TEST(DriverEntry, WindowAllocationFailureLastsUntilReset) {
    CountingAllocator allocator;
    EngineStream s(&allocator);
    ASSERT_EQ(s.init_result, RESULT_OK);
    // Failing starts only after init has succeeded, so the state exists and the window is the
    // allocation that is refused.
    allocator.fail_all(true);
    EXPECT_EQ(s.call(kHelloStream), RESULT_MEM_ERROR);
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_EQ(s.state().mode, orvz::MODE_START);
    // The attempt count is taken after the first failure; an equal count after the second call
    // proves that no allocation was tried again.
    const int attempts = allocator.calls();
    EXPECT_EQ(s.call(kHelloStream), RESULT_MEM_ERROR);
    EXPECT_EQ(allocator.calls(), attempts); // answered from the lasting status, nothing retried

    allocator.fail_all(false);
    // Reset clears the lasting status. The mode is still MODE_START, so the next call tries the
    // window allocation again, which is why the allocator must work by then.
    ASSERT_EQ(kx_unQMXzipReset(&s.strm), RESULT_OK);
    EXPECT_EQ(s.call(kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
}

// ---- Block header ---------------------------------------------------------------------------

TEST(DriverBlockHeader, TypeThreeIsAnErrorForGood) {
    const Bytes stream = {
        0x78, 0x01, // header
        0x07,       // BFINAL 1, BTYPE 11: reserved
        0x00,
    };
    EngineStream s;
    EXPECT_EQ(s.call(stream), RESULT_DATA_ERROR);
    EXPECT_EQ(s.strm.msg, orvz::kMsgBlockType);
    EXPECT_EQ(s.state().mode, orvz::MODE_BLOCK);
    // The byte 0x07 went into the bit buffer whole; BFINAL and BTYPE took 3 of its 8 bits, which
    // leaves 5.
    EXPECT_EQ(s.state().bits, 5); // the three header bits are consumed
    EXPECT_EQ(s.consumed, 3u);
    // Offers the one byte the first call left. The lasting error answers before any input is read,
    // so nothing is consumed.
    EXPECT_EQ(s.call({stream.data() + 3, 1}), RESULT_DATA_ERROR);
    EXPECT_EQ(s.consumed, 0u);
}

// The empty block in the middle must neither end the stream nor disturb the output around it. Only
// the third block has BFINAL set, so the trailer is read after "abcde". NLEN is the complement of
// LEN, low byte first: LEN 2 gives FD FF.
TEST(DriverBlockHeader, SeveralBlocksInOneCall) {
    Bytes stream = {
        0x78, 0x01,                       // header
        0x00, 0x02, 0x00, 0xFD, 0xFF,     // stored, not final, LEN 2
        'a', 'b',                         //
        0x00, 0x00, 0x00, 0xFF, 0xFF,     // stored, not final, LEN 0
        0x01, 0x03, 0x00, 0xFC, 0xFF,     // stored, final, LEN 3
        'c', 'd', 'e',                    //
    };
    // The length 5 leaves the string literal's terminating null out of the checksum.
    append_trailer(stream, orvz_test::reference_adler32(std::span<const std::uint8_t>(
                               reinterpret_cast<const std::uint8_t *>("abcde"), 5)));
    EngineStream s;
    EXPECT_EQ(s.call(stream), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "abcde");
    EXPECT_EQ(s.strm.total_in, stream.size());
}

// Changes block type within one call, so the tables and bit position left by one kind must not
// leak into the next. The match of length 30 at distance 1 overlaps its own output and repeats the
// single 'a'. An empty stored block carries the final flag.
TEST(DriverBlockHeader, WriterMadeBlocksOfEveryKindInOneCall) {
    orvz_test::StreamWriter writer;
    writer.stored("stored, ")
        .fixed(orvz_test::literals("fixed "))
        .fixed({orvz_test::Token::lit('a'), orvz_test::Token::match(30, 1)})
        .dynamic(orvz_test::lz77(orvz_test::make_text(3000, 5)))
        .stored("", true);
    const Bytes stream = writer.finish();
    EngineStream s;
    EXPECT_EQ(s.call(stream), RESULT_STREAM_END);
    EXPECT_EQ(s.output, writer.data());
    EXPECT_EQ(s.strm.total_out, writer.data().size());
    EXPECT_EQ(s.strm.total_in, stream.size());
}

// ---- Output stages and accounting -----------------------------------------------------------

TEST(DriverAccounting, TotalsAndCheckCoverEveryByteAcrossSplits) {
    // 50000 bytes are more than a 32 KiB window holds, so the window wraps and the check has to be
    // carried across the wrap.
    const Bytes data = orvz_test::make_source(50000, 3);
    orvz_test::CompressOptions options;
    options.kind = orvz_test::CompressOptions::Mixed;
    options.block_size = 4096;
    const Bytes stream = orvz_test::compress(data, options);
    // A chunk of 0 offers the whole stream with large room. The other sizes pair small inputs with
    // 13-byte output areas, so calls stop in the middle of blocks for want of input or of room.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{0}}) {
        SCOPED_TRACE(chunk);
        EngineStream s;
        std::size_t pos = 0;
        const auto results = s.run(stream, pos, chunk, chunk == 0 ? EngineStream::kLargeRoom : 13);
        EXPECT_EQ(results.back(), RESULT_STREAM_END);
        EXPECT_EQ(s.output, data);
        EXPECT_EQ(s.strm.total_out, data.size());
        EXPECT_EQ(s.strm.total_in, stream.size());
        EXPECT_EQ(s.state().check, orvz_test::reference_adler32(data));
    }
}

// Output of a good block must be settled before the next block's error is returned: written to the
// caller, added to total_out and the check, and copied to the window. The bad header byte counts
// as input too, so total_in is all 13 bytes.
TEST(DriverAccounting, StoredOutputBeforeAnErrorIsCounted) {
    const Bytes stream = {
        0x78, 0x01,                   // header
        0x00, 0x05, 0x00, 0xFA, 0xFF, // stored, not final, LEN 5
        'h', 'e', 'l', 'l', 'o',      //
        0x07,                         // BFINAL 1, BTYPE 11: reserved
    };
    EngineStream s;
    EXPECT_EQ(s.call(stream), RESULT_DATA_ERROR);
    EXPECT_EQ(s.text(), "hello");
    EXPECT_EQ(s.strm.total_out, 5u);
    EXPECT_EQ(s.strm.total_in, stream.size());
    EXPECT_EQ(s.state().check, 0x062C0215u); // Adler-32 of "hello"
    EXPECT_EQ(std::memcmp(s.state().window, "hello", 5), 0);
}

// The error comes inside a block here, after literals of that same block, so the pending output
// has to be accounted for on the error path of the code decoder.
TEST(DriverAccounting, CodedOutputBeforeAnErrorIsCounted) {
    // A fixed block: literals 'a' 'b' 'c', then length 3 with distance code 30, which has no
    // distance. The three literals are output, window and check included.
    orvz_test::BitWriter bw;
    bw.put_byte(0x78);
    bw.put_byte(0x01);
    bw.put_bits(1, 1); // BFINAL
    bw.put_bits(1, 2); // BTYPE 01
    // Fixed codes for literals 0 to 143 start at 0x30 with 8 bits, so 'a' (0x61) is sent as 0x91.
    for (const std::uint32_t c : {'a', 'b', 'c'}) bw.put_code(0x30 + c, 8); // literals 0..143
    bw.put_code(1, 7);   // symbol 257: length 3
    bw.put_code(30, 5);  // distance code 30
    bw.put_bits(0, 16);  // input enough for any look-ahead
    const Bytes stream = bw.take();
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{0}}) {
        SCOPED_TRACE(chunk);
        EngineStream s;
        std::size_t pos = 0;
        EXPECT_EQ(s.run(stream, pos, chunk).back(), RESULT_DATA_ERROR);
        EXPECT_EQ(s.strm.msg, orvz::kMsgDistCode);
        EXPECT_EQ(s.text(), "abc");
        EXPECT_EQ(s.strm.total_out, 3u);
        EXPECT_EQ(s.state().check, orvz_test::reference_adler32(s.output));
        const auto &state = s.state();
        // wnext is the window's write position. Three bytes into a fresh window it has not
        // wrapped, so the literals lie directly before it.
        EXPECT_EQ(std::memcmp(state.wnext - 3, "abc", 3), 0);
    }
}

// ---- Trailer --------------------------------------------------------------------------------

TEST(DriverTrailer, AssembledOneBytePerCall) {
    EngineStream s;
    // Twelve bytes are the zlib header (2), the stored block's header (5) and "hello" (5); the
    // four trailer bytes remain.
    ASSERT_EQ(s.call({kHelloStream.data(), 12}), RESULT_OK);
    EXPECT_EQ(s.state().mode, orvz::MODE_CHECK);
    for (std::size_t i = 12; i < 15; ++i) {
        EXPECT_EQ(s.call({kHelloStream.data() + i, 1}), RESULT_OK);
        EXPECT_EQ(s.consumed, 1u);
        // Trailer bytes gather in the bit buffer between calls: 8, 16 and 24 bits after the bytes
        // at 12, 13 and 14. The fourth completes the value and allows the comparison.
        EXPECT_EQ(s.state().bits, static_cast<std::int32_t>(8 * (i - 11)));
    }
    EXPECT_EQ(s.call({kHelloStream.data() + 15, 1}), RESULT_STREAM_END);
    EXPECT_EQ(s.state().mode, orvz::MODE_DONE);
    EXPECT_EQ(s.strm.adler, 1u); // adler is never set to the check
}

TEST(DriverTrailer, WrongTrailerIsAnErrorUntilReset) {
    Bytes stream = kHelloStream;
    stream[15] = 0x14; // the trailer's last byte, 0x15, is off by one
    // An extra byte after the trailer shows that the failed check takes exactly the 16 bytes of
    // the stream and no more.
    stream.push_back(0x99);
    EngineStream s;
    EXPECT_EQ(s.call(stream), RESULT_DATA_ERROR);
    EXPECT_EQ(s.strm.msg, orvz::kMsgDataCheck);
    EXPECT_EQ(s.state().mode, orvz::MODE_CHECK);
    EXPECT_EQ(s.consumed, kHelloStream.size());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(s.call({stream.data() + 16, 1}), RESULT_DATA_ERROR);
        EXPECT_EQ(s.consumed, 0u);
        EXPECT_EQ(s.strm.msg, orvz::kMsgDataCheck);
    }
    ASSERT_EQ(kx_unQMXzipReset(&s.strm), RESULT_OK);
    EXPECT_EQ(s.strm.msg, nullptr);
    // The harness collects output over calls, and "hello" was already delivered before the trailer
    // failed.
    s.output.clear();
    EXPECT_EQ(s.call(kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
}

TEST(DriverTrailer, BytesAfterTheTrailerStayUnconsumed) {
    Bytes stream = kHelloStream;
    stream.insert(stream.end(), {0xAA, 0xBB, 0xCC});
    EngineStream s;
    EXPECT_EQ(s.call(stream), RESULT_STREAM_END);
    EXPECT_EQ(s.strm.avail_in, 3u);
    EXPECT_EQ(s.strm.next_in, stream.data() + 16);
    // A finished stream keeps answering RESULT_STREAM_END without reading input, so the totals
    // stay at 16 and 5.
    EXPECT_EQ(s.call({stream.data() + 16, 3}), RESULT_STREAM_END);
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_EQ(s.strm.total_in, 16u);
    EXPECT_EQ(s.strm.total_out, 5u);
}

// ---- Leaving: progress, flush and lasting statuses ------------------------------------------

TEST(DriverLeaving, FinishFlushTurnsAStopIntoABufferError) {
    EngineStream s;
    // Nine bytes reach two bytes into the stored data. With FLUSH_FINISH, stopping short of the
    // end gives RESULT_BUF_ERROR although the call made progress. The status remains ST_OK, so the
    // remaining seven bytes can still finish the stream.
    EXPECT_EQ(s.call({kHelloStream.data(), 9}, EngineStream::kLargeRoom, FLUSH_FINISH), RESULT_BUF_ERROR);
    EXPECT_EQ(s.consumed, 9u); // the progress stands
    EXPECT_EQ(s.text(), "he");
    EXPECT_EQ(s.strm.total_out, 2u);
    EXPECT_EQ(s.state().status, orvz::ST_OK);
    EXPECT_EQ(s.call({kHelloStream.data() + 9, 7}, EngineStream::kLargeRoom, FLUSH_FINISH), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
}

TEST(DriverLeaving, OtherFlushValuesBehaveAlike) {
    // With these values the result depends on progress alone: RESULT_OK when bytes moved,
    // RESULT_BUF_ERROR when none did. The -1 shows that an unknown value is not refused.
    for (const std::int32_t flush : {0, 1, 2, 3, 5, -1}) {
        EngineStream s;
        EXPECT_EQ(s.call({kHelloStream.data(), 9}, EngineStream::kLargeRoom, flush), RESULT_OK) << flush;
        EXPECT_EQ(s.call({}, EngineStream::kLargeRoom, flush), RESULT_BUF_ERROR) << flush;
    }
}

TEST(DriverLeaving, SearchModeWithoutMarkerIsADataError) {
    EngineStream s;
    // Two bytes are just the zlib header, so the search starts from a stream that has produced no
    // output.
    ASSERT_EQ(s.call({kHelloStream.data(), 2}), RESULT_OK);
    const std::uint8_t junk[] = {0x12, 0x34};
    s.strm.next_in = junk;
    s.strm.avail_in = 2;
    ASSERT_EQ(kx_unQMXzipSync(&s.strm), RESULT_DATA_ERROR); // marker not found
    ASSERT_EQ(s.state().mode, orvz::MODE_SYNC);
    ASSERT_EQ(s.state().status, orvz::ST_OK);

    // The failed search itself left the status at ST_OK. It is the decoding call made while still
    // in MODE_SYNC that turns the error into a lasting one, without reading input.
    EXPECT_EQ(s.call(kHelloStream), RESULT_DATA_ERROR);
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_EQ(s.strm.msg, nullptr); // no message for this one
    EXPECT_EQ(s.state().status, orvz::ST_DATA_ERROR);
    EXPECT_EQ(s.call(kHelloStream), RESULT_DATA_ERROR);
}

// A search may put a stream that never had a window into MODE_BLOCK; the block header then
// allocates it, and a failure there is reported like any allocation failure.
TEST(DriverLeaving, BlockAfterASearchAllocatesTheMissingWindow) {
    Bytes input = {0x00, 0x00, 0xFF, 0xFF}; // full-flush marker
    input.insert(input.end(), kHelloStream.begin() + 2, kHelloStream.end()); // the block, trailer

    CountingAllocator allocator;
    EngineStream s(&allocator);
    // Allocation fails from before the search on, so the search's success shows that it needs no
    // window.
    allocator.fail_all(true);
    s.strm.next_in = input.data();
    s.strm.avail_in = static_cast<std::uint32_t>(input.size());
    ASSERT_EQ(kx_unQMXzipSync(&s.strm), RESULT_OK);
    ASSERT_EQ(s.state().mode, orvz::MODE_BLOCK);
    ASSERT_EQ(s.state().window, nullptr);

    // The search has taken the four marker bytes, so the rest begins at the block header.
    const std::span rest = std::span(input).subspan(4);
    EXPECT_EQ(s.call(rest), RESULT_MEM_ERROR);
    // The window is allocated before the block header's bits are taken, so a failure consumes
    // nothing and leaves the mode at MODE_BLOCK.
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_EQ(s.state().mode, orvz::MODE_BLOCK);
    EXPECT_EQ(s.state().status, orvz::ST_MEM_ERROR);
    EXPECT_EQ(s.call(rest), RESULT_MEM_ERROR);

    allocator.fail_all(false);
    ASSERT_EQ(kx_unQMXzipReset(&s.strm), RESULT_OK);
    EXPECT_EQ(s.state().mode, orvz::MODE_START);
    // Reset went back to MODE_START rather than MODE_BLOCK, so the stream is given with its zlib
    // header again.
    EXPECT_EQ(s.call(kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
}

} // namespace

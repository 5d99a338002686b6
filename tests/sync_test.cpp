// Resynchronisation: the marker search, kx_unQMXzipSync across calls and damage, and SyncPoint.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/decoder_state.h"
#include "engine/messages.h"
#include "engine/sync.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/engine_stream.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::EngineStream;
using orvz_test::kHelloStream;

struct SearchCase {
    Bytes bytes;
    std::int32_t got_before;
    std::uint32_t examined;
    std::int32_t got_after;
};

TEST(SyncMarkerSearch, ProgressRule) {
    const SearchCase cases[] = {
        {{0x00, 0x00, 0xFF, 0xFF}, 0, 4, 4},
        {{0x00, 0x00, 0x00, 0xFF, 0xFF}, 0, 5, 4},             // a third 00 keeps two
        {{0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF}, 0, 7, 4}, // 00 after 00 00 FF keeps one
        {{0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF}, 0, 6, 4},       // FF after one 00 starts over
        {{0x00, 0x00, 0xFF, 0xFF, 0x12, 0x00}, 0, 4, 4},       // nothing after the marker
        {{0x00, 0x00, 0xFF, 0x12}, 0, 4, 0},                   // not 00: back to nothing
        {{0x00, 0x00, 0xFF, 0x00}, 0, 4, 1},
        {{0xFF, 0xFF}, 2, 2, 4},                               // continued from an earlier call
        {{0x00, 0xFF, 0xFF}, 4, 0, 4},                         // already complete: nothing examined
        {{}, 3, 0, 3},
    };
    for (const auto &c : cases) {
        std::int32_t got = c.got_before;
        EXPECT_EQ(orvz::search_sync_marker(&got, c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size())),
                  c.examined)
            << testing::PrintToString(c.bytes);
        EXPECT_EQ(got, c.got_after) << testing::PrintToString(c.bytes);
    }
}

// The rest of the hello stream after its header: a final stored block and the trailer.
const std::span<const std::uint8_t> kHelloBody = std::span(kHelloStream).subspan(2);

void point_input(z_stream_s &strm, std::span<const std::uint8_t> input) {
    strm.next_in = input.data();
    strm.avail_in = static_cast<std::uint32_t>(input.size());
}

TEST(Sync, ExamplesExamineExactlyTheMarkerThenTheBlockDecodes) {
    const Bytes prefixes[] = {
        {0x00, 0x00, 0xFF, 0xFF},
        {0x00, 0x00, 0x00, 0xFF, 0xFF},
        {0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF},
        {0x00, 0xFF, 0x00, 0x00, 0xFF, 0xFF},
    };
    for (const Bytes &prefix : prefixes) {
        SCOPED_TRACE(testing::PrintToString(prefix));
        EngineStream s;
        ASSERT_EQ(s.call({kHelloStream.data(), 2}), RESULT_OK); // header read, bit buffer empty
        Bytes input = prefix;
        input.insert(input.end(), kHelloBody.begin(), kHelloBody.end());
        point_input(s.strm, input);
        EXPECT_EQ(kx_unQMXzipSync(&s.strm), RESULT_OK);
        EXPECT_EQ(s.strm.next_in, input.data() + prefix.size());
        EXPECT_EQ(s.strm.total_in, 2 + prefix.size());
        EXPECT_EQ(s.strm.total_out, 0u);
        EXPECT_EQ(s.state().mode, orvz::MODE_BLOCK);
        EXPECT_EQ(s.call(std::span(input).subspan(prefix.size())), RESULT_STREAM_END);
        EXPECT_EQ(s.text(), "hello");
        EXPECT_EQ(s.strm.total_in, input.size() + 2);
    }
}

TEST(Sync, MarkerSplitAcrossCalls) {
    EngineStream s;
    ASSERT_EQ(s.call({kHelloStream.data(), 2}), RESULT_OK);
    const Bytes first = {0x37, 0x00, 0x00};
    point_input(s.strm, first);
    EXPECT_EQ(kx_unQMXzipSync(&s.strm), RESULT_DATA_ERROR);
    EXPECT_EQ(s.strm.avail_in, 0u); // all examined and consumed
    EXPECT_EQ(s.strm.total_in, 5u);
    EXPECT_EQ(s.state().mode, orvz::MODE_SYNC);
    EXPECT_EQ(s.state().have, 2);

    EXPECT_EQ(kx_unQMXzipSync(&s.strm), RESULT_BUF_ERROR); // nothing to search
    EXPECT_EQ(s.state().mode, orvz::MODE_SYNC);

    Bytes second = {0xFF, 0xFF};
    second.insert(second.end(), kHelloBody.begin(), kHelloBody.end());
    point_input(s.strm, second);
    EXPECT_EQ(kx_unQMXzipSync(&s.strm), RESULT_OK);
    EXPECT_EQ(s.strm.next_in, second.data() + 2);
    EXPECT_EQ(s.strm.total_in, 7u);
    EXPECT_EQ(s.call(std::span(second).subspan(2)), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
}

TEST(Sync, HeldWholeBytesAreSearchedFirst) {
    // A stored block cut after two bytes of LEN: 00 00 wait in the bit buffer (16 bits).
    const Bytes start = {0x78, 0x01, 0x00, 0x00, 0x00};
    EngineStream s;
    ASSERT_EQ(s.call(start), RESULT_OK);
    ASSERT_EQ(s.state().bits, 16);
    Bytes input = {0xFF, 0xFF};
    input.insert(input.end(), kHelloBody.begin(), kHelloBody.end());
    point_input(s.strm, input);
    EXPECT_EQ(kx_unQMXzipSync(&s.strm), RESULT_OK);
    EXPECT_EQ(s.strm.next_in, input.data() + 2);
    EXPECT_EQ(s.strm.total_in, start.size() + 2);
    EXPECT_EQ(s.state().bits, 0);
    EXPECT_EQ(s.call(std::span(input).subspan(2)), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
}

TEST(Sync, HeldBytesAloneCanHoldTheMarker) {
    EngineStream s;
    ASSERT_EQ(s.call({kHelloStream.data(), 2}), RESULT_OK);
    s.state().hold = 0xFFFF0000u; // 00 00 FF FF, first byte lowest
    s.state().bits = 32;
    point_input(s.strm, {});
    EXPECT_EQ(kx_unQMXzipSync(&s.strm), RESULT_OK);
    EXPECT_EQ(s.strm.total_in, 2u);
    EXPECT_EQ(s.state().mode, orvz::MODE_BLOCK);
}

TEST(Sync, PartialByteInTheBufferIsDroppedNotMatched) {
    EngineStream s;
    ASSERT_EQ(s.call({kHelloStream.data(), 2}), RESULT_OK);
    s.state().hold = 0; // 5 leftover bits of a byte, then one whole 00 byte
    s.state().bits = 13;
    // Read as one held 00: 00 | FF -> 0, FF, 00, 00, FF, FF: all six input bytes. Had the five
    // bits counted as a second 00, the marker would end after the first two.
    const Bytes input = {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF};
    point_input(s.strm, input);
    EXPECT_EQ(kx_unQMXzipSync(&s.strm), RESULT_OK);
    EXPECT_EQ(s.strm.avail_in, 0u);
}

TEST(Sync, NothingToSearchLeavesEverythingAlone) {
    const Bytes stream = {
        0x78, 0x01, // header
        0x07,       // reserved block type: an error with 5 bits of the byte left held
    };
    EngineStream s;
    ASSERT_EQ(s.call(stream), RESULT_DATA_ERROR);
    ASSERT_EQ(s.state().bits, 5);
    point_input(s.strm, {});
    EXPECT_EQ(kx_unQMXzipSync(&s.strm), RESULT_BUF_ERROR);
    EXPECT_EQ(s.state().mode, orvz::MODE_BLOCK);
    EXPECT_EQ(s.state().bits, 5);
    EXPECT_EQ(s.state().status, orvz::ST_DATA_ERROR);
    EXPECT_EQ(kx_unQMXzipSync(nullptr), RESULT_STREAM_ERROR);
}

TEST(Sync, FoundMarkerClearsALastingErrorAndKeepsTotals) {
    const Bytes bad = {
        0x78, 0x01,                   // header
        0x00, 0x03, 0x00, 0xFC, 0xFF, // stored, not final, LEN 3
        'a', 'b', 'c',                //
        0x07,                         // reserved block type
    };
    EngineStream s;
    ASSERT_EQ(s.call(bad), RESULT_DATA_ERROR);
    Bytes input = {0x12, 0x00, 0x00, 0xFF, 0xFF};
    input.insert(input.end(), {0x01, 0x02, 0x00, 0xFD, 0xFF, 'd', 'e'}); // final stored "de"
    // Decoding went on from the output so far: the check now covers "abcde".
    const std::uint8_t all[] = {'a', 'b', 'c', 'd', 'e'};
    const std::uint32_t adler = orvz_test::reference_adler32(all);
    for (int shift = 24; shift >= 0; shift -= 8) input.push_back(static_cast<std::uint8_t>(adler >> shift));
    point_input(s.strm, input);
    EXPECT_EQ(kx_unQMXzipSync(&s.strm), RESULT_OK);
    EXPECT_EQ(s.state().status, orvz::ST_OK);
    EXPECT_EQ(s.strm.msg, nullptr);
    EXPECT_EQ(s.strm.total_out, 3u);
    EXPECT_EQ(s.strm.total_in, bad.size() + 5);
    EXPECT_EQ(s.call(std::span(input).subspan(5)), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "abcde");
    EXPECT_EQ(s.strm.total_out, 5u);
}

TEST(Sync, RightAfterInitThenDecoding) {
    // No call has allocated the window; the block after the marker must still decode, and the
    // running check must not depend on what the allocator left in the state.
    for (const int fill : {0x00, 0xA5}) {
        SCOPED_TRACE(fill);
        orvz_test::CountingAllocator allocator;
        allocator.fill_with(fill);
        EngineStream s(&allocator);
        Bytes input = {0x00, 0x00, 0xFF, 0xFF};
        input.insert(input.end(), kHelloBody.begin(), kHelloBody.end());
        point_input(s.strm, input);
        ASSERT_EQ(kx_unQMXzipSync(&s.strm), RESULT_OK);
        EXPECT_EQ(s.state().window, nullptr);
        EXPECT_EQ(s.call(std::span(input).subspan(4)), RESULT_STREAM_END);
        EXPECT_NE(s.state().window, nullptr);
        EXPECT_EQ(s.text(), "hello");
        EXPECT_EQ(s.strm.total_in, input.size());
    }
}

TEST(Sync, RecoversADamagedStreamAtTheNextFullFlush) {
    const Bytes first = orvz_test::make_text(3000, 11);
    const Bytes third = orvz_test::make_source(6000, 12);
    orvz_test::StreamWriter writer;
    writer.dynamic(orvz_test::lz77(first)).full_flush();
    writer.stored("this block gets damaged").full_flush();
    writer.dynamic(orvz_test::lz77(third), true);
    Bytes stream = writer.finish();

    // Find the damaged block's NLEN: the second full-flush marker's block is preceded by it.
    // Locate "this block" and break the NLEN four bytes before it.
    const std::string text = "this block gets damaged";
    auto at = std::search(stream.begin(), stream.end(), text.begin(), text.end());
    ASSERT_NE(at, stream.end());
    const auto nlen = static_cast<std::size_t>(at - stream.begin()) - 2;
    stream[nlen] ^= 0x01;

    for (const std::size_t chunk : {std::size_t{1}, std::size_t{64}, std::size_t{0}}) {
        SCOPED_TRACE(chunk);
        EngineStream s;
        std::size_t pos = 0;
        ASSERT_EQ(s.run(stream, pos, chunk).back(), RESULT_DATA_ERROR);
        EXPECT_EQ(s.strm.msg, orvz::kMsgStoredLength);
        EXPECT_EQ(s.output, first);

        std::int32_t result = RESULT_DATA_ERROR;
        while (result == RESULT_DATA_ERROR && pos < stream.size()) {
            std::size_t n = stream.size() - pos;
            if (chunk != 0 && n > chunk) n = chunk;
            point_input(s.strm, std::span(stream).subspan(pos, n));
            result = kx_unQMXzipSync(&s.strm);
            pos += static_cast<std::size_t>(s.strm.next_in - (stream.data() + pos));
        }
        ASSERT_EQ(result, RESULT_OK);
        const std::uint32_t total_out = s.strm.total_out;
        EXPECT_EQ(total_out, first.size());
        EXPECT_EQ(s.strm.total_in, pos);

        // The block after the marker decodes; the trailer covers the lost block too, so the
        // check fails at the very end.
        EXPECT_EQ(s.run(stream, pos, chunk).back(), RESULT_DATA_ERROR);
        EXPECT_EQ(s.strm.msg, orvz::kMsgDataCheck);
        Bytes expected = first;
        expected.insert(expected.end(), third.begin(), third.end());
        EXPECT_EQ(s.output, expected);
    }
}

TEST(SyncPoint, InsideAStoredBlockWithAnEmptyBuffer) {
    EXPECT_EQ(kx_unQMXzipSyncPoint(nullptr), RESULT_STREAM_ERROR);
    EngineStream s;
    EXPECT_EQ(kx_unQMXzipSyncPoint(&s.strm), 0);
    ASSERT_EQ(s.call({kHelloStream.data(), 5}), RESULT_OK); // LEN/NLEN half read: 16 bits held
    EXPECT_EQ(s.state().mode, orvz::MODE_STORED);
    EXPECT_EQ(kx_unQMXzipSyncPoint(&s.strm), 0);
    ASSERT_EQ(s.call({kHelloStream.data() + 5, 4}), RESULT_OK); // copying, buffer empty
    EXPECT_EQ(kx_unQMXzipSyncPoint(&s.strm), 1);
    EXPECT_EQ(s.state().mode, orvz::MODE_STORED); // nothing changed
}

} // namespace

// Stored blocks: LEN/NLEN, block copies bounded by both areas, resumption and the window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/decoder_state.h"
#include "engine/messages.h"
#include "engine/stages.h"
#include "tests/support/engine_stream.h"
#include "tests/support/seeded_random.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::EngineStream;
using orvz_test::kHelloStream;
using Bytes = std::vector<std::uint8_t>;

TEST(StoredBlock, FiveByteStreamInOneCall) {
    EngineStream s;
    EXPECT_EQ(s.call(kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
    EXPECT_EQ(s.strm.total_out, 5u);
    EXPECT_EQ(s.strm.total_in, kHelloStream.size());
    EXPECT_EQ(s.strm.avail_in, 0u);
    EXPECT_EQ(s.strm.msg, nullptr);
}

TEST(StoredBlock, TwoByteOutputAreasGiveTwoTwoOne) {
    EngineStream s;
    std::size_t pos = 0;
    const std::int32_t expected[] = {RESULT_OK, RESULT_OK, RESULT_STREAM_END};
    const std::size_t produced[] = {2, 2, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(s.call(std::span(kHelloStream).subspan(pos), 2), expected[i]) << "call " << i;
        EXPECT_EQ(s.written, produced[i]) << "call " << i;
        pos += s.consumed;
    }
    EXPECT_EQ(s.text(), "hello");
    EXPECT_EQ(pos, kHelloStream.size()); // the third call read the trailer too
    EXPECT_EQ(s.strm.total_in, kHelloStream.size());
    EXPECT_EQ(s.strm.total_out, 5u);
}

TEST(StoredBlock, OneByteInAndOutCutsEveryField) {
    EngineStream s;
    std::size_t pos = 0;
    const auto results = s.run(kHelloStream, pos, 1, 1);
    EXPECT_EQ(results.back(), RESULT_STREAM_END);
    for (std::size_t i = 0; i + 1 < results.size(); ++i) EXPECT_EQ(results[i], RESULT_OK) << i;
    EXPECT_EQ(s.text(), "hello");
    EXPECT_EQ(pos, kHelloStream.size());
}

TEST(StoredBlock, EmptyBlocksGoStraightOn) {
    const Bytes stream = {
        0x78, 0x01,             // header
        0x00,                   // BFINAL 0, stored
        0x00, 0x00, 0xFF, 0xFF, // LEN 0
        0x01,                   // BFINAL 1, stored
        0x00, 0x00, 0xFF, 0xFF, // LEN 0, then the trailer at once
        0x00, 0x00, 0x00, 0x01, // Adler-32 of nothing
    };
    EngineStream s;
    EXPECT_EQ(s.call(stream), RESULT_STREAM_END);
    EXPECT_EQ(s.strm.total_out, 0u);
    EXPECT_EQ(s.strm.total_in, stream.size());
}

TEST(StoredBlock, LengthMismatchIsAnErrorForGood) {
    const Bytes stream = {
        0x78, 0x01,             // header
        0x01,                   // BFINAL 1, stored
        0x05, 0x00, 0xFB, 0xFF, // LEN 5, NLEN 0xFFFB: not its complement
        'h', 'e', 'l', 'l', 'o', //
    };
    EngineStream s;
    EXPECT_EQ(s.call(stream), RESULT_DATA_ERROR);
    EXPECT_EQ(s.strm.msg, orvz::kMsgStoredLength);
    EXPECT_EQ(s.consumed, 7u); // the lengths were taken, the data was not
    EXPECT_EQ(s.state().mode, orvz::MODE_STORED);
    EXPECT_EQ(s.call({stream.data() + 7, 5}), RESULT_DATA_ERROR);
    EXPECT_EQ(s.consumed, 0u);
}

TEST(StoredBlock, NoRoomBeforeTheBlockStillTakesItsLengths) {
    EngineStream s;
    // Header, block header, LEN and NLEN are taken; the copy then finds no room.
    EXPECT_EQ(s.call(kHelloStream, 0), RESULT_OK);
    EXPECT_EQ(s.consumed, 7u);
    EXPECT_EQ(s.state().mode, orvz::MODE_STORED);
    EXPECT_EQ(s.state().stored_state, orvz::STORED_COPY);
    EXPECT_EQ(s.state().stored_left, 5);

    std::size_t pos = 7;
    ASSERT_EQ(s.call(std::span(kHelloStream).subspan(pos), 3), RESULT_OK);
    pos += s.consumed;
    EXPECT_EQ(s.text(), "hel");

    // No room in the middle of the block: nothing moves, which is a buffer error.
    EXPECT_EQ(s.call(std::span(kHelloStream).subspan(pos), 0), RESULT_BUF_ERROR);
    EXPECT_EQ(s.consumed, 0u);
    EXPECT_EQ(s.state().status, orvz::ST_OK);
    EXPECT_EQ(s.state().stored_left, 2);

    EXPECT_EQ(s.call(std::span(kHelloStream).subspan(pos)), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
}

TEST(StoredBlock, CopyReportsMissingInputBeforeMissingRoom) {
    EngineStream s;
    ASSERT_EQ(s.call({kHelloStream.data(), 7}), RESULT_OK); // up to NLEN
    auto &state = s.state();
    ASSERT_EQ(state.stored_state, orvz::STORED_COPY);
    std::uint8_t out[1];
    s.strm.next_in = kHelloStream.data() + 7;
    s.strm.avail_in = 0;
    s.strm.next_out = out;
    s.strm.avail_out = 0;
    EXPECT_EQ(orvz::copy_stored_block(&s.strm, &state), orvz::ST_NEED_INPUT);
    s.strm.avail_in = 5;
    EXPECT_EQ(orvz::copy_stored_block(&s.strm, &state), orvz::ST_OUTPUT_FULL);
    EXPECT_EQ(s.strm.avail_in, 5u);
}

TEST(StoredBlock, LengthsResumeInsideTheBitBuffer) {
    // LEN and NLEN cut after one and after three bytes: the bytes wait in hold, whole.
    EngineStream s;
    ASSERT_EQ(s.call({kHelloStream.data(), 4}), RESULT_OK);
    EXPECT_EQ(s.state().bits, 8);
    EXPECT_EQ(s.state().stored_state, orvz::STORED_LENGTHS);
    ASSERT_EQ(s.call({kHelloStream.data() + 4, 2}), RESULT_OK);
    EXPECT_EQ(s.state().bits, 24);
    ASSERT_EQ(s.call(std::span(kHelloStream).subspan(6)), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
}

TEST(StoredBlock, CopiedBytesReachTheWindow) {
    EngineStream s;
    ASSERT_EQ(s.call(kHelloStream, 2), RESULT_OK); // "he" then stop: appended at the stop too
    auto &state = s.state();
    EXPECT_EQ(std::memcmp(state.window, "he", 2), 0);
    EXPECT_EQ(state.wnext, state.window + 2);
    std::size_t pos = s.consumed;
    ASSERT_EQ(s.call(std::span(kHelloStream).subspan(pos)), RESULT_STREAM_END);
    EXPECT_EQ(std::memcmp(state.window, "hello", 5), 0);
    EXPECT_EQ(state.wnext, state.window + 5);
}

TEST(StoredBlock, LargeBlockIsCopiedAsFarAsBothAreasAllow) {
    // A 40000-byte final stored block: more than the window holds.
    Bytes data(40000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    Bytes stream = {0x78, 0x01, 0x01, 0x40, 0x9C, 0xBF, 0x63}; // LEN 40000 = 0x9C40
    stream.insert(stream.end(), data.begin(), data.end());
    std::uint32_t s1 = 1, s2 = 0; // Adler-32 by its definition
    for (const std::uint8_t b : data) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    const std::uint32_t adler = s2 << 16 | s1;
    for (int shift = 24; shift >= 0; shift -= 8) stream.push_back(static_cast<std::uint8_t>(adler >> shift));

    EngineStream s;
    std::size_t pos = 0;
    EXPECT_EQ(s.run(stream, pos, 3001, 7919).back(), RESULT_STREAM_END);
    EXPECT_EQ(s.output, data);
    // The ring keeps the newest 32768 bytes, oldest at wnext.
    auto &state = s.state();
    const std::size_t at = static_cast<std::size_t>(state.wnext - state.window);
    EXPECT_EQ(at, 40000u % 32768u);
    EXPECT_EQ(std::memcmp(state.window + at, data.data() + 40000 - 32768, 32768 - at), 0);
    EXPECT_EQ(std::memcmp(state.window, data.data() + 40000 - at, at), 0);
}

TEST(StoredBlock, EveryCallFoldsWhatItCopiedIntoCheckAndTotalOut) {
    // The stage sums its bytes as it copies them, so after every call, wherever input and
    // output were cut, the running check and total_out cover exactly the output so far.
    const Bytes data = orvz_test::make_random(70000, 17);
    const Bytes stream = orvz_test::StreamWriter().stored(data, true).finish();
    orvz_test::SeededRandom pick(18);
    EngineStream s;
    std::size_t pos = 0;
    std::int32_t result = RESULT_OK;
    while (result == RESULT_OK || result == RESULT_BUF_ERROR) {
        const std::size_t in = std::min<std::size_t>(pick.between(1, 9000), stream.size() - pos);
        result = s.call(std::span(stream).subspan(pos, in), pick.between(0, 7000));
        pos += s.consumed;
        ASSERT_EQ(s.strm.total_out, s.output.size());
        ASSERT_EQ(s.state().check, orvz_test::reference_adler32(s.output)) << "after " << s.output.size() << " bytes";
    }
    EXPECT_EQ(result, RESULT_STREAM_END);
    EXPECT_EQ(s.output, data);
}

} // namespace

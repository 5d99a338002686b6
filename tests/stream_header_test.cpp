// The stream header's three tests and the dictionary identifier, fed whole and byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/decoder_state.h"
#include "engine/messages.h"
#include "tests/support/engine_stream.h"

namespace {

using orvz_test::EngineStream;

struct GoodHeader {
    std::uint8_t cmf, flg;
    std::int32_t window; // announced size
};

constexpr GoodHeader kGoodHeaders[] = {
    {0x78, 0x9C, 32768}, // CINFO 7, default level
    {0x78, 0x01, 32768}, // CINFO 7, fastest level
    {0x08, 0x1D, 256},   // CINFO 0: the smallest window
};

TEST(StreamHeader, AcceptsValidPairsWholeOrByteByByte) {
    for (const auto &h : kGoodHeaders) {
        SCOPED_TRACE(testing::Message() << std::hex << int{h.cmf} << ' ' << int{h.flg});
        const std::vector<std::uint8_t> header = {h.cmf, h.flg};

        EngineStream whole;
        EXPECT_EQ(whole.call(header), RESULT_OK);
        EXPECT_EQ(whole.consumed, 2u);
        EXPECT_EQ(whole.state().mode, orvz::MODE_BLOCK);
        EXPECT_EQ(whole.state().hdr_wsize, h.window);
        EXPECT_EQ(whole.state().check, 1u);
        EXPECT_EQ(whole.state().bits, 0);
        EXPECT_EQ(whole.strm.adler, 1u);
        EXPECT_EQ(whole.strm.msg, nullptr);

        EngineStream split;
        EXPECT_EQ(split.call({header.data(), 1}), RESULT_OK); // one byte taken, nothing decided
        EXPECT_EQ(split.consumed, 1u);
        EXPECT_EQ(split.state().mode, orvz::MODE_HEADER);
        EXPECT_EQ(split.call({header.data() + 1, 1}), RESULT_OK);
        EXPECT_EQ(split.state().mode, orvz::MODE_BLOCK);
        EXPECT_EQ(split.strm.total_in, 2u);
    }
}

struct BadHeader {
    std::uint8_t cmf, flg;
    const char *message;
};

// The tests run in a fixed order: header check, then method, then window size; the last two
// rows fail more than one test and must report the first.
constexpr BadHeader kBadHeaders[] = {
    {0x78, 0x9D, orvz::kMsgHeaderCheck}, // 0x789D is not a multiple of 31
    {0x79, 0x18, orvz::kMsgMethod},      // method 9 (0x7918 = 31 * 1000)
    {0x88, 0x1C, orvz::kMsgWindowSize},  // CINFO 8 (0x881C = 31 * 1124)
    {0x79, 0x00, orvz::kMsgHeaderCheck}, // bad check and bad method
    {0x89, 0x14, orvz::kMsgMethod},      // bad method and CINFO 8 (0x8914 = 31 * 1132)
};

TEST(StreamHeader, RejectsBadPairsWithTheirMessageForGood) {
    for (const auto &h : kBadHeaders) {
        SCOPED_TRACE(testing::Message() << std::hex << int{h.cmf} << ' ' << int{h.flg});
        const std::vector<std::uint8_t> input = {h.cmf, h.flg, 0x01, 0x00};
        EngineStream s;
        EXPECT_EQ(s.call(input), RESULT_DATA_ERROR);
        EXPECT_EQ(s.strm.msg, h.message); // the constant itself, not a copy
        EXPECT_EQ(s.consumed, 2u);        // both header bytes, nothing after them
        EXPECT_EQ(s.strm.total_in, 2u);
        EXPECT_EQ(s.state().mode, orvz::MODE_HEADER);

        EXPECT_EQ(s.call({input.data() + 2, 2}), RESULT_DATA_ERROR);
        EXPECT_EQ(s.consumed, 0u);
        EXPECT_EQ(s.strm.msg, h.message);
    }
}

TEST(StreamHeader, BadPairAcrossTwoCallsIsRejectedOnTheSecond) {
    const std::uint8_t header[] = {0x78, 0x9D};
    EngineStream s;
    EXPECT_EQ(s.call({header, 1}), RESULT_OK);
    EXPECT_EQ(s.call({header + 1, 1}), RESULT_DATA_ERROR);
    EXPECT_EQ(s.message(), "incorrent header check");
}

// 0x78 0xBB: FDICT set (0x78BB = 31 * 997), then the identifier 0x01020304 most significant first.
const std::vector<std::uint8_t> kDictHeader = {0x78, 0xBB, 0x01, 0x02, 0x03, 0x04};

TEST(DictionaryId, NeedDictWithTheIdentifierAndConsumesNothingAfter) {
    EngineStream s;
    std::vector<std::uint8_t> input = kDictHeader;
    input.insert(input.end(), {0x01, 0x00, 0x00}); // the first block, not to be touched
    EXPECT_EQ(s.call(input), RESULT_NEED_DICT);
    EXPECT_EQ(s.consumed, 6u);
    EXPECT_EQ(s.strm.adler, 0x01020304u);
    EXPECT_EQ(s.state().dict_id, 0x01020304u);
    EXPECT_EQ(s.state().mode, orvz::MODE_DICT);
    EXPECT_EQ(s.state().bits, 0);

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(s.call({input.data() + 6, 3}), RESULT_NEED_DICT);
        EXPECT_EQ(s.consumed, 0u);
        EXPECT_EQ(s.strm.total_in, 6u);
    }
}

TEST(DictionaryId, AssembledOneByteAPerCall) {
    EngineStream s;
    for (std::size_t i = 0; i + 1 < kDictHeader.size(); ++i) {
        EXPECT_EQ(s.call({kDictHeader.data() + i, 1}), RESULT_OK) << "byte " << i;
        EXPECT_EQ(s.consumed, 1u);
    }
    EXPECT_EQ(s.call({kDictHeader.data() + 5, 1}), RESULT_NEED_DICT);
    EXPECT_EQ(s.strm.adler, 0x01020304u);
    EXPECT_EQ(s.strm.total_in, 6u);
}

TEST(DictionaryId, ResetForgetsTheWait) {
    EngineStream s;
    ASSERT_EQ(s.call(kDictHeader), RESULT_NEED_DICT);
    ASSERT_EQ(kx_unQMXzipReset(&s.strm), RESULT_OK);
    EXPECT_EQ(s.strm.adler, 1u);
    EXPECT_EQ(s.call(orvz_test::kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(s.text(), "hello");
}

} // namespace

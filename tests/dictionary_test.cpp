// kx_unQMXzipSetDictionary: when it is accepted, what it checks, and where the bytes go.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/decoder_state.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/engine_stream.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::EngineStream;

Bytes pattern(std::size_t size, std::uint32_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 8));
    return bytes;
}

// 0x78 0xBB (FDICT, 0x78BB = 31 * 997), then the identifier, most significant byte first.
Bytes dict_header(std::uint32_t id) {
    return {0x78, 0xBB, static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
            static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
}

// A stream stopped at its dictionary identifier, waiting.
void wait_for(EngineStream &s, std::uint32_t id) {
    ASSERT_EQ(s.call(dict_header(id)), RESULT_NEED_DICT);
}

TEST(Dictionary, RefusedUnlessAwaited) {
    const Bytes dictionary = pattern(100, 1);
    EXPECT_EQ(kx_unQMXzipSetDictionary(nullptr, dictionary.data(), 100), RESULT_STREAM_ERROR);

    EngineStream fresh; // right after Init
    EXPECT_EQ(kx_unQMXzipSetDictionary(&fresh.strm, dictionary.data(), 100), RESULT_STREAM_ERROR);
    EXPECT_EQ(fresh.state().mode, orvz::MODE_START);

    EngineStream plain; // a header without FDICT
    ASSERT_EQ(plain.call({orvz_test::kHelloStream.data(), 2}), RESULT_OK);
    EXPECT_EQ(kx_unQMXzipSetDictionary(&plain.strm, dictionary.data(), 100), RESULT_STREAM_ERROR);
    EXPECT_EQ(plain.state().mode, orvz::MODE_BLOCK);

    EngineStream ended;
    ASSERT_EQ(ended.call(orvz_test::kHelloStream), RESULT_STREAM_END);
    EXPECT_EQ(kx_unQMXzipSetDictionary(&ended.strm, dictionary.data(), 100), RESULT_STREAM_ERROR);
    EXPECT_EQ(ended.state().status, orvz::ST_STREAM_END);
}

TEST(Dictionary, NullAddressWithALengthIsRefusedUntouched) {
    EngineStream s;
    wait_for(s, 0x12345678);
    EXPECT_EQ(kx_unQMXzipSetDictionary(&s.strm, nullptr, 100), RESULT_STREAM_ERROR);
    EXPECT_EQ(s.state().status, orvz::ST_NEED_DICT);
    EXPECT_EQ(s.state().mode, orvz::MODE_DICT);
    EXPECT_EQ(s.strm.adler, 0x12345678u);
}

TEST(Dictionary, WrongThenRight) {
    const Bytes dictionary = pattern(100, 2);
    const std::uint32_t id = orvz_test::reference_adler32(dictionary);
    EngineStream s;
    wait_for(s, id);
    Bytes wrong = dictionary;
    wrong[50] ^= 0x40;
    EXPECT_EQ(kx_unQMXzipSetDictionary(&s.strm, wrong.data(), 100), RESULT_DATA_ERROR);
    EXPECT_EQ(s.state().status, orvz::ST_NEED_DICT); // still waiting
    EXPECT_EQ(s.state().mode, orvz::MODE_DICT);
    EXPECT_EQ(s.strm.adler, id);
    EXPECT_EQ(s.strm.msg, nullptr);
    EXPECT_EQ(s.call({}), RESULT_NEED_DICT);

    const std::uint32_t check = s.state().check;
    EXPECT_EQ(kx_unQMXzipSetDictionary(&s.strm, dictionary.data(), 100), RESULT_OK);
    EXPECT_EQ(s.state().status, orvz::ST_OK);
    EXPECT_EQ(s.state().mode, orvz::MODE_BLOCK);
    EXPECT_EQ(s.strm.adler, 1u);
    EXPECT_EQ(s.state().check, check); // the check covers decompressed data only
}

struct Placement {
    std::size_t size;
    std::size_t wnext; // offset from the window's start afterwards
};

constexpr Placement kPlacements[] = {
    {100, 100},   // at the start, wnext just after
    {32767, 32767},
    {32768, 0},   // fills the ring: wnext wraps to the start
    {40000, 0},   // only the newest 32768 bytes
    {0, 0},       // nothing; identifier 1
};

TEST(Dictionary, PlacedAtTheWindowStart) {
    for (const auto &p : kPlacements) {
        SCOPED_TRACE(p.size);
        const Bytes dictionary = pattern(p.size, 3);
        EngineStream s;
        // Fill the ring with a known byte first, to see what the dictionary leaves alone.
        ASSERT_EQ(s.call({}), RESULT_BUF_ERROR);
        std::memset(s.state().window, 0xEE, 32768);
        wait_for(s, orvz_test::reference_adler32(dictionary));
        ASSERT_EQ(kx_unQMXzipSetDictionary(&s.strm, dictionary.data(), static_cast<std::uint32_t>(p.size)),
                  RESULT_OK);
        const auto &state = s.state();
        const std::size_t n = p.size < 32768 ? p.size : 32768;
        EXPECT_EQ(state.wnext, state.window + p.wnext);
        if (n > 0) {
            EXPECT_EQ(std::memcmp(state.window, dictionary.data() + (p.size - n), n), 0);
        }
        for (std::size_t i = n; i < 32768; ++i) ASSERT_EQ(state.window[i], 0xEE) << i;
    }
}

TEST(Dictionary, EmptyOnlyForIdentifierOne) {
    EngineStream other;
    wait_for(other, 2);
    EXPECT_EQ(kx_unQMXzipSetDictionary(&other.strm, nullptr, 0), RESULT_DATA_ERROR);

    EngineStream one;
    wait_for(one, 1);
    EXPECT_EQ(kx_unQMXzipSetDictionary(&one.strm, nullptr, 0), RESULT_OK);
    EXPECT_EQ(one.state().wnext, one.state().window);
}

TEST(Dictionary, AllocatesTheWindowWhenNoneExists) {
    // Only a stream that waits for a dictionary without ever having allocated its window gets
    // here; the state is arranged by hand.
    const Bytes dictionary = pattern(100, 4);
    for (const bool fail : {false, true}) {
        orvz_test::CountingAllocator allocator;
        EngineStream s(&allocator);
        auto &state = s.state();
        state.status = orvz::ST_NEED_DICT;
        state.mode = orvz::MODE_DICT;
        state.dict_id = orvz_test::reference_adler32(dictionary);
        allocator.fail_all(fail);
        if (fail) {
            EXPECT_EQ(kx_unQMXzipSetDictionary(&s.strm, dictionary.data(), 100), RESULT_MEM_ERROR);
            EXPECT_EQ(state.status, orvz::ST_MEM_ERROR);
            EXPECT_EQ(state.window, nullptr);
            EXPECT_EQ(s.call(orvz_test::kHelloStream), RESULT_MEM_ERROR);
            EXPECT_EQ(s.consumed, 0u);
        } else {
            EXPECT_EQ(kx_unQMXzipSetDictionary(&s.strm, dictionary.data(), 100), RESULT_OK);
            ASSERT_NE(state.window, nullptr);
            EXPECT_EQ(state.wnext, state.window + 100);
            EXPECT_EQ(std::memcmp(state.window, dictionary.data(), 100), 0);
            EXPECT_EQ(allocator.live_blocks(), 2); // the state and the window
        }
    }
}

TEST(Dictionary, MatchesReachIntoItAcrossCalls) {
    const Bytes dictionary = orvz_test::make_text(40000, 9);
    orvz_test::StreamWriter writer;
    writer.preset_dictionary(dictionary);
    // Matches at the far end of the window (into the dictionary's oldest kept bytes), near
    // its newest bytes, and straddling the dictionary and the stream's own output.
    writer.fixed({orvz_test::Token::match(258, 32768), orvz_test::Token::match(10, 1),
                  orvz_test::Token::lit('x'), orvz_test::Token::match(20, 270)});
    writer.dynamic(orvz_test::lz77(orvz_test::make_text(5000, 9)), true);
    const Bytes stream = writer.finish();

    for (const std::size_t chunk : {std::size_t{1}, std::size_t{97}, std::size_t{0}}) {
        SCOPED_TRACE(chunk);
        EngineStream s;
        std::size_t pos = 0;
        ASSERT_EQ(s.run(stream, pos, chunk, chunk == 0 ? EngineStream::kLargeRoom : chunk + 3).back(),
                  RESULT_NEED_DICT);
        EXPECT_EQ(s.strm.adler, orvz_test::reference_adler32(dictionary));
        ASSERT_EQ(kx_unQMXzipSetDictionary(&s.strm, dictionary.data(),
                                           static_cast<std::uint32_t>(dictionary.size())),
                  RESULT_OK);
        EXPECT_EQ(s.run(stream, pos, chunk, chunk == 0 ? EngineStream::kLargeRoom : chunk + 3).back(),
                  RESULT_STREAM_END);
        EXPECT_EQ(s.output, writer.data());
        EXPECT_EQ(s.strm.total_out, writer.data().size());
    }
}

} // namespace

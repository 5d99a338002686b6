// Every entry point that takes a record refuses one without a decoder state, touching nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/orvzlib.h"
#include "tests/support/engine_stream.h"

namespace {

struct EntryPoint {
    const char *name;
    std::function<std::int32_t(z_stream_s *)> call;
};

const std::uint8_t kBytes[4] = {0x00, 0x00, 0xFF, 0xFF};

const EntryPoint kEntryPoints[] = {
    {"Reset", [](z_stream_s *s) { return kx_unQMXzipReset(s); }},
    {"End", [](z_stream_s *s) { return kx_unQMXzipEnd(s); }},
    {"Decompress", [](z_stream_s *s) { return kx_unQMXzip(s, FLUSH_FINISH); }},
    {"SetDictionary", [](z_stream_s *s) { return kx_unQMXzipSetDictionary(s, kBytes, sizeof kBytes); }},
    {"Sync", [](z_stream_s *s) { return kx_unQMXzipSync(s); }},
    {"SyncPoint", [](z_stream_s *s) { return kx_unQMXzipSyncPoint(s); }},
};

TEST(MissingState, NullRecordIsAStreamError) {
    for (const EntryPoint &e : kEntryPoints) EXPECT_EQ(e.call(nullptr), RESULT_STREAM_ERROR) << e.name;
}

// After End the record still holds input, counters and hooks, but no state: nothing may be
// read through the freed state, and the record comes back exactly as it went in.
TEST(MissingState, EndedRecordIsAStreamErrorAndUntouched) {
    for (const EntryPoint &e : kEntryPoints) {
        orvz_test::CountingAllocator alloc;
        orvz_test::EngineStream s(&alloc);
        ASSERT_EQ(s.call(orvz_test::kHelloStream), RESULT_STREAM_END);
        ASSERT_EQ(kx_unQMXzipEnd(&s.strm), RESULT_OK);
        s.strm.next_in = kBytes;
        s.strm.avail_in = sizeof kBytes;
        z_stream_s before;
        std::memcpy(&before, &s.strm, sizeof before);
        EXPECT_EQ(e.call(&s.strm), RESULT_STREAM_ERROR) << e.name;
        EXPECT_EQ(std::memcmp(&before, &s.strm, sizeof before), 0) << e.name;
        EXPECT_EQ(alloc.live_blocks(), 0) << e.name;
    }
}

} // namespace

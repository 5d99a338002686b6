// The history ring: allocation, zero fill and the append rule with wrap-around.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

#include "engine/window.h"
#include "tests/support/counting_allocator.h"

namespace {

using orvz_test::CountingAllocator;

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(&strm_, 0, sizeof strm_);
        alloc_.install(strm_);
        state_.wbits = 15;
    }
    void TearDown() override {
        if (state_.window != nullptr) strm_.zfree(strm_.opaque, state_.window);
        EXPECT_EQ(alloc_.live_blocks(), 0);
    }
    std::size_t wnext_offset() const { return static_cast<std::size_t>(state_.wnext - state_.window); }
    // The byte d positions back (1 = newest).
    std::uint8_t back(std::size_t d) const {
        const std::size_t at = (wnext_offset() + 32768 - d) % 32768;
        return state_.window[at];
    }
    void append(const std::vector<std::uint8_t> &bytes) {
        orvz::append_to_window(&state_, bytes.data(), bytes.data() + bytes.size());
    }

    CountingAllocator alloc_;
    z_stream_s strm_;
    orvz::DecoderState state_{};
};

std::vector<std::uint8_t> sequence(std::size_t n, int start) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(start + i * 7);
    return v;
}

TEST_F(WindowTest, AllocationSetsLayoutAndZeroFills) {
    alloc_.fill_with(0xCC); // a caller's hook need not zero memory
    state_.history = 123;   // whatever a stage left; a new ring holds none
    ASSERT_EQ(orvz::allocate_window(&strm_, &state_), orvz::ST_OK);
    EXPECT_EQ(state_.wsize, 32768);
    EXPECT_EQ(state_.wnext, state_.window);
    EXPECT_EQ(state_.wend, state_.window + 32768);
    EXPECT_EQ(state_.history, 0); // the zeros are no stream's bytes
    for (int i = 0; i < 32768; ++i) ASSERT_EQ(state_.window[i], 0) << i;
}

TEST_F(WindowTest, AllocationFailureLeavesNoWindow) {
    alloc_.fail_at(1);
    EXPECT_EQ(orvz::allocate_window(&strm_, &state_), orvz::ST_MEM_ERROR);
    EXPECT_EQ(state_.window, nullptr);
}

TEST_F(WindowTest, AppendCases) {
    struct Case {
        const char *name;
        std::size_t start; // wnext offset before
        std::size_t n;     // bytes appended
        std::size_t after; // wnext offset after
        std::int32_t history_before, history_after; // grows by n, up to the ring's size
    };
    const Case cases[] = {
        {"nothing", 10, 0, 10, 10, 10},
        {"one byte", 10, 1, 11, 10, 11},
        {"one byte into the last slot wraps", 32767, 1, 0, 32767, 32768},
        {"one byte with the history full", 4, 1, 5, 32768, 32768},
        {"block without wrap", 100, 500, 600, 100, 600},
        {"exactly the room left wraps to the start", 32000, 768, 0, 32000, 32768},
        {"block that wraps", 32000, 1000, 232, 32000, 32768},
        {"block that fills the history exactly", 100, 500, 600, 32268, 32768},
        {"exactly wsize", 5, 32768, 5, 0, 32768},
        {"more than wsize keeps the newest", 5, 40000, 5, 7, 32768},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (state_.window == nullptr) {
            ASSERT_EQ(orvz::allocate_window(&strm_, &state_), orvz::ST_OK);
        }
        state_.wnext = state_.window + c.start;
        state_.history = c.history_before;
        const auto bytes = sequence(c.n, static_cast<int>(c.start));
        append(bytes);
        EXPECT_EQ(wnext_offset(), c.after);
        EXPECT_EQ(state_.history, c.history_after);
        const std::size_t kept = std::min<std::size_t>(c.n, 32768);
        for (std::size_t d = 1; d <= kept; ++d) ASSERT_EQ(back(d), bytes[c.n - d]) << "distance " << d;
    }
}

TEST_F(WindowTest, RingHoldsTheNewestBytesAcrossManyAppends) {
    ASSERT_EQ(orvz::allocate_window(&strm_, &state_), orvz::ST_OK);
    std::vector<std::uint8_t> all;
    state_.history = 0;
    std::uint32_t seed = 7;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t n = (seed >> 8) % 700;
        auto bytes = sequence(n, static_cast<int>(seed >> 20));
        append(bytes);
        all.insert(all.end(), bytes.begin(), bytes.end());
        ASSERT_LT(wnext_offset(), 32768u);
        ASSERT_EQ(static_cast<std::size_t>(state_.history), std::min<std::size_t>(all.size(), 32768));
    }
    const std::size_t kept = std::min<std::size_t>(all.size(), 32768);
    for (std::size_t d = 1; d <= kept; ++d) ASSERT_EQ(back(d), all[all.size() - d]) << d;
}

} // namespace

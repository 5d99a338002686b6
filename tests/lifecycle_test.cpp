// Init, Reset and End: version check, hooks, allocation and release.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/allocation.h"
#include "engine/decoder_state.h"
#include "tests/support/counting_allocator.h"

namespace {

using orvz_test::CountingAllocator;

// Takes a record through kx_unQMXzipInit_, kx_unQMXzipReset and kx_unQMXzipEnd and checks both the
// public fields and the DecoderState behind them. Records start zeroed, so their hooks are null
// and Init fills in the defaults unless a CountingAllocator is installed first. That allocator's
// counts show whether each block obtained was given back. Some tests write into the state directly
// to stand for a stream in use; what they allocate comes from the record's own hooks, because End
// releases it through them.
z_stream_s zeroed() {
    z_stream_s s;
    std::memset(&s, 0, sizeof s);
    return s;
}

struct VersionCase {
    const char *version;
    std::int32_t size;
    bool null_record;
    std::int32_t expected;
};

TEST(Init, ChecksVersionBeforeRecord) {
    // The size must match exactly; one byte more or less is a version error. Of the version text
    // the leading "1" is enough, as "1" and "1anything" pass. A null version with a null record
    // reports the version, which shows the order of the checks.
    const std::int32_t good = ORVZLIB_STREAM_SIZE;
    const VersionCase cases[] = {
        {"1.1.f-QMX.1.1.2", good, false, RESULT_OK},
        {"1", good, false, RESULT_OK},
        {"1anything", good, false, RESULT_OK},
        {"2.0", good, false, RESULT_VERSION_ERROR},
        {"", good, false, RESULT_VERSION_ERROR},
        {nullptr, good, false, RESULT_VERSION_ERROR},
        {nullptr, good, true, RESULT_VERSION_ERROR},
        {"1.1.f-QMX.1.1.2", good - 1, false, RESULT_VERSION_ERROR},
        {"1.1.f-QMX.1.1.2", good + 1, false, RESULT_VERSION_ERROR},
        {"1.1.f-QMX.1.1.2", good, true, RESULT_STREAM_ERROR},
    };
    for (const auto &c : cases) {
        z_stream_s s = zeroed();
        // A successful Init sets the counter to 0, so a 7 that is still there proves the record
        // was left alone.
        s.total_in = 7;
        const std::int32_t r = kx_unQMXzipInit_(c.null_record ? nullptr : &s, c.version, c.size);
        EXPECT_EQ(r, c.expected) << (c.version ? c.version : "(null)") << " size " << c.size;
        if (r == RESULT_OK) {
            EXPECT_EQ(kx_unQMXzipEnd(&s), RESULT_OK);
        } else if (!c.null_record) {
            EXPECT_EQ(s.total_in, 7u) << "a failed check must not touch the record";
            EXPECT_EQ(s.zalloc, nullptr);
        }
    }
}

TEST(Init, LeavesAFreshStream) {
    z_stream_s s = zeroed();
    // Stale values in every field looked at below. Init must clear the totals and msg, but leave
    // data_type and reserved as the caller had them.
    s.total_in = 11;
    s.total_out = 12;
    s.msg = "stale";
    s.data_type = 5;
    s.reserved = 9;
    ASSERT_EQ(kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_OK);
    const orvz::DecoderState *st = orvz::state_of(&s);
    EXPECT_EQ(s.total_in, 0u);
    EXPECT_EQ(s.total_out, 0u);
    EXPECT_EQ(s.msg, nullptr);
    // 1 is the Adler-32 of no data, the value a zlib checksum starts from.
    EXPECT_EQ(s.adler, 1u);
    EXPECT_EQ(s.data_type, 5);
    EXPECT_EQ(s.reserved, 9u);
    EXPECT_EQ(st->mode, orvz::MODE_START);
    EXPECT_EQ(st->status, orvz::ST_OK);
    // The window isn't allocated by Init; window and wnext stay null until decoding needs them.
    EXPECT_EQ(st->window, nullptr);
    EXPECT_EQ(st->wnext, nullptr);
    EXPECT_EQ(st->wrap, 1);
    EXPECT_EQ(st->wbits, 15);
    EXPECT_EQ(st->dyn_cap, 0);
    EXPECT_EQ(st->dyn_syms, nullptr);
    EXPECT_EQ(kx_unQMXzipEnd(&s), RESULT_OK);
}

TEST(Init, InstallsDefaultHooksOnlyWhereMissing) {
    int token = 0;
    z_stream_s s = zeroed();
    s.opaque = &token; // replaced: the default allocator takes no opaque
    ASSERT_EQ(kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_OK);
    EXPECT_EQ(s.zalloc, &orvz::default_alloc);
    EXPECT_EQ(s.zfree, &orvz::default_free);
    EXPECT_EQ(s.opaque, nullptr);
    EXPECT_EQ(kx_unQMXzipEnd(&s), RESULT_OK);

    CountingAllocator alloc;
    z_stream_s t = zeroed();
    alloc.install(t);
    // Only the release hook is taken away. Init must fill that one gap and keep zalloc with its
    // opaque, which belong together.
    t.zfree = nullptr;
    ASSERT_EQ(kx_unQMXzipInit_(&t, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_OK);
    EXPECT_EQ(t.zalloc, &CountingAllocator::alloc);
    EXPECT_EQ(t.opaque, &alloc);
    EXPECT_EQ(t.zfree, &orvz::default_free);
    // The state came from the counting hook; give it back there.
    t.zfree = &CountingAllocator::release;
    EXPECT_EQ(kx_unQMXzipEnd(&t), RESULT_OK);
    EXPECT_EQ(alloc.live_blocks(), 0);
}

TEST(Init, ClearsTheStateWhateverTheHookReturned) {
    CountingAllocator alloc;
    // Makes the hook hand out memory full of 0xA5, so a zero found below must have been written by
    // Init.
    alloc.fill_with(0xA5);
    z_stream_s s = zeroed();
    alloc.install(s);
    ASSERT_EQ(kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_OK);
    const orvz::DecoderState *st = orvz::state_of(&s);
    EXPECT_EQ(st->check, 0u);
    EXPECT_EQ(st->have, 0);
    EXPECT_EQ(st->codes_state, 0);
    EXPECT_EQ(kx_unQMXzipEnd(&s), RESULT_OK);
}

TEST(Init, ReportsAFailedStateAllocation) {
    CountingAllocator alloc;
    alloc.fail_at(1);
    z_stream_s s = zeroed();
    alloc.install(s);
    // An address that is merely compared, never followed. If the allocation fails, the record's
    // state pointer must still be what it was before the call.
    auto *sentinel = reinterpret_cast<internal_state *>(&alloc);
    s.state = sentinel;
    EXPECT_EQ(kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_MEM_ERROR);
    EXPECT_EQ(s.state, sentinel);
    EXPECT_EQ(alloc.live_blocks(), 0);
}

TEST(Reset, RefusesARecordWithoutState) {
    z_stream_s s = zeroed();
    s.total_in = 3;
    EXPECT_EQ(kx_unQMXzipReset(nullptr), RESULT_STREAM_ERROR);
    EXPECT_EQ(kx_unQMXzipReset(&s), RESULT_STREAM_ERROR);
    EXPECT_EQ(s.total_in, 3u);
}

TEST(Reset, KeepsTheWindowAndRestartsAtTheHeader) {
    CountingAllocator alloc;
    z_stream_s s = zeroed();
    alloc.install(s);
    ASSERT_EQ(kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_OK);
    orvz::DecoderState *st = orvz::state_of(&s);
    // Stand in for a stream that has decoded something.
    st->window = static_cast<std::uint8_t *>(s.zalloc(s.opaque, 1u << 15, 1));
    st->wsize = 1 << 15;
    st->wend = st->window + st->wsize;
    st->wnext = st->window + 100;
    st->mode = orvz::MODE_DONE;
    st->status = orvz::ST_STREAM_END;
    st->hold = 0xff;
    st->bits = 8;
    s.msg = "x";
    s.total_in = s.total_out = 40;
    // Noted after the window was allocated by hand, so any further call would be Reset's own.
    const int calls = alloc.calls();

    ASSERT_EQ(kx_unQMXzipReset(&s), RESULT_OK);
    // A fresh stream without a window begins in MODE_START. Here the window is already there, so
    // Reset goes straight to MODE_HEADER and just moves wnext back to the window's start.
    EXPECT_EQ(st->mode, orvz::MODE_HEADER);
    EXPECT_EQ(st->status, orvz::ST_OK);
    EXPECT_EQ(st->wnext, st->window);
    EXPECT_EQ(st->hold, 0u);
    EXPECT_EQ(st->bits, 0);
    EXPECT_EQ(s.msg, nullptr);
    EXPECT_EQ(s.adler, 1u);
    EXPECT_EQ(s.total_in, 0u);
    EXPECT_EQ(s.total_out, 0u);
    EXPECT_EQ(alloc.calls(), calls) << "reset allocates nothing";
    ASSERT_EQ(kx_unQMXzipEnd(&s), RESULT_OK);
    EXPECT_EQ(alloc.live_blocks(), 0);
}

TEST(End, ReleasesExactlyWhatWasAllocated) {
    CountingAllocator alloc;
    z_stream_s s = zeroed();
    alloc.install(s);
    ASSERT_EQ(kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_OK);
    EXPECT_EQ(alloc.live_blocks(), 1) << "only the state until the first decode";
    orvz::DecoderState *st = orvz::state_of(&s);
    // Stands for the arrays a dynamic block needs. With the state that makes three live blocks,
    // while the window is still null, so End has to cope with a part that was never allocated.
    st->dyn_syms = static_cast<std::uint16_t *>(s.zalloc(s.opaque, 512, 2));
    st->dyn_lens = static_cast<std::uint8_t *>(s.zalloc(s.opaque, 512, 1));
    st->dyn_cap = 512;
    EXPECT_EQ(alloc.live_blocks(), 3);
    EXPECT_EQ(kx_unQMXzipEnd(&s), RESULT_OK);
    EXPECT_EQ(s.state, nullptr);
    EXPECT_EQ(alloc.live_blocks(), 0);
    EXPECT_EQ(alloc.bad_frees(), 0);
    EXPECT_EQ(kx_unQMXzipEnd(&s), RESULT_STREAM_ERROR) << "second End";
}

TEST(End, RefusesANullReleaseHook) {
    CountingAllocator alloc;
    z_stream_s s = zeroed();
    alloc.install(s);
    ASSERT_EQ(kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_OK);
    s.zfree = nullptr;
    EXPECT_EQ(kx_unQMXzipEnd(&s), RESULT_STREAM_ERROR);
    // The refusal comes before anything is released. The state is still attached, so End can be
    // called again once the hook is back.
    EXPECT_NE(s.state, nullptr);
    EXPECT_EQ(alloc.frees(), 0);
    s.zfree = &CountingAllocator::release;
    EXPECT_EQ(kx_unQMXzipEnd(&s), RESULT_OK);
    EXPECT_EQ(alloc.live_blocks(), 0);
}

} // namespace

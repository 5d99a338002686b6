// Tests of the binding class: marshalling through strm_c_master, the viewer loop it imposes on
// callers, the one-stream-per-process lifecycle, and the two guards it adds (over-long counts,
// Init over an open stream).
#include "binding/orvzlib_class.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding/strm_c_master.h"
#include "engine/allocation.h"
#include "tests/support/stream_writer.h"

namespace {

using OrvZlib::OrvZlibClass;
using OrvZlib::strm_c_master;
using OrvZlib::Z_stream;
using orvz_test::Bytes;

// strm_c_master outlives every test in this process: each test starts as if the library had just
// been loaded and leaves no stream behind.
class Binding : public ::testing::Test {
protected:
    void SetUp() override { forget_master(); }
    void TearDown() override { forget_master(); }

    // If a test left a stream open, the engine's own End releases it with the hooks strm_c_master
    // holds at that moment. Zeroing the struct first would lose the only pointer to the state and
    // leak it.
    static void forget_master() {
        if (strm_c_master.state != nullptr) {
            // End with a null zfree reports a stream error and frees nothing, so a test that
            // stopped after passing null hooks would leave the state behind. The default hook can
            // release it because Init allocates through the matching default.
            if (strm_c_master.zfree == nullptr) strm_c_master.zfree = &orvz::default_free;
            kx_unQMXzipEnd(&strm_c_master);
        }
        // Clears the counters, hooks and message as well as the state, so the next test finds no
        // stream.
        strm_c_master = z_stream_s{};
    }
};

// Only the arrays are sized here. A test that wants bytes decoded must set avail_in and avail_out
// itself, since the counts are separate from the array sizes and the binding checks one against
// the other.
Z_stream make_record(std::size_t in_size, std::size_t out_size) {
    Z_stream record;
    record.next_in.assign(in_size, 0);
    record.next_out.assign(out_size, 0);
    return record;
}

// A stream with literals, matches and two block kinds, and what it decodes to.
struct Sample {
    Bytes stream;
    Bytes data;
};

// The first 4000 bytes go into a dynamic block and the remaining 2000 into a fixed block marked
// final, so a decode has to switch tables midway. The two parts pass through lz77 separately.
Sample sample_stream() {
    const Bytes text = orvz_test::make_text(6000, 7);
    orvz_test::StreamWriter writer;
    writer.dynamic(orvz_test::lz77(std::span(text).first(4000)));
    writer.fixed(orvz_test::lz77(std::span(text).subspan(4000)), true);
    Sample s;
    s.stream = writer.finish();
    s.data = writer.data();
    return s;
}

// The caller's side of the viewer loop: before each call the unconsumed input is moved to
// element 0 and new input appended after it; after each call the produced bytes are taken from
// the front of next_out.
struct LoopOutcome {
    Bytes output;
    std::int32_t result = RESULT_OK;
    // Counts decoding calls, so a test can check that small chunks really forced many of them.
    int calls = 0;
};

// Needs a stream already opened with this record, and both sizes at least 1, because the binding
// throws on an empty array. It replaces the record's arrays, and it returns at stream end, on an
// error, or when the input has run out with no progress.
LoopOutcome viewer_loop(OrvZlibClass &binding, Z_stream &record, std::span<const std::uint8_t> stream,
                        std::size_t in_chunk, std::size_t out_room) {
    // Twice the chunk leaves room for a new chunk behind an unread one. With in_chunk 3 the array
    // holds 6 bytes, so 3 left over from a call that filled the output still allow 3 more.
    record.next_in.assign(in_chunk * 2, 0);
    record.next_out.assign(out_room, 0);
    record.avail_in = 0;
    LoopOutcome outcome;
    std::size_t fed = 0;
    for (;;) {
        // Takes the smallest of the chunk, what is left of the stream and the free space in
        // next_in. With in_chunk 3 and 5 of 6 bytes still waiting, only 1 is added; with 6
        // waiting, none is.
        const std::size_t add = std::min({in_chunk, stream.size() - fed,
                                          record.next_in.size() - record.avail_in});
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(fed), add,
                    record.next_in.begin() + record.avail_in);
        fed += add;
        record.avail_in += static_cast<std::uint32_t>(add);
        const std::uint32_t in_before = record.avail_in;
        // The full room is offered each time because the previous call's output has already been
        // copied out.
        record.avail_out = static_cast<std::uint32_t>(out_room);

        outcome.result = binding.unQMXzip_CS(record, 0);
        ++outcome.calls;

        // The engine counts avail_out down as it writes, so a room of 17 with 5 left means 12
        // bytes were produced.
        const std::size_t produced = out_room - record.avail_out;
        outcome.output.insert(outcome.output.end(), record.next_out.begin(),
                              record.next_out.begin() + static_cast<std::ptrdiff_t>(produced));
        const std::size_t consumed = in_before - record.avail_in;
        // The binding reads from element 0 on every call, so the unread tail has to come to the
        // front. With 6 bytes before the call and 4 consumed, elements 4 and 5 become elements 0
        // and 1.
        std::copy(record.next_in.begin() + static_cast<std::ptrdiff_t>(consumed),
                  record.next_in.begin() + in_before, record.next_in.begin());
        // A buffer error only says that this call could make no progress, and the next chunk may
        // cure it, so it does not end the loop by itself.
        if (outcome.result != RESULT_OK && outcome.result != RESULT_BUF_ERROR) return outcome;
        // With the whole stream fed and an empty output buffer offered each time, a buffer error
        // cannot be cured. Without this exit a truncated stream would loop forever.
        if (outcome.result == RESULT_BUF_ERROR && fed == stream.size()) return outcome;
    }
}

// ADD_FAILURE marks the test as failed but lets it run on, so the hook still has to return
// something; null reads as a failed allocation.
void *never_alloc(void *, std::uint32_t, std::uint32_t) {
    ADD_FAILURE() << "the caller's zalloc must not reach the engine through Init";
    return nullptr;
}
void never_free(void *, void *) { ADD_FAILURE() << "the caller's zfree must not be called"; }

// Each field gets a distinctive value before Init, so that a field that was replaced can be told
// from one that was kept.
TEST_F(Binding, InitReplacesHooksAndCountersAndKeepsTheRest) {
    OrvZlibClass binding;
    Z_stream record = make_record(8, 16);
    int caller_data = 0;
    const char *const caller_msg = "caller's text";
    // Only the address matters: it is a recognisable non-null value to compare with later, and no
    // internal_state exists behind it.
    auto *const caller_state = reinterpret_cast<internal_state *>(&caller_data);
    // Both counts stay within the arrays of 8 and 16, so Init's own count check lets the record
    // through.
    record.avail_in = 3;
    record.total_in = 1234;
    record.avail_out = 5;
    record.total_out = 5678;
    record.msg = caller_msg;
    record.state = caller_state;
    record.zalloc = &never_alloc;
    record.zfree = &never_free;
    record.opaque = &caller_data;
    record.data_type = 42;
    record.adler = 77;
    record.reserved = 99;

    EXPECT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);

    EXPECT_EQ(record.total_in, 0u);
    EXPECT_EQ(record.total_out, 0u);
    // 1 is the starting value of an Adler-32 checksum.
    EXPECT_EQ(record.adler, 1u);
    EXPECT_EQ(record.zalloc, &orvz::default_alloc);
    EXPECT_EQ(record.zfree, &orvz::default_free);
    EXPECT_EQ(record.opaque, nullptr);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(record.avail_in, 3u);
    EXPECT_EQ(record.avail_out, 5u);
    EXPECT_EQ(record.data_type, 42);
    // msg and state are the engine's business, kept in strm_c_master only.
    EXPECT_EQ(record.msg, caller_msg);
    EXPECT_EQ(record.state, caller_state);
    EXPECT_NE(strm_c_master.state, nullptr);
    // The engine made its own state instead of adopting the pointer found in the caller's record.
    EXPECT_NE(strm_c_master.state, caller_state);
}

TEST_F(Binding, WholeStreamInOneCall) {
    const Sample s = sample_stream();
    OrvZlibClass binding;
    // Ten spare bytes on each side: the decode must end by itself at the trailer, and exactly 10
    // output bytes must remain unused.
    Z_stream record = make_record(s.stream.size() + 10, s.data.size() + 10);
    ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
    std::copy(s.stream.begin(), s.stream.end(), record.next_in.begin());
    record.avail_in = static_cast<std::uint32_t>(s.stream.size());
    record.avail_out = static_cast<std::uint32_t>(record.next_out.size());
    // A marker value: finding it again after the decode shows that the call does not alter the
    // record's data_type.
    record.data_type = -7;

    EXPECT_EQ(binding.unQMXzip_CS(record, 0), RESULT_STREAM_END);

    EXPECT_EQ(record.total_out, s.data.size());
    EXPECT_EQ(record.total_in, s.stream.size());
    EXPECT_EQ(record.avail_in, 0u);
    EXPECT_EQ(record.avail_out, 10u);
    EXPECT_EQ(record.data_type, -7);
    EXPECT_EQ(record.reserved, 0u);
    EXPECT_EQ(Bytes(record.next_out.begin(), record.next_out.begin() + static_cast<std::ptrdiff_t>(s.data.size())),
              s.data);
    EXPECT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
}

// 78 01, a final stored block of 300 bytes, trailer: the consumed bytes are easy to count.
Bytes stored_stream(const Bytes &data) {
    // For 300 bytes of data the stream is 311 bytes long: 2 of header, 5 of block header, the data
    // and a 4-byte checksum.
    return orvz_test::StreamWriter(0x78, 0x01).stored(data, true).finish();
}

TEST_F(Binding, OutputFullLeavesInputForTheCallerToMove) {
    const Bytes data = orvz_test::make_text(300, 3);
    const Bytes stream = stored_stream(data);
    OrvZlibClass binding;
    // Room for 100 of the 300 bytes, so the first call must stop in the middle of the stored
    // block.
    Z_stream record = make_record(stream.size(), 100);
    ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
    std::copy(stream.begin(), stream.end(), record.next_in.begin());
    record.avail_in = static_cast<std::uint32_t>(stream.size());
    record.avail_out = 100;

    // Running out of output is no error here: the call made progress and no finish was asked for.
    ASSERT_EQ(binding.unQMXzip_CS(record, 0), RESULT_OK);
    // Header (2), block header with LEN and NLEN (5) and 100 data bytes went in.
    const std::uint32_t consumed = 2 + 5 + 100;
    EXPECT_EQ(record.avail_out, 0u);
    // Of the 311 bytes 107 were used, so 204 remain, and they still sit at elements 107 onwards
    // because the binding does not move them.
    EXPECT_EQ(record.avail_in, stream.size() - consumed);
    EXPECT_EQ(record.total_in, consumed);
    EXPECT_EQ(Bytes(record.next_out.begin(), record.next_out.end()), Bytes(data.begin(), data.begin() + 100));

    // Presented again without moving the rest to element 0, the engine reads from element 0:
    // the stream header and block header bytes come out as stored data.
    record.avail_out = 100;
    ASSERT_EQ(binding.unQMXzip_CS(record, 0), RESULT_OK);
    EXPECT_EQ(Bytes(record.next_out.begin(), record.next_out.begin() + 7), Bytes(stream.begin(), stream.begin() + 7));
    // The total runs on across calls, 100 and another 100, even though the second hundred came
    // from the wrong bytes.
    EXPECT_EQ(record.total_out, 200u);
}

// Uses the same stream and the same 100-byte room as the previous test, which got RESULT_OK with
// flush 0, so the different result can only come from the flush value.
TEST_F(Binding, FlushValueReachesTheEngine) {
    const Bytes data = orvz_test::make_text(300, 3);
    const Bytes stream = stored_stream(data);
    OrvZlibClass binding;
    Z_stream record = make_record(stream.size(), 100);
    ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
    std::copy(stream.begin(), stream.end(), record.next_in.begin());
    record.avail_in = static_cast<std::uint32_t>(stream.size());
    record.avail_out = 100;
    // With FLUSH_FINISH a call that stops short of the end is a buffer error, progress or not.
    EXPECT_EQ(binding.unQMXzip_CS(record, FLUSH_FINISH), RESULT_BUF_ERROR);
    // The hundred bytes were delivered despite the error, so a caller must still take the output.
    EXPECT_EQ(record.total_out, 100u);
}

struct Split {
    std::size_t in_chunk;
    std::size_t out_room;
};

// The splits cover a byte at a time on both sides, input arriving slowly with ample output, sizes
// that line up with nothing in the stream, and whole input squeezed through one byte of output.
TEST_F(Binding, ViewerLoopInSmallPiecesEqualsTheWholeDecode) {
    const Sample s = sample_stream();
    for (const Split split : {Split{1, 1}, Split{1, 4096}, Split{3, 17}, Split{s.stream.size(), 1}}) {
        SCOPED_TRACE(testing::Message() << "in " << split.in_chunk << ", out " << split.out_room);
        OrvZlibClass binding;
        // These arrays serve only to get past Init, which rejects empty ones; viewer_loop puts in
        // its own.
        Z_stream record = make_record(1, 1);
        ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
        const LoopOutcome got = viewer_loop(binding, record, s.stream, split.in_chunk, split.out_room);
        EXPECT_EQ(got.result, RESULT_STREAM_END);
        EXPECT_EQ(got.output, s.data);
        EXPECT_EQ(record.total_in, s.stream.size());
        EXPECT_EQ(record.total_out, s.data.size());
        if (split.in_chunk == 1) {
            // Each call is offered at most one new byte, so consuming the whole stream takes at
            // least as many calls as it has bytes.
            EXPECT_GE(got.calls, static_cast<int>(s.stream.size()));
        }
        // Closes the stream so that the next split starts with a plain Init, not one over an open
        // stream.
        EXPECT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
    }
}

// The trace messages print the numeric value, so 0 is Init, 1 Decompress, 2 Reset and 3 End.
enum class Method { Init, Decompress, Reset, End };

// Gives the four methods one signature so the tests can loop over them. Decompress runs with flush
// 0.
std::int32_t call(OrvZlibClass &binding, Z_stream &record, Method method) {
    switch (method) {
    case Method::Init:
        return binding.unQMXzipInit_CS(record);
    case Method::Decompress:
        return binding.unQMXzip_CS(record, 0);
    case Method::Reset:
        return binding.unQMXzipReset_CS(record);
    case Method::End:
        return binding.unQMXzipEnd_CS(record);
    }
    // Each enumerator returns inside the switch; this line only gives the function a value on the
    // remaining path.
    return 0;
}

constexpr Method kAllMethods[] = {Method::Init, Method::Decompress, Method::Reset,
                                     Method::End};

// Expects a refusal that touches no counter. The totals of 11 and 22 are non-zero so that a reset
// to zero would show.
void expect_stream_error_with_counters_kept(OrvZlibClass &binding, Method method) {
    Z_stream record = make_record(16, 16);
    // 78 9C is a valid zlib header, so the input gives no reason of its own for a refusal.
    record.next_in[0] = 0x78;
    record.next_in[1] = 0x9C;
    record.avail_in = 2;
    record.total_in = 11;
    record.avail_out = 16;
    record.total_out = 22;
    EXPECT_EQ(call(binding, record, method), RESULT_STREAM_ERROR);
    EXPECT_EQ(record.avail_in, 2u);
    EXPECT_EQ(record.total_in, 11u);
    EXPECT_EQ(record.avail_out, 16u);
    EXPECT_EQ(record.total_out, 22u);
}

TEST_F(Binding, NoStreamBeforeInitOrAfterEnd) {
    // Init is left out because it is the one method that needs no open stream.
    for (const Method method : {Method::Decompress, Method::Reset, Method::End}) {
        SCOPED_TRACE(static_cast<int>(method));
        OrvZlibClass binding;
        expect_stream_error_with_counters_kept(binding, method);

        Z_stream record = make_record(1, 1);
        ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
        ASSERT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
        // End clears the state pointer, and that is how later calls can tell that no stream
        // exists.
        EXPECT_EQ(strm_c_master.state, nullptr);
        expect_stream_error_with_counters_kept(binding, method);
    }
}

TEST_F(Binding, SecondEndIsAStreamError) {
    OrvZlibClass binding;
    Z_stream record = make_record(1, 1);
    ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
    EXPECT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
    // The first End released the state and cleared the pointer, so the second reports an error and
    // does not free the state twice.
    EXPECT_EQ(binding.unQMXzipEnd_CS(record), RESULT_STREAM_ERROR);
}

// End works with the hooks of the record it is handed, not with those remembered from Init. A
// refused End keeps the state, so a retry with the right record can still release it.
TEST_F(Binding, EndWithoutTheHooksInitGaveFreesNothingUntilRetried) {
    OrvZlibClass binding;
    Z_stream record = make_record(1, 1);
    ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
    Z_stream fresh = make_record(1, 1); // null hooks: not the record Init filled in
    EXPECT_EQ(binding.unQMXzipEnd_CS(fresh), RESULT_STREAM_ERROR);
    EXPECT_NE(strm_c_master.state, nullptr);
    EXPECT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
    EXPECT_EQ(strm_c_master.state, nullptr);
}

// The instances are used in turn for one stream: first opens it, second decodes half, first
// completes it and second ends it. This works because the state lives in strm_c_master and not in
// the object.
TEST_F(Binding, TwoInstancesShareOneStream) {
    const Sample s = sample_stream();
    const std::size_t half = s.stream.size() / 2;
    OrvZlibClass first;
    OrvZlibClass second;
    Z_stream record = make_record(s.stream.size(), s.data.size());
    ASSERT_EQ(first.unQMXzipInit_CS(record), RESULT_OK);

    std::copy_n(s.stream.begin(), half, record.next_in.begin());
    record.avail_in = static_cast<std::uint32_t>(half);
    record.avail_out = static_cast<std::uint32_t>(s.data.size());
    ASSERT_EQ(second.unQMXzip_CS(record, 0), RESULT_OK);
    // The output array can hold the whole result, so the first half is used up completely and the
    // second half may go straight to element 0.
    ASSERT_EQ(record.avail_in, 0u);
    const std::size_t got = s.data.size() - record.avail_out;
    // Must be copied out now, since the next call writes from element 0 of next_out again.
    Bytes output(record.next_out.begin(), record.next_out.begin() + static_cast<std::ptrdiff_t>(got));

    std::copy(s.stream.begin() + static_cast<std::ptrdiff_t>(half), s.stream.end(), record.next_in.begin());
    record.avail_in = static_cast<std::uint32_t>(s.stream.size() - half);
    record.avail_out = static_cast<std::uint32_t>(s.data.size());
    ASSERT_EQ(first.unQMXzip_CS(record, 0), RESULT_STREAM_END);
    output.insert(output.end(), record.next_out.begin(),
                  record.next_out.begin() + static_cast<std::ptrdiff_t>(s.data.size() - record.avail_out));
    EXPECT_EQ(output, s.data);
    EXPECT_EQ(second.unQMXzipEnd_CS(record), RESULT_OK);
}

// The binding offers no call that supplies a dictionary, so the only ways on are Reset and End,
// and each is tried in its own pass.
TEST_F(Binding, PresetDictionaryCannotBeGivenSoTheStreamWaits) {
    const std::uint32_t id = 0x12345678;
    const Bytes stream = orvz_test::StreamWriter().preset_dictionary_id(id).stored("abc", true).finish();
    const Sample plain = sample_stream();

    for (const bool by_reset : {true, false}) {
        SCOPED_TRACE(by_reset ? "Reset" : "End");
        OrvZlibClass binding;
        // Large enough for either stream, since the Reset pass goes on to decode the plain sample.
        Z_stream record = make_record(std::max(stream.size(), plain.stream.size()), plain.data.size());
        ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
        std::copy(stream.begin(), stream.end(), record.next_in.begin());
        record.avail_in = static_cast<std::uint32_t>(stream.size());
        record.avail_out = static_cast<std::uint32_t>(record.next_out.size());

        ASSERT_EQ(binding.unQMXzip_CS(record, 0), RESULT_NEED_DICT);
        // While a dictionary is wanted, adler carries its identifier instead of a checksum.
        EXPECT_EQ(record.adler, id);
        const std::uint32_t left = record.avail_in;
        // The stream is 18 bytes long: 2 of header, 4 of identifier, 5 of block header, 3 of data
        // and 4 of checksum. So 12 are left unread.
        EXPECT_EQ(left, stream.size() - 6); // header and identifier only
        // Calling again must change nothing: same result, no input consumed, same identifier.
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(binding.unQMXzip_CS(record, 0), RESULT_NEED_DICT);
            EXPECT_EQ(record.avail_in, left);
            EXPECT_EQ(record.adler, id);
        }

        if (by_reset) {
            ASSERT_EQ(binding.unQMXzipReset_CS(record), RESULT_OK);
            EXPECT_EQ(record.adler, 1u);
            EXPECT_EQ(record.total_in, 0u);
            // The same state now takes a stream that needs no dictionary, so Reset has dropped the
            // wait and not just the counters.
            const LoopOutcome got = viewer_loop(binding, record, plain.stream, 100, 256);
            EXPECT_EQ(got.result, RESULT_STREAM_END);
            EXPECT_EQ(got.output, plain.data);
            EXPECT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
        } else {
            ASSERT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
            EXPECT_EQ(binding.unQMXzip_CS(record, 0), RESULT_STREAM_ERROR);
        }
    }
}

TEST_F(Binding, DataErrorReachesTheCallerOnlyAsAResult) {
    // 78 01, then a block header with BFINAL 1 and the reserved type 3.
    OrvZlibClass binding;
    Z_stream record = make_record(3, 8);
    const char *const caller_msg = "untouched";
    record.msg = caller_msg;
    ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
    // 0x07 is 111 in binary and deflate reads from the low bit: the first bit marks the last
    // block, the next two give type 3.
    record.next_in = {0x78, 0x01, 0x07};
    record.avail_in = 3;
    record.avail_out = 8;
    EXPECT_EQ(binding.unQMXzip_CS(record, 0), RESULT_DATA_ERROR);
    EXPECT_EQ(record.msg, caller_msg);
    // The engine's text stays in strm_c_master, so a caller that sees only the record learns of
    // the failure from the result alone.
    EXPECT_STREQ(strm_c_master.msg, "invalid block type");
    // The error is sticky: another call reports it again and does not resume decoding.
    EXPECT_EQ(binding.unQMXzip_CS(record, 0), RESULT_DATA_ERROR);
    EXPECT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
}

// The arrays are compared by content, the pointers by address. A field added to Z_stream must be
// added here too, or a change to it would go unnoticed.
bool same_record(const Z_stream &a, const Z_stream &b) {
    return a.next_in == b.next_in && a.avail_in == b.avail_in && a.total_in == b.total_in &&
           a.next_out == b.next_out && a.avail_out == b.avail_out && a.total_out == b.total_out &&
           a.msg == b.msg && a.state == b.state && a.zalloc == b.zalloc && a.zfree == b.zfree &&
           a.opaque == b.opaque && a.data_type == b.data_type && a.adler == b.adler &&
           a.reserved == b.reserved;
}

// The state is compared by address only, so a change inside it would not show here. That is why
// the tests using this also finish the open stream and check its output.
bool same_native(const z_stream_s &a, const z_stream_s &b) {
    return a.next_in == b.next_in && a.avail_in == b.avail_in && a.total_in == b.total_in &&
           a.next_out == b.next_out && a.avail_out == b.avail_out && a.total_out == b.total_out &&
           a.msg == b.msg && a.state == b.state && a.zalloc == b.zalloc && a.zfree == b.zfree &&
           a.opaque == b.opaque && a.data_type == b.data_type && a.adler == b.adler &&
           a.reserved == b.reserved;
}

// A stream that is open and part-way through its data, so "unaffected" can be checked by
// finishing it afterwards.
struct OpenStream {
    Sample sample = sample_stream();
    Z_stream record;
    Bytes output;
    std::size_t fed = 0;

    // Opens the stream and decodes the first third of the sample. The checks are EXPECT because
    // the fatal ASSERT forms return from the function and cannot be used in a constructor.
    explicit OpenStream(OrvZlibClass &binding) {
        // The arrays hold the whole stream and the whole output, so no call in this struct stops
        // for lack of room.
        record = make_record(sample.stream.size(), sample.data.size());
        EXPECT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
        fed = sample.stream.size() / 3;
        std::copy_n(sample.stream.begin(), fed, record.next_in.begin());
        record.avail_in = static_cast<std::uint32_t>(fed);
        record.avail_out = static_cast<std::uint32_t>(sample.data.size());
        EXPECT_EQ(binding.unQMXzip_CS(record, 0), RESULT_OK);
        // With nothing left unread, finish can place the remaining input at element 0.
        EXPECT_EQ(record.avail_in, 0u);
        take_output();
    }

    // Valid only after a call that started with avail_out equal to the full data size. Run it once
    // per decoding call, or the same bytes are appended twice.
    void take_output() {
        const std::size_t got = sample.data.size() - record.avail_out;
        output.insert(output.end(), record.next_out.begin(),
                      record.next_out.begin() + static_cast<std::ptrdiff_t>(got));
    }

    // Feeds the rest and requires the whole stream's output.
    void finish(OrvZlibClass &binding) {
        std::copy(sample.stream.begin() + static_cast<std::ptrdiff_t>(fed), sample.stream.end(),
                  record.next_in.begin());
        record.avail_in = static_cast<std::uint32_t>(sample.stream.size() - fed);
        record.avail_out = static_cast<std::uint32_t>(sample.data.size());
        // Reaching the end requires a matching trailer checksum, so a state disturbed in between
        // would show up here or in the output comparison.
        EXPECT_EQ(binding.unQMXzip_CS(record, 0), RESULT_STREAM_END);
        take_output();
        EXPECT_EQ(output, sample.data);
        // Leaves no stream open, which the next pass of the calling loops relies on.
        EXPECT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
    }
};

TEST_F(Binding, EmptyArrayThrowsBeforeTheEngineRuns) {
    // Four methods times two arrays gives eight passes, each with exactly one array empty.
    for (const Method method : kAllMethods) {
        for (const bool empty_input : {true, false}) {
            SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method)
                                            << (empty_input ? ", empty next_in" : ", empty next_out"));
            OrvZlibClass binding;
            // With no stream yet: Init must not create one.
            Z_stream bad = make_record(empty_input ? 0 : 4, empty_input ? 4 : 0);
            bad.total_in = 5;
            bad.adler = 9;
            Z_stream before = bad;
            EXPECT_THROW(call(binding, bad, method), std::out_of_range);
            EXPECT_TRUE(same_record(bad, before));
            EXPECT_EQ(strm_c_master.state, nullptr);

            // With a stream open: it must be left exactly as it was, and go on.
            OpenStream open(binding);
            // With the open stream's hooks in place, the empty array is the only thing wrong with
            // this record.
            bad.zalloc = open.record.zalloc;
            bad.zfree = open.record.zfree;
            before = bad;
            const z_stream_s master = strm_c_master;
            // For Init the order matters most: were the open stream ended before the arrays were
            // checked, the rejected call would have destroyed it.
            EXPECT_THROW(call(binding, bad, method), std::out_of_range);
            EXPECT_TRUE(same_record(bad, before));
            EXPECT_TRUE(same_native(strm_c_master, master));
            open.finish(binding);
        }
    }
}

// Unlike an empty array, an over-long count gives an error result and no exception, and again
// neither the record nor the open stream may change.
TEST_F(Binding, CountBeyondItsArrayIsRejected) {
    for (const Method method : kAllMethods) {
        for (const bool input : {true, false}) {
            SCOPED_TRACE(testing::Message() << "method " << static_cast<int>(method)
                                            << (input ? ", avail_in" : ", avail_out"));
            OrvZlibClass binding;
            OpenStream open(binding);
            Z_stream bad = make_record(8, 8);
            bad.zalloc = open.record.zalloc;
            bad.zfree = open.record.zfree;
            // One count is 9 for an array of 8 while the other sits exactly at its limit of 8, so
            // only the count under test can cause the refusal.
            bad.avail_in = input ? 9 : 8;
            bad.avail_out = input ? 8 : 9;
            bad.total_in = 3;
            const Z_stream before = bad;
            const z_stream_s master = strm_c_master;
            EXPECT_EQ(call(binding, bad, method), RESULT_STREAM_ERROR);
            EXPECT_TRUE(same_record(bad, before));
            EXPECT_TRUE(same_native(strm_c_master, master));
            open.finish(binding);
        }
    }
}

// The boundary of the count check: both counts equal their array sizes, 61 bytes in and 50 out.
TEST_F(Binding, CountEqualToItsArrayIsAccepted) {
    const Bytes data = orvz_test::make_text(50, 5);
    const Bytes stream = stored_stream(data);
    OrvZlibClass binding;
    Z_stream record = make_record(stream.size(), data.size());
    ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
    record.next_in = stream;
    record.avail_in = static_cast<std::uint32_t>(stream.size());
    record.avail_out = static_cast<std::uint32_t>(data.size());
    EXPECT_EQ(binding.unQMXzip_CS(record, 0), RESULT_STREAM_END);
    EXPECT_EQ(record.next_out, data);
    EXPECT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
}

// Hooks that behave exactly like the defaults (calloc and free) and record what they saw, so
// they may release blocks the default hooks allocated.
struct Tracker {
    // Blocks handed out by tracking_alloc and not yet released; empty means nothing leaked.
    std::set<void *> allocated;
    // Addresses released through tracking_free, including blocks the default hook allocated.
    // Entries are not removed.
    std::set<void *> freed;
};
// The hooks ignore their opaque argument and find the tracker here, so it must be set before a
// record carries them and stay valid until the stream stops using them.
Tracker *g_tracker = nullptr;

void *tracking_alloc(void *, std::uint32_t items, std::uint32_t size) {
    void *p = std::calloc(items, size);
    if (p != nullptr) g_tracker->allocated.insert(p);
    return p;
}
void tracking_free(void *, void *address) {
    g_tracker->freed.insert(address);
    // Erasing an address that is not in the set does nothing, which happens for the state block
    // that Init took from the default hook.
    g_tracker->allocated.erase(address);
    std::free(address);
}

TEST_F(Binding, SecondInitEndsTheOpenStreamFirst) {
    Tracker tracker;
    g_tracker = &tracker;
    const Sample s = sample_stream();
    OrvZlibClass binding;
    // A 64-byte output stops the decode inside the dynamic block, while the window and tables are
    // still in use.
    Z_stream record = make_record(s.stream.size(), 64);
    ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
    void *const old_state = strm_c_master.state;

    // Later calls carry the record's hooks: from here on the stream allocates and frees through
    // the tracking ones (its window on the first decoding call, then dynamic-table storage).
    record.zalloc = &tracking_alloc;
    record.zfree = &tracking_free;
    std::copy(s.stream.begin(), s.stream.end(), record.next_in.begin());
    record.avail_in = static_cast<std::uint32_t>(s.stream.size());
    record.avail_out = 64;
    ASSERT_EQ(binding.unQMXzip_CS(record, 0), RESULT_OK);
    // A copy, because tracking_free removes entries from the tracker's own set as the blocks go.
    const std::set<void *> stream_blocks = tracker.allocated;
    ASSERT_GE(stream_blocks.size(), 2u); // the window and the table storage

    // A reconnect without End.
    Z_stream again = make_record(1, 1);
    ASSERT_EQ(binding.unQMXzipInit_CS(again), RESULT_OK);
    EXPECT_EQ(tracker.freed.count(old_state), 1u);
    for (void *block : stream_blocks) EXPECT_EQ(tracker.freed.count(block), 1u);
    EXPECT_TRUE(tracker.allocated.empty());
    // The tracking hooks served only to end the old stream; the new one starts with the defaults.
    EXPECT_EQ(again.zalloc, &orvz::default_alloc);
    EXPECT_EQ(again.total_in, 0u);

    // And the new stream decodes from its start.
    const LoopOutcome got = viewer_loop(binding, again, s.stream, 500, 700);
    EXPECT_EQ(got.result, RESULT_STREAM_END);
    EXPECT_EQ(got.output, s.data);
    EXPECT_EQ(binding.unQMXzipEnd_CS(again), RESULT_OK);
    g_tracker = nullptr;
}

TEST_F(Binding, SecondInitRightAfterInitReleasesTheFirstState) {
    Tracker tracker;
    g_tracker = &tracker;
    OrvZlibClass binding;
    Z_stream record = make_record(1, 1);
    ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
    // Allocated by the default hook during Init, so the tracker has not seen it and it can appear
    // only among the freed blocks.
    void *const old_state = strm_c_master.state;
    // Reset carries the tracking hooks into strm_c_master without allocating anything.
    record.zalloc = &tracking_alloc;
    record.zfree = &tracking_free;
    ASSERT_EQ(binding.unQMXzipReset_CS(record), RESULT_OK);
    ASSERT_EQ(binding.unQMXzipInit_CS(record), RESULT_OK);
    // Exactly one block: no decoding call was made, so the stream had no window or table storage
    // to release.
    EXPECT_EQ(tracker.freed, std::set<void *>{old_state});
    EXPECT_NE(strm_c_master.state, nullptr);
    // The second Init put the default hooks back into the record, so this End does not go through
    // the tracker.
    EXPECT_EQ(binding.unQMXzipEnd_CS(record), RESULT_OK);
    g_tracker = nullptr;
}

} // namespace

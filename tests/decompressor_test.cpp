// Tests of OrvZlib::Decompressor and the one-shot helper: independent interleaved streams,
// moves, reset, dictionaries, resynchronisation, allocation hooks, the output cap, the 64-bit
// totals, and the raw and gzip framings with their header fields and members.
#include "binding/decompressor.h"
#include "binding/decompressor_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/support/counting_allocator.h"
#include "tests/support/engine_stream.h"
#include "tests/support/stream_writer.h"

namespace OrvZlib {
// Reaches the record and the totals, to start a stream's counters just short of 4 GiB.
struct DecompressorTestAccess {
    // The reference points into the record that d owns at the moment of the call, so it must not
    // be used once d has been moved from or destroyed.
    static z_stream_s &record(Decompressor &d) { return *d.record_; }
    // Sets the 64-bit totals alone. The record keeps its own 32-bit counters, so a test that
    // starts a stream near 4 GiB has to set those to the same low 32 bits as well.
    static void set_totals(Decompressor &d, std::uint64_t in, std::uint64_t out) {
        d.total_in_ = in;
        d.total_out_ = out;
    }
};
} // namespace OrvZlib

namespace {

using OrvZlib::Decompressor;
using OrvZlib::Result;
using orvz_test::Bytes;
using orvz_test::StreamWriter;

// A decoder is move-only and its moves are noexcept. If a member is added that copies or may throw
// on a move, the build stops here instead of a test failing later.
static_assert(!std::is_copy_constructible_v<Decompressor>);
static_assert(!std::is_copy_assignable_v<Decompressor>);
static_assert(std::is_nothrow_move_constructible_v<Decompressor>);
static_assert(std::is_nothrow_move_assignable_v<Decompressor>);

// A compressed stream paired with the exact bytes it must decode to.
struct Sample {
    Bytes stream;
    Bytes data;
};

// A stream made the way a viewer receives them: rectangles of all three block kinds, each
// ended by a sync flush, compressed ones starting with a copy from the rectangle before.
Sample rectangles(std::uint32_t seed, int count) {
    // The block kind follows (seed + i) % 3: 0 is dynamic, 1 fixed, 2 stored. Seed 1 with count 3
    // therefore gives fixed, stored, dynamic, and tests choose seeds to get the kinds they need.
    StreamWriter writer;
    // Decoded length of the block before this one, used as a match distance. Zero means there is
    // no earlier block, so the first rectangle gets no copy.
    std::size_t previous = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint32_t k = seed + static_cast<std::uint32_t>(i);
        const Bytes rect = orvz_test::make_pixels(1500 + 300 * static_cast<std::size_t>(i), k);
        std::vector<orvz_test::Token> tokens;
        // Going back by the whole previous block lands on its first byte, so this copies that
        // block's first 120 bytes. It makes each compressed rectangle depend on output from before
        // the flush, and so on the decoder's window. The distance has to stay within deflate's
        // 32768 bytes, which limits how far count can grow.
        if (previous != 0) tokens.push_back(orvz_test::Token::match(120, static_cast<int>(previous)));
        const std::vector<orvz_test::Token> own = orvz_test::lz77(rect);
        tokens.insert(tokens.end(), own.begin(), own.end());
        switch (k % 3) {
        case 0:
            writer.dynamic(tokens);
            // The copy is part of this block's output. If a first block decodes to 1500 bytes and
            // the next rectangle to 1800, the second block is 120 + 1800 = 1920 bytes long, and
            // the third must reach back 1920.
            previous = rect.size() + (previous != 0 ? 120 : 0);
            break;
        case 1:
            writer.fixed(tokens);
            previous = rect.size() + (previous != 0 ? 120 : 0);
            break;
        default:
            // A stored block holds the plain rectangle and cannot carry matches, so the tokens go
            // unused and the length has no extra 120.
            writer.stored(rect);
            previous = rect.size();
            break;
        }
        writer.sync_flush();
    }
    // None of the rectangles' blocks is marked final, so an empty final block closes the stream.
    // Without it a decoder would never report StreamEnd.
    writer.fixed({}, true);
    // Initialisers in braces are evaluated left to right, so finish() has run before data() is
    // read.
    return {writer.finish(), writer.data()};
}

// Reference decoding with a fresh decoder and a single call. The 1 MiB of room must hold the whole
// output, as a full buffer would return before StreamEnd and fail the first check.
Bytes decode_alone(std::span<const std::uint8_t> stream) {
    Decompressor d;
    Bytes out(1 << 20);
    const OrvZlib::StreamResult r = d.decompress(stream, out);
    EXPECT_EQ(r.result, Result::StreamEnd);
    EXPECT_EQ(r.consumed, stream.size());
    out.resize(r.produced);
    return out;
}

// Four decoders take turns on four different streams. State shared between them, such as a window
// or code tables, would mix their outputs. Seeds 1, 11, 21 and 31 with 4 to 7 rectangles also put
// the streams at different block kinds in the same round.
TEST(Decompressor, InterleavedStreamsDecodeAsEachAlone) {
    std::array<Sample, 4> samples;
    for (std::uint32_t i = 0; i < samples.size(); ++i) samples[i] = rectangles(10 * i + 1, 4 + static_cast<int>(i));
    std::array<Decompressor, 4> decoders;
    std::array<Bytes, 4> outputs;
    std::array<std::size_t, 4> fed{};
    std::array<Result, 4> last{};
    // The fixed seed makes the chunk sizes the same in each run, so a failure can be repeated.
    std::mt19937 rng(5);
    // Smaller than one 120-byte match, so such a copy cannot finish in one call and the decoder
    // has to resume in the middle of it.
    Bytes room(97);

    // Round robin, random chunk sizes; each chunk is offered until it is used up.
    bool any = true;
    // The outer loop ends after a round in which no stream had input left.
    while (any) {
        any = false;
        for (std::size_t k = 0; k < samples.size(); ++k) {
            const Bytes &stream = samples[k].stream;
            if (fed[k] == stream.size()) continue;
            any = true;
            // Between 1 and 64 bytes, cut to what is left. Header fields and codes thus get split
            // at arbitrary places.
            const std::size_t n = std::min<std::size_t>(1 + rng() % 64, stream.size() - fed[k]);
            std::span<const std::uint8_t> chunk(stream.data() + fed[k], n);
            // An empty chunk is not the end of the work: the decoder may still hold output that
            // did not fit into the room. The loop therefore goes on while the last result was Ok.
            while (!chunk.empty() || last[k] == Result::Ok) {
                const OrvZlib::StreamResult r = decoders[k].decompress(chunk, room);
                outputs[k].insert(outputs[k].end(), room.begin(),
                                  room.begin() + static_cast<std::ptrdiff_t>(r.produced));
                chunk = chunk.subspan(r.consumed);
                fed[k] += r.consumed;
                last[k] = r.result;
                if (r.result != Result::Ok) break;
                // Room was left over and no input remains, so nothing is pending and the next
                // chunk is needed.
                if (r.produced < room.size() && chunk.empty()) break;
            }
            // BufError is expected here. When the output exactly fills the room as the chunk runs
            // out, the loop calls once more with nothing to read or write, and the engine reports
            // no progress. The stream stays usable and the next chunk goes on from there.
            ASSERT_TRUE(last[k] == Result::Ok || last[k] == Result::StreamEnd || last[k] == Result::BufError)
                << "stream " << k << ": " << OrvZlib::to_string(last[k]);
        }
    }
    // Each output is compared with the known data and with a lone decoding. The totals must match
    // too, which shows that input split over many calls was neither skipped nor counted twice.
    for (std::size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(last[k], Result::StreamEnd);
        EXPECT_EQ(outputs[k], samples[k].data);
        EXPECT_EQ(outputs[k], decode_alone(samples[k].stream));
        EXPECT_EQ(decoders[k].total_in(), samples[k].stream.size());
        EXPECT_EQ(decoders[k].total_out(), samples[k].data.size());
    }
}

// Decodes a leading part of a stream, which must be used up; returns the output so far.
Bytes decode_part(Decompressor &d, std::span<const std::uint8_t> part) {
    // The room is large enough that output cannot hold back input, so the whole part is read. The
    // part must stop short of the stream's end, because Ok is required and not StreamEnd.
    Bytes out(1 << 20);
    const OrvZlib::StreamResult r = d.decompress(part, out);
    EXPECT_EQ(r.result, Result::Ok);
    EXPECT_EQ(r.consumed, part.size());
    out.resize(r.produced);
    return out;
}

// Moves a decoder in mid-stream and finishes the stream with the new object.
TEST(Decompressor, MoveConstructionKeepsTheStreamGoing) {
    const Sample s = rectangles(3, 5);
    const std::size_t half = s.stream.size() / 2;
    Decompressor first;
    Bytes out = decode_part(first, std::span(s.stream).first(half));

    Decompressor second(std::move(first));
    Bytes rest(1 << 20);
    // The remaining blocks copy from output produced before the move, so this decodes correctly
    // only if the window and the bit position came along.
    const OrvZlib::StreamResult r = second.decompress(std::span(s.stream).subspan(half), rest);
    EXPECT_EQ(r.result, Result::StreamEnd);
    out.insert(out.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(r.produced));
    EXPECT_EQ(out, s.data);
    EXPECT_EQ(second.total_in(), s.stream.size());
    EXPECT_EQ(second.total_out(), s.data.size());

    // The moved-from object holds no stream and says so without crashing.
    Bytes room(8);
    EXPECT_EQ(first.decompress(s.stream, room).result, Result::StreamError); // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(first.reset(), Result::StreamError);
    EXPECT_EQ(first.sync(s.stream).result, Result::StreamError);
    EXPECT_EQ(first.set_dictionary(s.stream), Result::StreamError);
    EXPECT_EQ(first.message(), "");
    // The counts went to the new object. The moved-from one reads zero and does not keep a stale
    // copy.
    EXPECT_EQ(first.total_in(), 0u);
}

TEST(Decompressor, MoveAssignmentKeepsTheStreamGoingAndEndsTheOldOne) {
    const Sample s = rectangles(4, 5);
    // Despite the name this is a third of the stream. Both decoders stop at this same point, so
    // the remainder fits whichever state survives the assignment.
    const std::size_t half = s.stream.size() / 3;
    // One allocator for each decoder, so that the counts show whose blocks were released. Both are
    // declared before the decoders and so outlive them, which matters because the decoders'
    // destructors call the release hook.
    orvz_test::CountingAllocator target_memory;
    orvz_test::CountingAllocator source_memory;
    Decompressor target(OrvZlib::Allocator{&orvz_test::CountingAllocator::alloc,
                                           &orvz_test::CountingAllocator::release, &target_memory});
    Decompressor source(OrvZlib::Allocator{&orvz_test::CountingAllocator::alloc,
                                           &orvz_test::CountingAllocator::release, &source_memory});
    // Both part-way through a stream, so both have their window.
    decode_part(target, std::span(s.stream).first(half));
    Bytes out = decode_part(source, std::span(s.stream).first(half));
    // Makes sure there is something to release: at least the state and the window.
    ASSERT_GE(target_memory.live_blocks(), 2);

    // The target's old blocks must go back through its own hooks before it takes over the
    // source's. Releasing them through the source's allocator would leave live blocks in
    // target_memory.
    target = std::move(source);
    EXPECT_EQ(target_memory.live_blocks(), 0);
    EXPECT_EQ(target_memory.bad_frees(), 0);

    Bytes rest(1 << 20);
    const OrvZlib::StreamResult r = target.decompress(std::span(s.stream).subspan(half), rest);
    EXPECT_EQ(r.result, Result::StreamEnd);
    out.insert(out.end(), rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(r.produced));
    EXPECT_EQ(out, s.data);

    // Self-assignment keeps the stream.
    Decompressor &alias = target;
    target = std::move(alias);
    // A moved-from decoder answers reset() with StreamError, so Ok shows that the record survived
    // assignment to itself.
    EXPECT_EQ(target.reset(), Result::Ok);
}

TEST(Decompressor, CallerHooksServeEveryBlockAndDestructionReturnsThem) {
    const Sample s = rectangles(1, 3); // has a dynamic block: table storage too
    orvz_test::CountingAllocator memory;
    memory.fill_with(0xA5); // the hooks need not hand out zeroed memory
    {
        Decompressor d(OrvZlib::Allocator{&orvz_test::CountingAllocator::alloc,
                                          &orvz_test::CountingAllocator::release, &memory});
        // Construction takes a single block. The window and the tables are first asked for while
        // decoding, which is why decompress() can run out of memory too.
        EXPECT_EQ(memory.live_blocks(), 1); // the state
        Bytes out(1 << 20);
        const OrvZlib::StreamResult r = d.decompress(s.stream, out);
        EXPECT_EQ(r.result, Result::StreamEnd);
        out.resize(r.produced);
        EXPECT_EQ(out, s.data);
        EXPECT_EQ(memory.live_blocks(), 4); // state, window, two table arrays
    }
    // The scope above has closed, so the decoder's destructor has already run.
    EXPECT_EQ(memory.live_blocks(), 0);
    EXPECT_EQ(memory.bad_frees(), 0);
}

TEST(Decompressor, ConstructionFailures) {
    orvz_test::CountingAllocator memory;
    // Makes the very first allocation fail, the one for the state. The constructor has no result
    // to return, so it throws.
    memory.fail_all(true);
    EXPECT_THROW(Decompressor(OrvZlib::Allocator{&orvz_test::CountingAllocator::alloc,
                                                 &orvz_test::CountingAllocator::release, &memory}),
                 std::bad_alloc);
    EXPECT_EQ(memory.live_blocks(), 0);

    // The hooks come as a pair, and giving just one is refused. The allocator is still set to
    // fail, so getting invalid_argument and not bad_alloc shows that the pair is checked before
    // anything is allocated.
    EXPECT_THROW(Decompressor(OrvZlib::Allocator{&orvz_test::CountingAllocator::alloc, nullptr, &memory}),
                 std::invalid_argument);
    EXPECT_THROW(Decompressor(OrvZlib::Allocator{nullptr, &orvz_test::CountingAllocator::release, &memory}),
                 std::invalid_argument);
}

TEST(Decompressor, WindowAllocationFailureIsAResult) {
    // Seed 2 makes the single rectangle a stored block, so no dynamic tables are needed and the
    // window is what fails.
    const Sample s = rectangles(2, 1);
    orvz_test::CountingAllocator memory;
    Decompressor d(OrvZlib::Allocator{&orvz_test::CountingAllocator::alloc,
                                      &orvz_test::CountingAllocator::release, &memory});
    // Switched on after construction, so the state exists and the failure falls inside
    // decompress(), which returns it and does not throw.
    memory.fail_all(true);
    Bytes out(64);
    EXPECT_EQ(d.decompress(s.stream, out).result, Result::MemError);
    // The failure lasts: calling again does not resume the stream.
    EXPECT_EQ(d.decompress(s.stream, out).result, Result::MemError);
}

TEST(Decompressor, ResetReusesTheStreamForANewOne) {
    const Sample first = rectangles(9, 3);  // dynamic, fixed, stored
    const Sample second = rectangles(7, 2); // fixed, stored: nothing new to allocate
    orvz_test::CountingAllocator memory;
    Decompressor d(OrvZlib::Allocator{&orvz_test::CountingAllocator::alloc,
                                      &orvz_test::CountingAllocator::release, &memory});
    EXPECT_EQ(decode_alone(first.stream), first.data);
    Bytes out(1 << 20);
    ASSERT_EQ(d.decompress(first.stream, out).result, Result::StreamEnd);
    // Taken once the first stream has been through all three block kinds, so the window and table
    // storage are already counted.
    const int allocations = memory.calls();

    // Halfway through the next stream: reset restarts from its header.
    const OrvZlib::StreamResult part = d.decompress(std::span(second.stream).first(100), out);
    ASSERT_EQ(part.result, Result::StreamEnd); // the old stream has ended: nothing more is read
    EXPECT_EQ(part.consumed, 0u);
    EXPECT_EQ(d.reset(), Result::Ok);
    EXPECT_EQ(d.total_in(), 0u);
    EXPECT_EQ(d.total_out(), 0u);
    const OrvZlib::StreamResult r = d.decompress(second.stream, out);
    EXPECT_EQ(r.result, Result::StreamEnd);
    out.resize(r.produced);
    EXPECT_EQ(out, second.data);
    EXPECT_EQ(d.total_in(), second.stream.size());
    EXPECT_EQ(memory.calls(), allocations); // window and table storage were kept
}

TEST(Decompressor, DataErrorIsAResultWithTheEnginesMessage) {
    const Sample s = rectangles(9, 2);
    Bytes damaged = s.stream;
    ASSERT_GE(damaged.size(), 4u);
    // Flipping one bit of the stored Adler-32 leaves the deflate data intact, so only the final
    // comparison can fail.
    damaged[damaged.size() - 1] ^= 0x01; // the trailer's last byte
    Decompressor d;
    Bytes out(1 << 20);
    const OrvZlib::StreamResult r = d.decompress(damaged, out);
    EXPECT_EQ(r.result, Result::DataError);
    // The check sum is compared after the last block, so all the data has been handed out by the
    // time the error appears. A caller must not take produced bytes as verified until StreamEnd.
    EXPECT_EQ(r.produced, s.data.size());
    EXPECT_EQ(d.message(), "incorrect data check");
    EXPECT_EQ(d.decompress(damaged, out).result, Result::DataError); // lasting
    EXPECT_EQ(d.reset(), Result::Ok);
    EXPECT_EQ(d.message(), "");
    EXPECT_EQ(d.decompress(s.stream, out).result, Result::StreamEnd);
}

// The enumerators must keep the engine's numeric values and texts, so that a cast between the two
// kinds of result stays correct. A new result needs a row here.
TEST(Decompressor, ResultsMapOneToOneOntoTheEngines) {
    const std::pair<Result, std::int32_t> table[] = {
        {Result::NeedDict, RESULT_NEED_DICT},     {Result::StreamEnd, RESULT_STREAM_END},
        {Result::Ok, RESULT_OK},                  {Result::Errno, RESULT_ERRNO},
        {Result::StreamError, RESULT_STREAM_ERROR}, {Result::DataError, RESULT_DATA_ERROR},
        {Result::MemError, RESULT_MEM_ERROR},     {Result::BufError, RESULT_BUF_ERROR},
        {Result::VersionError, RESULT_VERSION_ERROR},
    };
    for (const auto &[result, code] : table) {
        EXPECT_EQ(static_cast<std::int32_t>(result), code);
        EXPECT_EQ(OrvZlib::to_string(result), kx_unQMXzipErrorText(code));
    }
}

TEST(Decompressor, PresetDictionary) {
    const Bytes dictionary = orvz_test::make_text(5000, 11);
    // The data repeats the dictionary's tail, so matches reach into it.
    std::vector<orvz_test::Token> tokens = orvz_test::literals(std::string("head:"));
    // Five bytes are out, so distance 1000 reaches 995 bytes back into the dictionary. With 5000
    // bytes of it, the copy starts at offset 4005.
    tokens.push_back(orvz_test::Token::match(200, 1000));
    // Now 205 bytes are out, and distance 4000 starts 3795 bytes before the dictionary's end, at
    // offset 1205. The whole output is 5 + 200 + 258 = 463 bytes.
    tokens.push_back(orvz_test::Token::match(258, 4000));
    StreamWriter writer;
    writer.preset_dictionary(dictionary).fixed(tokens, true);
    const Bytes stream = writer.finish();
    const Bytes data = writer.data();
    const std::uint32_t id = orvz_test::reference_adler32(dictionary);

    Decompressor d;
    EXPECT_FALSE(d.needs_dictionary());
    Bytes out(4096);
    const OrvZlib::StreamResult first = d.decompress(stream, out);
    ASSERT_EQ(first.result, Result::NeedDict);
    // Two bytes of zlib header and the four of the dictionary's Adler-32. Reading stops there,
    // before any block.
    EXPECT_EQ(first.consumed, 6u);
    EXPECT_TRUE(d.needs_dictionary());
    EXPECT_EQ(d.dictionary_id(), id);

    // One byte short gives another Adler-32. The refusal must leave the decoder waiting, so that
    // the right dictionary can still be given afterwards.
    const Bytes wrong(dictionary.begin(), dictionary.end() - 1);
    EXPECT_EQ(d.set_dictionary(wrong), Result::DataError);
    EXPECT_TRUE(d.needs_dictionary());
    EXPECT_EQ(d.set_dictionary(dictionary), Result::Ok);
    EXPECT_FALSE(d.needs_dictionary());
    EXPECT_EQ(d.dictionary_id(), 0u);

    // Goes on from the byte after the dictionary id. Passing the stream from its start again would
    // feed header bytes as block data.
    const OrvZlib::StreamResult rest = d.decompress(std::span(stream).subspan(first.consumed), out);
    EXPECT_EQ(rest.result, Result::StreamEnd);
    out.resize(rest.produced);
    EXPECT_EQ(out, data);
    EXPECT_EQ(d.total_in(), stream.size());

    // The one-shot helper takes the dictionary too.
    EXPECT_EQ(OrvZlib::decompress(stream, 10000, dictionary), data);
    // Caught by hand because the result inside the exception is checked, not just its type.
    try {
        OrvZlib::decompress(stream, 10000);
        ADD_FAILURE() << "no dictionary given";
    } catch (const OrvZlib::Error &e) {
        EXPECT_EQ(e.result(), Result::NeedDict);
    }
    EXPECT_THROW(OrvZlib::decompress(stream, 10000, wrong), OrvZlib::Error);
}

// Damages the first block, then uses sync() to find the flush marker and decodes what follows it.
TEST(Decompressor, SyncSkipsDamageToTheNextFullFlush) {
    const Bytes part1 = orvz_test::make_text(700, 21);
    const Bytes part2 = orvz_test::make_text(900, 22);
    StreamWriter writer;
    // The second part is matched against itself alone and comes after a full flush, so it has no
    // copies reaching into the first part. That is what makes it decodable once the first part is
    // lost.
    writer.fixed(orvz_test::literals(part1)).full_flush().fixed(orvz_test::lz77(part2)).sync_flush();
    // There is no final block and no trailer. A check sum over both parts could not match when the
    // first is never decoded.
    Bytes stream = writer.finish_without_trailer();
    // Byte 2 is the first after the zlib header. Its bit 0 is the final flag and bits 1 and 2 the
    // block type; setting both type bits gives the reserved value 3.
    stream[2] |= 0x06; // the first block header now says type 3

    Decompressor d;
    Bytes out(4096);
    const OrvZlib::StreamResult bad = d.decompress(stream, out);
    ASSERT_EQ(bad.result, Result::DataError);
    EXPECT_EQ(d.message(), "invalid block type");

    const std::span<const std::uint8_t> rest = std::span(stream).subspan(bad.consumed);
    const OrvZlib::SyncResult found = d.sync(rest);
    ASSERT_EQ(found.result, Result::Ok);
    // The marker is the first 00 00 FF FF in what follows the damage.
    const Bytes marker = {0x00, 0x00, 0xFF, 0xFF};
    const auto at = std::search(rest.begin(), rest.end(), marker.begin(), marker.end());
    // sync() consumes the marker too. Found at offset 10, for example, it would report 14, and
    // decoding goes on right behind it.
    EXPECT_EQ(found.consumed, static_cast<std::size_t>(at - rest.begin()) + 4);
    EXPECT_EQ(d.message(), "");

    const OrvZlib::StreamResult after = d.decompress(rest.subspan(found.consumed), out);
    // Ok and not StreamEnd, since the stream was left open.
    EXPECT_EQ(after.result, Result::Ok);
    out.resize(after.produced);
    EXPECT_EQ(out, part2);
    // The bytes that sync() skipped count as input, so the total is still a position in the
    // stream.
    EXPECT_EQ(d.total_in(), stream.size());
}

TEST(Decompressor, SyncMarkerMayStraddleCalls) {
    Decompressor d;
    Bytes out(16);
    const Bytes header = {0x78, 0x01};
    ASSERT_EQ(d.decompress(header, out).result, Result::Ok);
    // One unrelated byte, then the first half of the marker. All three bytes are consumed with
    // DataError, meaning not found yet, and the decoder has to remember the two that matched.
    const Bytes first = {0x41, 0x00, 0x00};
    const OrvZlib::SyncResult a = d.sync(first);
    EXPECT_EQ(a.result, Result::DataError);
    EXPECT_EQ(a.consumed, 3u);
    const Bytes second = {0xFF, 0xFF, 0x03, 0x00}; // then an empty final fixed block
    const OrvZlib::SyncResult b = d.sync(second);
    EXPECT_EQ(b.result, Result::Ok);
    // FF FF completes the marker, and the search stops there. The two bytes of the block behind it
    // are left for decompress().
    EXPECT_EQ(b.consumed, 2u);
    // With no input there is nothing to search, which is told apart from a search that found
    // nothing.
    EXPECT_EQ(d.sync({}).result, Result::BufError);
    EXPECT_EQ(d.total_in(), 2u + 3u + 2u);
}

TEST(Decompressor, TotalsGoPastFourGiB) {
    // The record's counters are 32 bits; start them and the totals just short of 2^32 and
    // decode a stream that carries both over.
    const Sample s = rectangles(12, 3);
    // These are 4294967196 and 4294966296: 100 input bytes and 1000 output bytes short of 2^32.
    const std::uint64_t start_in = (std::uint64_t{1} << 32) - 100;
    const std::uint64_t start_out = (std::uint64_t{1} << 32) - 1000;
    Decompressor d;
    z_stream_s &record = OrvZlib::DecompressorTestAccess::record(d);
    // Both starts are below 2^32, so the casts lose nothing and the record agrees with the totals
    // set below.
    record.total_in = static_cast<std::uint32_t>(start_in);
    record.total_out = static_cast<std::uint32_t>(start_out);
    OrvZlib::DecompressorTestAccess::set_totals(d, start_in, start_out);

    // Less than one rectangle, so the output takes several calls and the totals are built up from
    // several steps.
    Bytes out(700);
    std::size_t fed = 0;
    Result last = Result::Ok;
    while (last == Result::Ok) {
        const OrvZlib::StreamResult r = d.decompress(std::span(s.stream).subspan(fed), out);
        fed += r.consumed;
        last = r.result;
    }
    EXPECT_EQ(last, Result::StreamEnd);
    EXPECT_EQ(d.total_in(), start_in + s.stream.size());
    EXPECT_EQ(d.total_out(), start_out + s.data.size());
    EXPECT_GT(d.total_out(), std::uint64_t{1} << 32);
    // The record's own counter wrapped.
    EXPECT_LT(record.total_out, static_cast<std::uint32_t>(start_out));
}

TEST(OneShot, DecompressesAWholeStreamWithinTheLimit) {
    const Sample s = rectangles(13, 6);
    // The limit is inclusive: output of exactly that size is accepted.
    EXPECT_EQ(OrvZlib::decompress(s.stream, s.data.size()), s.data);
    // The limit is a cap and not a size to reserve. The largest size_t must work without being
    // allocated up front or overflowing in a sum.
    EXPECT_EQ(OrvZlib::decompress(s.stream, std::numeric_limits<std::size_t>::max()), s.data);
    const Bytes empty = StreamWriter().stored(Bytes{}, true).finish();
    // A limit of 0 is fine for a stream that decodes to nothing.
    EXPECT_EQ(OrvZlib::decompress(empty, 0), Bytes{});
}

// Returns the result carried by the exception and puts its text into *what, which must not be
// null. The offset is optional. If nothing is thrown the test is marked as failed, and the Ok
// returned matches none of the expected errors.
Result one_shot_error(std::span<const std::uint8_t> stream, std::size_t limit, std::string *what,
                      OrvZlib::Framing framing = OrvZlib::Framing::Zlib,
                      std::optional<std::uint64_t> *input_offset = nullptr) {
    try {
        OrvZlib::decompress(stream, limit, {}, framing);
    } catch (const OrvZlib::Error &e) {
        *what = e.what();
        if (input_offset != nullptr) *input_offset = e.input_offset();
        return e.result();
    }
    ADD_FAILURE() << "no error";
    return Result::Ok;
}

TEST(OneShot, ThrowsOnTheLimitDamageAndIncompleteData) {
    const Sample s = rectangles(14, 4);
    // A bomb: 1 MiB of one byte from a few hundred bytes.
    std::vector<orvz_test::Token> run = {orvz_test::Token::lit('z')};
    for (int i = 0; i < 4065; ++i) run.push_back(orvz_test::Token::match(258, 1));
    const Bytes bomb = StreamWriter().fixed(run, true).finish();

    Bytes damaged = s.stream;
    // The last byte of the trailer is changed, but the error is placed at the trailer's first
    // byte, size - 4, as the check sum is judged as a whole.
    damaged.back() ^= 0x80;
    // Lacks just the last trailer byte. All the data decodes, yet the stream counts as incomplete
    // and the offset is the end of the input.
    Bytes incomplete(s.stream.begin(), s.stream.end() - 1);
    Bytes trailing = s.stream;
    trailing.push_back(0);

    Bytes bad_code = s.stream;
    // The offset expected for this is 3, the number of bytes read once the block header at index 2
    // has been taken in.
    bad_code[2] = 0x07; // the first block: final, type 3

    // input_offset(): the byte a caller names "at input byte N", as the orvz tool does; none for
    // the output limit, which is no fault of the input.
    struct Case {
        const char *name;
        // A view and not a copy, so the arrays above have to live as long as the table.
        std::span<const std::uint8_t> stream;
        std::size_t limit;
        Result result;
        std::string what;
        std::optional<std::uint64_t> input_offset;
    };
    // Rows about damage use a limit of 1 MiB, well above the sample's size, so that the limit
    // cannot be what stops them.
    const Case cases[] = {
        {"one byte over the limit", s.stream, s.data.size() - 1, Result::BufError,
         "output exceeds the limit of " + std::to_string(s.data.size() - 1) + " bytes", std::nullopt},
        {"bomb", bomb, 65536, Result::BufError, "output exceeds the limit of 65536 bytes", std::nullopt},
        {"nothing allowed", s.stream, 0, Result::BufError, "output exceeds the limit of 0 bytes", std::nullopt},
        {"wrong trailer: its first byte", damaged, 1 << 20, Result::DataError, "incorrect data check",
         damaged.size() - 4},
        {"a block of type 3", bad_code, 1 << 20, Result::DataError, "invalid block type", 3},
        {"truncated", incomplete, 1 << 20, Result::BufError, "unexpected end of input", incomplete.size()},
        {"empty input", {}, 1 << 20, Result::BufError, "unexpected end of input", 0},
        {"bytes after the end", trailing, 1 << 20, Result::DataError, "bytes after the end of the stream",
         s.stream.size()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string what;
        std::optional<std::uint64_t> input_offset;
        EXPECT_EQ(one_shot_error(c.stream, c.limit, &what, OrvZlib::Framing::Zlib, &input_offset), c.result);
        EXPECT_EQ(what, c.what);
        EXPECT_EQ(input_offset, c.input_offset);
    }
}

// ---- Raw and gzip framings --------------------------------------------------------------

using OrvZlib::Framing;

// One complete member with the text as literals in a single final dynamic block.
Bytes gzip_member(const orvz_test::GzipFields &fields, const std::string &text) {
    return StreamWriter::gzip(fields).dynamic(orvz_test::literals(text), true).finish();
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

std::string as_text(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(DecompressorGzip, HeaderFieldsAppearOnceReadAndAreCutToTheLimits) {
    orvz_test::GzipFields f;
    f.text = true;
    f.mtime = 1234567890;
    f.os = 3;
    f.xflags = 2;
    f.name = "a-rather-long-name.txt";
    f.comment = "c";
    f.extra = Bytes{1, 2, 3, 4, 5};
    f.header_crc = true;
    const Bytes member = gzip_member(f, "payload");
    // The three caps apply to the name, the comment and the extra field, in that order. A cut
    // field keeps its first bytes and sets its flag, and the stream still decodes normally.
    Decompressor d(Framing::Gzip, {}, OrvZlib::GzipLimits{6, 0, 2});
    EXPECT_EQ(d.framing(), Framing::Gzip);
    Bytes out(64);
    // Half the header: not there yet.
    auto r = d.decompress(std::span(member).first(12), out);
    EXPECT_EQ(r.result, Result::Ok);
    EXPECT_EQ(d.gzip_header(), nullptr);
    r = d.decompress(std::span(member).subspan(12), out);
    EXPECT_EQ(r.result, Result::StreamEnd);
    EXPECT_EQ(as_text(std::span(out).first(r.produced)), "payload");
    const OrvZlib::GzipHeader *h = d.gzip_header();
    ASSERT_NE(h, nullptr);
    EXPECT_TRUE(h->text);
    EXPECT_EQ(h->mtime, 1234567890u);
    EXPECT_EQ(h->os, 3);
    EXPECT_EQ(h->xflags, 2);
    EXPECT_TRUE(h->header_crc);
    EXPECT_TRUE(h->has_name);
    EXPECT_EQ(h->name, "a-rath");
    EXPECT_TRUE(h->name_cut);
    // With a cap of 0 the text is empty, so has_comment and comment_cut are what tell a dropped
    // comment from an absent one.
    EXPECT_TRUE(h->has_comment);
    EXPECT_EQ(h->comment, "");
    EXPECT_TRUE(h->comment_cut);
    EXPECT_TRUE(h->has_extra);
    EXPECT_EQ(h->extra, Bytes({1, 2}));
    EXPECT_TRUE(h->extra_cut);

    // Within the default limits nothing is cut; absent fields are absent, not empty.
    Decompressor plain(Framing::Auto);
    r = plain.decompress(gzip_member(orvz_test::GzipFields{}, "x"), out);
    EXPECT_EQ(r.result, Result::StreamEnd);
    ASSERT_NE(plain.gzip_header(), nullptr);
    EXPECT_FALSE(plain.gzip_header()->has_name);
    EXPECT_FALSE(plain.gzip_header()->name_cut);
    EXPECT_EQ(plain.gzip_header()->os, 255);
    // No header for a zlib stream read through the automatic framing, nor in other framings.
    Decompressor zlib_auto(Framing::Auto);
    EXPECT_EQ(zlib_auto.decompress(orvz_test::kHelloStream, out).result, Result::StreamEnd);
    EXPECT_EQ(zlib_auto.gzip_header(), nullptr);
    EXPECT_FALSE(zlib_auto.member_ended());
}

// The decoder stops at the end of each member, and the caller decides whether to go on with
// next_member().
TEST(DecompressorGzip, MembersEndOneByOneAndGoOnWhenAsked) {
    orvz_test::GzipFields one, two;
    one.name = "one";
    two.name = "two";
    const Bytes first = gzip_member(one, "first member, ");
    const Bytes second = gzip_member(two, "second member");
    const Bytes file = joined({first, second});
    Decompressor d(Framing::Gzip);
    Bytes out(256);
    EXPECT_EQ(d.next_member(), Result::StreamError); // nothing has ended yet
    auto r = d.decompress(file, out);
    EXPECT_EQ(r.result, Result::StreamEnd);
    // Reading stops exactly at the member's end although the next one is in the same buffer, so
    // the caller can tell where it begins.
    EXPECT_EQ(r.consumed, first.size());
    EXPECT_EQ(d.total_in(), first.size()); // where the member ended
    EXPECT_TRUE(d.member_ended());
    EXPECT_EQ(d.members(), 1u);
    EXPECT_EQ(d.gzip_header()->name, "one");
    // Until asked, the stream stays ended.
    r = d.decompress(std::span(file).subspan(first.size()), out);
    EXPECT_EQ(r.result, Result::StreamEnd);
    EXPECT_EQ(r.consumed, 0u);
    EXPECT_EQ(d.members(), 1u);

    ASSERT_EQ(d.next_member(), Result::Ok);
    EXPECT_FALSE(d.member_ended());
    EXPECT_EQ(d.gzip_header(), nullptr); // the next header is not read yet
    // Moving the object mid-member keeps the header record working.
    Decompressor moved(std::move(d));
    // Five bytes are half of the fixed gzip header, so the header is still being read after the
    // move. The name checked below must arrive in the new object.
    r = moved.decompress(std::span(file).subspan(first.size(), 5), out);
    EXPECT_EQ(r.result, Result::Ok);
    r = moved.decompress(std::span(file).subspan(first.size() + 5), out);
    EXPECT_EQ(r.result, Result::StreamEnd);
    EXPECT_EQ(as_text(std::span(out).first(r.produced)), "second member");
    EXPECT_EQ(moved.gzip_header()->name, "two");
    // The member count and the totals run on across members and across the move: 14 + 13 = 27
    // bytes of output. reset() is what clears them.
    EXPECT_EQ(moved.members(), 2u);
    EXPECT_EQ(moved.total_in(), file.size());
    EXPECT_EQ(moved.total_out(), 27u);

    // Reset starts afresh in the same framing, the header record included.
    EXPECT_EQ(moved.reset(), Result::Ok);
    EXPECT_EQ(moved.members(), 0u);
    EXPECT_EQ(moved.gzip_header(), nullptr);
    r = moved.decompress(second, out);
    EXPECT_EQ(r.result, Result::StreamEnd);
    EXPECT_EQ(moved.gzip_header()->name, "two");
}

TEST(DecompressorRaw, DecodesWithADictionaryGivenFirst) {
    const Bytes dict = orvz_test::make_text(1000, 12);
    StreamWriter w = StreamWriter::raw();
    // At the very start, distance 1000 reaches the first byte of the 1000-byte dictionary, so the
    // stream decodes correctly only with the dictionary in place.
    w.preset_dictionary(dict).fixed({orvz_test::Token::match(100, 1000), orvz_test::Token::lit('.')}, true);
    const Bytes stream = joined({w.finish(), Bytes{0xAB, 0xCD}});
    Decompressor d(Framing::Raw);
    // A raw stream has no header that could ask for a dictionary. It is therefore set before the
    // first decompress() call, where a zlib stream takes it after NeedDict.
    ASSERT_EQ(d.set_dictionary(dict), Result::Ok);
    EXPECT_FALSE(d.needs_dictionary());
    Bytes out(256);
    const auto r = d.decompress(stream, out);
    EXPECT_EQ(r.result, Result::StreamEnd);
    EXPECT_EQ(r.consumed, stream.size() - 2); // what follows the stream is left
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(r.produced)), w.data());
    EXPECT_EQ(d.set_dictionary(dict), Result::StreamError); // too late now
    EXPECT_FALSE(d.member_ended());
    // Raw data has no members, so asking for the next one is refused even though the stream has
    // ended.
    EXPECT_EQ(d.next_member(), Result::StreamError);
}

TEST(OneShot, EveryFramingAndEveryGzipMember) {
    const Bytes text = orvz_test::make_text(30000, 21);
    orvz_test::CompressOptions options;
    options.framing = orvz_test::Framing::Gzip;
    const Bytes member = orvz_test::compress(text, options);
    const Bytes three = joined({member, gzip_member({}, "and more"), member});
    // The text expected from all three members, joined without any separator.
    const Bytes all = joined({text, Bytes{'a', 'n', 'd', ' ', 'm', 'o', 'r', 'e'}, text});
    EXPECT_EQ(OrvZlib::decompress(three, all.size(), {}, Framing::Gzip), all);
    EXPECT_EQ(OrvZlib::decompress(three, all.size(), {}, Framing::Auto), all);
    options.framing = orvz_test::Framing::Raw;
    EXPECT_EQ(OrvZlib::decompress(orvz_test::compress(text, options), text.size(), {}, Framing::Raw), text);
    EXPECT_EQ(OrvZlib::decompress(orvz_test::kHelloStream, 5, {}, Framing::Auto), Bytes({'h', 'e', 'l', 'l', 'o'}));
    // The output limit counts every member.
    std::string what;
    // Each member alone is well within this limit. Only their sum is over it, by one byte.
    EXPECT_EQ(one_shot_error(three, all.size() - 1, &what, Framing::Gzip), Result::BufError);

    // Damage in a later member is damage; bytes after a member that start no member are not
    // another member.
    Bytes damaged = three;
    // The flags are the fourth byte of a gzip header, and 0xE0 sets its three top bits, which the
    // format reserves. The two magic bytes are intact, so this counts as a damaged member and not
    // as trailing bytes.
    damaged[member.size() + 3] = 0xE0; // the second member's FLG: reserved bits
    EXPECT_EQ(one_shot_error(damaged, all.size(), &what, Framing::Gzip), Result::DataError);
    EXPECT_EQ(what, "unknown header flags set");
    // The first byte fits a gzip header but the second does not, so no new member starts here.
    const Bytes garbage = joined({member, Bytes{0x1F, 0x00, 0x00}});
    EXPECT_EQ(one_shot_error(garbage, all.size(), &what, Framing::Gzip), Result::DataError);
    EXPECT_EQ(what, "bytes after the end of the stream");
    // Cuts into the last member's eight-byte trailer.
    const Bytes cut(three.begin(), three.end() - 3);
    EXPECT_EQ(one_shot_error(cut, all.size(), &what, Framing::Gzip), Result::BufError);
    EXPECT_EQ(what, "unexpected end of input");

    // A raw stream's dictionary is given up front.
    const Bytes dict = {'a', 'b', 'c', 'd'};
    StreamWriter w = StreamWriter::raw();
    // The match is longer than its distance. Its first four bytes come from the dictionary and the
    // next four from the output just written, which gives abcdabcd.
    w.preset_dictionary(dict).fixed({orvz_test::Token::match(8, 4)}, true);
    EXPECT_EQ(OrvZlib::decompress(w.finish(), 8, dict, Framing::Raw), Bytes({'a', 'b', 'c', 'd', 'a', 'b', 'c', 'd'}));
}

// The one-shot helper reads zlib unless told otherwise. Gzip data read so gets the engine's
// header message first, then a hint naming the framings that read it; other header errors, and
// gzip data in the raw framing, keep the bare message. A Decompressor's message() is the engine's.
TEST(OneShot, GzipReadAsZlibIsToldWhichFramingReadsIt) {
    const Bytes member = gzip_member({}, "gzip, not zlib");
    // Compared character for character with what(), spelling included, so the engine's message and
    // this text have to change together.
    const std::string hint = "incorrent header check: the data starts with 1F 8B, a gzip header, but it was read as "
                             "zlib (the default framing of OrvZlib::decompress() and OrvZlib::Decompressor); read it "
                             "with OrvZlib::Framing::Gzip or OrvZlib::Framing::Auto";
    struct Case {
        const char *name;
        Bytes stream;
        std::optional<Framing> framing; // none: the default
        std::string what;
    };
    // 0x789D is 30877, which leaves 1 when divided by 31, so the zlib header check fails without
    // any gzip magic. Read as raw deflate, 0x1F has both type bits set and so is a block of type
    // 3.
    const Case cases[] = {
        {"gzip, the default framing", member, std::nullopt, hint},
        {"gzip, Framing::Zlib", member, Framing::Zlib, hint},
        {"only the magic", {0x1f, 0x8b}, std::nullopt, hint},
        {"a zlib header whose check fails", {0x78, 0x9d, 0x00}, std::nullopt, "incorrent header check"},
        {"gzip read as raw deflate", member, Framing::Raw, "invalid block type"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // Without a framing in the row the argument is left out altogether, so the default of
            // decompress() itself is tested.
            if (c.framing.has_value()) {
                OrvZlib::decompress(c.stream, 1000, {}, *c.framing);
            } else {
                OrvZlib::decompress(c.stream, 1000);
            }
            ADD_FAILURE() << "no error";
        } catch (const OrvZlib::Error &e) {
            EXPECT_EQ(e.result(), Result::DataError);
            EXPECT_EQ(std::string(e.what()), c.what);
        }
    }
    // The same bytes decode once the framing that the hint names is used.
    EXPECT_EQ(as_text(OrvZlib::decompress(member, 1000, {}, Framing::Auto)), "gzip, not zlib");

    Decompressor d;
    Bytes out(64);
    EXPECT_EQ(d.decompress(member, out).result, Result::DataError);
    EXPECT_EQ(d.message(), "incorrent header check");
}

} // namespace

// Parallel decoding without an index against the straight decode: every stream kind, with
// chunks so small that every chunk edge case happens; false starts; damage in every chunk
// position; cut streams. The output handed on and the error thrown must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "access/access_index.h"
#include "access/chain_join.h"
#include "access/marker_decoder.h"
#include "access/parallel_decode.h"
#include "tests/support/checkpoint_kinds.h"
#include "tests/support/seeded_random.h"
#include "tests/support/stream_writer.h"

namespace {

using OrvZlib::Framing;
using OrvZlib::ParallelOptions;
using OrvZlib::Result;
using orvz_test::Bytes;
using orvz_test::Token;

struct Outcome {
    Bytes output; // everything handed to the sink
    std::optional<Result> error;
    std::string message;
    std::optional<std::uint64_t> offset;
};

using Sink = std::function<void(std::span<const std::uint8_t>)>;

// What `run` hands to the sink it is given, and the error it throws.
Outcome outcome_of(const std::function<void(const Sink &)> &run) {
    Outcome o;
    try {
        run([&](std::span<const std::uint8_t> piece) { o.output.insert(o.output.end(), piece.begin(), piece.end()); });
    } catch (const OrvZlib::Error &e) {
        o.error = e.result();
        o.message = e.what();
        o.offset = e.input_offset();
    }
    return o;
}

Outcome decode(std::span<const std::uint8_t> stream, unsigned threads, const ParallelOptions &options) {
    return outcome_of([&](const Sink &sink) { OrvZlib::decompress_parallel(stream, threads, sink, options); });
}

void expect_same(const Outcome &parallel, const Outcome &straight) {
    EXPECT_EQ(parallel.output.size(), straight.output.size());
    EXPECT_TRUE(parallel.output == straight.output);
    EXPECT_EQ(parallel.error, straight.error);
    EXPECT_EQ(parallel.message, straight.message);
    EXPECT_EQ(parallel.offset, straight.offset);
}

// The stream decoded straight, then on 2, 3 and 4 threads with each chunk size. Returns the
// share of the output the workers made, over all the parallel runs.
double expect_parallel_is_straight(std::span<const std::uint8_t> stream, ParallelOptions options,
                                   std::initializer_list<std::size_t> chunk_sizes) {
    const Outcome straight = decode(stream, 1, options);
    OrvZlib::ParallelStats stats;
    options.stats = &stats;
    double joined = 0;
    double total = 0;
    for (const std::size_t chunk : chunk_sizes) {
        for (const unsigned threads : {2u, 3u, 4u}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", threads " + std::to_string(threads));
            options.chunk_size = chunk;
            expect_same(decode(stream, threads, options), straight);
            joined += static_cast<double>(stats.joined_output);
            total += static_cast<double>(straight.output.size());
        }
    }
    return total == 0 ? 0 : joined / total;
}

ParallelOptions options_for(Framing framing, std::span<const std::uint8_t> dictionary = {}) {
    ParallelOptions o;
    o.framing = framing;
    o.dictionary = dictionary;
    return o;
}

// Sixty blocks of several kinds, some with sync flushes, of data with long matches.
Bytes mixed_stream(orvz_test::Framing framing, orvz_test::CompressOptions::BlockKind kind, std::size_t flush = 0) {
    orvz_test::CompressOptions c;
    c.kind = kind;
    c.block_size = 3000;
    c.flush_every = flush;
    c.framing = framing;
    Bytes data = orvz_test::make_text(120000, 3);
    const Bytes binary = orvz_test::make_binary(60000, 4);
    data.insert(data.end(), binary.begin(), binary.end());
    return orvz_test::compress(data, c);
}

TEST(ParallelAny, EveryCheckpointKindDecodesAsStraight) {
    for (const orvz_test::CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        const Bytes &dictionary = kind.raw_dictionary.empty() ? kind.zlib_dictionary : kind.raw_dictionary;
        ParallelOptions o = options_for(kind.framing, dictionary);
        const Outcome straight = decode(kind.stream, 1, o);
        ASSERT_FALSE(straight.error) << straight.message;
        ASSERT_TRUE(straight.output == kind.data);
        expect_parallel_is_straight(kind.stream, o, {7, 64, 1000, 5000});
    }
}

TEST(ParallelAny, BlockKindsFramingsAndFlushesDecodeAsStraight) {
    using K = orvz_test::CompressOptions;
    struct Case {
        orvz_test::Framing framing;
        Framing decoded_as;
        K::BlockKind kind;
        std::size_t flush;
    };
    const Case cases[] = {
        {orvz_test::Framing::Zlib, Framing::Zlib, K::Dynamic, 0},   {orvz_test::Framing::Zlib, Framing::Auto, K::Stored, 0},
        {orvz_test::Framing::Zlib, Framing::Zlib, K::Fixed, 0},     {orvz_test::Framing::Zlib, Framing::Zlib, K::Mixed, 0},
        {orvz_test::Framing::Gzip, Framing::Gzip, K::Mixed, 5000},  {orvz_test::Framing::Raw, Framing::Raw, K::Dynamic, 7000},
        {orvz_test::Framing::Gzip, Framing::Auto, K::Dynamic, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const Bytes stream = mixed_stream(c.framing, c.kind, c.flush);
        const double joined = expect_parallel_is_straight(stream, options_for(c.decoded_as), {13, 256, 4096});
        // Fixed blocks have no header to find; every other kind is mostly the workers'.
        if (c.kind != K::Fixed) {
            EXPECT_GT(joined, 0.5);
        }
    }
}

// Matches of 258 at distance 32768, which reach exactly to the far end of the window from
// every chunk edge, and matches that copy markers on.
TEST(ParallelAny, LongestMatchesAtTheFarthestDistanceAcrossChunkEdges) {
    const Bytes seed = orvz_test::make_random(32768, 9);
    orvz_test::StreamWriter w = orvz_test::StreamWriter::gzip();
    for (std::size_t at = 0; at < seed.size(); at += 8192) {
        w.dynamic(orvz_test::literals(std::span(seed).subspan(at, 8192)));
    }
    for (int block = 0; block < 12; ++block) {
        std::vector<Token> tokens;
        for (int i = 0; i < 300; ++i) tokens.push_back(Token::match(258, 32768));
        tokens.push_back(Token::lit(static_cast<std::uint8_t>(block)));
        tokens.push_back(Token::match(258, 1 + block * 1000));
        w.dynamic(tokens);
    }
    w.fixed(orvz_test::literals("end"), true);
    const Bytes stream = w.finish();
    EXPECT_GT(expect_parallel_is_straight(stream, options_for(Framing::Gzip), {5, 100, 3000}), 0.9);
}

// Markers that last: every byte copies the one 32768 before it, so nothing after a chunk's start
// is known until the window before it is, and whole megabytes of marked output are resolved, in
// slices on several threads.
TEST(ParallelAny, MarkedOutputOfWholeChunksResolvesInSlices) {
    const Bytes seed = orvz_test::make_random(32768, 3);
    orvz_test::StreamWriter w;
    w.stored(seed);
    for (int block = 0; block < 40; ++block) {
        std::vector<Token> tokens(400, Token::match(258, 32768));
        w.dynamic(tokens);
    }
    w.fixed(orvz_test::literals("end"), true);
    const Bytes stream = w.finish();
    ParallelOptions o;
    OrvZlib::ParallelStats stats;
    o.stats = &stats;
    o.chunk_size = stream.size() / 3;
    const Outcome straight = decode(stream, 1, o);
    ASSERT_FALSE(straight.error);
    expect_same(decode(stream, 4, o), straight);
    EXPECT_GT(stats.marked_output, std::uint64_t{1} << 20);
}

// Work the calling thread shares with the workers: every part runs exactly once and all have
// run when share() returns, whether or not a worker is free to take some, and again and again.
TEST(ParallelAny, SharedWorkRunsEveryPartOnce) {
    const Bytes stream = orvz_test::StreamWriter().fixed(orvz_test::literals("abc"), true).finish();
    ParallelOptions o;
    for (const unsigned threads : {1u, 4u}) {
        OrvZlib::detail::ChunkWorkers workers(OrvZlib::detail::InputWindow{stream, 0, true}, o, Framing::Zlib, 1,
                                              threads);
        for (const std::size_t parts : {std::size_t{1}, std::size_t{2}, std::size_t{37}}) {
            for (int round = 0; round < 20; ++round) {
                std::vector<std::atomic<int>> runs(parts);
                // Parts that take a while, so that workers are still in theirs when the calling
                // thread has run out of parts to take.
                workers.share(parts, [&](std::size_t k) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    runs[k].fetch_add(1);
                });
                for (std::size_t k = 0; k < parts; ++k) ASSERT_EQ(runs[k].load(), 1) << k << " of " << parts;
            }
        }
        EXPECT_EQ(workers.next(), nullptr);
    }
}

// Members of every size relative to the chunks, including many smaller than one.
TEST(ParallelAny, GzipMembersOfEverySizeDecodeAsStraight) {
    Bytes stream;
    orvz_test::SeededRandom random(5);
    for (int member = 0; member < 40; ++member) {
        orvz_test::CompressOptions c;
        c.framing = orvz_test::Framing::Gzip;
        c.kind = member % 3 == 0 ? orvz_test::CompressOptions::Mixed : orvz_test::CompressOptions::Dynamic;
        c.block_size = 2000;
        const std::size_t size = member % 4 == 0 ? 1 + random.below(50) : 1000 + random.below(20000);
        const Bytes part = orvz_test::compress(orvz_test::make_source(size, member), c);
        stream.insert(stream.end(), part.begin(), part.end());
    }
    EXPECT_GT(expect_parallel_is_straight(stream, options_for(Framing::Gzip), {9, 200, 2048}), 0.5);
}

// Gzip members several chunks long, headers with optional fields among them; `edges` gets
// the input bytes of every member's trailer and of the next one's header.
Bytes members_across_chunks(std::vector<std::size_t> &edges) {
    Bytes stream;
    for (std::uint32_t member = 0; member < 6; ++member) {
        orvz_test::CompressOptions c;
        c.framing = orvz_test::Framing::Gzip;
        c.block_size = 1500;
        if (member % 2 == 1) c.gzip.name = "member " + std::to_string(member);
        c.gzip.header_crc = member % 3 == 2;
        if (member == 4) c.gzip.extra = Bytes(5, 7);
        const Bytes part = orvz_test::compress(orvz_test::make_text(12000, member + 1), c);
        const std::size_t header = orvz_test::gzip_header(c.gzip).size();
        for (std::size_t k = 0; k < header; ++k) edges.push_back(stream.size() + k);
        stream.insert(stream.end(), part.begin(), part.end());
        for (std::size_t k = 8; k > 0; --k) edges.push_back(stream.size() - k);
    }
    return stream;
}

// The workers decode each member's final block too, and the calling thread checks the trailer
// after it and reads the next member's header: it decodes nothing but the first chunk itself.
// A fault in a trailer or a header is still reported as the straight decode reports it.
TEST(ParallelAny, WorkersDecodeTheEndsOfGzipMembers) {
    std::vector<std::size_t> edges;
    const Bytes stream = members_across_chunks(edges);
    ParallelOptions o = options_for(Framing::Gzip);
    o.chunk_size = 1000;
    const Outcome straight = decode(stream, 1, o);
    ASSERT_FALSE(straight.error);
    OrvZlib::ParallelStats stats;
    o.stats = &stats;
    // The input the run is done with grows, up to the stream's end.
    std::vector<std::uint64_t> done;
    o.input_done = [&](std::uint64_t offset) { done.push_back(offset); };
    expect_same(decode(stream, 4, o), straight);
    EXPECT_GT(static_cast<double>(stats.joined_output), 0.93 * static_cast<double>(straight.output.size()));
    EXPECT_GT(done.size(), 3u);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_LE(done.back(), stream.size());
    o.stats = nullptr;
    o.input_done = nullptr;
    for (const std::size_t at : edges) {
        SCOPED_TRACE("damage at " + std::to_string(at));
        Bytes damaged = stream;
        damaged[at] ^= 0x21;
        expect_same(decode(damaged, 3, o), decode(damaged, 1, o));
        if (::testing::Test::HasFailure()) return;
    }
}

// Stored blocks whose bytes are a deflate stream of their own: the search finds the dynamic
// headers inside them, which only look like block starts.
Bytes stream_of_false_starts() {
    orvz_test::CompressOptions inner;
    inner.framing = orvz_test::Framing::Raw;
    inner.block_size = 1500;
    const Bytes payload = orvz_test::compress(orvz_test::make_text(60000, 7), inner);
    orvz_test::StreamWriter w;
    w.dynamic(orvz_test::literals("a dynamic block first"));
    for (std::size_t at = 0; at < payload.size(); at += 5000) {
        w.stored(std::span(payload).subspan(at, std::min<std::size_t>(5000, payload.size() - at)));
        w.dynamic(orvz_test::lz77(std::span(payload).subspan(at, std::min<std::size_t>(700, payload.size() - at))));
    }
    w.fixed(orvz_test::literals("last"), true);
    return w.finish();
}

TEST(ParallelAny, FalseStartsInsideStoredBlocksAreCaughtAndRedone) {
    const Bytes stream = stream_of_false_starts();
    EXPECT_GT(expect_parallel_is_straight(stream, options_for(Framing::Zlib), {50, 777, 3000}), 0.2);
}

// One byte changed at a spread of positions (every chunk position, the headers and the
// trailer), and the stream cut at as many.
TEST(ParallelAny, DamageAndCutsReportTheStraightErrorAfterTheSameOutput) {
    const Bytes streams[] = {mixed_stream(orvz_test::Framing::Zlib, orvz_test::CompressOptions::Mixed, 9000),
                             mixed_stream(orvz_test::Framing::Gzip, orvz_test::CompressOptions::Dynamic)};
    for (const Bytes &stream : streams) {
        const Framing framing = stream[0] == 0x1f ? Framing::Gzip : Framing::Zlib;
        ParallelOptions o = options_for(framing);
        o.chunk_size = 997;
        std::vector<std::size_t> where = {0, 1, 2, 5, 10, stream.size() - 1, stream.size() - 4, stream.size() - 5, stream.size() - 8};
        for (std::size_t at = 11; at < stream.size(); at += stream.size() / 23) where.push_back(at);
        for (const std::size_t at : where) {
            SCOPED_TRACE("damage at " + std::to_string(at));
            Bytes damaged = stream;
            damaged[at] ^= 0x5a;
            const Outcome straight = decode(damaged, 1, o);
            expect_same(decode(damaged, 3, o), straight);
            SCOPED_TRACE("cut at " + std::to_string(at));
            const std::span<const std::uint8_t> cut(stream.data(), at);
            const Outcome cut_straight = decode(cut, 1, o);
            ASSERT_TRUE(cut_straight.error);
            expect_same(decode(cut, 3, o), cut_straight);
        }
    }
}

// Every byte of a small stream of many kinds of blocks damaged in turn, with chunks so small
// that the fault falls in every position relative to a chunk, a worker's start and the
// confirmed point the straight decoder is restored at.
TEST(ParallelAny, EveryByteDamagedGivesTheStraightResult) {
    for (const orvz_test::Framing framing : {orvz_test::Framing::Zlib, orvz_test::Framing::Gzip}) {
        orvz_test::CompressOptions c;
        c.kind = orvz_test::CompressOptions::Mixed;
        c.block_size = 300;
        c.flush_every = 1000;
        c.framing = framing;
        const Bytes stream = orvz_test::compress(orvz_test::make_source(3000, 8), c);
        ParallelOptions o = options_for(framing == orvz_test::Framing::Gzip ? Framing::Gzip : Framing::Zlib);
        o.chunk_size = 61;
        for (std::size_t at = 0; at < stream.size(); ++at) {
            SCOPED_TRACE("damage at " + std::to_string(at));
            Bytes damaged = stream;
            damaged[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
            const Outcome straight = decode(damaged, 1, o);
            expect_same(decode(damaged, 3, o), straight);
            if (::testing::Test::HasFailure()) return;
        }
    }
}

TEST(ParallelAny, StraightDecodeMatchesTheOneShotHelperAndNamesTheFaultsByte) {
    const Bytes stream = mixed_stream(orvz_test::Framing::Zlib, orvz_test::CompressOptions::Dynamic);
    EXPECT_TRUE(decode(stream, 1, {}).output == OrvZlib::decompress(stream, SIZE_MAX));
    // A wrong Adler-32: the trailer word's first byte.
    Bytes wrong = stream;
    wrong.back() ^= 1;
    const Outcome o = decode(wrong, 4, [] {
        ParallelOptions p;
        p.chunk_size = 100;
        return p;
    }());
    EXPECT_EQ(o.message, "incorrect data check");
    EXPECT_EQ(o.offset, stream.size() - 4);
    EXPECT_TRUE(o.output == OrvZlib::decompress(stream, SIZE_MAX));
    // Cut: all the output there is, then the input's end.
    const Outcome cut = decode(std::span(stream).first(stream.size() / 2), 4, {});
    EXPECT_EQ(cut.error, Result::BufError);
    EXPECT_EQ(cut.message, "unexpected end of input");
    EXPECT_EQ(cut.offset, stream.size() / 2);
}

TEST(ParallelAny, StreamsWithoutFindableStartsAndTheReturningForm) {
    // Fixed blocks only, and one single block: nothing for the search to find.
    orvz_test::CompressOptions fixed;
    fixed.kind = orvz_test::CompressOptions::Fixed;
    const Bytes data = orvz_test::make_text(50000, 2);
    const Bytes stream = orvz_test::compress(data, fixed);
    ParallelOptions o;
    o.chunk_size = 64;
    EXPECT_TRUE(OrvZlib::decompress_parallel(stream, 4, o) == data);
    orvz_test::CompressOptions single;
    single.block_size = data.size();
    EXPECT_TRUE(OrvZlib::decompress_parallel(orvz_test::compress(data, single), 0, o) == data);
}

// The access points a run confirms, collected as an index: the indexed decoder (which checks
// every point's position, history and check values against its own decoding) and ranges accept
// it, on one thread and on several.
TEST(ParallelAny, TheIndexMadeInTheSameRunServesTheIndexedDecoderAndRanges) {
    for (const orvz_test::CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        const Bytes &dictionary = kind.raw_dictionary.empty() ? kind.zlib_dictionary : kind.raw_dictionary;
        for (const unsigned threads : {1u, 3u}) {
            OrvZlib::Index index;
            ParallelOptions o = options_for(kind.framing, dictionary);
            o.chunk_size = 500;
            o.index_out = &index;
            o.index_spacing = 3000;
            ASSERT_TRUE(OrvZlib::decompress_parallel(kind.stream, threads, o) == kind.data);
            EXPECT_GE(index.points.size(), 2u);
            EXPECT_EQ(index.uncompressed_size, kind.data.size());
            const OrvZlib::Index parsed = OrvZlib::Index::parse(index.serialise());
            SCOPED_TRACE("threads " + std::to_string(threads));
            try {
                EXPECT_TRUE(OrvZlib::decompress_parallel(kind.stream, parsed, 3, dictionary) == kind.data);
            } catch (const OrvZlib::Error &e) {
                ADD_FAILURE() << "indexed: " << e.what();
            }
            const std::uint64_t start = kind.data.size() / 2 + 7;
            Bytes range;
            OrvZlib::decompress_range(kind.stream, start, 1000, &parsed, kind.framing,
                                      [&](std::span<const std::uint8_t> piece) { range.insert(range.end(), piece.begin(), piece.end()); },
                                      dictionary);
            EXPECT_TRUE(std::equal(range.begin(), range.end(), kind.data.begin() + static_cast<std::ptrdiff_t>(start)));
        }
    }
}

// A chunk's output limit far below its output: workers stop early and the rest is decoded
// straight, with the same result.
TEST(ParallelAny, ChunkOutputLimitKeepsTheResult) {
    const Bytes stream = mixed_stream(orvz_test::Framing::Zlib, orvz_test::CompressOptions::Mixed);
    ParallelOptions o;
    o.chunk_output = 5000;
    expect_parallel_is_straight(stream, o, {300, 20000});
}

// Data that compresses very well: a chunk's output passes its limit many times over, and the
// rest of the chunk goes to free workers in pieces (the first with the window the output before
// it ended with), so that the workers still make most of the output; damage in such a rest is
// reported as the straight decode reports it, after the same output.
TEST(ParallelAny, ChunksFarPastTheirOutputLimitAreSplitAcrossWorkers) {
    const Bytes piece = orvz_test::make_source(20000, 8);
    Bytes data;
    for (int i = 0; i < 100; ++i) {
        data.insert(data.end(), piece.begin(), piece.end());
        data[data.size() - 1 - static_cast<std::size_t>(i) * 7] ^= 1; // so that blocks differ
    }
    for (const auto framing : {orvz_test::Framing::Zlib, orvz_test::Framing::Gzip}) {
        orvz_test::CompressOptions c;
        c.framing = framing;
        c.block_size = 3000;
        const Bytes stream = orvz_test::compress(data, c);
        ParallelOptions o = options_for(framing == orvz_test::Framing::Zlib ? Framing::Zlib : Framing::Gzip);
        o.chunk_output = 128 << 10;
        ASSERT_GT(data.size() / (stream.size() / 6000), 3 * o.chunk_output / 2); // output per chunk
        EXPECT_GT(expect_parallel_is_straight(stream, o, {6000, 9000}), 0.75);
        for (const std::size_t at : {stream.size() / 3, stream.size() / 2 + 700, stream.size() - 3000}) {
            SCOPED_TRACE("damaged at " + std::to_string(at));
            Bytes damaged = stream;
            damaged[at] ^= 0x5a;
            expect_parallel_is_straight(damaged, o, {6000});
        }
    }
}

// A speculation decoded with a window of its own joins only where the confirmed window is that
// window: a start that only looked true can end where a true block starts.
TEST(ParallelAny, ASpeculationWithItsOwnWindowJoinsOnlyOnThatWindow) {
    const Bytes data = orvz_test::make_text(200000, 4);
    orvz_test::CompressOptions c;
    c.framing = orvz_test::Framing::Raw;
    c.block_size = 20000;
    const Bytes stream = orvz_test::compress(data, c);
    OrvZlib::Decompressor d(Framing::Raw);
    const auto points = orvz_test::decode_rest(d, stream, 0, {}, true).checkpoints;
    ASSERT_GT(points.size(), 5u);
    const OrvZlib::Checkpoint &from = points[3];
    ASSERT_EQ(from.history.size(), orvz::speculative::kWindowBytes);
    Bytes wrong = from.history;
    wrong[100] ^= 1;
    const OrvZlib::detail::InputWindow input{stream, 0, true};
    for (const bool right : {true, false}) {
        OrvZlib::detail::Speculation s;
        const Bytes &window = right ? from.history : wrong;
        s.chunk = orvz::speculative::decode_marked(stream, from.bit_position, points[4].bit_position, 1 << 20,
                                                   orvz::speculative::AtFinalBlock::Stop, window);
        ASSERT_EQ(s.chunk.marked_size, 0u);
        ASSERT_GT(s.chunk.plain_size, 0u);
        s.window = window;
        OrvZlib::Checkpoint at = from;
        Bytes handed;
        std::vector<std::uint8_t> resolved;
        const auto joined = OrvZlib::detail::join(
            s, at, input, [&](std::span<const std::uint8_t> p) { handed.insert(handed.end(), p.begin(), p.end()); },
            resolved, nullptr);
        EXPECT_EQ(joined, right ? OrvZlib::detail::Joined::Yes : OrvZlib::detail::Joined::No);
        EXPECT_EQ(handed.empty(), !right);
    }
}

// The input read from a source in pieces of every size, through windows of a few chunks: the
// same output and the same error, at the same input byte, as the span form and the straight
// decode, for every framing, gzip members, damage and cuts.
Outcome decode_from_source(std::span<const std::uint8_t> stream, unsigned threads, const ParallelOptions &options,
                           std::uint32_t seed, std::size_t *read_before_output = nullptr) {
    orvz_test::SeededRandom random(seed);
    std::size_t read = 0;
    bool output_seen = false;
    const OrvZlib::ParallelSource source = [&](std::span<std::uint8_t> room) {
        const std::size_t n = std::min({room.size(), stream.size() - read, std::size_t{1} + random.below(3000)});
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(read), n, room.begin());
        read += n;
        return n;
    };
    return outcome_of([&](const Sink &sink) {
        OrvZlib::decompress_parallel(source, threads,
                                     [&](std::span<const std::uint8_t> piece) {
                                         if (!output_seen && read_before_output != nullptr) *read_before_output = read;
                                         output_seen = true;
                                         sink(piece);
                                     },
                                     options);
    });
}

TEST(ParallelAny, InputFromASourceDecodesAsStraightThroughWindows) {
    std::vector<std::size_t> edges;
    const Bytes streams[] = {mixed_stream(orvz_test::Framing::Zlib, orvz_test::CompressOptions::Mixed, 9000),
                             mixed_stream(orvz_test::Framing::Raw, orvz_test::CompressOptions::Dynamic),
                             members_across_chunks(edges), stream_of_false_starts()};
    for (const Bytes &stream : streams) {
        const Framing framing = stream[0] == 0x1f ? Framing::Gzip : &stream == &streams[1] ? Framing::Raw : Framing::Zlib;
        ParallelOptions o = options_for(framing);
        for (const std::size_t chunk : {std::size_t{300}, std::size_t{2000}}) {
            o.chunk_size = chunk;
            std::vector<std::size_t> where = {stream.size() / 3, stream.size() / 2 + 11, stream.size() - 3};
            for (std::size_t k = 0; k < where.size(); ++k) {
                SCOPED_TRACE("chunk " + std::to_string(chunk) + ", at " + std::to_string(where[k]));
                const Outcome straight = decode(stream, 1, o);
                ASSERT_FALSE(straight.error);
                expect_same(decode_from_source(stream, 3, o, static_cast<std::uint32_t>(k + 1)), straight);
                Bytes damaged = stream;
                damaged[where[k]] ^= 0x44;
                expect_same(decode_from_source(damaged, 4, o, static_cast<std::uint32_t>(k + 7)), decode(damaged, 1, o));
                const std::span<const std::uint8_t> cut(stream.data(), where[k]);
                expect_same(decode_from_source(cut, 2, o, static_cast<std::uint32_t>(k + 9)), decode(cut, 1, o));
            }
        }
    }
}

// Windows of a few bytes: a fault just before a window's end is placed where a decode of the
// whole input places it (the engine's careful loop, near the end of its input, names the next
// byte for this one), with the input read again in a bigger window.
TEST(ParallelAny, FaultsNearAWindowsEndAreNamedAsInTheWholeInput) {
    // A zlib stream whose fault ("invalid distance code") lies at its byte 71.
    const Bytes stream = {
        0x78, 0x9c, 0x3a, 0xd5, 0x65, 0xcc, 0x30, 0x8a, 0x47, 0xf1, 0x28, 0x06, 0x68, 0x14, 0x8f, 0xe2,
        0x51, 0x0c, 0xd0, 0x28, 0x1e, 0xc5, 0xb8, 0xf0, 0xce, 0x53, 0x15, 0x28, 0x6c, 0x64, 0x3e, 0x30,
        0x6a, 0x61, 0x62, 0xe8, 0xfa, 0xd0, 0xe5, 0xf1, 0x99, 0x83, 0x4b, 0x15, 0x28, 0x6c, 0x64, 0x3e,
        0x30, 0x6a, 0x61, 0x62, 0xe8, 0xfa, 0xd0, 0xe5, 0xf1, 0x99, 0x83, 0x4b, 0x1f, 0x36, 0x39, 0xc0,
        0x08, 0xb9, 0x1f, 0x8b, 0x08, 0x03, 0x85, 0x1f, 0x21, 0x33, 0x71, 0xd9, 0x33, 0x8a, 0x87, 0x0e,
        0x06, 0x00, 0x21, 0xd1, 0x8e, 0x97};
    ParallelOptions o;
    const Outcome straight = decode(stream, 1, o);
    ASSERT_EQ(straight.message, "invalid distance code");
    for (std::size_t chunk = 1; chunk <= 8; ++chunk) {
        for (const unsigned threads : {1u, 2u, 3u}) {
            SCOPED_TRACE("chunk " + std::to_string(chunk) + ", threads " + std::to_string(threads));
            o.chunk_size = chunk;
            expect_same(decode_from_source(stream, threads, o, static_cast<std::uint32_t>(chunk)), straight);
        }
    }
}

// Output comes while most of the input is still unread: the source is read a window at a time,
// not whole.
TEST(ParallelAny, InputFromASourceIsReadAWindowAhead) {
    const Bytes stream = mixed_stream(orvz_test::Framing::Zlib, orvz_test::CompressOptions::Dynamic);
    ParallelOptions o;
    o.chunk_size = 500;
    std::size_t read_before_output = 0;
    const Outcome got = decode_from_source(stream, 2, o, 3, &read_before_output);
    EXPECT_TRUE(got.output == decode(stream, 1, o).output);
    EXPECT_FALSE(got.error);
    EXPECT_LE(read_before_output, 5 * o.chunk_size);
    OrvZlib::Index index;
    o.index_out = &index;
    EXPECT_EQ(decode_from_source(stream, 2, o, 3).error, Result::StreamError);
}

} // namespace

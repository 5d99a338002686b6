// Round trips: streams from the project's writer decoded through the engine in every chunking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "engine/orvzlib.h"
#include "tests/support/decode_harness.h"
#include "tests/support/seeded_random.h"
#include "tests/support/stream_writer.h"

namespace orvz_test {
namespace {

using Maker = Bytes (*)(std::size_t, std::uint32_t);
constexpr Maker kMakers[] = {make_text, make_source, make_binary, make_pixels, make_runs, make_random};
constexpr const char *kMakerNames[] = {"text", "source", "binary", "pixels", "runs", "random"};
constexpr const char *kKindNames[] = {"stored", "fixed", "dynamic", "mixed"};

// Input and output splits: whole, one byte each way, and random sizes.
struct Chunking {
    std::size_t in_chunk;
    std::size_t out_chunk;
    std::uint32_t seed;
};
constexpr Chunking kChunkings[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                                   {7, 300, 11}, {0, 0, 12}, {64, 3, 13}};

std::string describe(const Chunking &c) {
    return "in " + std::to_string(c.in_chunk) + " out " + std::to_string(c.out_chunk) + " seed " +
           std::to_string(c.seed);
}

void expect_complete(const Bytes &stream, const Bytes &data, const DecodeOutcome &got) {
    EXPECT_EQ(got.result, RESULT_STREAM_END) << got.message;
    EXPECT_EQ(got.message, "");
    EXPECT_TRUE(got.output == data) << "output differs; " << got.output.size() << " of " << data.size() << " bytes";
    EXPECT_EQ(got.total_out, data.size());
    EXPECT_EQ(got.total_in, stream.size());
    EXPECT_EQ(got.consumed, stream.size());
}

// A size between 0 and max, small sizes as likely as large ones in scale.
std::size_t random_size(SeededRandom &random, std::size_t max) {
    const std::uint32_t bits = random.below(18);
    return std::min<std::size_t>(max, random.next() % ((std::size_t{1} << bits) + 1));
}

// Data of a random kind and size, and random compression options for it.
struct RandomCase {
    std::uint32_t maker;
    std::size_t size;
    CompressOptions options;
    Bytes data;
};
RandomCase random_case(SeededRandom &random, std::uint32_t large_percent, std::uint32_t large_max,
                       std::size_t small_max) {
    RandomCase c;
    c.maker = random.below(6);
    c.size = random.percent(large_percent) ? random.between(40000, large_max) : random_size(random, small_max);
    c.options.kind = static_cast<CompressOptions::BlockKind>(random.below(4));
    c.options.block_size = random_size(random, 70000) + 1;
    c.options.flush_every = random.percent(30) ? random_size(random, 20000) + 1 : 0;
    c.options.seed = random.between(1, 1000);
    c.data = kMakers[c.maker](c.size, random.between(1, 1000));
    return c;
}

TEST(RoundTrip, CompressedDataOfEveryKindDecodesInEveryChunking) {
    SeededRandom random(2024);
    for (int round = 0; round < 48; ++round) {
        // A quarter of the streams outgrow the 32 KiB window several times over.
        const RandomCase rc = random_case(random, 25, 160000, 60000);
        const std::uint32_t maker = rc.maker;
        const std::size_t size = rc.size;
        const CompressOptions &options = rc.options;
        const Bytes &data = rc.data;
        const Bytes stream = compress(data, options);
        for (const Chunking &c : kChunkings) {
            // One-byte calls on the largest streams add time but no new paths.
            if ((c.in_chunk == 1 || c.out_chunk == 1) && data.size() > 20000) continue;
            SCOPED_TRACE(::testing::Message() << "round " << round << ": " << kMakerNames[maker] << " " << size
                                              << " bytes, " << kKindNames[options.kind] << " blocks of "
                                              << options.block_size << ", flush every " << options.flush_every
                                              << "; " << describe(c));
            expect_complete(stream, data, decode_in_chunks(stream, c.in_chunk, c.out_chunk, c.seed));
        }
    }
}

// Random tokens: literals, and matches of any length at any distance, many reaching before
// the first byte (where a fresh decoder's window holds zeros), in blocks of all three kinds.
TEST(RoundTrip, RandomTokensMatchTheWritersInterpretation) {
    SeededRandom random(77);
    for (int round = 0; round < 24; ++round) {
        StreamWriter writer;
        const std::uint32_t blocks = random.between(1, 6);
        for (std::uint32_t b = 0; b < blocks; ++b) {
            const bool final = b + 1 == blocks;
            std::vector<Token> tokens;
            for (std::uint32_t t = random.below(300); t > 0; --t) {
                if (random.percent(50)) {
                    tokens.push_back(Token::lit(random.byte()));
                } else {
                    const std::uint32_t kind = random.below(100);
                    const int length = kind < 15   ? 258
                                       : kind < 65 ? static_cast<int>(random.between(3, 16))
                                                   : static_cast<int>(random.between(3, 258));
                    const int distance = random.percent(30) ? static_cast<int>(random.between(1, 4))
                                                            : static_cast<int>(random.between(1, 32768));
                    tokens.push_back(Token::match(length, distance));
                }
            }
            switch (random.below(4)) {
            case 0: writer.fixed(tokens, final); break;
            case 1: writer.dynamic(tokens, final); break;
            case 2: writer.stored(make_random(random.below(3000), b + 1), final); break;
            default:
                writer.dynamic(tokens).sync_flush();
                if (final) writer.fixed({}, true);
                break;
            }
        }
        const Bytes data = writer.data();
        const Bytes stream = writer.finish();
        for (const Chunking &c : kChunkings) {
            SCOPED_TRACE(::testing::Message() << "round " << round << "; " << describe(c));
            expect_complete(stream, data, decode_in_chunks(stream, c.in_chunk, c.out_chunk, c.seed));
        }
    }
}

// The same compressed data in the other framings: raw (followed by bytes that are not the
// stream's and must stay unconsumed), a gzip member with a random header, and several members
// read through the automatic framing.
TEST(RoundTrip, RawAndGzipFramingsDecodeInEveryChunking) {
    SeededRandom random(1952);
    for (int round = 0; round < 24; ++round) {
        RandomCase rc = random_case(random, 20, 100000, 30000);
        const std::uint32_t maker = rc.maker;
        const std::size_t size = rc.size;
        CompressOptions &options = rc.options;
        const Bytes &data = rc.data;

        options.framing = Framing::Raw;
        const Bytes raw = compress(data, options);
        // A short final fixed block after the data: its end of block lands at every bit
        // position of a byte from round to round, so the last code is often followed by fewer
        // bits than a literal code has.
        const Bytes tail = make_random(random.below(13), round + 7);
        StreamWriter tailed = StreamWriter::raw();
        tailed.dynamic(lz77(data)).fixed(literals(tail), true);
        const Bytes raw_tailed_data = tailed.data();
        const Bytes raw_tailed = tailed.finish();
        Bytes raw_and_more = raw;
        for (std::uint32_t n = random.between(1, 9); n > 0; --n) raw_and_more.push_back(random.byte());

        options.framing = Framing::Gzip;
        options.gzip = GzipFields{};
        options.gzip.mtime = static_cast<std::uint32_t>(random.next());
        if (random.percent(50)) options.gzip.name = "member-" + std::to_string(round);
        if (random.percent(30)) options.gzip.comment = std::string(random.below(200), 'c');
        if (random.percent(30)) options.gzip.extra = make_random(random.below(100), round + 1);
        options.gzip.header_crc = random.percent(50);
        const Bytes gzip = compress(data, options);
        // Three members: the data, nothing, the data again.
        Bytes members = gzip;
        const Bytes empty = StreamWriter::gzip().fixed({}, true).finish();
        members.insert(members.end(), empty.begin(), empty.end());
        members.insert(members.end(), gzip.begin(), gzip.end());
        Bytes twice = data;
        twice.insert(twice.end(), data.begin(), data.end());

        for (const Chunking &c : kChunkings) {
            if ((c.in_chunk == 1 || c.out_chunk == 1) && data.size() > 20000) continue;
            SCOPED_TRACE(::testing::Message() << "round " << round << ": " << kMakerNames[maker] << " " << size
                                              << " bytes, " << kKindNames[options.kind] << " blocks of "
                                              << options.block_size << "; " << describe(c));
            {
                // Alone, the stream's last code may end in its last byte with fewer bits after it
                // than the longest code has; followed by more bytes, those are not consumed.
                SCOPED_TRACE("raw");
                expect_complete(raw, data, decode_in_chunks(raw, c.in_chunk, c.out_chunk, c.seed, FRAMING_RAW));
                SCOPED_TRACE("raw with a short final block");
                expect_complete(raw_tailed, raw_tailed_data,
                                decode_in_chunks(raw_tailed, c.in_chunk, c.out_chunk, c.seed, FRAMING_RAW));
                SCOPED_TRACE("raw, more bytes after it");
                const DecodeOutcome got = decode_in_chunks(raw_and_more, c.in_chunk, c.out_chunk, c.seed, FRAMING_RAW);
                expect_complete(raw, data, got);
            }
            {
                SCOPED_TRACE("gzip");
                const DecodeOutcome got = decode_in_chunks(gzip, c.in_chunk, c.out_chunk, c.seed, FRAMING_GZIP);
                expect_complete(gzip, data, got);
                ASSERT_EQ(got.headers.size(), 1u);
                EXPECT_EQ(got.headers[0].fields.time, options.gzip.mtime);
                EXPECT_EQ(got.headers[0].name, options.gzip.name.value_or(""));
                // Comments beyond the harness's room are cut to it, never written past it.
                EXPECT_EQ(got.headers[0].comment, options.gzip.comment.value_or("").substr(0, kHeaderRoom - 1));
                EXPECT_EQ(got.headers[0].fields.comment_len, options.gzip.comment.value_or("").size());
                EXPECT_TRUE(got.headers[0].guards_intact);
            }
            {
                SCOPED_TRACE("three gzip members, automatic framing");
                const DecodeOutcome got = decode_in_chunks(members, c.in_chunk, c.out_chunk, c.seed, FRAMING_AUTO);
                EXPECT_EQ(got.result, RESULT_STREAM_END) << got.message;
                EXPECT_TRUE(got.output == twice);
                EXPECT_EQ(got.consumed, members.size());
                EXPECT_EQ(got.headers.size(), 3u);
            }
        }
    }
}

// A stream cut anywhere leaves a prefix of the data, every byte consumed, and a call that can
// make no progress; a damaged trailer costs only the check; bytes after the trailer stay unread.
TEST(RoundTrip, TruncatedDamagedAndOverlongStreams) {
    SeededRandom random(99);
    for (int round = 0; round < 24; ++round) {
        CompressOptions options;
        options.kind = static_cast<CompressOptions::BlockKind>(random.below(4));
        options.block_size = random.between(100, 5000);
        options.seed = random.between(1, 1000);
        const std::uint32_t maker = random.below(6);
        const Bytes data = kMakers[maker](random.between(0, 12000), static_cast<std::uint32_t>(round) + 1);
        const Bytes stream = compress(data, options);
        const Chunking &c = kChunkings[random.below(std::size(kChunkings))];
        SCOPED_TRACE(::testing::Message() << "round " << round << ": " << kMakerNames[maker] << " " << data.size()
                                          << " bytes, " << kKindNames[options.kind] << "; " << describe(c));

        const std::size_t cut = random.below(static_cast<std::uint32_t>(stream.size()));
        const Bytes head(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
        const DecodeOutcome truncated = decode_in_chunks(head, c.in_chunk, c.out_chunk, c.seed);
        EXPECT_EQ(truncated.result, RESULT_BUF_ERROR) << "cut at " << cut << ": " << truncated.message;
        EXPECT_EQ(truncated.message, "");
        EXPECT_LE(truncated.output.size(), data.size());
        EXPECT_TRUE(std::equal(truncated.output.begin(), truncated.output.end(), data.begin()));
        EXPECT_EQ(truncated.total_out, truncated.output.size());
        EXPECT_EQ(truncated.total_in, cut);
        EXPECT_EQ(truncated.consumed, cut);

        Bytes damaged = stream;
        damaged[damaged.size() - 1 - random.below(4)] ^= static_cast<std::uint8_t>(1u << random.below(8));
        const DecodeOutcome bad = decode_in_chunks(damaged, c.in_chunk, c.out_chunk, c.seed);
        EXPECT_EQ(bad.result, RESULT_DATA_ERROR);
        EXPECT_EQ(bad.message, "incorrect data check");
        EXPECT_TRUE(bad.output == data);
        EXPECT_EQ(bad.total_out, data.size());
        EXPECT_EQ(bad.total_in, stream.size());

        Bytes overlong = stream;
        overlong.insert(overlong.end(), {0x78, 0x9C, 0x00, 0xFF});
        expect_complete(stream, data, decode_in_chunks(overlong, c.in_chunk, c.out_chunk, c.seed));
    }
}

} // namespace
} // namespace orvz_test

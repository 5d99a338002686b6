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

TEST(RoundTrip, CompressedDataOfEveryKindDecodesInEveryChunking) {
    SeededRandom random(2024);
    for (int round = 0; round < 48; ++round) {
        const std::uint32_t maker = random.below(6);
        // A quarter of the streams outgrow the 32 KiB window several times over.
        const std::size_t size = random.percent(25) ? random.between(40000, 160000) : random_size(random, 60000);
        CompressOptions options;
        options.kind = static_cast<CompressOptions::BlockKind>(random.below(4));
        options.block_size = random_size(random, 70000) + 1;
        options.flush_every = random.percent(30) ? random_size(random, 20000) + 1 : 0;
        options.seed = random.between(1, 1000);
        const Bytes data = kMakers[maker](size, random.between(1, 1000));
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

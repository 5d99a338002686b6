// CRC-32: known values, and every version against a bit-at-a-time reference at every length to
// 1280 from every alignment to 63, around the lengths where the tables split a run, on long runs
// and continued across pieces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checksum/crc32.h"
#include "checksum/crc32_versions.h"
#include "engine/orvzlib.h"
#include "tests/support/decode_harness.h"
#include "tests/support/routine_versions.h"
#include "tests/support/seeded_random.h"
#include "tests/support/stream_writer.h"

namespace {

std::vector<const orvz::Crc32Version *> usable_versions() {
    return orvz_test::usable_versions(orvz::crc32_versions());
}

std::uint32_t reference(std::uint32_t start, const std::uint8_t *data, std::size_t length) {
    return orvz_test::reference_crc32({data, length}, start);
}

using ForcedVersion = orvz_test::ForcedVersion<orvz::force_crc32_version>;

// Running values a member in progress may carry, the first of them the start of every member.
constexpr std::uint32_t kStarts[] = {0u, 0xffffffffu, 0x12345678u, 0x80000001u, 0xcbf43926u};

TEST(Crc32, KnownValues) {
    struct Case {
        const char *text;
        std::uint32_t crc;
    };
    // The check value of the CRC-32 family ("123456789"), and two widely published ones.
    const Case cases[] = {{"", 0u}, {"123456789", 0xCBF43926u}, {"a", 0xE8B7BE43u},
                          {"The quick brown fox jumps over the lazy dog", 0x414FA339u}};
    for (const Case &c : cases) {
        const auto *p = reinterpret_cast<const std::uint8_t *>(c.text);
        const auto len = static_cast<std::uint32_t>(std::strlen(c.text));
        EXPECT_EQ(orvz::update_crc32(0, p, len), c.crc) << '"' << c.text << '"';
        EXPECT_EQ(reference(0, p, len), c.crc) << "reference, \"" << c.text << '"';
    }
}

TEST(Crc32, NullDataOrNoBytesLeaveTheValue) {
    for (std::uint32_t len : {0u, 1u, 100000u}) EXPECT_EQ(orvz::update_crc32(0x12345678, nullptr, len), 0x12345678u);
    const std::uint8_t byte = 7;
    EXPECT_EQ(orvz::update_crc32(0xdeadbeef, &byte, 0), 0xdeadbeefu);
}

TEST(Crc32Versions, PortableIsLastAndAlwaysUsable) {
    const auto all = orvz::crc32_versions();
    ASSERT_FALSE(all.empty());
    EXPECT_STREQ(all.back().name, "portable");
    EXPECT_TRUE(all.back().usable(orvz::CpuFeatures{}));
}

TEST(Crc32Versions, EveryLengthToSixHundredFortyAtEveryAlignment) {
    // Five of the widest version's 256-byte strides: every way a length splits into strides,
    // single 64-, 32- and 16-byte lanes and a tail of the tables, and the hand-over to the
    // narrower versions below one stride.
    constexpr std::uint32_t kLongest = 1280;
    const orvz_test::Bytes data = orvz_test::make_random(kLongest + 64, 32);
    orvz_test::expect_every_length_at_every_alignment(usable_versions(), kStarts, data, reference, kLongest);
}

TEST(Crc32Versions, LengthsAroundEveryWayARunSplitsIntoParts) {
    // The tables fold a long run as four parts of a power of two side by side, from four parts of
    // 256 bytes on, again on what is left, and then alone: lengths at and around 4 * 2^k (one
    // round, nothing left, or a few bytes or an 8-byte group left), just below 8 * 2^k (a round
    // of the largest parts that fit, then smaller rounds and a tail) and sums of two rounds.
    const orvz_test::Bytes data = orvz_test::make_random((8u << 17) + 8, 36); // the longest, from offset 3
    std::vector<std::uint32_t> lengths;
    for (std::uint32_t k = 8; k <= 17; ++k) {
        const std::uint32_t four = 4u << k;
        for (std::uint32_t d : {0u, 1u, 7u, 8u, 9u, 4095u})
            if (d < four) lengths.push_back(four + d);
        lengths.push_back(four - 1);
        lengths.push_back(four - 8);
        lengths.push_back(2 * four - 1);
        lengths.push_back(four + (4u << 8) + 5);
    }
    for (const orvz::Crc32Version *v : usable_versions()) {
        for (std::uint32_t len : lengths) {
            for (std::uint32_t at : {0u, 3u}) {
                for (std::uint32_t start : {0u, 0x12345678u}) {
                    ASSERT_EQ(v->run(start, data.data() + at, len), reference(start, data.data() + at, len))
                        << v->name << ": offset " << at << ", length " << len << ", start " << start;
                }
            }
        }
    }
}

TEST(Crc32Versions, AllVersionsAgreeOnLongRandomRuns) {
    orvz_test::SeededRandom pick(33);
    const orvz_test::Bytes data = orvz_test::make_random(1 << 20, 34);
    const auto versions = usable_versions();
    for (int round = 0; round < 100; ++round) {
        const std::uint32_t len = round < 4 ? static_cast<std::uint32_t>(data.size()) - 64 : pick.below(1u << 18);
        const std::uint32_t at = pick.below(static_cast<std::uint32_t>(data.size()) - len);
        const std::uint32_t start = static_cast<std::uint32_t>(pick.next());
        const std::uint32_t expected = reference(start, data.data() + at, len);
        for (const orvz::Crc32Version *v : versions) {
            ASSERT_EQ(v->run(start, data.data() + at, len), expected)
                << v->name << ": offset " << at << ", length " << len << ", start " << start;
        }
    }
}

TEST(Crc32Versions, ContinuesAcrossPiecesOfEverySize) {
    const orvz_test::Bytes data = orvz_test::make_random(70000, 35);
    const std::uint32_t whole = reference(0, data.data(), data.size());
    for (const orvz::Crc32Version *v : usable_versions()) {
        std::uint32_t crc = 0;
        std::size_t pos = 0;
        for (std::uint32_t piece = 1; pos < data.size(); piece = piece * 3 + 1) {
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(piece, data.size() - pos));
            crc = v->run(crc, data.data() + pos, n);
            pos += n;
        }
        EXPECT_EQ(crc, whole) << v->name;
    }
}

TEST(Crc32Versions, ForcingChangesWhatUpdateRuns) {
    const orvz_test::Bytes data = orvz_test::make_random(1000, 36);
    for (const orvz::Crc32Version *v : usable_versions()) {
        ForcedVersion forced(v->name);
        ASSERT_TRUE(forced.ok()) << v->name;
        EXPECT_STREQ(orvz::crc32_active_version().name, v->name);
        for (std::uint32_t len : {1u, 15u, 16u, 63u, 64u, 65u, 127u, 128u, 1000u}) {
            EXPECT_EQ(orvz::update_crc32(0x5a5a5a5a, data.data(), len), reference(0x5a5a5a5a, data.data(), len))
                << v->name << ": length " << len;
        }
    }
    EXPECT_FALSE(orvz::force_crc32_version("no such version"));
}

TEST(Crc32Versions, EveryVersionChecksWholeGzipMembers) {
    // The driver's running CRC meets the member's trailer only if the version continues right
    // across every piece the output areas cut, long strides and short tails alike.
    const orvz_test::Bytes data = orvz_test::make_text(100000, 37);
    orvz_test::CompressOptions options;
    options.kind = orvz_test::CompressOptions::Mixed;
    options.block_size = 7000;
    options.framing = orvz_test::Framing::Gzip;
    const orvz_test::Bytes member = orvz_test::compress(data, options);
    for (const orvz::Crc32Version *v : usable_versions()) {
        ForcedVersion forced(v->name);
        for (std::size_t out_chunk : {std::size_t{0}, std::size_t{129}, std::size_t{1000}, std::size_t{4133}}) {
            const auto outcome = orvz_test::decode_in_chunks(member, 0, out_chunk, 7, FRAMING_GZIP);
            EXPECT_EQ(outcome.result, RESULT_STREAM_END) << v->name << ", " << outcome.message;
            EXPECT_EQ(outcome.output, data) << v->name;
        }
    }
}

TEST(Crc32Versions, OnlyUsableVersionsCanBeForcedAndTheBestIsChosen) {
    // Under ORVZLIB_CPU=portable, =ssse3, =avx2,bmi2,pclmulqdq (CTest runs this test so too)
    // the narrowed features decide what may run, and the automatic choice is the first usable.
    const orvz::CpuFeatures &f = orvz::cpu_features();
    orvz_test::expect_forcing_follows_features(orvz::crc32_versions(), orvz::force_crc32_version,
                                               orvz::crc32_active_version);
    const char *env = std::getenv("ORVZLIB_CPU");
    if (env != nullptr && std::strcmp(env, "portable") == 0) {
        EXPECT_STREQ(orvz::crc32_active_version().name, "portable");
    }
    if (env != nullptr && std::strcmp(env, "avx2,bmi2,pclmulqdq") == 0) {
        EXPECT_FALSE(f.vpclmulqdq);
        EXPECT_STRNE(orvz::crc32_active_version().name, "vpclmul");
    }
}

} // namespace

// Adler-32: known values, every length around the unrolled and deferred-modulo boundaries, and
// every version (portable and per processor extension) against the others and the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "checksum/adler32.h"
#include "checksum/adler32_versions.h"
#include "engine/orvzlib.h"
#include "tests/support/decode_harness.h"
#include "tests/support/routine_versions.h"
#include "tests/support/seeded_random.h"
#include "tests/support/stream_writer.h"

namespace {

// Byte by byte with a modulo at every step: slow and obviously right.
std::uint32_t naive(std::uint32_t adler, const std::vector<std::uint8_t> &data) {
    std::uint32_t s1 = adler & 0xffff, s2 = adler >> 16;
    for (std::uint8_t b : data) {
        s1 = (s1 + b) % 65521;
        s2 = (s2 + s1) % 65521;
    }
    return (s2 << 16) | s1;
}

std::uint32_t of(const std::string &s) {
    return orvz::update_adler32(1, reinterpret_cast<const std::uint8_t *>(s.data()),
                                static_cast<std::uint32_t>(s.size()));
}

TEST(Adler32, KnownValues) {
    EXPECT_EQ(of(""), 1u);
    EXPECT_EQ(of("a"), 0x00620062u);
    EXPECT_EQ(of("abc"), 0x024d0127u);
    EXPECT_EQ(of("Wikipedia"), 0x11E60398u);
}

TEST(Adler32, NullDataReturnsOneForAnyLength) {
    for (std::uint32_t len : {0u, 1u, 15u, 16u, 100000u}) EXPECT_EQ(orvz::update_adler32(0x12345678, nullptr, len), 1u);
}

TEST(Adler32, MatchesByteLoopAtEveryBoundary) {
    // All 0xFF bytes push both sums hardest toward overflow before a reduction.
    for (std::uint8_t fill : {std::uint8_t{0xff}, std::uint8_t{0x5a}}) {
        for (std::size_t len : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 5551u, 5552u, 5553u, 5552u * 3 + 7, 100000u}) {
            std::vector<std::uint8_t> data(len, fill);
            for (std::size_t i = 0; i < len; i += 7) data[i] = static_cast<std::uint8_t>(i);
            // Start from a large running value as a stream in progress would have.
            const std::uint32_t start = 0xfff0fff0u % 65521u | ((65520u) << 16);
            EXPECT_EQ(orvz::update_adler32(start, data.data(), static_cast<std::uint32_t>(len)), naive(start, data))
                << "length " << len;
        }
    }
}

TEST(Adler32, ContinuesAcrossPieces) {
    std::vector<std::uint8_t> data(20000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 7);
    std::uint32_t a = 1;
    std::size_t pos = 0;
    for (std::size_t piece : {1u, 3u, 16u, 5552u, 9000u}) {
        a = orvz::update_adler32(a, data.data() + pos, static_cast<std::uint32_t>(piece));
        pos += piece;
    }
    a = orvz::update_adler32(a, data.data() + pos, static_cast<std::uint32_t>(data.size() - pos));
    EXPECT_EQ(a, naive(1, data));
}

// The versions this process may run (the portable one at least), and the reference of the test
// support, which knows nothing of the library's versions.
std::vector<const orvz::Adler32Version *> usable_versions() {
    return orvz_test::usable_versions(orvz::adler32_versions());
}

std::uint32_t reference(std::uint32_t start, const std::uint8_t *data, std::size_t length) {
    return orvz_test::reference_adler32({data, length}, start);
}

// update_adler32 runs the named version while in scope.
class ForcedVersion {
  public:
    explicit ForcedVersion(const char *name) : ok_(orvz::force_adler32_version(name)) {}
    ~ForcedVersion() { orvz::force_adler32_version(nullptr); }
    ForcedVersion(const ForcedVersion &) = delete;
    ForcedVersion &operator=(const ForcedVersion &) = delete;
    bool ok() const { return ok_; }

  private:
    bool ok_;
};

// Start values: the ordinary 1, sums just below the modulus (the largest a stream in progress
// carries), and sums at or above it, which no version may treat differently from the others.
constexpr std::uint32_t kStarts[] = {
    1u,
    0u,
    65520u << 16 | 65520u,
    65519u << 16 | 65520u,
    65520u << 16 | 0u,
    0u << 16 | 65520u,
    65521u << 16 | 65521u,
    0xffffffffu,
    0x12345678u,
};

TEST(Adler32Versions, PortableIsLastAndAlwaysUsable) {
    const auto all = orvz::adler32_versions();
    ASSERT_FALSE(all.empty());
    EXPECT_STREQ(all.back().name, "portable");
    EXPECT_TRUE(all.back().usable(orvz::CpuFeatures{}));
    EXPECT_TRUE(all.back().usable(orvz::cpu_features()));
}

TEST(Adler32Versions, EveryLengthToThreeHundredAtEveryAlignment) {
    const orvz_test::Bytes data = orvz_test::make_random(300 + 64, 16);
    orvz_test::expect_every_length_at_every_alignment(usable_versions(), kStarts, data, reference);
}

TEST(Adler32Versions, LengthsAroundTheReductionBoundAndItsMultiples) {
    // The random bytes and the all-0xFF bytes, whose sums come closest to 32 bits before a
    // reduction, from every start value.
    const std::size_t longest = 5552 * 4 + 200;
    const orvz_test::Bytes random = orvz_test::make_random(longest + 64, 5552);
    const orvz_test::Bytes ones(longest + 64, 0xff);
    for (const orvz::Adler32Version *v : usable_versions()) {
        SCOPED_TRACE(v->name);
        for (const orvz_test::Bytes *data : {&random, &ones}) {
            for (std::size_t k = 1; k <= 4; ++k) {
                for (std::size_t len = 5552 * k - 130; len <= 5552 * k + 130; ++len) {
                    const std::size_t align = (len * 7) % 64;
                    const std::uint8_t *p = data->data() + align;
                    for (std::uint32_t start : kStarts) {
                        ASSERT_EQ(v->run(start, p, static_cast<std::uint32_t>(len)), reference(start, p, len))
                            << "length " << len << ", alignment " << align << ", start " << start
                            << (data == &ones ? ", all 0xFF" : ", random");
                    }
                }
            }
        }
    }
}

TEST(Adler32Versions, AllVersionsAgreeOnLongRandomRuns) {
    orvz_test::SeededRandom pick(32);
    const orvz_test::Bytes data = orvz_test::make_random(1 << 20, 33);
    const auto versions = usable_versions();
    for (int round = 0; round < 200; ++round) {
        const std::uint32_t len = pick.below(1u << 19);
        const std::uint32_t at = pick.below(static_cast<std::uint32_t>(data.size()) - len);
        const std::uint32_t start = static_cast<std::uint32_t>(pick.next());
        const std::uint32_t expected = orvz::adler32_portable(start, data.data() + at, len);
        for (const orvz::Adler32Version *v : versions) {
            ASSERT_EQ(v->run(start, data.data() + at, len), expected)
                << v->name << ": offset " << at << ", length " << len << ", start " << start;
        }
    }
}

TEST(Adler32Versions, ForcingChangesWhatUpdateRuns) {
    const orvz_test::Bytes data(1000, 0xff);
    for (const orvz::Adler32Version *v : usable_versions()) {
        ForcedVersion forced(v->name);
        ASSERT_TRUE(forced.ok()) << v->name;
        EXPECT_STREQ(orvz::adler32_active_version().name, v->name);
        // The shortcuts (null, one byte, under sixteen) are the same whatever the version.
        EXPECT_EQ(orvz::update_adler32(0x12345678, nullptr, 1000), 1u);
        for (std::uint32_t len : {1u, 2u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u}) {
            for (std::uint32_t start : kStarts) {
                EXPECT_EQ(orvz::update_adler32(start, data.data(), len),
                          reference(start, data.data(), len))
                    << v->name << ": length " << len << ", start " << start;
            }
        }
    }
    EXPECT_FALSE(orvz::force_adler32_version("no such version"));
}

TEST(Adler32Versions, OnlyUsableVersionsCanBeForcedAndTheBestIsChosen) {
    // Under ORVZLIB_CPU=portable, =ssse3 (CTest runs this test so too) the narrowed features
    // decide what may run, and the automatic choice is the first usable version.
    const orvz::CpuFeatures &f = orvz::cpu_features();
    orvz_test::expect_forcing_follows_features(orvz::adler32_versions(), orvz::force_adler32_version,
                                               orvz::adler32_active_version);
    const char *env = std::getenv("ORVZLIB_CPU");
    if (env != nullptr && std::strcmp(env, "portable") == 0) {
        EXPECT_STREQ(orvz::adler32_active_version().name, "portable");
    }
    if (env != nullptr && std::strcmp(env, "ssse3") == 0) {
        EXPECT_FALSE(f.avx2);
        EXPECT_STRNE(orvz::adler32_active_version().name, "avx2");
    }
}

TEST(Adler32Versions, EveryVersionChecksWholeStreams) {
    // The driver's running check meets the trailer only if the version sums every piece right,
    // whatever splits the output into.
    const orvz_test::Bytes data = orvz_test::make_text(100000, 3);
    orvz_test::CompressOptions options;
    options.kind = orvz_test::CompressOptions::Mixed;
    options.block_size = 7000;
    const orvz_test::Bytes stream = orvz_test::compress(data, options);
    for (const orvz::Adler32Version *v : usable_versions()) {
        ForcedVersion forced(v->name);
        for (std::size_t out_chunk : {std::size_t{0}, std::size_t{1000}, std::size_t{5553}}) {
            const auto outcome = orvz_test::decode_in_chunks(stream, 0, out_chunk, 7);
            EXPECT_EQ(outcome.result, RESULT_STREAM_END) << v->name << ", " << outcome.message;
            EXPECT_EQ(outcome.output, data) << v->name;
        }
    }
}

// Copies through a version's fused copy: the bytes must arrive exactly, nothing around the
// destination may change, and the sums must be those of the plain reference.
class CopyArea {
  public:
    static constexpr std::size_t kGuard = 64;
    explicit CopyArea(std::size_t longest) : bytes_(longest + 64 + 2 * kGuard, kFill) {}
    std::uint8_t *at(std::size_t offset) { return bytes_.data() + kGuard + offset; }
    // True when every byte outside [offset, offset + length) still holds the fill.
    bool untouched_outside(std::size_t offset, std::size_t length) const {
        for (std::size_t i = 0; i < bytes_.size(); ++i) {
            const bool inside = i >= kGuard + offset && i < kGuard + offset + length;
            if (!inside && bytes_[i] != kFill) return false;
        }
        return true;
    }
    void refill() { std::fill(bytes_.begin(), bytes_.end(), kFill); }

  private:
    static constexpr std::uint8_t kFill = 0xA5;
    std::vector<std::uint8_t> bytes_;
};

TEST(Adler32Copy, EveryLengthAndPlacementCopiesExactly) {
    // Every length to 300 at every destination offset modulo 64, the source offset moving so that
    // every placement of source and destination relative to each other turns up too.
    const orvz_test::Bytes source = orvz_test::make_random(300 + 64, 64);
    for (const orvz::Adler32Version *v : usable_versions()) {
        SCOPED_TRACE(v->name);
        for (std::uint32_t len = 0; len <= 300; ++len) {
            CopyArea dst(len);
            for (std::size_t dst_off = 0; dst_off < 64; ++dst_off) {
                const std::size_t src_off = (dst_off * 7 + len) % 64;
                const std::uint8_t *from = source.data() + src_off;
                const std::uint32_t start = kStarts[(len + dst_off) % std::size(kStarts)];
                dst.refill();
                const std::uint32_t sum = v->copy_run(start, dst.at(dst_off), from, len);
                ASSERT_EQ(std::memcmp(dst.at(dst_off), from, len), 0)
                    << "length " << len << ", source offset " << src_off << ", destination offset " << dst_off;
                ASSERT_TRUE(dst.untouched_outside(dst_off, len)) << "length " << len << ", destination offset " << dst_off;
                ASSERT_EQ(sum, v->run(start, from, len)) << "length " << len;
                ASSERT_EQ(sum, reference(start, from, len)) << "length " << len;
            }
        }
    }
}

TEST(Adler32Copy, LongCopiesAtEveryPlacementPair) {
    // All 64 x 64 source and destination offsets for lengths around a step, the reduction bound
    // and a full stored block, all-0xFF bytes among them.
    const std::size_t longest = 65535;
    orvz_test::Bytes source = orvz_test::make_random(longest + 64, 65);
    std::fill(source.begin() + 6000, source.begin() + 20000, std::uint8_t{0xff});
    for (const orvz::Adler32Version *v : usable_versions()) {
        SCOPED_TRACE(v->name);
        for (std::uint32_t len : {63u, 64u, 65u, 5551u, 5553u, 11104u, 65535u}) {
            CopyArea dst(len);
            for (std::size_t src_off = 0; src_off < 64; src_off += (len > 6000 ? 9 : 1)) {
                for (std::size_t dst_off = 0; dst_off < 64; dst_off += (len > 6000 ? 7 : 1)) {
                    const std::uint8_t *from = source.data() + src_off;
                    dst.refill();
                    const std::uint32_t sum = v->copy_run(65520u << 16 | 65520u, dst.at(dst_off), from, len);
                    ASSERT_EQ(std::memcmp(dst.at(dst_off), from, len), 0)
                        << "length " << len << ", offsets " << src_off << " -> " << dst_off;
                    ASSERT_TRUE(dst.untouched_outside(dst_off, len))
                        << "length " << len << ", offsets " << src_off << " -> " << dst_off;
                    ASSERT_EQ(sum, reference(65520u << 16 | 65520u, from, len)) << "length " << len;
                }
            }
        }
    }
}

TEST(Adler32Copy, CopyAndUpdateEqualsCopyThenUpdate) {
    // Through the library's entry, whatever version runs: the short shortcuts included.
    const orvz_test::Bytes source = orvz_test::make_random(2000, 66);
    for (const orvz::Adler32Version *v : usable_versions()) {
        ForcedVersion forced(v->name);
        for (std::uint32_t len : {0u, 1u, 2u, 15u, 16u, 17u, 100u, 1999u}) {
            for (std::uint32_t start : kStarts) {
                orvz_test::Bytes a(len + 1, 0), b(len + 1, 0);
                const std::uint32_t fused = orvz::copy_and_update_adler32(start, a.data(), source.data() + 1, len);
                std::memcpy(b.data(), source.data() + 1, len);
                EXPECT_EQ(fused, orvz::update_adler32(start, b.data(), len))
                    << v->name << ": length " << len << ", start " << start;
                EXPECT_EQ(a, b) << v->name << ": length " << len;
            }
        }
    }
}

} // namespace

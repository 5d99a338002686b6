// Combining Adler-32 and CRC-32 values of consecutive pieces against the straight computation.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "checksum/adler32.h"
#include "checksum/check_combine.h"
#include "checksum/crc32.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;

// Lengths of each piece: empty, one byte, around the Adler-32 modulus and its multiples (where a
// length reduced wrongly shows), and large ones.
constexpr std::size_t kLengths[] = {0, 1, 2, 7, 100, 5552, 65520, 65521, 65522, 131042, 1000003, 3 << 20};

TEST(CheckCombine, MatchesTheStraightComputationForEveryPairOfLengths) {
    const Bytes data = orvz_test::make_binary(2 * (3 << 20) + 16, 11);
    for (const std::size_t n1 : kLengths) {
        for (const std::size_t n2 : kLengths) {
            SCOPED_TRACE(testing::Message() << n1 << " + " << n2);
            const auto first = std::span(data).first(n1);
            const auto second = std::span(data).subspan(n1, n2);
            // The straight computation by the library's own routines, which their tests check
            // against the references at every length.
            const auto adler = [](std::span<const std::uint8_t> s) {
                return orvz::update_adler32(1, s.data(), static_cast<std::uint32_t>(s.size()));
            };
            const auto crc = [](std::span<const std::uint8_t> s) {
                return orvz::update_crc32(0, s.data(), static_cast<std::uint32_t>(s.size()));
            };
            const auto whole = std::span(data).first(n1 + n2);
            EXPECT_EQ(orvz::combine_adler32(adler(first), adler(second), n2), adler(whole));
            const std::uint32_t whole_crc = crc(whole);
            const std::uint32_t c1 = crc(first);
            const std::uint32_t c2 = crc(second);
            EXPECT_EQ(orvz::combine_crc32(c1, c2, n2), whole_crc);
        }
    }
}

TEST(CheckCombine, EveryValueOfTheFirstPieceCarriesThrough) {
    // The sums' edge values: Adler-32 parts at 0 and 65520, CRC-32 registers all zeros or ones.
    const Bytes second = orvz_test::make_text(1000, 2);
    for (const std::uint32_t first : {0x00000001u, 0xfff0fff0u, 0x00000000u, 0x0000fff0u, 0xfff00001u}) {
        EXPECT_EQ(orvz::combine_adler32(first, orvz::update_adler32(1, second.data(), 1000), 1000),
                  orvz_test::reference_adler32(second, first));
    }
    for (const std::uint32_t first : {0u, 0xffffffffu, 0x12345678u}) {
        EXPECT_EQ(orvz::combine_crc32(first, orvz::update_crc32(0, second.data(), 1000), 1000),
                  orvz_test::reference_crc32(second, first));
    }
}

TEST(CheckCombine, PiecesBeyondFourGibibytesUseTheWholeLength) {
    // 2^32 zero bytes, as 2^12 pieces of 1 MiB combined: a length cut to 32 bits would give the
    // value of nothing.
    const Bytes zeros(1 << 20, 0);
    const std::uint32_t piece_adler = orvz::update_adler32(1, zeros.data(), 1 << 20);
    const std::uint32_t piece_crc = orvz::update_crc32(0, zeros.data(), 1 << 20);
    std::uint32_t adler = 1;
    std::uint32_t crc = 0;
    for (int i = 0; i < 1 << 12; ++i) {
        adler = orvz::combine_adler32(adler, piece_adler, 1 << 20);
        crc = orvz::combine_crc32(crc, piece_crc, 1 << 20);
    }
    // Combined in one step with the whole length, the same.
    const std::uint32_t half_adler = [&] {
        std::uint32_t a = 1;
        for (int i = 0; i < 1 << 11; ++i) a = orvz::combine_adler32(a, piece_adler, 1 << 20);
        return a;
    }();
    const std::uint32_t half_crc = [&] {
        std::uint32_t c = 0;
        for (int i = 0; i < 1 << 11; ++i) c = orvz::combine_crc32(c, piece_crc, 1 << 20);
        return c;
    }();
    EXPECT_EQ(orvz::combine_adler32(half_adler, half_adler, std::uint64_t{1} << 31), adler);
    EXPECT_EQ(orvz::combine_crc32(half_crc, half_crc, std::uint64_t{1} << 31), crc);
    // Adler-32 of n zeros: A = 1, B = n mod 65521.
    EXPECT_EQ(adler, static_cast<std::uint32_t>((std::uint64_t{1} << 32) % 65521) << 16 | 1u);
}

TEST(CheckCombine, PowersOfTwoFromTheTableMatchTheGeneralCombine) {
    // The table's factor for 2^k bytes against the one computed by squaring, for every k up to
    // 2^63 bytes, where eight times the length no longer fits 64 bits; the two values differ in
    // many bits, so a wrong factor cannot hide.
    for (unsigned k = 0; k < 64; ++k) {
        const std::uint64_t n = std::uint64_t{1} << k;
        EXPECT_EQ(orvz::combine_crc32_pow2(0x9e3779b9u, 0x7f4a7c15u, k), orvz::combine_crc32(0x9e3779b9u, 0x7f4a7c15u, n))
            << "2^" << k << " bytes";
    }
}

} // namespace

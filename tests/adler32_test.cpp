// Adler-32: known values, every length around the unrolled and deferred-modulo boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/adler32.h"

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

} // namespace

// The fast loop's packed tables: every bit pattern decodes as a naive canonical decoder says,
// with the right kind, value and extra-bit count, and the largest codes fit their storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/decoder_state.h"
#include "huffman/decode_codes.h"
#include "huffman/packed_table.h"
#include "huffman/table.h"
#include "tests/support/code_lengths.h"

namespace {

using Lengths = std::vector<std::uint8_t>;
using orvz::kPackedExceptional;
using orvz::kPackedLink;
using orvz::kPackedLiteral;

enum class Kind { Literal, Length, Distance };

// The entry that decides the first bits of `bits`, following a link as the fast loop does.
std::uint32_t look_up(const std::vector<std::uint32_t> &table, int first_bits, std::uint32_t bits) {
    std::uint32_t e = table[bits & ((1u << first_bits) - 1)];
    if ((e & kPackedExceptional) && (e & kPackedLink)) {
        const std::uint32_t width = orvz::packed_code_length(e);
        e = table[orvz::packed_value(e) + ((bits >> first_bits) & ((1u << width) - 1))];
    }
    return e;
}

// What the entry of symbol s with code length l must say.
void expect_entry_of(std::uint32_t e, Kind kind, int s, int l) {
    const bool unused = (kind == Kind::Distance && s >= 30) || (kind != Kind::Distance && s >= 286);
    if (unused) {
        EXPECT_EQ(e & (kPackedExceptional | kPackedLink | orvz::kPackedEndOfBlock | kPackedLiteral),
                  kPackedExceptional);
        return;
    }
    ASSERT_EQ(orvz::packed_code_length(e), static_cast<std::uint32_t>(l));
    if (kind != Kind::Distance && s < 256) {
        EXPECT_TRUE(e & kPackedLiteral);
        EXPECT_EQ(orvz::packed_value(e) & 0xffu, static_cast<std::uint32_t>(s));
        EXPECT_EQ(orvz::packed_total(e), static_cast<std::uint32_t>(l));
    } else if (kind != Kind::Distance && s == 256) {
        EXPECT_EQ(e & (kPackedExceptional | orvz::kPackedEndOfBlock), kPackedExceptional | orvz::kPackedEndOfBlock);
        EXPECT_EQ(orvz::packed_total(e), static_cast<std::uint32_t>(l));
    } else {
        const orvz::ExtraBase eb = kind == Kind::Distance ? orvz::distance_table[s] : orvz::length_table[s - 256];
        EXPECT_EQ(e & (kPackedExceptional | kPackedLiteral), 0u);
        EXPECT_EQ(orvz::packed_value(e), static_cast<std::uint32_t>(eb.base));
        EXPECT_EQ(orvz::packed_total(e), static_cast<std::uint32_t>(l + eb.extra));
    }
}

// Builds the table and checks every pattern of the longest code's bits against the one
// canonical code that is a prefix of it; patterns no code reaches must be "no code".
void expect_decodes_like_naive(const Lengths &lengths, Kind kind) {
    const bool dist = kind == Kind::Distance;
    std::vector<std::uint32_t> table(dist ? orvz::kPackedDistEnough : orvz::kPackedLitEnough, 0xDEADBEEF);
    const int n = static_cast<int>(lengths.size());
    const int first_bits = dist ? orvz::build_packed_dist_table(table.data(), lengths.data(), n)
                                : orvz::build_packed_lit_table(table.data(), lengths.data(), n);
    int longest = 0;
    for (auto l : lengths) longest = std::max<int>(longest, l);
    ASSERT_EQ(first_bits, std::min(longest, dist ? orvz::kPackedDistBits : orvz::kPackedLitBits));

    const auto codes = orvz_test::arrival_codes(lengths);
    std::vector<int> owner(1u << longest, -1);
    for (int s = 0; s < n; ++s) {
        const int l = lengths[static_cast<std::size_t>(s)];
        if (l == 0) continue;
        for (std::uint32_t v = codes[static_cast<std::size_t>(s)]; v < owner.size(); v += 1u << l) {
            owner[v] = s;
        }
    }
    for (std::uint32_t v = 0; v < owner.size(); ++v) {
        SCOPED_TRACE(testing::Message() << "bits " << v);
        const std::uint32_t e = look_up(table, first_bits, v);
        if (owner[v] < 0) {
            EXPECT_EQ(e & (kPackedExceptional | kPackedLink | kPackedLiteral), kPackedExceptional);
        } else {
            expect_entry_of(e, kind, owner[v], lengths[static_cast<std::size_t>(owner[v])]);
        }
        if (::testing::Test::HasFailure()) return;
    }
}

// Lengths with counts[l] symbols of each length l = 1..15, in that order.
Lengths of_counts(const std::array<int, 16> &counts, std::size_t alphabet) {
    Lengths out;
    for (int l = 1; l < 16; ++l) out.insert(out.end(), static_cast<std::size_t>(counts[static_cast<std::size_t>(l)]), static_cast<std::uint8_t>(l));
    out.resize(std::max(out.size(), alphabet), 0);
    return out;
}

TEST(PackedTable, RandomCompleteCodesDecodeLikeANaiveDecoder) {
    std::mt19937 rng(20261224);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        const Lengths lit = orvz_test::random_complete_code(
            rng, std::uniform_int_distribution<int>(2, 288)(rng), 288, round % 2 == 0);
        expect_decodes_like_naive(lit, Kind::Literal);
        const Lengths dist = orvz_test::random_complete_code(
            rng, std::uniform_int_distribution<int>(2, 32)(rng), 32, round % 3 == 0);
        expect_decodes_like_naive(dist, Kind::Distance);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(PackedTable, SpecialCodes) {
    // A single distance code of length 1: its partner pattern is "no code".
    Lengths single(30, 0);
    single[7] = 1;
    expect_decodes_like_naive(single, Kind::Distance);
    // Lengths 1..15 and 15 again: one sub-table per long length.
    Lengths staircase;
    for (int l = 1; l <= 15; ++l) staircase.push_back(static_cast<std::uint8_t>(l));
    staircase.push_back(15);
    expect_decodes_like_naive(staircase, Kind::Literal);
    expect_decodes_like_naive(staircase, Kind::Distance);
    // Codes given to the meaningless symbols 286, 287, 30 and 31.
    std::mt19937 rng(5);
    expect_decodes_like_naive(orvz_test::random_complete_code(rng, 288, 288, false), Kind::Literal);
    expect_decodes_like_naive(Lengths(32, 5), Kind::Distance);
}

TEST(PackedTable, FixedTablesAreTheFixedCodesBuilt) {
    Lengths lit(288);
    for (std::size_t s = 0; s < 288; ++s) lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    std::vector<std::uint32_t> table(orvz::kPackedLitEnough);
    ASSERT_EQ(orvz::build_packed_lit_table(table.data(), lit.data(), 288), orvz::kFixedPackedLitBits);
    EXPECT_TRUE(std::equal(orvz::fixed_packed_lit.begin(), orvz::fixed_packed_lit.end(), table.begin()));
    expect_decodes_like_naive(lit, Kind::Literal);
    const Lengths dist(32, 5);
    ASSERT_EQ(orvz::build_packed_dist_table(table.data(), dist.data(), 32), orvz::kFixedPackedDistBits);
    EXPECT_TRUE(std::equal(orvz::fixed_packed_dist.begin(), orvz::fixed_packed_dist.end(), table.begin()));
}

// The codes that need the most entries, as an exhaustive search over all length counts found
// them: built into storage of exactly the declared size (a write past it shows under the
// address sanitizer) and still decoding correctly.
constexpr std::array<int, 16> kLargestLit = {0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 3, 221, 57, 1, 2};

TEST(PackedTable, LargestCodesFitTheirStorage) {
    expect_decodes_like_naive(of_counts({0, 0, 3, 1, 1, 1, 0, 0, 0, 11, 9, 1, 1, 1, 1, 2}, 32), Kind::Distance);
    expect_decodes_like_naive(of_counts(kLargestLit, 288), Kind::Literal);
}

// A one-level code's packed table, made in the same pass as its decoding table, is the table
// the packed builder makes from the lengths, meaningless symbols included; and the decoding
// table is the one build_table alone makes.
TEST(PackedTable, OneLevelTablesBuiltAlongTheDecodingTableMatchThePackedBuilder) {
    std::mt19937 rng(77);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const bool dist = round % 2 == 1;
        const int alphabet = dist ? 32 : 288;
        const int R = dist ? 7 : 9;
        Lengths lengths = orvz_test::random_complete_code(
            rng, std::uniform_int_distribution<int>(2, dist ? 32 : 120)(rng), alphabet, false);
        int longest = 0;
        for (auto l : lengths) longest = std::max<int>(longest, l);
        if (longest > R) continue; // two levels in the decoding table
        const int n = static_cast<int>(lengths.size());
        z_stream_s strm{};
        orvz::DecoderState st{};
        st.lens_cur = lengths.data();
        st.have = n;
        std::int32_t count = 0;
        // Dirty arrays: a one-level build must write every entry it has.
        std::vector<std::uint16_t> syms(1u << R, 0xBEEF), alone_syms(1u << R, 0);
        std::vector<std::uint8_t> lens(1u << R, 77), alone_lens(1u << R, orvz::MARK_INVALID);
        std::vector<std::uint32_t> built(orvz::kPackedLitEnough), packed(orvz::kPackedLitEnough, 0x12345678u);
        ASSERT_EQ(orvz::build_table_and_packed(&strm, &st, syms.data(), lens.data(), R, R, &count, packed.data(),
                                               dist ? orvz::packed_dist_templates : orvz::packed_lit_templates),
                  orvz::ST_OK);
        ASSERT_EQ(orvz::build_table(&strm, &st, alone_syms.data(), alone_lens.data(), R, R, &count), orvz::ST_OK);
        if (dist) {
            ASSERT_EQ(orvz::build_packed_dist_table(built.data(), lengths.data(), n), longest);
        } else {
            ASSERT_EQ(orvz::build_packed_lit_table(built.data(), lengths.data(), n), longest);
        }
        for (std::uint32_t i = 0; i < (1u << longest); ++i) {
            ASSERT_EQ(packed[i], built[i]) << i;
            ASSERT_EQ(syms[i], alone_syms[i]) << i;
            ASSERT_EQ(lens[i], alone_lens[i]) << i;
        }
    }
}

} // namespace

// The packed tables' storage sizes: the exhaustive search gives the declared constants, and its
// worst cases are what the builder really needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "engine/decoder_state.h"
#include "huffman/packed_table.h"
#include "tests/support/packed_enough.h"

namespace {

using Lengths = std::vector<std::uint8_t>;
constexpr std::uint32_t kUnwritten = 0xDEADBEEFu;

// The entries the builder fills for a complete code: every sub-table entry is some code's, so
// the last written entry ends the table.
int entries_built(const Lengths &lengths, bool dist) {
    std::vector<std::uint32_t> table(dist ? orvz::kPackedDistEnough : orvz::kPackedLitEnough, kUnwritten);
    const int n = static_cast<int>(lengths.size());
    if (dist) {
        orvz::build_packed_dist_table(table.data(), lengths.data(), n);
    } else {
        orvz::build_packed_lit_table(table.data(), lengths.data(), n);
    }
    const auto last =
        std::find_if(table.rbegin(), table.rend(), [](std::uint32_t e) { return e != kUnwritten; });
    return static_cast<int>(table.rend() - last);
}

Lengths of_counts(const std::array<int, 16> &counts, int n) {
    Lengths lengths;
    for (std::size_t l = 1; l < 16; ++l) {
        lengths.insert(lengths.end(), static_cast<std::size_t>(counts[l]), static_cast<std::uint8_t>(l));
    }
    lengths.resize(static_cast<std::size_t>(n), 0);
    return lengths;
}

TEST(PackedEnough, DeclaredStorageIsTheSearchResult) {
    const struct {
        bool dist;
        int symbols, first_bits, declared;
    } cases[] = {
        {false, 288, orvz::kPackedLitBits, orvz::kPackedLitEnough},
        {true, 32, orvz::kPackedDistBits, orvz::kPackedDistEnough},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dist ? "distance" : "literal/length");
        const auto worst = orvz_test::packed_worst_case(c.symbols, c.first_bits);
        EXPECT_EQ(worst.entries, c.declared);
        // The counts found really make the builder fill that much.
        EXPECT_EQ(entries_built(of_counts(worst.counts, c.symbols), c.dist), worst.entries);
    }
}

// On alphabets small enough to build every complete code, the search's maximum is the largest
// table the builder makes, at both first-level widths.
TEST(PackedEnough, SearchFindsTheBuildersLargestTableOfSmallAlphabets) {
    for (int symbols = 2; symbols <= 16; ++symbols) {
        SCOPED_TRACE(symbols);
        int lit_most = 0, dist_most = 0;
        for (const auto &lengths : orvz_test::every_complete_code(symbols)) {
            lit_most = std::max(lit_most, entries_built(lengths, false));
            dist_most = std::max(dist_most, entries_built(lengths, true));
        }
        EXPECT_EQ(orvz_test::packed_worst_case(symbols, orvz::kPackedLitBits).entries, lit_most);
        EXPECT_EQ(orvz_test::packed_worst_case(symbols, orvz::kPackedDistBits).entries, dist_most);
    }
}

} // namespace

// The constant tables of the fixed Huffman codes and their installation.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>

#include "engine/decoder_state.h"
#include "huffman/decode_codes.h"
#include "huffman/fixed_tables.h"
#include "huffman/table.h"

namespace {

using orvz::fixed_dist_lens;
using orvz::fixed_dist_syms;
using orvz::fixed_lit_lens;
using orvz::fixed_lit_syms;
using orvz::MARK_INVALID;

int fixed_lit_length(int symbol) { return symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8; }

// The RFC 1951 section 3.2.6 codes, written out from its table: value of the first code of each
// range, then consecutive values.
std::uint32_t fixed_lit_code(int symbol) {
    if (symbol < 144) return 0x30 + symbol;              // 00110000 ..
    if (symbol < 256) return 0x190 + (symbol - 144);     // 110010000 ..
    if (symbol < 280) return symbol - 256;               // 0000000 ..
    return 0xc0 + (symbol - 280);                        // 11000000 ..
}

// The code as it arrives: first (most significant) bit in bit 0.
std::uint32_t arriving(std::uint32_t code, int length) {
    std::uint32_t r = 0;
    // Bit k of the result is the code's bit length-1-k, so the code is mirrored within its own
    // length. Symbol 0 has 00110000 (0x30) and becomes 00001100, which is position 12.
    for (int k = 0; k < length; ++k) r |= ((code >> (length - 1 - k)) & 1u) << k;
    return r;
}

// Symbols stop at 285 because 286 and 287 have codes but are marked invalid in the table; a later
// test covers them.
TEST(FixedTables, EveryValidLiteralLengthCodeDecodesToItself) {
    for (int s = 0; s < 286; ++s) {
        const int l = fixed_lit_length(s);
        const std::uint32_t bits = arriving(fixed_lit_code(s), l);
        // A code shorter than 9 bits must fill each position whose low l bits match it, whatever
        // the bits above are. Symbol 256 has 7 zero bits, so its four tails give positions 0, 128,
        // 256 and 384.
        for (std::uint32_t tail = 0; tail < (1u << (9 - l)); ++tail) {
            const std::uint32_t i = bits | (tail << l); // one level of 9 bits
            ASSERT_EQ(fixed_lit_syms[i], s) << "position " << i;
            ASSERT_EQ(fixed_lit_lens[i], l) << "position " << i;
        }
    }
}

TEST(FixedTables, EveryValidDistanceCodeDecodesToItself) {
    for (int s = 0; s < 30; ++s) {
        // Distance codes are all 5 bits long and the table has 32 entries, so each code has
        // exactly one position and needs no tail loop.
        const std::uint32_t i = arriving(static_cast<std::uint32_t>(s), 5);
        EXPECT_EQ(fixed_dist_syms[i], s) << "position " << i;
        EXPECT_EQ(fixed_dist_lens[i], 5) << "position " << i;
    }
}

TEST(FixedTables, UnusedCodesAreInvalidAndKeepTheirSymbols) {
    struct Invalid {
        int position;
        std::uint16_t symbol;
    };
    // Symbols 286 and 287 (codes 11000110, 11000111) fill two 9-bit positions each.
    for (const Invalid &e : {Invalid{99, 286}, Invalid{355, 286}, Invalid{227, 287}, Invalid{483, 287}}) {
        EXPECT_EQ(fixed_lit_syms[e.position], e.symbol) << e.position;
        EXPECT_EQ(fixed_lit_lens[e.position], MARK_INVALID) << e.position;
    }
    // Ties the literal positions above to the codes: 0xc6 mirrors to 99 and 0xc7 to 227. Adding
    // 256, the free ninth bit, gives 355 and 483.
    EXPECT_EQ(arriving(fixed_lit_code(286), 8), 99u);
    EXPECT_EQ(arriving(fixed_lit_code(287), 8), 227u);
    // Distance symbols 30 and 31 (codes 11110, 11111).
    for (int position : {15, 31}) {
        // Unlike the literal table, which keeps 286 and 287, the invalid distance entries hold
        // symbol 0.
        EXPECT_EQ(fixed_dist_syms[position], 0) << position;
        EXPECT_EQ(fixed_dist_lens[position], MARK_INVALID) << position;
    }
}

TEST(FixedTables, MarkerCountsAndNoLinks) {
    std::map<int, int> lit, dist;
    for (int i = 0; i < 512; ++i) ++lit[fixed_lit_lens[i]];
    for (int i = 0; i < 32; ++i) ++dist[fixed_dist_lens[i]];
    // Map equality also rejects any marker not listed. The counts follow from the code lengths: 24
    // symbols of 7 bits fill 4 positions each (96), 150 valid symbols of 8 bits fill 2 each (300),
    // and 112 symbols of 9 bits fill one each. With the 4 invalid positions that makes 512.
    EXPECT_EQ(lit, (std::map<int, int>{{7, 96}, {8, 300}, {9, 112}, {255, 4}}));
    EXPECT_EQ(dist, (std::map<int, int>{{5, 30}, {255, 2}}));
}

TEST(FixedTables, TellingRows) {
    struct Row {
        int position;
        std::uint16_t symbol;
        std::uint8_t marker;
    };
    const Row rows[] = {
        {0, 256, 7}, // end of block, 0000000
        {1, 80, 8},  {3, 280, 8}, {7, 192, 9}, {12, 0, 8}, {511, 255, 9},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(fixed_lit_syms[r.position], r.symbol) << r.position;
        EXPECT_EQ(fixed_lit_lens[r.position], r.marker) << r.position;
    }
    // Position 1 has only its first arriving bit set, so the code is 10000, symbol 16.
    EXPECT_EQ(fixed_dist_syms[1], 16);
}

TEST(FixedTables, LoadInstallsTablesWidthsAndMode) {
    orvz::DecoderState st{};
    st.mode = orvz::MODE_BLOCK;
    st.codes_state = orvz::CODES_COPY;
    // 15 differs from both expected widths, 9 and 5, so a field the load leaves unwritten fails
    // its check.
    st.lit_max = st.lit_root = st.lit_mid = 15;
    st.dist_max = st.dist_root = st.dist_mid = 15;
    std::uint16_t dyn_syms[4] = {};
    std::uint8_t dyn_lens[4] = {};
    st.dyn_syms = dyn_syms;
    st.dyn_lens = dyn_lens;
    st.dyn_cap = 4;
    st.dyn_used = 3;

    orvz::load_fixed_tables(&st);

    EXPECT_EQ(st.lit_max, 9);
    EXPECT_EQ(st.lit_root, 9);
    EXPECT_EQ(st.lit_mid, 9);
    EXPECT_EQ(st.dist_max, 5);
    EXPECT_EQ(st.dist_root, 5);
    EXPECT_EQ(st.dist_mid, 5);
    // These compare addresses, so the state must point at the shared constant tables themselves; a
    // copy with equal contents would fail.
    EXPECT_EQ(st.lit_syms, fixed_lit_syms);
    EXPECT_EQ(st.lit_lens, fixed_lit_lens);
    EXPECT_EQ(st.dist_syms, fixed_dist_syms);
    EXPECT_EQ(st.dist_lens, fixed_dist_lens);
    EXPECT_EQ(st.mode, orvz::MODE_CODES);
    EXPECT_EQ(st.codes_state, orvz::CODES_START);
    // The growable storage is not touched.
    EXPECT_EQ(st.dyn_syms, dyn_syms);
    EXPECT_EQ(st.dyn_lens, dyn_lens);
    EXPECT_EQ(st.dyn_cap, 4);
    EXPECT_EQ(st.dyn_used, 3);
}

} // namespace

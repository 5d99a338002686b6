// The builder of the fast loop's packed tables, and the fixed code's tables made by it at compile time.
#include "huffman/packed_table.h"

#include <cassert>

#include "huffman/decode_codes.h"
#include "huffman/table.h"

namespace orvz {
namespace {

// The whole build, usable at compile time for the fixed tables, from the codes' count of each
// length (count[1..15]) and their symbols in canonical order (by length, then symbol):
// symbol_of(l, k) is the k-th symbol of length l. The first level grows by doubling: a table
// complete for codes up to l bits is copied once to serve l + 1 bits, and each code of length
// l + 1 then lands on a single entry, so every entry is written about twice and no code is
// written at a stride. Longer codes go to sub-tables, one per first-level prefix, each as wide
// as the longest code under that prefix: canonical order keeps every prefix's codes together
// and by length.
template <typename SymbolOf>
constexpr std::int32_t build_sorted(std::uint32_t *table, const std::uint32_t *count, SymbolOf symbol_of,
                                    const std::uint32_t *templates, std::int32_t max_bits,
                                    std::int32_t capacity) {
    std::uint32_t longest = 0;
    for (std::uint32_t l = 1; l < 16; ++l) {
        if (count[l] != 0) longest = l;
    }
    assert(longest > 0);
    const std::uint32_t bits = std::min(longest, static_cast<std::uint32_t>(max_bits));

    std::uint32_t size = 2;
    table[0] = kPackedInvalid;
    table[1] = kPackedInvalid;
    std::uint32_t code = 0; // the next canonical code, most significant bit first
    for (std::uint32_t l = 1; l <= bits; ++l) {
        for (std::uint32_t k = 0; k < count[l]; ++k, ++code) {
            table[reversed_low_bits(code, l)] = packed_entry(templates[symbol_of(l, k)], l);
        }
        if (l < bits) {
            double_level(table, size);
            size *= 2;
        }
        code <<= 1;
    }

    std::uint32_t next_free = 1u << bits;
    if (longest > bits) {
        std::uint32_t left_of[16] = {}; // codes of each length not yet placed
        for (std::uint32_t l = 0; l < 16; ++l) left_of[l] = count[l];
        std::uint32_t prefix = ~0u, sub = 0, width = 0;
        for (std::uint32_t l = bits + 1; l <= longest; ++l) {
            const std::uint32_t below = l - bits; // code bits after the first level's
            for (std::uint32_t k = 0; k < count[l]; ++k, ++code) {
                if ((code >> below) != prefix) {
                    // A new prefix: its sub-table must hold every code under it. Codes of the
                    // current length fill part of it; whatever they leave, longer ones fill.
                    prefix = code >> below;
                    width = below;
                    std::int32_t space = 1 << width;
                    while (width + bits < longest) {
                        space -= static_cast<std::int32_t>(left_of[width + bits]);
                        if (space <= 0) break;
                        ++width;
                        space <<= 1;
                    }
                    sub = next_free;
                    next_free += 1u << width;
                    assert(next_free <= static_cast<std::uint32_t>(capacity));
                    table[reversed_low_bits(prefix, bits)] =
                        kPackedExceptional | kPackedLink | (sub << 16) | (width << 8);
                }
                const std::uint32_t e = packed_entry(templates[symbol_of(l, k)], l);
                for (std::uint32_t i = reversed_low_bits(code & ((1u << below) - 1), below); i < (1u << width);
                     i += 1u << below) {
                    table[sub + i] = e;
                }
                --left_of[l];
            }
            code <<= 1;
        }
    }
    (void)capacity;
    return static_cast<std::int32_t>(bits);
}

// The build of `n` lengths by symbol.
constexpr std::int32_t build(std::uint32_t *table, const std::uint8_t *lengths, std::int32_t n,
                             const std::uint32_t *templates, std::int32_t max_bits,
                             std::int32_t capacity) {
    std::uint32_t count[16] = {};
    for_each_used_length(lengths, n, [&](std::int32_t, std::int32_t l) { ++count[l]; });
    // Symbols sorted by length, then by symbol.
    std::uint16_t first[16] = {};
    for (std::uint32_t l = 1; l < 15; ++l) first[l + 1] = static_cast<std::uint16_t>(first[l] + count[l]);
    std::uint16_t sorted[288];
    std::uint16_t fill[16] = {};
    for (std::uint32_t l = 0; l < 16; ++l) fill[l] = first[l];
    for_each_used_length(lengths, n, [&](std::int32_t s, std::int32_t l) {
        sorted[fill[l]++] = static_cast<std::uint16_t>(s);
    });
    return build_sorted(
        table, count, [&](std::uint32_t l, std::uint32_t k) { return sorted[first[l] + k]; }, templates,
        max_bits, capacity);
}

// The build of a code the table builder has counted and grouped (no pass over its lengths).
std::int32_t build_shaped(std::uint32_t *table, const CodeShape &shape, const std::uint32_t *templates,
                          std::int32_t max_bits, std::int32_t capacity) {
    std::uint32_t count[16] = {};
    for (std::int32_t l = 1; l <= shape.longest; ++l) count[l] = shape.counts[l];
    return build_sorted(
        table, count, [&](std::uint32_t l, std::uint32_t k) { return shape.by_length[l][k]; }, templates,
        max_bits, capacity);
}

constexpr std::array<std::uint32_t, 288> make_lit_templates() {
    std::array<std::uint32_t, 288> t{};
    for (std::uint32_t s = 0; s < 256; ++s) t[s] = kPackedLiteral | (s << 16);
    t[256] = kPackedExceptional | kPackedEndOfBlock;
    for (std::uint32_t s = 257; s < 286; ++s) {
        const ExtraBase lb = length_table[s - 256];
        t[s] = (static_cast<std::uint32_t>(lb.base) << 16) | static_cast<std::uint32_t>(lb.extra);
    }
    t[286] = kPackedInvalid;
    t[287] = kPackedInvalid;
    return t;
}

constexpr std::array<std::uint32_t, 32> make_dist_templates() {
    std::array<std::uint32_t, 32> t{};
    for (std::uint32_t d = 0; d < 30; ++d) {
        const ExtraBase db = distance_table[d];
        t[d] = (static_cast<std::uint32_t>(db.base) << 16) | static_cast<std::uint32_t>(db.extra);
    }
    t[30] = kPackedInvalid;
    t[31] = kPackedInvalid;
    return t;
}

constexpr auto kLitTemplates = make_lit_templates();
constexpr auto kDistTemplates = make_dist_templates();

// packed_match_value and packed_match_code_length rely on a length or distance entry having
// nothing above its value and nothing between its code length and its value: its template
// holds only the base (bits 16..30) and the extra-bit count.
constexpr bool match_templates_are_bare(const std::uint32_t *t, std::uint32_t first, std::uint32_t end) {
    for (std::uint32_t s = first; s < end; ++s) {
        if ((t[s] & 0x8000ff00u) != 0 || (t[s] & 0xffu) > 13) return false;
    }
    return true;
}
static_assert(match_templates_are_bare(kLitTemplates.data(), 257, 286));
static_assert(match_templates_are_bare(kDistTemplates.data(), 0, 30));

} // namespace

constexpr std::array<std::uint32_t, kPackedDistOffset + (1u << kFixedPackedDistBits)> fixed_packed_tables = [] {
    std::array<std::uint32_t, kPackedDistOffset + (1u << kFixedPackedDistBits)> tables{};
    std::array<std::uint8_t, 288> lit_lengths{};
    for (int s = 0; s < 288; ++s) lit_lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    build(tables.data(), lit_lengths.data(), 288, kLitTemplates.data(), kPackedLitBits,
          1 << kFixedPackedLitBits);
    std::array<std::uint8_t, 32> dist_lengths{};
    for (auto &l : dist_lengths) l = 5;
    build(tables.data() + kPackedDistOffset, dist_lengths.data(), 32, kDistTemplates.data(), kPackedDistBits,
          1 << kFixedPackedDistBits);
    return tables;
}();

// End of block is 0000000; the distance code 11110 (30, arriving as 01111) has no meaning.
static_assert(fixed_packed_tables[0] == (kPackedExceptional | kPackedEndOfBlock | 7u | (7u << 8)));
static_assert(fixed_packed_tables[kPackedDistOffset + 15] == (kPackedInvalid | 5u | (5u << 8)));

std::int32_t build_packed_lit_table(std::uint32_t *table, const std::uint8_t *lengths, std::int32_t n) {
    return build(table, lengths, n, kLitTemplates.data(), kPackedLitBits, kPackedLitEnough);
}

std::int32_t build_packed_dist_table(std::uint32_t *table, const std::uint8_t *lengths, std::int32_t n) {
    return build(table, lengths, n, kDistTemplates.data(), kPackedDistBits, kPackedDistEnough);
}

std::int32_t build_packed_lit_table(std::uint32_t *table, const CodeShape &shape) {
    return build_shaped(table, shape, kLitTemplates.data(), kPackedLitBits, kPackedLitEnough);
}

std::int32_t build_packed_dist_table(std::uint32_t *table, const CodeShape &shape) {
    return build_shaped(table, shape, kDistTemplates.data(), kPackedDistBits, kPackedDistEnough);
}

const std::uint32_t *const packed_lit_templates = kLitTemplates.data();
const std::uint32_t *const packed_dist_templates = kDistTemplates.data();

} // namespace orvz

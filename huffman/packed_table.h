// The fast loop's decoding tables: one 32-bit entry tells everything about a code.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/decoder_state.h"
#include "huffman/table.h"

namespace orvz {

// A packed table has a first level of 2^bits entries, indexed by the low `bits` bits of the
// bit buffer (the code's bits in arrival order), and sub-tables of varying widths behind link
// entries for the codes that are longer. An entry:
//
//   bits  0..7   bits to consume: the code length plus the extra bits that follow the code
//   bits  8..11  the code length alone (a link: the index width of its sub-table)
//   bit  12      end of block         } with kPackedExceptional
//   bit  13      link to a sub-table  }
//   bit  14      kPackedExceptional: end of block, link or "no code" (no other flag set)
//   bits 16..30  value: literal byte, length or distance base, or a link's sub-table position
//   bit  31      literal
//
// so a literal is the sign bit, a length or distance is "no flag", and everything rare is one
// flag away. Extra bits are (buffer & mask(total)) >> code length: one shift consumes both.
inline constexpr std::uint32_t kPackedLiteral = 0x80000000u;
inline constexpr std::uint32_t kPackedExceptional = 0x4000u;
inline constexpr std::uint32_t kPackedLink = 0x2000u;
inline constexpr std::uint32_t kPackedEndOfBlock = 0x1000u;
inline constexpr std::uint32_t kPackedInvalid = kPackedExceptional;

constexpr std::uint32_t packed_total(std::uint32_t e) { return e & 0xffu; }
// A symbol's template (its entry without the code length) made the entry of a code of `length`
// bits: a template's bits to consume are its extra bits alone.
constexpr std::uint32_t packed_entry(std::uint32_t tmpl, std::uint32_t length) {
    return tmpl + length + (length << 8);
}
constexpr std::uint32_t packed_code_length(std::uint32_t e) { return (e >> 8) & 0xfu; }
constexpr std::uint32_t packed_value(std::uint32_t e) { return (e >> 16) & 0x7fffu; }
// The same two fields of a length or distance entry (no flag set), where the bits above each
// are clear: no mask for the value, and for the code length only the one that a shift by a
// register applies to its count anyway.
constexpr std::uint32_t packed_match_value(std::uint32_t e) { return e >> 16; }
constexpr std::uint32_t packed_match_code_length(std::uint32_t e) { return (e >> 8) & 63u; }

// First-level widths: wide enough that nearly every code of real data resolves in one probe,
// narrow enough that small blocks build their tables quickly (a table whose longest code is
// shorter gets a first level of exactly that many bits, which is all it needs).
inline constexpr int kPackedLitBits = 10;
inline constexpr int kPackedDistBits = 8;

// The storage a dynamic block's tables need is kPackedLitEnough and kPackedDistEnough entries
// (see the decoder state).

// Build the packed table of `n` code lengths (a complete code, or a single code of length 1:
// lengths that build_table has accepted) into `table`, which holds the "enough" entries of its
// kind. Literal/length symbols 286 and 287 and distance codes 30 and 31 become "no code", as
// they have no meaning. Return the first level's width, min(longest length, 10 or 8).
std::int32_t build_packed_lit_table(std::uint32_t *table, const std::uint8_t *lengths, std::int32_t n);
std::int32_t build_packed_dist_table(std::uint32_t *table, const std::uint8_t *lengths, std::int32_t n);

// The same tables of a code counted and grouped by shape_code (which accepted it), without
// another pass over its lengths.
std::int32_t build_packed_lit_table(std::uint32_t *table, const CodeShape &shape);
std::int32_t build_packed_dist_table(std::uint32_t *table, const CodeShape &shape);

// The templates of literal/length symbols 0..287 and distance codes 0..31, for a builder that
// makes a one-level packed table along with its own (build_table_and_packed).
extern const std::uint32_t *const packed_lit_templates;
extern const std::uint32_t *const packed_dist_templates;

// A block's distance table lies this many entries after its literal/length table, in the
// decoder state's storage and in the fixed code's array below alike, so the fast loop reaches
// both from one base.
inline constexpr std::size_t kPackedDistOffset = kPackedLitEnough;

// The fixed code's tables: 9 bits (512 entries) and 5 bits (32 entries), built at compile time
// into one array, the distance table at kPackedDistOffset.
inline constexpr int kFixedPackedLitBits = 9;
inline constexpr int kFixedPackedDistBits = 5;
extern const std::array<std::uint32_t, kPackedDistOffset + (1u << kFixedPackedDistBits)> fixed_packed_tables;
inline const std::span<const std::uint32_t, 1u << kFixedPackedLitBits> fixed_packed_lit{fixed_packed_tables.data(),
                                                                                       1u << kFixedPackedLitBits};
inline const std::span<const std::uint32_t, 1u << kFixedPackedDistBits> fixed_packed_dist{
    fixed_packed_tables.data() + kPackedDistOffset, 1u << kFixedPackedDistBits};

} // namespace orvz

// The decoding-table format, its builder and the growable storage of dynamic-block tables.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/decoder_state.h"

namespace orvz {

// A table is two parallel arrays from a common base: 16-bit symbols (or links) and 8-bit
// lengths (or markers). It has up to three levels with widths r <= m <= L (first level, first
// two levels together, longest code), indexed by the code's bits in arrival order. Built with
// limits R and M from lengths whose longest is L: r = min(L, R), m = min(L, M). Lookup, with at
// least L bits in hold:
//   i = hold & bit_masks[r];
//   if (lens[i] == MARK_LINK) i = syms[i] + ((hold & bit_masks[m]) >> r);
//   if (lens[i] == MARK_LINK) i = syms[i] + ((hold & bit_masks[L]) >> m);
//   lens[i] == MARK_INVALID: no code matches; otherwise syms[i] is the symbol and lens[i] the
//   number of bits to consume. Links are positions relative to the table's base.
//
// Length/marker byte of an entry: 1..15 a leaf (whole code length), these two otherwise.
inline constexpr std::uint8_t MARK_LINK = 0;      // symbol entry is the position of a sub-table
inline constexpr std::uint8_t MARK_INVALID = 255; // no code reaches this entry

inline constexpr int kMaxCodeBits = 15;     // longest deflate code
inline constexpr int kStorageStep = 512;    // growth step of the table storage, in entries

// Calls f(symbol, length) for every nonzero length, in symbol order. A small block gives codes
// to few of its 288 + 32 symbols, so lengths are read eight at a time and only the nonzero
// ones visited, without a branch per length.
template <typename F>
constexpr void for_each_used_length(const std::uint8_t *lengths, std::int32_t n, F &&f) {
    std::int32_t s = 0;
    if (!std::is_constant_evaluated()) {
        for (; s + 8 <= n; s += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, lengths + s, sizeof eight);
            // The top bit of each nonzero byte (lengths are below 128), then one visit per bit.
            constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fu;
            std::uint64_t used = (((eight & kLow7) + kLow7) | eight) & ~kLow7;
            while (used != 0) {
                const std::int32_t k = s + (std::countr_zero(used) >> 3);
                f(k, static_cast<std::int32_t>(lengths[k]));
                used &= used - 1;
            }
        }
    }
    for (; s < n; ++s) {
        if (lengths[s] != 0) f(s, static_cast<std::int32_t>(lengths[s]));
    }
}

// Copies the first `size` entries of a table (a power of two of them) onto the next `size`:
// the doubling step of the builders' first levels. Short levels (those of small codes, and
// the first few of every code) are copied inline by 16-byte words, where a library call would
// cost more than the copy.
template <typename T> constexpr void double_level(T *level, std::uint32_t size) {
    const std::size_t n = size * sizeof(T);
    if (std::is_constant_evaluated()) {
        for (std::uint32_t i = 0; i < size; ++i) level[size + i] = level[i];
        return;
    }
    auto *bytes = reinterpret_cast<std::uint8_t *>(level);
    if (n < 16) {
        // One move of the level's own size (a power of two below 16 bytes): a loop over its
        // few entries costs more, and its exit is hard to predict from level to level.
        switch (n) {
        case 1: bytes[1] = bytes[0]; break;
        case 2: std::memcpy(bytes + 2, bytes, 2); break;
        case 4: std::memcpy(bytes + 4, bytes, 4); break;
        default: std::memcpy(bytes + 8, bytes, 8); break;
        }
        return;
    }
    if (n >= 512) {
        std::memcpy(bytes + n, bytes, n); // long enough for the library's widest moves to pay
        return;
    }
    for (std::size_t i = 0; i < n; i += 16) std::memcpy(bytes + n + i, bytes + i, 16);
}

// value (below 2^n) with its low n bits (n = 1..15) in reverse order: all 16 bits reversed by
// two byte lookups, then the 16 - n low bits (the reversed zeros above the value) dropped. Inline
// for the builders' inner loops; reverse_bits is the same.
inline constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
    std::array<std::uint8_t, 256> r{};
    for (unsigned v = 0; v < 256; ++v) {
        unsigned out = 0;
        for (unsigned b = 0; b < 8; ++b) out |= ((v >> b) & 1u) << (7 - b);
        r[v] = static_cast<std::uint8_t>(out);
    }
    return r;
}();
constexpr std::uint32_t reversed_low_bits(std::uint32_t value, std::uint32_t n) {
    const std::uint32_t r16 = (static_cast<std::uint32_t>(kReversedBytes[value & 0xffu]) << 8) |
                              kReversedBytes[(value >> 8) & 0xffu];
    return r16 >> (16 - n);
}

// bit_masks[n] = 2^n - 1 for n = 0..16, shared by the builder and the decoders.
extern const std::uint16_t bit_masks[17];

// What one pass over a code's listed lengths tells the builders.
struct CodeShape {
    std::uint16_t counts[kMaxCodeBits + 1];                  // codes of each length
    std::uint16_t by_length[kMaxCodeBits + 1][kLensCapacity]; // their symbols, in symbol order
    std::uint32_t next[kMaxCodeBits + 1]; // first canonical code of each length, left-aligned to `longest` bits
    std::uint32_t used;                   // bit l set when some code has length l
    std::int32_t longest;
};

// The count of each length and the symbols of each length in symbol order (the order the first
// level's codes are placed in), then the first code of each length. ST_DATA_ERROR for an empty,
// over-subscribed or incomplete code, except that a lone code of length 1 is accepted where
// `lone_allowed` (in the storage: a block with a single distance code; its partner entry keeps
// MARK_INVALID). The longest length goes to max_len as soon as it is known, refused or not.
// Forced inline: it is most of a small code's build.
[[gnu::always_inline]] inline std::int32_t shape_code(const std::uint8_t *lengths, const std::uint16_t *coded,
                                                      std::int32_t ncoded, bool lone_allowed, CodeShape &shape,
                                                      std::int32_t &max_len) {
    std::uint16_t *const counts = shape.counts;
    std::fill_n(counts, kMaxCodeBits + 1, std::uint16_t{0});
    std::uint32_t used = 0;
    for (std::int32_t k = 0; k < ncoded; ++k) {
        const std::uint16_t s = coded[k];
        const std::uint32_t l = lengths[s];
        assert(l >= 1 && l <= kMaxCodeBits);
        shape.by_length[l][counts[l]++] = s;
        used |= 1u << l;
    }
    if (used == 0) return ST_DATA_ERROR;
    // The longest length from the bits rather than a scan of the counts: a small block's code
    // leaves most counts zero.
    const std::int32_t L = static_cast<std::int32_t>(std::bit_width(used)) - 1;
    shape.used = used;
    shape.longest = L;
    max_len = L;

    std::uint32_t code = 0;
    std::int32_t left = 1;
    for (std::int32_t l = 1; l <= L; ++l) {
        shape.next[l] = code;
        code += static_cast<std::uint32_t>(counts[l]) << (L - l);
        left = 2 * left - static_cast<std::int32_t>(counts[l]);
        if (left < 0) return ST_DATA_ERROR; // over-subscribed
    }
    if (left > 0 && !(lone_allowed && L == 1)) return ST_DATA_ERROR;
    return ST_OK;
}

// The entries build_table_listed gives a code that shape_code accepted, of longest length L,
// with limits R and M: a first level of min(L, R) bits and, for a longer code, a level-2
// sub-table for every R-bit prefix that the codes of up to R bits leave free and a level-3 one
// for every M-bit prefix that those of up to M bits leave free. Lets the dynamic header reserve
// the storage of a table it does not build yet.
std::int32_t table_extent(const std::uint16_t *counts, std::int32_t L, std::int32_t R, std::int32_t M);

// Builds the canonical code of the state's `have` lengths at `lens_cur` into the caller's
// arrays (both given: one level, every covered symbol entry 0 beforehand, no capacity test) or,
// when either is null, into the growable storage at position dyn_used. R and M bound the first
// level and the first two levels. ST_OK (max_len, *count = extent, dyn_used advanced),
// ST_DATA_ERROR (empty, over-subscribed or incomplete code; nothing written) or ST_MEM_ERROR.
std::int32_t build_table(z_stream_s *strm, DecoderState *state, std::uint16_t *syms,
                         std::uint8_t *lens, std::int32_t R, std::int32_t M, std::int32_t *count);

// build_table_and_packed with the symbols that have a nonzero length among the state's `have`
// lengths at lens_cur given (`ncoded` of them, in symbol order) rather than found: the dynamic
// header reader lists them as it stores the lengths.
std::int32_t build_table_listed(z_stream_s *strm, DecoderState *state, std::uint16_t *syms,
                                std::uint8_t *lens, std::int32_t R, std::int32_t M,
                                std::int32_t *count, std::uint32_t *packed,
                                const std::uint32_t *templates, const std::uint16_t *coded,
                                std::int32_t ncoded);

// build_table, and when the code is no longer than R (a one-level table, as small blocks have)
// the fast loop's packed table of the same code into `packed`, in the same pass: entry
// templates[symbol] with the code length added, "no code" where the table has none. `packed`
// is left alone for a longer code, and holds at least 2^R entries.
std::int32_t build_table_and_packed(z_stream_s *strm, DecoderState *state, std::uint16_t *syms,
                                    std::uint8_t *lens, std::int32_t R, std::int32_t M,
                                    std::int32_t *count, std::uint32_t *packed,
                                    const std::uint32_t *templates);

// Grows the storage in steps of 512 entries until dyn_cap > dyn_used + e, keeping every entry
// and filling the new ones with symbol 0 and marker 255. ST_OK or ST_MEM_ERROR (nothing changes).
std::int32_t grow_table_storage(z_stream_s *strm, DecoderState *state, std::int32_t e);

// value (below 2^n) with its low n bits in reverse order, n = 1..15.
std::uint32_t reverse_bits(std::uint32_t value, std::int32_t n);

} // namespace orvz

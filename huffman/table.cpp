// The decoding-table builder and the growable storage that holds the tables of dynamic blocks.
#include "huffman/table.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "huffman/packed_table.h"

namespace orvz {

const std::uint16_t bit_masks[17] = {
    0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f, 0x003f, 0x007f, 0x00ff,
    0x01ff, 0x03ff, 0x07ff, 0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff,
};

// A code longer than R is complete (only a lone 1-bit code is not), so every free prefix leads
// to longer codes and has its sub-table.
std::int32_t table_extent(const std::uint16_t *counts, std::int32_t L, std::int32_t R, std::int32_t M) {
    if (L <= R) return 1 << L;
    const auto free_prefixes = [&](std::int32_t width) {
        std::int32_t free = 1 << width;
        for (std::int32_t l = 1; l <= width; ++l) free -= static_cast<std::int32_t>(counts[l]) << (width - l);
        return free;
    };
    if (L <= M) return (1 << R) + (free_prefixes(R) << (L - R));
    return (1 << R) + (free_prefixes(R) << (M - R)) + (free_prefixes(M) << (L - M));
}

namespace {

// Returns the storage beyond dyn_used to symbol 0 / marker 255. A build that stops on a failed
// growth leaves its partial table there, and the next build in that region (possibly after a
// reset, whose next dynamic header clears only the first dyn_used entries) takes any nonzero
// symbol entry for an existing link.
void clean_beyond_used(DecoderState *state) {
    if (state->dyn_cap <= state->dyn_used) return;
    const std::size_t from = static_cast<std::size_t>(state->dyn_used);
    const std::size_t n = static_cast<std::size_t>(state->dyn_cap) - from;
    std::fill_n(state->dyn_syms + from, n, std::uint16_t{0});
    std::memset(state->dyn_lens + from, MARK_INVALID, n);
}

} // namespace

std::int32_t grow_table_storage(z_stream_s *strm, DecoderState *state, std::int32_t e) {
    // The least dyn_cap + 512k (k >= 1) that exceeds dyn_used + e.
    const std::int32_t needed = state->dyn_used + e;
    std::int32_t cap = state->dyn_cap + kStorageStep;
    if (cap <= needed) cap += (needed - cap) / kStorageStep * kStorageStep + kStorageStep;

    auto *syms = static_cast<std::uint16_t *>(
        strm->zalloc(strm->opaque, static_cast<std::uint32_t>(cap), sizeof(std::uint16_t)));
    if (syms == nullptr) return ST_MEM_ERROR;
    auto *lens = static_cast<std::uint8_t *>(
        strm->zalloc(strm->opaque, static_cast<std::uint32_t>(cap), sizeof(std::uint8_t)));
    if (lens == nullptr) {
        strm->zfree(strm->opaque, syms);
        return ST_MEM_ERROR;
    }

    // Everything the old arrays hold is kept, including a running build's entries beyond
    // dyn_used; the rest starts clean whatever the hook put there.
    const std::size_t old = static_cast<std::size_t>(state->dyn_cap);
    const std::size_t added = static_cast<std::size_t>(cap) - old;
    if (old > 0) {
        std::memcpy(syms, state->dyn_syms, old * sizeof(std::uint16_t));
        std::memcpy(lens, state->dyn_lens, old);
        strm->zfree(strm->opaque, state->dyn_syms);
        strm->zfree(strm->opaque, state->dyn_lens);
    }
    std::fill_n(syms + old, added, std::uint16_t{0});
    std::memset(lens + old, MARK_INVALID, added);

    state->dyn_cap = cap;
    state->dyn_syms = syms;
    state->dyn_lens = lens;
    return ST_OK;
}

// Codes are handled left-aligned to L bits (v below), so the index bits of each level are one
// shift and mask away; reverse_bits turns them into arrival order. Symbols are placed in
// increasing order, so every sub-table is created by the first symbol that passes through it and
// the next free position only moves forward. A symbol entry of 0 means "no link yet": links
// are never 0 (sub-tables start at 2^R) and, in a code that is not over-subscribed, no leaf
// lies where a longer code needs a link.
std::int32_t build_table(z_stream_s *strm, DecoderState *state, std::uint16_t *syms,
                         std::uint8_t *lens, std::int32_t R, std::int32_t M, std::int32_t *count) {
    return build_table_and_packed(strm, state, syms, lens, R, M, count, nullptr, nullptr);
}

std::int32_t build_table_and_packed(z_stream_s *strm, DecoderState *state, std::uint16_t *syms,
                                    std::uint8_t *lens, std::int32_t R, std::int32_t M,
                                    std::int32_t *count, std::uint32_t *packed,
                                    const std::uint32_t *templates) {
    // The symbols that have a code, in symbol order, which the passes below walk instead of
    // all the lengths again.
    std::uint16_t coded[kLensCapacity];
    std::int32_t ncoded = 0;
    for_each_used_length(state->lens_cur, state->have, [&](std::int32_t s, std::int32_t) {
        coded[ncoded++] = static_cast<std::uint16_t>(s);
    });
    return build_table_listed(strm, state, syms, lens, R, M, count, packed, templates, coded, ncoded);
}

std::int32_t build_table_listed(z_stream_s *strm, DecoderState *state, std::uint16_t *syms,
                                std::uint8_t *lens, std::int32_t R, std::int32_t M,
                                std::int32_t *count, std::uint32_t *packed,
                                const std::uint32_t *templates, const std::uint16_t *coded,
                                std::int32_t ncoded) {
    const std::uint8_t *lengths = state->lens_cur;
    const bool in_storage = syms == nullptr || lens == nullptr;

    CodeShape shape;
    if (shape_code(lengths, coded, ncoded, in_storage, shape, state->max_len) != ST_OK) return ST_DATA_ERROR;
    const std::uint16_t *const counts = shape.counts;
    const auto &by_length = shape.by_length;
    std::uint32_t *const next = shape.next;
    const std::uint32_t used = shape.used;
    const std::int32_t L = shape.longest;

    const std::int32_t d1 = L > R ? L - R : 0; // bits below level 1
    const std::int32_t d2 = L > M ? L - M : 0; // bits below level 2
    const std::int32_t root_bits = d1 > 0 ? R : L;
    const std::uint32_t size1 = 1u << root_bits;
    const std::int32_t w2 = d2 > 0 ? M - R : d1; // index bits of a level-2 sub-table
    const std::uint32_t size2 = 1u << w2;
    const std::uint32_t size3 = 1u << d2;
    std::uint32_t next_free = 1u << R;

    // Positions are relative to the table's base; base + p indexes the current arrays, which a
    // growth may replace, so they are read again after every capacity check.
    std::size_t base = 0;
    if (in_storage) {
        base = static_cast<std::size_t>(state->dyn_used);
        if (state->dyn_used + static_cast<std::int32_t>(size1) >= state->dyn_cap &&
            grow_table_storage(strm, state, static_cast<std::int32_t>(size1)) != ST_OK) {
            return ST_MEM_ERROR; // nothing written yet
        }
        syms = state->dyn_syms;
        lens = state->dyn_lens;
    }
    auto ensure = [&](std::uint32_t e) {
        if (!in_storage) return true;
        if (state->dyn_used + static_cast<std::int32_t>(e) >= state->dyn_cap) {
            if (grow_table_storage(strm, state, static_cast<std::int32_t>(e)) != ST_OK) return false;
            syms = state->dyn_syms;
            lens = state->dyn_lens;
        }
        return true;
    };
    auto fill = [&](std::uint32_t p, std::uint32_t end, std::uint32_t stride, std::int32_t s,
                    std::int32_t l) {
        for (; p < end; p += stride) {
            syms[base + p] = static_cast<std::uint16_t>(s);
            lens[base + p] = static_cast<std::uint8_t>(l);
        }
    };
    auto link_at = [&](std::uint32_t p, std::uint32_t sub_size) {
        if (syms[base + p] == 0) {
            syms[base + p] = static_cast<std::uint16_t>(next_free);
            lens[base + p] = MARK_LINK;
            next_free += sub_size;
        }
        return static_cast<std::uint32_t>(syms[base + p]);
    };

    // Writes symbol s (length l > R, code v) at every entry its code reaches in a sub-table;
    // false when the storage could not grow.
    auto place = [&](std::int32_t s, std::int32_t l, std::uint32_t v) {
        assert(l > R);
        const std::uint32_t sub2 = link_at(reversed_low_bits(v >> d1, static_cast<std::uint32_t>(R)), size2);
        const std::uint32_t t = (v >> d2) & bit_masks[w2]; // the code's level-2 bits
        if (l <= M) {
            const std::uint32_t p = sub2 + reversed_low_bits(t, static_cast<std::uint32_t>(w2));
            if (!ensure(p + size2)) return false;
            fill(p, sub2 + size2, 1u << (l - R), s, l);
            return true;
        }
        const std::uint32_t i2 = sub2 + reversed_low_bits(t, static_cast<std::uint32_t>(M - R));
        if (!ensure(i2)) return false;
        const std::uint32_t sub3 = link_at(i2, size3);
        const std::uint32_t p = sub3 + reversed_low_bits(v & bit_masks[d2], static_cast<std::uint32_t>(d2));
        if (!ensure(p + size3)) return false;
        fill(p, sub3 + size3, 1u << (l - M), s, l);
        return true;
    };

    // Codes that fit the first level, by length: the level is made for one bit, then copied
    // once to serve each further bit before the codes of that length land, each on a single
    // entry. Every entry ends as the strided fill of those codes leaves it, and the ones no
    // short code covers (links to be, or a lone code's partner) keep their clean contents.
    // Levels shorter than the shortest code would only copy clean entries onto clean ones.
    const std::int32_t shortest = std::countr_zero(used);
    std::uint32_t size = 1u << (shortest - 1);
    if (packed != nullptr && L <= R) {
        // The same levels for the packed table; its entries below the shortest code are
        // copies of whatever it held, all overwritten as the clean ones are, except a lone
        // code's partner, which is "no code" from the start.
        packed[0] = kPackedInvalid;
        packed[1] = kPackedInvalid;
        for (std::int32_t l = shortest; l <= root_bits; ++l) {
            double_level(syms + base, size);
            double_level(lens + base, size);
            double_level(packed, size);
            size *= 2;
            std::uint32_t c = next[l] >> (L - l);
            for (std::int32_t k = 0; k < static_cast<std::int32_t>(counts[l]); ++k, ++c) {
                const std::uint32_t p = reversed_low_bits(c, static_cast<std::uint32_t>(l));
                const std::uint16_t s = by_length[l][k];
                syms[base + p] = s;
                lens[base + p] = static_cast<std::uint8_t>(l);
                packed[p] = packed_entry(templates[s], static_cast<std::uint32_t>(l));
            }
        }
    } else {
        for (std::int32_t l = shortest; l <= root_bits; ++l) {
            double_level(syms + base, size);
            double_level(lens + base, size);
            size *= 2;
            std::uint32_t c = next[l] >> (L - l);
            for (std::int32_t k = 0; k < static_cast<std::int32_t>(counts[l]); ++k, ++c) {
                const std::size_t i = base + reversed_low_bits(c, static_cast<std::uint32_t>(l));
                syms[i] = by_length[l][k];
                lens[i] = static_cast<std::uint8_t>(l);
            }
        }
    }

    // The longer codes in symbol order, which fixes where each sub-table goes.
    if (L > R) {
        for (std::int32_t k = 0; k < ncoded; ++k) {
            const std::int32_t l = lengths[coded[k]];
            if (l <= R) continue;
            if (!place(coded[k], l, next[l])) {
                clean_beyond_used(state);
                return ST_MEM_ERROR;
            }
            next[l] += 1u << (L - l);
        }
    }

    const std::int32_t extent = static_cast<std::int32_t>(L > R ? next_free : size1);
    assert(extent == table_extent(counts, L, R, M)); // what the dynamic header reserves
    if (in_storage) state->dyn_used += extent;
    *count = extent;
    return ST_OK;
}

} // namespace orvz

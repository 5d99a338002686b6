// The resumable reader of a dynamic block's header: counts, code-length code, code lengths, tables.
#include "huffman/dynamic_header.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "engine/bit_input.h"
#include "engine/wide_bit_input.h"
#include "engine/messages.h"
#include "engine/observer.h"
#include "huffman/decode_codes.h"
#include "huffman/packed_table.h"
#include "huffman/table.h"

namespace orvz {
namespace {

// RFC 1951 section 3.2.7: the order in which the code-length code's lengths are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                               11, 4, 12, 3, 13, 2, 14, 1, 15};

// A dynamic block may give codes to literal/length symbols 286 and 287 and to distance codes
// 30 and 31, which RFC 1951 says never occur and which have no length or distance. Their
// leaves are turned into "no code" entries, exactly like the corresponding entries of the fixed
// tables, so that both symbol decoders reject them through their ordinary invalid-entry test:
// the code stays unconsumed and nothing is looked up past the length and distance tables.
// Links (marker 0) are positions, not symbols, and stay as they are. Only a code that gives one
// of those symbols a length (`lengths`, `n` of them) has such leaves, and few codes do: the
// others skip the pass over their table.
void invalidate_unused_symbols(std::uint16_t *syms, std::uint8_t *lens, std::int32_t extent,
                               const std::uint8_t *lengths, std::int32_t n, std::uint16_t first_unused) {
    bool present = false;
    for (std::int32_t s = first_unused; s < n; ++s) present |= lengths[s] != 0;
    if (!present) return;
    for (std::int32_t i = 0; i < extent; ++i) {
        if (lens[i] != MARK_LINK && lens[i] != MARK_INVALID && syms[i] >= first_unused) {
            lens[i] = MARK_INVALID;
        }
    }
}

// Repeat counts of the code-length symbols 16, 17 and 18: extra bits and the least count.
struct Repeat {
    std::int32_t extra;
    std::int32_t base;
};
constexpr Repeat kRepeats[3] = {{2, 3}, {3, 3}, {7, 11}};

// Holds the bits of the next code-length code: cl_bits of them, or in a raw stream only as many
// bytes as the code needs, since a raw stream may end fewer than cl_bits bits after its header's
// last code (a final block holding little more than its end of block). False when the input ran
// out first.
inline bool hold_code_length_code(BitInput &in, bool raw, std::int32_t cl_bits, const std::uint8_t *cl_lens) {
    if (!raw) return in.need(cl_bits);
    while (in.bits < cl_bits && cl_lens[in.hold & bit_masks[in.bits]] > in.bits) {
        if (!in.need(in.bits + 1)) return false; // exactly one more byte
    }
    return true;
}

// Stores `count` copies of `value` (count 3..138, what one repeat symbol gives) in overlapping
// words, writing no byte outside the run: a library call per repeat costs more than the run.
inline void store_run(std::uint8_t *to, std::uint8_t value, std::int32_t count) {
    const std::uint64_t word = std::uint64_t{0x0101010101010101} * value;
    if (count >= 8) {
        for (std::int32_t k = 0; k + 8 < count; k += 8) std::memcpy(to + k, &word, 8);
        std::memcpy(to + count - 8, &word, 8);
    } else if (count >= 4) {
        std::memcpy(to, &word, 4);
        std::memcpy(to + count - 4, &word, 4);
    } else {
        std::memcpy(to, &word, 2);
        std::memcpy(to + count - 2, &word, 2);
    }
}

// Lists positions `at` .. `at + n - 1` that lie before ntotal (DecoderState::coded_syms).
inline void list_run(std::uint16_t *coded, std::int32_t &ncoded, std::int32_t at, std::int32_t n,
                     std::int32_t ntotal) {
    for (const std::int32_t end = std::min(at + n, ntotal); at < end; ++at) {
        coded[ncoded++] = static_cast<std::uint16_t>(at);
    }
}

// Reads code lengths while at least 8 input bytes remain, a refill per symbol instead of a test
// for a byte before every code, leaving `in` exactly as the byte-wise loop would: it needs a
// code's cl_bits bits (in a raw stream the code's own length), then a repeat's extra bits.
// Stops at a symbol boundary, with the next code unconsumed, when the lengths are complete, the
// input margin is reached, or a repeat needs the checks of the byte-wise loop (a 16 with no
// previous length, a run past the array), which then reads that symbol again and reports it.
// cur_cl is the last symbol read, as the byte-wise loop leaves it.
void read_code_lengths_fast(BitInput &in, bool raw, std::int32_t cl_bits, const std::uint16_t *cl_syms,
                            const std::uint8_t *cl_lens, std::uint8_t *lens, std::int32_t &have,
                            std::uint16_t &cur_cl, std::int32_t ntotal, std::uint16_t *coded,
                            std::int32_t &ncoded) {
    if (in.avail < 8) return;
    WideBitInput wide(in);
    const std::uint32_t code_bits = static_cast<std::uint32_t>(cl_bits);
    while (have < ntotal && wide.refillable()) {
        wide.refill();
        const std::uint32_t i = wide.peek(code_bits);
        const std::uint16_t sym = cl_syms[i];
        const std::uint32_t len = cl_lens[i];
        if (sym < 16) {
            wide.need(raw ? len : code_bits);
            wide.drop(len);
            // Listed without a branch: a 0 is overwritten by the next position.
            coded[ncoded] = static_cast<std::uint16_t>(have);
            ncoded += sym != 0 ? 1 : 0;
            lens[have++] = static_cast<std::uint8_t>(sym);
            cur_cl = sym;
            continue;
        }
        const Repeat repeat = kRepeats[sym - 16];
        const std::uint32_t extra = static_cast<std::uint32_t>(repeat.extra);
        const std::int32_t count = repeat.base + static_cast<std::int32_t>(wide.peek(extra, len));
        if ((sym == 16 && have == 0) || have + count > kLensCapacity) break;
        wide.need(raw ? len : code_bits);
        wide.drop(len);
        wide.need(extra);
        wide.drop(extra);
        if (sym == 16 && lens[have - 1] != 0) {
            list_run(coded, ncoded, have, count, ntotal);
            store_run(lens + have, lens[have - 1], count);
        }
        have += count;
        cur_cl = sym;
    }
    wide.finish(in);
}

// Output room (kShortRoom) and input below which the header expects the resumable decoder to
// take over inside the block, and builds its tables at once. Where a call has a few KiB of each (a
// viewer's 4 KiB rectangles), the fast loop still decodes most of the block and the tables
// are often never needed, so they wait; with less than 1 KiB (256-byte calls) the resumable
// decoder takes over all but surely, and building them with the packed tables costs less.
constexpr std::uint32_t kShortInput = 1024;

// Splits the listed positions (DecoderState::coded_syms) at nlen: returns how many are the
// literal/length code's, and writes the distance code's into dist_coded as its own symbols.
std::int32_t split_coded(const DecoderState *state, std::uint16_t *dist_coded) {
    const std::int32_t lit_count = state->nlen;
    std::int32_t lit_coded = state->coded_count;
    while (lit_coded > 0 && state->coded_syms[lit_coded - 1] >= lit_count) --lit_coded;
    for (std::int32_t k = lit_coded; k < state->coded_count; ++k) {
        dist_coded[k - lit_coded] = static_cast<std::uint16_t>(state->coded_syms[k] - lit_count);
    }
    return lit_coded;
}

// Makes the storage hold `entries` from position 0, as the builds that fill them would grow it
// (nothing is in use while a header is read). ST_OK or ST_MEM_ERROR.
std::int32_t reserve_table_storage(z_stream_s *strm, DecoderState *state, std::int32_t entries) {
    if (state->dyn_used + entries < state->dyn_cap) return ST_OK;
    return grow_table_storage(strm, state, entries);
}

// Builds the resumable decoder's tables of the lengths just read, both one after the other
// from position 0 of the storage, and installs them (nlen and ndist become the extents, the
// widths are set); with `packed`, the packed table of a one-level code in the same pass. ST_OK,
// ST_DATA_ERROR (message set) or ST_MEM_ERROR.
std::int32_t build_decoding_tables(z_stream_s *strm, DecoderState *state, bool packed) {
    const std::int32_t lit_count = state->nlen;
    const std::int32_t dist_count = state->ndist;
    std::uint16_t dist_coded[kLensCapacity];
    const std::int32_t lit_coded = split_coded(state, dist_coded);
    const std::int32_t ndist_coded = state->coded_count - lit_coded;
    state->lens_cur = state->lens;
    state->have = lit_count;
    std::int32_t status = build_table_listed(strm, state, nullptr, nullptr, 9, 12, &state->nlen,
                                             packed ? state->packed_lit_storage : nullptr,
                                             packed ? packed_lit_templates : nullptr, state->coded_syms, lit_coded);
    if (status != ST_OK) return status == ST_DATA_ERROR ? data_error(strm, kMsgLitLenSet) : status;
    state->lit_root = std::min(state->max_len, 9);
    state->lit_mid = std::min(state->max_len, 12);
    state->lit_max = state->max_len;

    state->lens_cur += lit_count;
    state->have = dist_count;
    status = build_table_listed(strm, state, nullptr, nullptr, 7, 12, &state->ndist,
                                packed ? state->packed_dist_storage : nullptr, packed ? packed_dist_templates : nullptr,
                                dist_coded, ndist_coded);
    if (status != ST_OK) return status == ST_DATA_ERROR ? data_error(strm, kMsgDistSet) : status;
    state->dist_root = std::min(state->max_len, 7);
    state->dist_mid = std::min(state->max_len, 12);
    state->dist_max = state->max_len;

    // Either build may have moved the storage, so the addresses are taken only now.
    invalidate_unused_symbols(state->dyn_syms, state->dyn_lens, state->nlen, state->lens, lit_count, 286);
    invalidate_unused_symbols(state->dyn_syms + state->nlen, state->dyn_lens + state->nlen, state->ndist,
                              state->lens + lit_count, dist_count, 30);
    state->lit_syms = state->dyn_syms;
    state->lit_lens = state->dyn_lens;
    state->dist_syms = state->dyn_syms + state->nlen;
    state->dist_lens = state->dyn_lens + state->nlen;
    return ST_OK;
}

// Checks both codes of the lengths just read and builds the fast loop's tables of them, from one
// counting pass over each; the resumable decoder's tables wait until it first decodes a symbol
// of this block (build_resumable_tables), which in a block that fits the input and the room is
// never: the fast loop decodes it all. A bad code is still this header's data error, and the
// storage is reserved here, so that a failed growth is still this header's memory error (a
// growth per table, as their builds would have grown it). ST_OK, ST_DATA_ERROR (message set)
// or ST_MEM_ERROR.
std::int32_t build_fast_tables(z_stream_s *strm, DecoderState *state) {
    const std::int32_t lit_count = state->nlen;
    std::uint16_t dist_coded[kLensCapacity];
    const std::int32_t lit_coded = split_coded(state, dist_coded);
    const std::int32_t ndist_coded = state->coded_count - lit_coded;
    CodeShape shape; // of one code, then of the other
    if (shape_code(state->lens, state->coded_syms, lit_coded, true, shape, state->max_len) != ST_OK) {
        return data_error(strm, kMsgLitLenSet);
    }
    state->lit_root = std::min(state->max_len, 9);
    state->lit_mid = std::min(state->max_len, 12);
    state->lit_max = state->max_len;
    const std::int32_t lit_extent = table_extent(shape.counts, state->lit_max, 9, 12);
    if (const std::int32_t status = reserve_table_storage(strm, state, lit_extent); status != ST_OK) return status;
    state->packed_lit_bits = build_packed_lit_table(state->packed_lit_storage, shape);

    if (shape_code(state->lens + lit_count, dist_coded, ndist_coded, true, shape, state->max_len) != ST_OK) {
        return data_error(strm, kMsgDistSet);
    }
    state->dist_root = std::min(state->max_len, 7);
    state->dist_mid = std::min(state->max_len, 12);
    state->dist_max = state->max_len;
    if (const std::int32_t status =
            reserve_table_storage(strm, state, lit_extent + table_extent(shape.counts, state->dist_max, 7, 12));
        status != ST_OK) {
        return status;
    }
    state->packed_dist_bits = build_packed_dist_table(state->packed_dist_storage, shape);

    state->lit_syms = nullptr;
    state->lit_lens = nullptr;
    state->dist_syms = nullptr;
    state->dist_lens = nullptr;
    return ST_OK;
}

} // namespace

std::int32_t read_dynamic_header(z_stream_s *strm, DecoderState *state) {
    BitInput in = BitInput::load(strm, state);
    std::int32_t status = ST_OK;

    switch (static_cast<TableState>(state->table_state)) {
    case TABLE_START:
        // Only the part the previous block's tables used is dirty; the rest is still clean.
        if (state->dyn_used > 0) {
            std::fill_n(state->dyn_syms, state->dyn_used, std::uint16_t{0});
            std::fill_n(state->dyn_lens, state->dyn_used, MARK_INVALID);
        }
        state->dyn_used = 0;
        // The code-length table needs no clearing: it is one level of a complete code (any
        // other is refused before an entry is written), so its build writes every entry the
        // reader below can index.
        state->cl_bits = 0;
        state->table_state = TABLE_COUNTS;
        [[fallthrough]];

    case TABLE_COUNTS:
        // HLIT, HDIST, HCLEN. No upper bound is tested: 287/288 and 31/32 fit the arrays.
        if (!in.need(14)) {
            status = ST_NEED_INPUT;
            break;
        }
        state->nlen = static_cast<std::int32_t>(in.peek(5)) + 257;
        in.drop(5);
        state->ndist = static_cast<std::int32_t>(in.peek(5)) + 1;
        in.drop(5);
        state->ncode = static_cast<std::int32_t>(in.peek(4)) + 4;
        in.drop(4);
        state->ntotal = state->nlen + state->ndist;
        state->have = 0;
        std::memset(state->lens, 0, 19);
        state->table_state = TABLE_CLENS;
        [[fallthrough]];

    case TABLE_CLENS: {
        // Local copies, as in the code-length loop below: the lengths are stored as bytes.
        std::int32_t have = state->have;
        const std::int32_t ncode = state->ncode;
        std::uint8_t *const lens = state->lens;
        if (have < ncode && in.avail >= 8) {
            // A refill holds at least 56 bits, 18 of the lengths; the bytes taken are those
            // the byte-wise loop below would take.
            WideBitInput wide(in);
            while (have < ncode && wide.refillable()) {
                wide.refill();
                for (const std::int32_t end = std::min(ncode, have + 18); have < end; ++have) {
                    wide.need(3);
                    lens[kCodeLengthOrder[have]] = static_cast<std::uint8_t>(wide.peek(3));
                    wide.drop(3);
                }
            }
            wide.finish(in);
        }
        while (have < ncode) {
            if (!in.need(3)) {
                status = ST_NEED_INPUT;
                break;
            }
            lens[kCodeLengthOrder[have]] = static_cast<std::uint8_t>(in.peek(3));
            in.drop(3);
            ++have;
        }
        state->have = have;
        if (status != ST_OK) break;
        state->lens_cur = state->lens;
        state->have = 19;
        std::int32_t unused_count = 0;
        status = build_table(strm, state, state->cl_syms, state->cl_lens, 7, 7, &unused_count);
        if (status != ST_OK) {
            if (status == ST_DATA_ERROR) status = data_error(strm, kMsgCodeLengths);
            break;
        }
        state->have = 0;
        state->cl_bits = state->max_len;
        // Every length starts as 0, so a run of zeros (17, 18, or 16 after a 0) only moves
        // `have`: most of a small block's symbols have no code, and their runs store nothing.
        // This also overwrites the code-length code's lengths, which are no longer needed.
        std::memset(state->lens, 0, sizeof state->lens);
        state->coded_count = 0;
        state->table_state = TABLE_LENSYM;
    }
        [[fallthrough]];

    case TABLE_LENSYM:
    case TABLE_LENREP: {
        // Working copies for the loop: every length stored is a byte, which the compiler must
        // otherwise assume may change any field of the state.
        std::int32_t have = state->have;
        std::uint16_t cur_cl = state->cur_cl;
        std::int32_t sub_state = state->table_state;
        const std::int32_t ntotal = state->ntotal;
        const std::int32_t cl_bits = state->cl_bits;
        const std::uint16_t *const cl_syms = state->cl_syms;
        const std::uint8_t *const cl_lens = state->cl_lens;
        std::uint8_t *const lens = state->lens;
        const bool raw = state->wrap == WRAP_RAW;
        std::uint16_t *const coded = state->coded_syms;
        std::int32_t ncoded = state->coded_count;
        if (sub_state == TABLE_LENSYM) {
            read_code_lengths_fast(in, raw, cl_bits, cl_syms, cl_lens, lens, have, cur_cl, ntotal, coded,
                                   ncoded);
            // As the loop below leaves it after the last symbol.
            if (have >= ntotal) sub_state = TABLE_LENREP;
        }
        while (have < ntotal) {
            if (sub_state == TABLE_LENSYM) {
                // The code-length table is one complete level: every entry is a leaf.
                if (!hold_code_length_code(in, raw, cl_bits, cl_lens)) {
                    status = ST_NEED_INPUT;
                    break;
                }
                const std::uint32_t i = in.peek(cl_bits);
                cur_cl = cl_syms[i];
                in.drop(cl_lens[i]);
                sub_state = TABLE_LENREP;
            }

            if (cur_cl < 16) {
                // have < ntotal <= 320 whenever a symbol is read.
                if (cur_cl != 0) coded[ncoded++] = static_cast<std::uint16_t>(have);
                lens[have++] = static_cast<std::uint8_t>(cur_cl);
            } else {
                const Repeat repeat = kRepeats[cur_cl - 16];
                if (!in.need(repeat.extra)) {
                    status = ST_NEED_INPUT;
                    break;
                }
                const std::int32_t count = repeat.base + static_cast<std::int32_t>(in.peek(repeat.extra));
                // Symbol 16 needs a previous length, and no repeat may store past the array.
                // Both are refused before the extra bits are consumed, like every other format
                // error that leaves its code in hold.
                if ((cur_cl == 16 && have == 0) || have + count > kLensCapacity) {
                    status = data_error(strm, kMsgRepeat);
                    break;
                }
                in.drop(repeat.extra);
                // Zeros are there already (see the end of TABLE_CLENS).
                if (cur_cl == 16 && lens[have - 1] != 0) {
                    list_run(coded, ncoded, have, count, ntotal);
                    store_run(lens + have, lens[have - 1], count);
                }
                have += count;
            }

            if (have >= ntotal) break; // lengths beyond ntotal are ignored
            sub_state = TABLE_LENSYM;
        }
        state->have = have;
        state->cur_cl = cur_cl;
        state->table_state = sub_state;
        state->coded_count = ncoded;
        if (status != ST_OK) break;

        const std::int32_t lit_count = state->nlen;
        const std::int32_t dist_count = state->ntotal - lit_count;
        if (!fast_loop_enabled() || state->observer != nullptr || strm->avail_out < kShortRoom ||
            strm->avail_in < kShortInput) {
            // The resumable decoder decodes this block (or, the room or the input being short,
            // takes over inside it all but surely): its tables at once, which costs less than
            // later, with the packed tables of one-level codes in the same pass and those of
            // longer codes after.
            status = build_decoding_tables(strm, state, true);
            if (status != ST_OK) break;
            state->packed_lit_bits = state->lit_max == state->lit_root
                                         ? state->lit_max
                                         : build_packed_lit_table(state->packed_lit_storage, state->lens, lit_count);
            state->packed_dist_bits =
                state->dist_max == state->dist_root
                    ? state->dist_max
                    : build_packed_dist_table(state->packed_dist_storage, state->lens + lit_count, dist_count);
        } else {
            status = build_fast_tables(strm, state);
            if (status != ST_OK) break;
        }
        state->packed_lit = state->packed_lit_storage;
        state->packed_dist = state->packed_dist_storage;
        static_assert(offsetof(DecoderState, packed_dist_storage) ==
                      offsetof(DecoderState, packed_lit_storage) + kPackedDistOffset * sizeof(std::uint32_t));
        state->mode = MODE_CODES;
        state->codes_state = CODES_START;
        if (state->observer != nullptr) {
            state->observer->dynamic_header({lit_count - 257, dist_count - 1, state->ncode - 4,
                                             state->lit_max, state->dist_max, {in.next, in.bits}});
        }
        break;
    }

    default:
        // Sub-state 3 is never set and nothing else is a sub-state: the header cannot go on.
        status = ST_DATA_ERROR;
        break;
    }

    in.store(strm, state);
    return status;
}

void build_resumable_tables(z_stream_s *strm, DecoderState *state) {
    // Into the storage the header reserved: no growth, and no refusal, since the header
    // accepted both codes.
    assert(state->dyn_used == 0 && state->lit_syms == nullptr);
    [[maybe_unused]] const std::int32_t status = build_decoding_tables(strm, state, false);
    assert(status == ST_OK);
}

} // namespace orvz

// The resumable decoder of a Huffman-coded block body: literals, lengths, distances and matches.
#include "huffman/decode_codes.h"

#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "engine/bit_input.h"
#include "engine/messages.h"
#include "engine/observer.h"
#include "engine/window.h"
#include "huffman/dynamic_header.h"
#include "huffman/match_copy.h"
#include "huffman/packed_table.h"
#include "huffman/table.h"

namespace orvz {

namespace {

std::atomic<bool> fast_loop_on{true};

// One table in use with its three index widths, copied into locals for the whole call.
struct Code {
    const std::uint16_t *syms;
    const std::uint8_t *lens;
    std::int32_t root;
    std::int32_t mid;
    std::int32_t max;
    std::uint32_t root_mask;
    std::uint32_t mid_mask;
    std::uint32_t max_mask;

    // Position of the entry that decides the code in the low `max` bits of hold (they must be
    // held): at most three probes, following links from level 1 to level 3.
    std::uint32_t find(std::uint32_t hold) const {
        std::uint32_t i = hold & root_mask;
        if (lens[i] == MARK_LINK) {
            i = syms[i] + ((hold & mid_mask) >> root);
            if (lens[i] == MARK_LINK) i = syms[i] + ((hold & max_mask) >> mid);
        }
        return i;
    }
};

Code code_of(const std::uint16_t *syms, const std::uint8_t *lens, std::int32_t root,
             std::int32_t mid, std::int32_t max) {
    return Code{syms, lens, root, mid, max, bit_masks[root], bit_masks[mid], bit_masks[max]};
}

enum class Lookup { Decoded, NeedInput, Invalid };

// The same code read through the fast loop's packed table, for a block whose own tables have
// not been built (see decode_codes_as): one probe, or two behind a link, and an entry that
// holds a base rather than a symbol, from which the symbol is found again.
struct PackedCode {
    const std::uint32_t *table;
    std::uint32_t bits; // the first level's index width
    std::int32_t max;
    bool literals; // the literal/length code, else the distance code

    // The entry that decides the code in the low `max` bits of hold (they must be held), or
    // "no code"; never a link.
    std::uint32_t find(std::uint32_t hold) const {
        std::uint32_t e = table[hold & bit_masks[bits]];
        if ((e & kPackedLink) != 0) e = table[packed_value(e) + ((hold >> bits) & bit_masks[packed_code_length(e)])];
        return e;
    }
    static bool is_code(std::uint32_t e) { return (e & kPackedExceptional) == 0 || (e & kPackedEndOfBlock) != 0; }
    // The symbol and code length that the block's own table has for the code of entry e.
    TableEntry entry_of(std::uint32_t e) const;
};

// Length symbols less 256 by their base, 3..258.
constexpr auto length_symbols = [] {
    std::array<std::uint8_t, 259> by_base{};
    for (std::uint8_t i = 1; i < 30; ++i) by_base[static_cast<std::size_t>(length_table[i].base)] = i;
    return by_base;
}();

TableEntry PackedCode::entry_of(std::uint32_t e) const {
    const auto length = static_cast<std::uint8_t>(packed_code_length(e));
    if (!literals) {
        std::uint16_t code = 0;
        while (distance_table[code].base != static_cast<std::int32_t>(packed_value(e))) ++code;
        return TableEntry{code, length};
    }
    if ((e & kPackedLiteral) != 0) return TableEntry{static_cast<std::uint16_t>(packed_value(e) & 0xffu), length};
    if ((e & kPackedEndOfBlock) != 0) return TableEntry{256, length};
    return TableEntry{static_cast<std::uint16_t>(256 + length_symbols[packed_value(e)]), length};
}

// decode_symbol_eagerly and decode_symbol below, through a packed table: the same bits taken,
// the same entry or the same refusal.
[[gnu::always_inline]] inline Lookup decode_packed_symbol(BitInput &in, const PackedCode &code, bool eager,
                                                          TableEntry &entry) {
    if (eager) [[unlikely]] {
        for (;;) {
            const std::uint32_t held = in.bits >= code.max ? in.hold : in.hold & bit_masks[in.bits];
            const std::uint32_t e = code.find(held);
            if (PackedCode::is_code(e) && static_cast<std::int32_t>(packed_code_length(e)) <= in.bits) {
                entry = code.entry_of(e);
                in.drop(entry.length);
                return Lookup::Decoded;
            }
            if (in.bits >= code.max) return Lookup::Invalid;
            if (!in.need(in.bits + 1)) return Lookup::NeedInput; // exactly one more byte
        }
    }
    if (!in.need(code.max)) return Lookup::NeedInput;
    const std::uint32_t e = code.find(in.hold);
    if (!PackedCode::is_code(e)) return Lookup::Invalid;
    entry = code.entry_of(e);
    in.drop(entry.length);
    return Lookup::Decoded;
}

// A raw stream has no trailer after its last code, so the code's longest length in bits may
// never arrive: one byte at a time, and a lookup as soon as the bits held decide the code. The
// bits above `bits` are masked off, so the zeros standing in for bits not yet held can only lead
// to an entry whose length shows it was decided by held bits alone. An invalid entry is final
// only once `max` bits are held, as in the other framings.
[[gnu::always_inline]] inline Lookup decode_symbol_eagerly(BitInput &in, const Code &code, TableEntry &entry) {
    for (;;) {
        const std::uint32_t held = in.bits >= code.max ? in.hold : in.hold & bit_masks[in.bits];
        const std::uint32_t i = code.find(held);
        const std::uint8_t len = code.lens[i];
        if (len != MARK_INVALID && len != MARK_LINK && len <= in.bits) {
            entry = TableEntry{code.syms[i], len};
            in.drop(len);
            return Lookup::Decoded;
        }
        if (in.bits >= code.max) return Lookup::Invalid;
        if (!in.need(in.bits + 1)) return Lookup::NeedInput; // exactly one more byte
    }
}

// Forced inline: the bit buffer must stay in registers across the decoding loop.
// Gathers the code's longest length in bits (even when the code turns out shorter), looks the
// code up and consumes it into `entry`. An invalid code stays in hold, unconsumed.
// `eager` (raw streams) decodes as soon as the bits held decide the code instead.
[[gnu::always_inline]] inline Lookup decode_symbol(BitInput &in, const Code &code, bool eager,
                                                   TableEntry &entry) {
    if (eager) [[unlikely]] return decode_symbol_eagerly(in, code, entry);
    if (!in.need(code.max)) return Lookup::NeedInput;
    const std::uint32_t i = code.find(in.hold);
    if (code.lens[i] == MARK_INVALID) return Lookup::Invalid;
    entry = TableEntry{code.syms[i], code.lens[i]};
    in.drop(code.lens[i]);
    return Lookup::Decoded;
}

// A length or distance: the base plus its extra bits, the low `extra` bits of hold. False when
// the input runs out before they are all held; then nothing is consumed and the entry is looked
// up again on resumption.
[[gnu::always_inline]] inline bool value_with_extra(BitInput &in, ExtraBase entry, std::int32_t &value) {
    if (entry.extra <= 0) {
        value = entry.base;
        return true;
    }
    if (!in.need(entry.extra)) return false;
    value = entry.base + static_cast<std::int32_t>(in.peek(entry.extra));
    in.drop(entry.extra);
    return true;
}

// Internal marker of the dispatch loop: no status has been decided yet.
constexpr std::int32_t kRunning = -1;

} // namespace

void set_fast_loop_enabled(bool enabled) { fast_loop_on.store(enabled, std::memory_order_relaxed); }
bool fast_loop_enabled() { return fast_loop_on.load(std::memory_order_relaxed); }

namespace {

// Gathers lit_max (dist_max) bits before every lookup, so a call may stop for input with a whole
// short code already held; what is taken stays in hold. Raw streams (kEager) decode each code as
// soon as the bits held decide it instead. Everything between calls lives in codes_state,
// cur_lit, cur_dist, length, dist and the bit buffer, so any stop resumes exactly. Built once
// per way of decoding codes: a run-time choice inside cost the zlib and gzip framings a third
// of their speed on streams of tiny blocks.
// kPacked: the block's own tables are not built and the call's room is roomy (see
// decode_codes below): every code is read through the packed tables instead.
template <bool kEager, bool kPacked>
std::int32_t decode_codes_as(DecoderState *state, z_stream_s *strm, const std::uint8_t *call_start) {
    // Where the ring's newest byte is followed: this block's first byte, or, inside a driver
    // call, the call's first byte, since the call's output goes to the ring only when the call
    // ends (earlier blocks of the call lie in the output area, before this one).
    std::uint8_t *const block_start = strm->next_out;
    // (Formed from block_start, which may be written through, rather than from call_start.)
    std::uint8_t *const out_start = block_start - (call_start != nullptr ? block_start - call_start : 0);
    std::uint8_t *out = block_start;
    std::uint32_t avail_out = strm->avail_out;
    BitInput in = BitInput::load(strm, state);

    constexpr bool eager = kEager;
    // A dynamic block's tables are null until this decoder first needs them (only the fast
    // loop may have decoded the block so far): made and taken again by have_tables.
    Code lit = code_of(state->lit_syms, state->lit_lens, state->lit_root, state->lit_mid, state->lit_max);
    Code dcode = code_of(state->dist_syms, state->dist_lens, state->dist_root, state->dist_mid,
                         state->dist_max);
    const auto have_tables = [&] {
        if (lit.syms != nullptr) [[likely]] return;
        build_resumable_tables(strm, state);
        lit = code_of(state->lit_syms, state->lit_lens, state->lit_root, state->lit_mid, state->lit_max);
        dcode = code_of(state->dist_syms, state->dist_lens, state->dist_root, state->dist_mid,
                        state->dist_max);
    };
    constexpr bool packed = kPacked;
    assert(!kPacked || lit.syms == nullptr);
    const PackedCode packed_lit{state->packed_lit, static_cast<std::uint32_t>(state->packed_lit_bits),
                                state->lit_max, true};
    const PackedCode packed_dist{state->packed_dist, static_cast<std::uint32_t>(state->packed_dist_bits),
                                 state->dist_max, false};

    // The ring as offsets: sources in it are computed as positions within it before any
    // address is formed, so no address outside the ring ever exists.
    const std::uint8_t *const window = state->window;
    const std::ptrdiff_t wsize = state->wsize;
    const std::ptrdiff_t wnext = state->wnext - window;
    // How far before out_start a match may begin (the history ahead of this call's output).
    const std::ptrdiff_t reach = reachable_history(state);

    std::int32_t codes_state = state->codes_state;
    TableEntry cur_lit = state->cur_lit;
    TableEntry cur_dist = state->cur_dist;
    std::int32_t length = state->length;
    std::int32_t dist = state->dist;

    // A listener hears every symbol, so while one is set this decoder does all the work.
    Observer *const observer = state->observer;

    std::int32_t status = kRunning;
    // CODES_DONE is final for its block, and anything outside the sub-states cannot be resumed.
    if (codes_state < CODES_START || codes_state > CODES_COPY || codes_state == CODES_DONE) {
        status = ST_DATA_ERROR;
    }

    // A final block is followed by the byte-aligned trailer; any other block by the next block
    // header, directly in the bit stream.
    const auto end_of_block = [&] {
        if (observer != nullptr) observer->block_ends({in.next, in.bits});
        codes_state = CODES_DONE;
        if (state->last != 0) {
            in.align();
            state->mode = MODE_CHECK;
        } else {
            state->mode = MODE_BLOCK;
        }
        status = ST_OK;
    };

    while (status == kRunning) {
        switch (static_cast<CodesState>(codes_state)) {
        case CODES_START:
            length = 0;
            dist = 0;
            codes_state = CODES_LEN;
            [[fallthrough]];

        case CODES_LEN: {
            if (avail_out >= kFastMinOutput && in.avail >= kFastMinInput && fast_loop_enabled() &&
                observer == nullptr) {
                strm->next_in = in.next;
                strm->avail_in = in.avail;
                strm->next_out = out;
                strm->avail_out = avail_out;
                state->hold = in.hold;
                state->bits = in.bits;
                const std::int32_t fast = decode_codes_fast(strm, out_start, out_start);
                in = BitInput::load(strm, state);
                out = strm->next_out;
                avail_out = strm->avail_out;
                if (fast < 0) {
                    status = -fast;
                    break;
                }
                if (fast == kFastMatchPending) {
                    length = state->length;
                    dist = state->dist;
                    codes_state = CODES_COPY;
                    break;
                }
                if (fast > 0) {
                    end_of_block();
                    break;
                }
                // 0: the margins ran out; the next symbol is decoded below without asking again.
            }
            if constexpr (!packed) have_tables();
            if (const Lookup got = packed ? decode_packed_symbol(in, packed_lit, eager, cur_lit)
                                          : decode_symbol(in, lit, eager, cur_lit);
                got != Lookup::Decoded) {
                status = got == Lookup::NeedInput ? ST_NEED_INPUT : data_error(strm, kMsgLitLenCode);
                break;
            }
            if (cur_lit.symbol < 256) {
                if (observer != nullptr) observer->literal();
                codes_state = CODES_LIT;
                break;
            }
            if (cur_lit.symbol == 256) {
                end_of_block();
                break;
            }
            codes_state = CODES_LENEXT;
        }
            [[fallthrough]];

        case CODES_LENEXT: {
            // Symbols 286 and 287 never get here: their entries are marked invalid.
            assert(cur_lit.symbol >= 257 && cur_lit.symbol <= 285);
            if (!value_with_extra(in, length_table[cur_lit.symbol & 0xffu], length)) {
                status = ST_NEED_INPUT;
                break;
            }
            codes_state = CODES_DIST;
        }
            [[fallthrough]];

        case CODES_DIST: {
            if constexpr (!packed) have_tables(); // (built already when a length came from this decoder)
            if (const Lookup got = packed ? decode_packed_symbol(in, packed_dist, eager, cur_dist)
                                          : decode_symbol(in, dcode, eager, cur_dist);
                got != Lookup::Decoded) {
                status = got == Lookup::NeedInput ? ST_NEED_INPUT : data_error(strm, kMsgDistCode);
                break;
            }
            codes_state = CODES_DISTEXT;
        }
            [[fallthrough]];

        case CODES_DISTEXT: {
            // Distance codes 30 and 31 never get here: their entries are marked invalid.
            assert(cur_dist.symbol < 30);
            if (!value_with_extra(in, distance_table[cur_dist.symbol], dist)) {
                status = ST_NEED_INPUT;
                break;
            }
            // Checked once per match, with all of it still to copy: a copy resumed later only
            // reaches bytes this check already allowed.
            if (dist > (out - out_start) + reach) {
                status = data_error(strm, kMsgDistTooFar); // the distance and its bits consumed
                break;
            }
            if (observer != nullptr) observer->match(length, dist);
            codes_state = CODES_COPY;
        }
            [[fallthrough]];

        case CODES_COPY: {
            // Worked out afresh on every entry from dist and the output position: the window
            // holds everything older than out_start, so an interrupted match resumes exactly.
            if (avail_out == 0) {
                status = ST_OUTPUT_FULL;
                break;
            }
            const std::ptrdiff_t written = out - out_start;
            const std::uint8_t *from;
            std::int32_t rest;
            if (dist <= written) {
                from = out - dist;
                rest = length;
            } else {
                // The match begins `back` bytes before the ring's write position (back <= wsize,
                // so one wrap brings the offset inside the ring).
                const std::ptrdiff_t back = dist - written;
                std::ptrdiff_t at = wnext - back;
                if (at < 0) at += wsize;
                std::uint32_t n;
                if (length <= back) {
                    n = static_cast<std::uint32_t>(length);
                    rest = 0;
                } else {
                    n = static_cast<std::uint32_t>(back);
                    rest = length - static_cast<std::int32_t>(back);
                }
                if (avail_out < n) {
                    n = avail_out;
                    avail_out = 0;
                } else {
                    avail_out -= n;
                }
                length -= static_cast<std::int32_t>(n);
                // At most two pieces: up to the ring's end, then on from its start.
                const std::uint32_t to_end = static_cast<std::uint32_t>(wsize - at);
                const std::uint32_t first = n < to_end ? n : to_end;
                std::memcpy(out, window + at, first);
                std::memcpy(out + first, window, n - first);
                out += n;
                if (length == 0) {
                    codes_state = CODES_LEN;
                    break;
                }
                if (avail_out == 0) {
                    status = ST_OUTPUT_FULL;
                    break;
                }
                // The byte after the ring's newest one is the first written in this call.
                from = out_start;
            }
            if (rest > 0) {
                std::uint32_t n = static_cast<std::uint32_t>(rest);
                if (avail_out < n) {
                    n = avail_out;
                    avail_out = 0;
                } else {
                    avail_out -= n;
                }
                length -= static_cast<std::int32_t>(n);
                copy_forward(out, from, n);
                out += n;
            }
            if (length <= 0) {
                codes_state = CODES_LEN;
            } else {
                status = ST_OUTPUT_FULL;
            }
            break;
        }

        case CODES_LIT:
            if (avail_out == 0) {
                status = ST_OUTPUT_FULL;
                break;
            }
            *out++ = static_cast<std::uint8_t>(cur_lit.symbol);
            --avail_out;
            codes_state = CODES_LEN;
            break;

        case CODES_DONE:
            // Rejected before the loop; listed so that every sub-state is handled by name.
            status = ST_DATA_ERROR;
            break;
        }
    }

    // The one exit: the window learns this block's output whatever the status (unless the
    // driver call appends it with the rest of its output), then the working copies go back.
    if (call_start == nullptr) append_to_window(state, out_start, out);
    in.store(strm, state);
    strm->next_out = out;
    strm->avail_out = avail_out;
    state->codes_state = codes_state;
    state->cur_lit = cur_lit;
    state->cur_dist = cur_dist;
    state->length = length;
    state->dist = dist;
    return status;
}

} // namespace

namespace {

// A block whose first code is its end (an empty block, as writers emit to flush) ends here,
// before the decoders' setup, which would otherwise be most of such a block's cost. It takes
// exactly the bits and bytes that decode_symbol would for that first code, through the first
// level of the fast loop's table (which every block has from its start: a dynamic block's
// resumable tables may not be built yet), and leaves every field as decode_codes_as does, so
// nothing depends on the fast loop. Any other first code, or one behind a link, goes on to the
// full decoder (false), which finds held whatever was taken here: it would have taken the same.
// (An end of block that this first level resolves and the resumable table's does not, a code of
// 10 bits, ends the block here as the full decoder would.)
bool block_ends_at_once(DecoderState *state, z_stream_s *strm) {
    BitInput in = BitInput::load(strm, state);
    const std::int32_t max = state->lit_max;
    const std::uint32_t root_mask = bit_masks[state->packed_lit_bits];
    const std::uint32_t *const packed = state->packed_lit;
    // A code (its length decided by the bits it indexes), not "no code" nor a link.
    const auto is_code = [](std::uint32_t e) {
        return (e & kPackedExceptional) == 0 || (e & kPackedEndOfBlock) != 0;
    };
    std::uint32_t entry = kPackedInvalid;
    if (state->wrap != WRAP_RAW) {
        if (in.need(max)) entry = packed[in.hold & root_mask];
    } else {
        // decode_symbol_eagerly's steps, up to the point where a link would be followed.
        for (;;) {
            const std::uint32_t held = in.bits >= max ? in.hold : in.hold & bit_masks[in.bits];
            entry = packed[held & root_mask];
            if ((entry & kPackedLink) != 0) break;
            if (is_code(entry) && packed_code_length(entry) <= static_cast<std::uint32_t>(in.bits)) break;
            if (in.bits >= max || !in.need(in.bits + 1)) {
                entry = kPackedInvalid;
                break;
            }
        }
    }
    const auto len = static_cast<std::uint8_t>(packed_code_length(entry));
    const bool ends = (entry & kPackedEndOfBlock) != 0 && len <= in.bits;
    if (ends) {
        in.drop(len);
        state->cur_lit = TableEntry{256, len};
        state->length = 0;
        state->dist = 0;
        state->codes_state = CODES_DONE;
        if (state->last != 0) {
            in.align();
            state->mode = MODE_CHECK;
        } else {
            state->mode = MODE_BLOCK;
        }
    }
    in.store(strm, state);
    return ends;
}

} // namespace

std::int32_t decode_codes(DecoderState *state, z_stream_s *strm, const std::uint8_t *call_start) {
    // A listener must hear the block end, which the full decoder tells it.
    if (state->codes_state == CODES_START && state->observer == nullptr &&
        block_ends_at_once(state, strm)) {
        return ST_OK;
    }
    // Where the driver's call has a room of kShortRoom or more, the resumable decoder is left
    // only the odd symbol of a block: the one at the room's end, or the few in the input's last
    // bytes. For those it reads the fast loop's tables, which every block has, rather than build
    // its own (in calls of 4 KiB, building them for the blocks whose header left them cost 8%
    // of the time on executable-like data). In smaller rooms it takes over at every call's end,
    // and its own tables pay.
    const std::uint8_t *const block_start = strm->next_out;
    const auto call_room = static_cast<std::size_t>(block_start - (call_start != nullptr ? call_start : block_start)) +
                           strm->avail_out;
    if (state->lit_syms == nullptr && call_room >= kShortRoom) {
        return state->wrap == WRAP_RAW ? decode_codes_as<true, true>(state, strm, call_start)
                                       : decode_codes_as<false, true>(state, strm, call_start);
    }
    return state->wrap == WRAP_RAW ? decode_codes_as<true, false>(state, strm, call_start)
                                   : decode_codes_as<false, false>(state, strm, call_start);
}

} // namespace orvz

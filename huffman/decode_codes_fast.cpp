// The inner loop of Huffman decoding: whole literals and matches with one margin test each.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/messages.h"
#include "huffman/decode_codes.h"
#include "huffman/table.h"

namespace orvz {
namespace {

// The most length extra bits (codes 281..284): below this many bits held, one byte is taken
// before them, and one always suffices.
constexpr std::uint32_t kMaxLengthExtra = 5;
// A code never exceeds 15 bits, so two bytes taken below this many bits cover any lookup.
constexpr std::uint32_t kRefillBelow = 15;
// Symbols that carry a length: 257 .. 285 (286 and 287 have none and never decode).
constexpr std::uint32_t kFirstLengthSymbol = 257;
constexpr std::uint32_t kLengthSymbols = 29;
// Distance codes 0 .. 29; 30 and 31 never decode.
constexpr std::uint32_t kDistanceCodes = 30;

// Fixed-size moves: the compilers turn each into one unaligned load and one store.
template <std::size_t N> inline void move(std::uint8_t *dst, const std::uint8_t *src) {
    std::memcpy(dst, src, N);
}

// Copies len >= C bytes forward in chunks of C, where dst - src >= C, so no chunk reads a byte
// it writes itself and every byte it reads is final. The last chunk ends exactly at dst + len,
// writing again up to C - 1 bytes with the values they already hold; nothing past the match is
// touched.
template <std::size_t C>
inline void copy_chunks(std::uint8_t *dst, const std::uint8_t *src, std::size_t len) {
    std::size_t done = 0;
    do {
        move<C>(dst + done, src + done);
        done += C;
    } while (len - done >= C);
    if (done != len) move<C>(dst + len - C, src + len - C);
}

// Copies len < 16 bytes forward, where dst - src is at least 8 if len >= 8 and at least 4 if
// len >= 4: two moves that overlap in the middle cover every length without a loop, and the
// second reads only bytes before dst or written by the first.
inline void copy_short(std::uint8_t *dst, const std::uint8_t *src, std::size_t len) {
    if (len >= 8) {
        move<8>(dst, src);
        move<8>(dst + len - 8, src + len - 8);
    } else if (len >= 4) {
        move<4>(dst, src);
        move<4>(dst + len - 4, src + len - 4);
    } else {
        // One to three single bytes, each read after the one before it is written.
        for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
    }
}

// Period widening for distances 2..7: a multiple of the distance that is at least 8. After
// the first (widened - distance) bytes are copied singly, the match can be read from
// `widened` bytes back, which repeats the same pattern and allows 8-byte moves.
constexpr std::uint8_t kWidened[8] = {0, 0, 8, 9, 8, 10, 12, 14};

// Writes len (1..258) match bytes at dst from dist bytes back, where the source dst - dist lies
// in the output area. A distance shorter than the length repeats its pattern byte for byte.
inline void copy_match(std::uint8_t *dst, std::size_t dist, std::size_t len) {
    const std::uint8_t *src = dst - dist;
    if (dist >= 16) {
        if (len >= 16) copy_chunks<16>(dst, src, len);
        else copy_short(dst, src, len);
    } else if (dist >= 8) {
        if (len >= 8) copy_chunks<8>(dst, src, len);
        else copy_short(dst, src, len);
    } else if (dist == 1) {
        std::memset(dst, *src, len);
    } else {
        const std::size_t widened = kWidened[dist];
        const std::size_t head = widened - dist;
        if (len < head + 8) {
            for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
            return;
        }
        for (std::size_t i = 0; i < head; ++i) dst[i] = src[i];
        copy_chunks<8>(dst + head, dst + head - widened, len - head);
    }
}

} // namespace

// Reads at most 6 input bytes and writes at most 258 bytes per step (see kFastMinInput and
// kFastMinOutput), so only the loop test looks at the margins. Leaves whole bytes it took ahead
// of need in hold; returns 0 (margins ran out), 1 (end of block consumed) or -ST_DATA_ERROR.
std::int32_t decode_codes_fast(z_stream_s *strm, std::uint8_t *out_start) {
    DecoderState *const state = state_of(strm);
    assert(strm->avail_in >= kFastMinInput);
    assert(strm->avail_out >= kFastMinOutput);
    assert(state->window != nullptr && out_start <= strm->next_out);
    assert(state->bits >= 0 && state->bits <= 32);

    // Positions stay within their buffers: `in_last` and `out_last` are the last positions from
    // which a whole step still fits, both inside the areas the caller offered.
    const std::uint8_t *in = strm->next_in;
    const std::uint8_t *const in_first = in;
    const std::uint8_t *const in_last = in + (strm->avail_in - kFastMinInput);
    std::uint8_t *out = strm->next_out;
    std::uint8_t *const out_first = out;
    std::uint8_t *const out_last = out + (strm->avail_out - kFastMinOutput);
    std::uint32_t hold = state->hold;
    std::uint32_t bits = static_cast<std::uint32_t>(state->bits);

    const std::uint16_t *const lit_syms = state->lit_syms;
    const std::uint8_t *const lit_lens = state->lit_lens;
    const std::uint32_t lit_root = static_cast<std::uint32_t>(state->lit_root);
    const std::uint32_t lit_mid = static_cast<std::uint32_t>(state->lit_mid);
    const std::uint32_t lit_root_mask = bit_masks[state->lit_root];
    const std::uint32_t lit_mid_mask = bit_masks[state->lit_mid];
    const std::uint32_t lit_max_mask = bit_masks[state->lit_max];
    const std::uint16_t *const dist_syms = state->dist_syms;
    const std::uint8_t *const dist_lens = state->dist_lens;
    const std::uint32_t dist_root = static_cast<std::uint32_t>(state->dist_root);
    const std::uint32_t dist_mid = static_cast<std::uint32_t>(state->dist_mid);
    const std::uint32_t dist_max = static_cast<std::uint32_t>(state->dist_max);
    const std::uint32_t dist_root_mask = bit_masks[state->dist_root];
    const std::uint32_t dist_mid_mask = bit_masks[state->dist_mid];
    const std::uint32_t dist_max_mask = bit_masks[state->dist_max];

    // The ring as a base and offsets: the newest byte from before this decode_codes call sits
    // just before offset `wnext`.
    const std::uint8_t *const window = state->window;
    const std::size_t wsize = static_cast<std::size_t>(state->wsize);
    const std::size_t wnext = static_cast<std::size_t>(state->wnext - window);

    std::int32_t result = 0;
    do {
#ifndef NDEBUG
        const std::uint8_t *const step_in = in;
        const std::uint8_t *const step_out = out;
#endif
        if (bits < kRefillBelow) {
            hold |= (static_cast<std::uint32_t>(in[0]) << bits) |
                    (static_cast<std::uint32_t>(in[1]) << (bits + 8));
            in += 2;
            bits += 16;
        }
        std::uint32_t i = hold & lit_root_mask;
        std::uint32_t used = lit_lens[i];
        if (used == MARK_LINK) {
            i = lit_syms[i] + ((hold & lit_mid_mask) >> lit_root);
            used = lit_lens[i];
            if (used == MARK_LINK) {
                i = lit_syms[i] + ((hold & lit_max_mask) >> lit_mid);
                used = lit_lens[i];
            }
        }
        const std::uint32_t sym = lit_syms[i];
        if (used == MARK_INVALID) {
            result = -data_error(strm, kMsgLitLenCode);
            break;
        }
        if (sym < 256) {
            hold >>= used;
            bits -= used;
            *out++ = static_cast<std::uint8_t>(sym);
            continue;
        }
        if (sym - kFirstLengthSymbol >= kLengthSymbols) {
            // The tables mark symbols 286 and 287 invalid, so this is end of block; anything else
            // would index past the length table and is refused as a code the table cannot have.
            assert(sym == 256);
            if (sym != 256) {
                result = -data_error(strm, kMsgLitLenCode);
                break;
            }
            hold >>= used;
            bits -= used;
            result = 1;
            break;
        }
        hold >>= used;
        bits -= used;

        const ExtraBase &len_entry = length_table[sym - 256];
        std::uint32_t length = static_cast<std::uint32_t>(len_entry.base);
        if (len_entry.extra > 0) {
            const std::uint32_t extra = static_cast<std::uint32_t>(len_entry.extra);
            assert(extra <= kMaxLengthExtra);
            if (bits < kMaxLengthExtra) {
                hold |= static_cast<std::uint32_t>(*in++) << bits;
                bits += 8;
            }
            length += hold & bit_masks[extra];
            hold >>= extra;
            bits -= extra;
        }

        if (bits < dist_max) {
            hold |= static_cast<std::uint32_t>(*in++) << bits;
            bits += 8;
            if (bits < dist_max) {
                hold |= static_cast<std::uint32_t>(*in++) << bits;
                bits += 8;
            }
        }
        i = hold & dist_root_mask;
        used = dist_lens[i];
        if (used == MARK_LINK) {
            i = dist_syms[i] + ((hold & dist_mid_mask) >> dist_root);
            used = dist_lens[i];
            if (used == MARK_LINK) {
                i = dist_syms[i] + ((hold & dist_max_mask) >> dist_mid);
                used = dist_lens[i];
            }
        }
        const std::uint32_t dsym = dist_syms[i];
        // Codes 30 and 31 are marked invalid in every table; the second test keeps the index
        // inside the distance table whatever a table holds.
        assert(used == MARK_INVALID || dsym < kDistanceCodes);
        if (used == MARK_INVALID || dsym >= kDistanceCodes) {
            result = -data_error(strm, kMsgDistCode);
            break;
        }
        hold >>= used;
        bits -= used;
        const ExtraBase &dist_entry = distance_table[dsym];
        std::uint32_t dist = static_cast<std::uint32_t>(dist_entry.base);
        if (dist_entry.extra > 0) {
            const std::uint32_t extra = static_cast<std::uint32_t>(dist_entry.extra);
            if (bits < extra) {
                hold |= static_cast<std::uint32_t>(*in++) << bits;
                bits += 8;
                if (bits < extra) {
                    hold |= static_cast<std::uint32_t>(*in++) << bits;
                    bits += 8;
                }
            }
            dist += hold & bit_masks[extra];
            hold >>= extra;
            bits -= extra;
        }
        assert(length >= 3 && length <= kFastMinOutput);
        assert(dist >= 1 && dist <= wsize);

        // The match: from the output area when this call has written far enough back, else first
        // from the ring (wrapping at its end) and then on from out_start.
        const std::size_t written = static_cast<std::size_t>(out - out_start);
        if (dist <= written) {
            copy_match(out, dist, length);
        } else {
            const std::size_t back = dist - written;
            std::size_t from = wnext >= back ? wnext - back : wnext + wsize - back;
            const std::size_t n = length <= back ? length : back;
            const std::size_t to_end = wsize - from;
            if (n <= to_end) {
                std::memcpy(out, window + from, n);
            } else {
                std::memcpy(out, window + from, to_end);
                std::memcpy(out + to_end, window, n - to_end);
            }
            if (length > n) copy_match(out + n, dist, length - n);
        }
        out += length;
#ifndef NDEBUG
        assert(in - step_in <= static_cast<std::ptrdiff_t>(kFastMinInput));
        assert(out - step_out <= static_cast<std::ptrdiff_t>(kFastMinOutput));
#endif
    } while (in <= in_last && out <= out_last);

    strm->next_in = in;
    strm->avail_in -= static_cast<std::uint32_t>(in - in_first);
    strm->next_out = out;
    strm->avail_out -= static_cast<std::uint32_t>(out - out_first);
    state->hold = hold;
    state->bits = static_cast<std::int32_t>(bits);
    return result;
}

} // namespace orvz

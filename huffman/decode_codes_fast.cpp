// The inner loop of Huffman decoding: a 64-bit bit buffer, packed tables and word-wide copies.
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/cpu_features.h"
#include "common/load_le.h"
#include "engine/messages.h"
#include "engine/window.h"
#include "huffman/decode_codes.h"
#include "huffman/match_copy.h"
#include "huffman/packed_table.h"

namespace orvz {
namespace {

// The most bytes a word-wide copy writes past the end of its match: five 8-byte moves for a
// 3-byte match write 37 more; a 16-byte move from the ring, 15.
constexpr std::size_t kCopySpill = 40;
// With this much room left, one step of the loop (two literals, or one match with its spill)
// cannot reach the end of the output area, so nothing in the step tests the room. Below it,
// every literal and match is tested and copied exactly.
constexpr std::size_t kBulkRoom = 258 + kCopySpill;

template <std::size_t N> inline void move(std::uint8_t *dst, const std::uint8_t *src) {
    std::memcpy(dst, src, N);
}

inline std::uint64_t low_bits(std::uint64_t v, std::uint32_t n) { return v & ((std::uint64_t{1} << n) - 1); }

// Copies a match of `len` bytes from `dist` bytes back, all inside the output area, in words;
// it may write up to kCopySpill - 1 bytes past the match. Every word it reads lies wholly
// before the word it writes, or repeats the pattern of a short distance, so the result is that
// of a byte-by-byte copy. Matches of up to 40 bytes at distances from 8 on, most of them, take
// five moves and no branch that depends on the length.
inline void copy_match_wide(std::uint8_t *dst, std::size_t dist, std::size_t len) {
    const std::uint8_t *src = dst - dist;
    std::uint8_t *const end = dst + len;
    if (dist >= 8) {
        move<8>(dst, src);
        move<8>(dst + 8, src + 8);
        move<8>(dst + 16, src + 16);
        move<8>(dst + 24, src + 24);
        move<8>(dst + 32, src + 32);
        if (len <= 40) return;
        dst += 40;
        src += 40;
        if (dist >= 16) {
            do {
                move<16>(dst, src);
                dst += 16;
                src += 16;
            } while (dst < end);
        } else {
            do {
                move<8>(dst, src);
                dst += 8;
                src += 8;
            } while (dst < end);
        }
    } else if (dist == 1) {
        // A run of one byte: short runs by words, long ones by the library's fill.
        if (len > 32) {
            std::memset(dst, *src, len);
            return;
        }
        const std::uint64_t run = std::uint64_t{0x0101010101010101} * *src;
        do {
            std::memcpy(dst, &run, 8);
            dst += 8;
        } while (dst < end);
    } else {
        // Distances 2..7: the first eight bytes one by one, then words read from `period`
        // bytes back, the least multiple of the distance that is at least 8, which repeats the
        // same pattern. period - 8 < dist, so those reads begin inside the match's source.
        for (int i = 0; i < 8; ++i) dst[i] = src[i];
        const std::size_t period = (8 + dist - 1) / dist * dist;
        dst += 8;
        while (dst < end) {
            move<8>(dst, dst - period);
            dst += 8;
        }
    }
}


// Bit buffer: up to 63 bits in a 64-bit word, refilled by one 8-byte load while at least 8
// input bytes remain, which leaves 56 to 63 bits held. A step uses at most 48 (a 15-bit code, 5
// length extra bits, a 15-bit distance code and 13 extra bits), so one refill serves a step.
// On return the whole bytes held beyond need go back to the input, so hold keeps at most 32
// bits; returns 0 (margins reached), 1 (end of block consumed), kFastMatchPending or
// -ST_DATA_ERROR.
// Forced inline so that each instruction-set variant below gets its own copy of the loop.
// kLimited: the stream has less history than the ring (raw deflate or gzip, in its first 32 KiB
// or after a dictionary shorter than that), so a match's reach into the ring is checked; in
// every other case no distance can reach too far, and the loop carries no test for it.
template <bool kLimited>
[[gnu::always_inline]] inline std::int32_t fast_loop(z_stream_s *strm, std::uint8_t *out_start) {
    DecoderState *const state = state_of(strm);
    assert(strm->avail_in >= kFastMinInput);
    assert(strm->avail_out >= kFastMinOutput);
    assert(state->window != nullptr && out_start <= strm->next_out);
    assert(state->bits >= 0 && state->bits <= 32);

    const std::uint8_t *in = strm->next_in;
    const std::uint8_t *const in_first = in;
    // The last position from which an 8-byte load stays inside the input.
    const std::uint8_t *const in_last = in + (strm->avail_in - kFastMinInput);
    std::uint8_t *out = strm->next_out;
    std::uint8_t *const out_first = out;
    std::uint8_t *const out_end = out + strm->avail_out;
    // Below this position a step needs no room test; with less room than that, none.
    std::uint8_t *const out_bulk_end =
        strm->avail_out >= kBulkRoom ? out_end - kBulkRoom : out_first;

    std::uint32_t bits = static_cast<std::uint32_t>(state->bits);
    std::uint64_t bitbuf = low_bits(state->hold, bits);

    const std::uint32_t *const lit = state->packed_lit;
    const std::uint32_t *const dist_table = state->packed_dist;
    const std::uint32_t lit_bits = static_cast<std::uint32_t>(state->packed_lit_bits);
    const std::uint32_t dist_bits = static_cast<std::uint32_t>(state->packed_dist_bits);
    const std::uint64_t lit_mask = (std::uint64_t{1} << lit_bits) - 1;
    const std::uint64_t dist_mask = (std::uint64_t{1} << dist_bits) - 1;

    // The ring as a base and offsets: the newest byte from before this decode_codes call sits
    // just before offset `wnext`.
    const std::uint8_t *const window = state->window;
    const std::size_t wsize = static_cast<std::size_t>(state->wsize);
    const std::size_t wnext = static_cast<std::size_t>(state->wnext - window);
    // The most a match may reach before out_start: the history ahead of this call's output.
    [[maybe_unused]] const std::size_t reach = static_cast<std::size_t>(reachable_history(state));
    assert(kLimited || reach == wsize);

    // Bytes whose every bit is counted in `bits` advance `in`; the load also brings the low bits
    // of the next byte, which the next refill writes again with the same values.
    const auto refill = [&] {
        assert(in <= in_last && bits < 64);
        bitbuf |= load_le64(in) << bits;
        in += (63 - bits) >> 3;
        bits |= 56;
    };
    const auto consume = [&](std::uint32_t n) {
        bitbuf >>= n;
        bits -= n;
    };

    std::int32_t result = 0;
    refill();
    std::uint32_t e = lit[bitbuf & lit_mask];
    for (;;) {
        // Here at least 48 bits are held and e is the entry of the code at the bottom.
        const bool roomy = out < out_bulk_end;
        const std::size_t room = static_cast<std::size_t>(out_end - out);
    dispatch:
        if (e & kPackedLiteral) {
            if (!roomy && room == 0) break;
            consume(packed_total(e));
            *out++ = static_cast<std::uint8_t>(e >> 16);
            // A second literal on the same refill: at least 33 bits are left.
            e = lit[bitbuf & lit_mask];
            if ((e & kPackedLiteral) && (roomy || out != out_end)) {
                consume(packed_total(e));
                *out++ = static_cast<std::uint8_t>(e >> 16);
                e = lit[bitbuf & lit_mask];
            }
            if (in > in_last) break;
            refill();
            continue;
        }
        if (e & kPackedExceptional) {
            if (e & kPackedLink) {
                // Sub-table entries are never links themselves.
                e = lit[packed_value(e) + low_bits(bitbuf >> lit_bits, packed_code_length(e))];
                goto dispatch;
            }
            if (e & kPackedEndOfBlock) {
                consume(packed_total(e));
                result = 1;
                break;
            }
            result = -data_error(strm, kMsgLitLenCode); // not consumed
            break;
        }

        // A length, then its distance, from the bits already held.
        const std::uint64_t before_length = bitbuf;
        consume(packed_total(e));
        const std::size_t length =
            packed_value(e) + (low_bits(before_length, packed_total(e)) >> packed_code_length(e));

        std::uint32_t d = dist_table[bitbuf & dist_mask];
        if (d & kPackedExceptional) {
            if (d & kPackedLink) {
                d = dist_table[packed_value(d) + low_bits(bitbuf >> dist_bits, packed_code_length(d))];
            }
            if (d & kPackedExceptional) {
                result = -data_error(strm, kMsgDistCode); // the length stays consumed
                break;
            }
        }
        const std::uint64_t before_dist = bitbuf;
        consume(packed_total(d));
        const std::size_t dist =
            packed_value(d) + (low_bits(before_dist, packed_total(d)) >> packed_code_length(d));
        assert(length >= 3 && length <= 258);
        assert(dist >= 1 && dist <= wsize);

        if (!roomy && length > room) {
            // It does not fit: the resumable decoder copies it, as much as the room takes, and
            // can stop inside it. Handed over decoded, so that the call ends with the room full
            // rather than a match short of it. Its reach is checked here, as the resumable
            // decoder checks it before any copy.
            if constexpr (kLimited) {
                if (dist > static_cast<std::size_t>(out - out_start) + reach) {
                    result = -data_error(strm, kMsgDistTooFar); // the distance and its bits consumed
                    break;
                }
            }
            state->length = static_cast<std::int32_t>(length);
            state->dist = static_cast<std::int32_t>(dist);
            result = kFastMatchPending;
            break;
        }

        // The next code's entry is fetched before the copy, which does not depend on it.
        const bool more = in <= in_last;
        if (more) {
            refill();
            e = lit[bitbuf & lit_mask];
        }

        // The match: from the output area when this call has written far enough back, else first
        // from the ring (wrapping at its end) and then on from out_start.
        // Word moves may spill past the match where the room allows it.
        const bool spill_fits = roomy || room - length >= kCopySpill;
        std::size_t done = 0;
        const std::size_t written = static_cast<std::size_t>(out - out_start);
        if (dist > written) {
            const std::size_t back = dist - written;
            if constexpr (kLimited) {
                if (back > reach) [[unlikely]] {
                    result = -data_error(strm, kMsgDistTooFar); // nothing of the match is written
                    break;
                }
            }
            const std::size_t from = wnext >= back ? wnext - back : wnext + wsize - back;
            done = length <= back ? length : back;
            const std::size_t to_end = wsize - from;
            if (spill_fits && done + kCopySpill <= to_end) {
                // Words from the ring, staying inside it; the spill lands in the room.
                for (std::size_t i = 0; i < done; i += 16) move<16>(out + i, window + from + i);
            } else if (done <= to_end) {
                std::memcpy(out, window + from, done);
            } else {
                std::memcpy(out, window + from, to_end);
                std::memcpy(out + to_end, window, done - to_end);
            }
        }
        if (done < length) {
            if (spill_fits) {
                copy_match_wide(out + done, dist, length - done);
            } else {
                copy_forward(out + done, out + done - dist, length - done);
            }
        }
        out += length;
        assert(out <= out_end);
        if (!more) break;
    }

    // Whole bytes held beyond need go back to the input; only bytes this call took can.
    std::size_t unused = bits >> 3;
    const std::size_t taken = static_cast<std::size_t>(in - in_first);
    if (unused > taken) unused = taken;
    in -= unused;
    bits -= static_cast<std::uint32_t>(unused * 8);
    assert(bits <= 32);

    strm->next_in = in;
    strm->avail_in -= static_cast<std::uint32_t>(in - in_first);
    strm->next_out = out;
    strm->avail_out -= static_cast<std::uint32_t>(out - out_first);
    state->hold = static_cast<std::uint32_t>(low_bits(bitbuf, bits));
    state->bits = static_cast<std::int32_t>(bits);
    return result;
}

#if ORVZ_X86_64_VERSIONS
// The same loop with BMI2's shifts by any register and its bit-field extraction: a few percent
// faster, measured on literal-heavy data.
template <bool kLimited>
[[gnu::target("bmi2")]] std::int32_t fast_loop_bmi2(z_stream_s *strm, std::uint8_t *out_start) {
    return fast_loop<kLimited>(strm, out_start);
}
#endif

// The loop with its reach check, for the streams that need it; out of line, so the ordinary
// loop below keeps the place it had.
[[gnu::noinline]] std::int32_t fast_loop_limited(z_stream_s *strm, std::uint8_t *out_start) {
#if ORVZ_X86_64_VERSIONS
    if (cpu_features().bmi2) return fast_loop_bmi2<true>(strm, out_start);
#endif
    return fast_loop<true>(strm, out_start);
}

} // namespace

std::int32_t decode_codes_fast(z_stream_s *strm, std::uint8_t *out_start) {
    const DecoderState *const state = state_of(strm);
    if (reachable_history(state) < state->wsize) [[unlikely]] return fast_loop_limited(strm, out_start);
#if ORVZ_X86_64_VERSIONS
    if (cpu_features().bmi2) return fast_loop_bmi2<false>(strm, out_start);
#endif
    return fast_loop<false>(strm, out_start);
}

} // namespace orvz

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

#if defined(__wasm_simd128__)
#include <wasm_simd128.h>
#endif

namespace orvz {
namespace {

// More than the most bytes a word-wide copy writes past the end of its match: three 16-byte
// moves for a 3-byte match write 45 more; the 16-byte moves after the first 48 bytes, at most
// 15; 8-byte moves, 7; a 16-byte move from the ring, 15.
constexpr std::size_t kCopySpill = 48;
// With this much room left, one step of the loop (three literals, or one match with its spill)
// cannot reach the end of the output area, so nothing in the step tests the room. Below it,
// every literal and match is tested and copied exactly.
constexpr std::size_t kBulkRoom = 258 + kCopySpill;
// After a match's codes (at most 48 bits) the next first-level index is still made of bits the
// step's refill loaded.
static_assert(kPackedLitBits <= 64 - 48);

template <std::size_t N> [[gnu::always_inline]] inline void move(std::uint8_t *dst, const std::uint8_t *src) {
    std::memcpy(dst, src, N);
}

inline std::uint64_t low_bits(std::uint64_t v, std::uint32_t n) { return v & ((std::uint64_t{1} << n) - 1); }

// x <= y ? if_so : otherwise, by a conditional move: for choices that data decides at random,
// where a branch would be mispredicted about every other time. The compiler, left to itself,
// makes some of these branches, or masks of four instructions each.
[[gnu::always_inline]] inline std::uintptr_t pick_if_at_most(std::uintptr_t x, std::uintptr_t y, std::uintptr_t if_so,
                                                            std::uintptr_t otherwise) {
#if ORVZ_X86_64_VERSIONS
    asm("cmp %[y], %[x]\n\tcmovbe %[if_so], %[r]"
        : [r] "+r"(otherwise)
        : [x] "r"(x), [y] "rm"(y), [if_so] "rm"(if_so)
        : "cc");
    return otherwise;
#else
    return otherwise ^ ((otherwise ^ if_so) & (0 - static_cast<std::uintptr_t>(x <= y)));
#endif
}

// The value, as one the compiler must compute before testing it: a test of `a | b` would
// otherwise become a branch on each, and where a and b are data's coin tosses, each branch is
// mispredicted where the one test of both was not.
[[gnu::always_inline]] inline bool opaque(bool v) {
#if defined(__GNUC__) || defined(__clang__)
    asm("" : "+r"(v));
#endif
    return v;
}

// Copies a match of `len` bytes from `dist` bytes back, all inside the output area, in words;
// it may write up to kCopySpill - 1 bytes past the match. Every word it reads lies wholly
// before the word it writes, or repeats the pattern of a short distance, so the result is that
// of a byte-by-byte copy. Matches of up to 48 bytes at distances from 16 on, most of them, take
// three moves and no branch that depends on the length.
//
// From another buffer (the ring), src is the match's source there and dist any value of 16 or
// more: any order of moves gives the same bytes.
[[gnu::always_inline]] inline void copy_match_wide(std::uint8_t *dst, const std::uint8_t *src, std::size_t dist,
                                                   std::size_t len) {
    std::uint8_t *const end = dst + len;
    if (dist >= 16) {
        move<16>(dst, src);
        move<16>(dst + 16, src + 16);
        move<16>(dst + 32, src + 32);
        if (len <= 48) return;
        dst += 48;
        src += 48;
        do {
            move<16>(dst, src);
            dst += 16;
            src += 16;
        } while (dst < end);
    } else if (dist >= 8) {
        do {
            move<8>(dst, src);
            dst += 8;
            src += 8;
        } while (dst < end);
#if defined(__wasm_simd128__)
    } else if (dist == 1 || dist == 2 || dist == 4) {
        // A pattern that fills a vector exactly, built once and stored again and again. Not
        // the library's fill for long runs: in WebAssembly that is a call out of the module,
        // slow for a few hundred bytes.
        v128_t run;
        if (dist == 1) {
            run = wasm_i8x16_splat(static_cast<std::int8_t>(*src));
        } else if (dist == 2) {
            run = wasm_v128_load16_splat(src);
        } else {
            run = wasm_v128_load32_splat(src);
        }
        do {
            wasm_v128_store(dst, run);
            dst += 16;
        } while (dst < end);
#else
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
    } else if (dist == 2 || dist == 4) {
        // A pattern that fills a word exactly (two-byte and four-byte pixels, most often): the
        // word is built once and stored again and again, with no load waiting for a store.
        std::uint64_t run;
        if (dist == 4) {
            std::uint32_t pattern;
            std::memcpy(&pattern, src, 4);
            run = std::uint64_t{pattern} * 0x0000000100000001u;
        } else {
            std::uint16_t pattern;
            std::memcpy(&pattern, src, 2);
            run = std::uint64_t{pattern} * 0x0001000100010001u;
        }
        do {
            std::memcpy(dst, &run, 8);
            dst += 8;
        } while (dst < end);
#endif
    } else {
        // Distances 3, 5, 6, 7: the first eight bytes one by one, then words read from `period`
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

// Copies a match of `length` bytes at `dist` that begins `back` (1..wsize) bytes before
// out_start: first from the ring (wrapping at its end), whose newest byte is the one just
// before out_start, then on from out_start in the output area. With kSpill, moves may write up
// to kCopySpill - 1 bytes past the match.
template <bool kSpill>
[[gnu::always_inline]] inline void copy_from_ring(const DecoderState *state, std::uint8_t *out, std::size_t back,
                                                  std::size_t dist, std::size_t length) {
    const std::uint8_t *const window = state->window;
    const auto wsize = static_cast<std::size_t>(state->wsize);
    const auto wnext = static_cast<std::size_t>(state->wnext - window);
    const std::size_t from = wnext >= back ? wnext - back : wnext + wsize - back;
    const std::size_t done = length <= back ? length : back;
    const std::size_t to_end = wsize - from;
    if (kSpill && done + kCopySpill <= to_end) {
        // Words from the ring, staying inside it; the spill lands in the room.
        for (std::size_t i = 0; i < done; i += 16) move<16>(out + i, window + from + i);
    } else if (done <= to_end) {
        std::memcpy(out, window + from, done);
    } else {
        std::memcpy(out, window + from, to_end);
        std::memcpy(out + to_end, window, done - to_end);
    }
    if (done < length) {
        if (kSpill) {
            copy_match_wide(out + done, out + done - dist, dist, length - done);
        } else {
            copy_forward(out + done, out + done - dist, length - done);
        }
    }
}

// Each copy of the loop starts on a cache line of its own (and the build aligns its loops on 32
// bytes), so that its branches and their targets keep their places in the lines whatever code
// before it grows or shrinks: an edit elsewhere in the library that moved it by 80 bytes cost
// the corpus files 3 to 5%, in one run against the tree before.
constexpr int kLoopAlignment = 64;

// How a run of steps ended: at its output bound (the next run goes on), or for good.
enum class RunEnd { Bound, Done };

// Bit buffer: up to 63 bits in a 64-bit word, refilled by one 8-byte load while at least 8
// input bytes remain, which leaves 56 to 63 bits held. A step uses at most 48 (a 15-bit code, 5
// length extra bits, a 15-bit distance code and 13 extra bits), so one refill serves a step.
//
// The steps run in up to three kinds of run, each kind its own copy of the loop, so that each
// carries only the tests it needs: while the room keeps kBulkRoom bytes, no step tests it, and
// once a whole ring's worth of output lies in the output area (from history_start), no match
// can reach the ring, so no step tests for that either; the last bytes of room are decoded
// with every test, exactly.
// kLimited: the stream has less history than the ring (raw deflate or gzip, in its first 32 KiB
// or after a dictionary shorter than that), so a match's reach into the ring is checked; in
// every other case no distance can reach too far, and the loop carries no test for it.
template <bool kLimited> struct Loop {
    z_stream_s *strm;
    DecoderState *state;
    const std::uint8_t *in;
    // The last position from which an 8-byte load stays inside the input.
    const std::uint8_t *in_last;
    std::uint8_t *out;
    std::uint8_t *out_start;
    // Where the history held in the output area begins: out_start, or earlier where the same
    // driver call wrote earlier blocks there.
    std::uint8_t *history_start;
    std::uint8_t *out_end;
    // The ring, its size and its write position as an offset.
    const std::uint8_t *ring;
    std::size_t ring_size;
    std::size_t ring_next;
    std::uint64_t bitbuf;
    // The count of bits held (at most 63) is the low byte of `bits`: a code is consumed by
    // subtracting its whole entry, whose low byte is the count it consumes, so the rest of the
    // entry only ever changes the bits above that byte, and no instruction goes to taking
    // the count out of the entry.
    std::uint32_t bits;
    // The literal/length table, and kPackedDistOffset entries after it the distance table.
    const std::uint32_t *lit;
    std::uint32_t lit_bits;
    std::uint32_t dist_bits;
    // The entry of the code at the bottom of the buffer.
    std::uint32_t e;
    std::int32_t result;

    // Bytes whose every bit is counted in `bits` advance `in` (7 - held / 8 of them, here
    // from the complement's low byte); the load also brings the low bits of the next byte,
    // which the next refill writes again with the same values.
    [[gnu::always_inline]] void refill() {
        assert(in <= in_last);
        bitbuf |= load_le64(in) << static_cast<std::uint8_t>(bits);
        in += static_cast<std::uint8_t>(~bits) >> 3 & 7;
        bits |= 56;
    }
    // Consumes the bits to consume of entry e.
    [[gnu::always_inline]] void consume(std::uint32_t e) {
        bitbuf >>= packed_total(e) & 63;
        bits -= e;
    }
    [[gnu::always_inline]] std::uint32_t lit_entry() const { return lit[low_bits(bitbuf, lit_bits)]; }

    // Steps while the output position is below `bound` (kExact: until the room or the input
    // runs short, testing every literal and match against the room). At the start of each
    // step at least 56 bits are held and e is the entry of the code at the bottom.
    // kRing: a match may reach before history_start.
    template <bool kRing, bool kExact> [[gnu::always_inline]] RunEnd run([[maybe_unused]] const std::uint8_t *bound) {
        for (;;) {
            if constexpr (!kExact) {
                if (out >= bound) return RunEnd::Bound;
            }
        dispatch:
            if (e & kPackedLiteral) {
                if (kExact && out == out_end) return RunEnd::Done;
                consume(e);
                *out++ = static_cast<std::uint8_t>(e >> 16);
                // A second literal on the same refill (at least 41 bits are left), and where the
                // room is not counted, a third (at least 26): after it 11 or more remain, enough
                // for the next first-level lookup, whose link (if it is one) is followed only
                // after the refill.
                e = lit_entry();
                if ((e & kPackedLiteral) && (!kExact || out != out_end)) {
                    consume(e);
                    *out++ = static_cast<std::uint8_t>(e >> 16);
                    e = lit_entry();
                    if (!kExact && (e & kPackedLiteral)) {
                        consume(e);
                        *out++ = static_cast<std::uint8_t>(e >> 16);
                        e = lit_entry();
                    }
                }
                if (in > in_last) return RunEnd::Done;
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
                    consume(e);
                    result = 1;
                    return RunEnd::Done;
                }
                result = -data_error(strm, kMsgLitLenCode); // not consumed
                return RunEnd::Done;
            }

            // A length, then its distance, from the bits already held.
            const std::uint64_t before_length = bitbuf;
            consume(e);
            const std::size_t length =
                packed_match_value(e) + (low_bits(before_length, packed_total(e)) >> packed_match_code_length(e));

            std::uint32_t d = lit[kPackedDistOffset + low_bits(bitbuf, dist_bits)];
            if (d & kPackedExceptional) {
                if (d & kPackedLink) {
                    d = lit[kPackedDistOffset + packed_value(d) + low_bits(bitbuf >> dist_bits, packed_code_length(d))];
                }
                if (d & kPackedExceptional) {
                    result = -data_error(strm, kMsgDistCode); // the length stays consumed
                    return RunEnd::Done;
                }
            }
            const std::uint64_t before_dist = bitbuf;
            consume(d);
            const std::size_t dist =
                packed_match_value(d) + (low_bits(before_dist, packed_total(d)) >> packed_match_code_length(d));
            assert(length >= 3 && length <= 258);
            assert(dist >= 1 && dist <= static_cast<std::size_t>(state->wsize));

            const std::size_t written = static_cast<std::size_t>(out - out_start);
            const std::size_t held = static_cast<std::size_t>(out - history_start);
            const std::size_t room = static_cast<std::size_t>(out_end - out);
            if (kExact && length > room) {
                // It does not fit: the resumable decoder copies it, as much as the room takes, and
                // can stop inside it. Handed over decoded, so that the call ends with the room full
                // rather than a match short of it. Its reach is checked here, as the resumable
                // decoder checks it before any copy.
                if constexpr (kLimited) {
                    if (dist > written + static_cast<std::size_t>(reachable_history(state))) {
                        result = -data_error(strm, kMsgDistTooFar); // the distance and its bits consumed
                        return RunEnd::Done;
                    }
                }
                state->length = static_cast<std::int32_t>(length);
                state->dist = static_cast<std::int32_t>(dist);
                result = kFastMatchPending;
                return RunEnd::Done;
            }

            // The next code's entry is fetched before the copy, which does not depend on it, and
            // before the refill, which its first level does not need: the step began with 64
            // input bits in the buffer (its refill's whole load) and used at most 48 of them, so
            // the 16 or more at the bottom are the stream's next bits even where fewer are
            // counted as held. The lookup waits only for the distance's shift, not for the load
            // and the or of the refill.
            e = lit_entry();
            if (in > in_last) {
                // The input's margin is reached: this match ends the loop.
                if (copy<kRing, kExact>(dist, length, written, held, room)) out += length;
                return RunEnd::Done;
            }
            refill();
            if (!copy<kRing, kExact>(dist, length, written, held, room)) return RunEnd::Done;
            out += length;
            assert(out <= out_end);
        }
    }

    // Copies a match to `out`: false if it reaches too far back (result set, nothing written).
    template <bool kRing, bool kExact>
    [[gnu::always_inline]] bool copy(std::size_t dist, std::size_t length, std::size_t written, std::size_t held,
                                     [[maybe_unused]] std::size_t room) {
        // Word moves may spill past the match where the room allows it: always where the room
        // is not counted, and in the last bytes of room, while the match leaves kCopySpill.
        const bool spill_fits = !kExact || room - length >= kCopySpill;
        if (kRing && !kLimited && spill_fits) {
            // A match that lies wholly in the ring, clear of its end, is copied as one in the
            // output area at a distance of 16 or more is, from the ring: its source and
            // distance are chosen by conditional moves rather than by a branch, which in small
            // output areas, where many matches reach the ring, no predictor can guess.
            const std::size_t back = dist - written; // meaningful only for a match in the ring
            // Its offset in the ring, one ring further on where it wraps.
            const std::size_t from = pick_if_at_most(back, ring_next, ring_next - back, ring_next + ring_size - back);
            const bool near = dist <= held;
            const bool plain = opaque(near | ((length <= back) & (from + length + kCopySpill <= ring_size)));
            if (plain) [[likely]] {
                // Source and distance chosen for a match in the output area or in the ring.
                const std::uintptr_t area = reinterpret_cast<std::uintptr_t>(out) - dist;
                const std::uintptr_t in_ring = reinterpret_cast<std::uintptr_t>(ring) + from;
                const auto *src = reinterpret_cast<const std::uint8_t *>(pick_if_at_most(dist, held, area, in_ring));
                copy_match_wide(out, src, pick_if_at_most(dist, held, dist, 16), length);
                return true;
            }
        }
        if (kRing && dist > held) {
            const std::size_t back = dist - written;
            if constexpr (kLimited) {
                if (back > static_cast<std::size_t>(reachable_history(state))) [[unlikely]] {
                    result = -data_error(strm, kMsgDistTooFar); // nothing of the match is written
                    return false;
                }
            }
            if (spill_fits) {
                copy_from_ring<true>(state, out, back, dist, length);
            } else {
                copy_from_ring<false>(state, out, back, dist, length);
            }
        } else {
            assert(dist <= held);
            if (spill_fits) {
                copy_match_wide(out, out - dist, dist, length);
            } else {
                copy_forward(out, out - dist, length);
            }
        }
        return true;
    }
};

// Returns 0 (margins reached), 1 (end of block consumed), kFastMatchPending or -ST_DATA_ERROR.
// On return the whole bytes held beyond need go back to the input, so hold keeps at most 32
// bits. Forced inline so that each instruction-set variant below gets its own copy of the loop.
template <bool kLimited>
[[gnu::always_inline]] inline std::int32_t fast_loop(z_stream_s *strm, std::uint8_t *out_start,
                                                     std::uint8_t *history_start) {
    DecoderState *const state = state_of(strm);
    assert(strm->avail_in >= kFastMinInput);
    assert(strm->avail_out >= kFastMinOutput);
    assert(state->window != nullptr && out_start <= strm->next_out);
    assert(history_start <= out_start &&
           out_start - history_start <= static_cast<std::ptrdiff_t>(state->history));
    assert(state->bits >= 0 && state->bits <= 32);
    assert(kLimited || reachable_history(state) == state->wsize);
    assert(state->packed_dist == state->packed_lit + kPackedDistOffset);

    Loop<kLimited> loop;
    loop.strm = strm;
    loop.state = state;
    loop.in = strm->next_in;
    loop.in_last = strm->next_in + (strm->avail_in - kFastMinInput);
    loop.out = strm->next_out;
    loop.out_start = out_start;
    loop.history_start = history_start;
    loop.out_end = strm->next_out + strm->avail_out;
    loop.ring = state->window;
    loop.ring_size = static_cast<std::size_t>(state->wsize);
    loop.ring_next = static_cast<std::size_t>(state->wnext - state->window);
    loop.bits = static_cast<std::uint32_t>(state->bits);
    loop.bitbuf = low_bits(state->hold, loop.bits);
    loop.lit = state->packed_lit;
    loop.lit_bits = static_cast<std::uint32_t>(state->packed_lit_bits);
    loop.dist_bits = static_cast<std::uint32_t>(state->packed_dist_bits);
    loop.result = 0;

    const std::uint8_t *const in_first = loop.in;
    std::uint8_t *const out_first = loop.out;
    // Below out_bulk_end a step needs no room test; from out_ringless on (a whole ring of history
    // in the output area) no match reaches before history_start.
    std::uint8_t *const out_bulk_end =
        strm->avail_out >= kBulkRoom ? loop.out_end - kBulkRoom : out_first;
    const auto wsize = static_cast<std::size_t>(state->wsize);
    std::uint8_t *const out_ringless =
        static_cast<std::size_t>(loop.out_end - history_start) > wsize ? history_start + wsize : loop.out_end;

    loop.refill();
    loop.e = loop.lit_entry();
    RunEnd end = RunEnd::Bound;
    if (out_ringless < out_bulk_end) {
        end = loop.template run<true, false>(out_ringless);
        if (end == RunEnd::Bound) end = loop.template run<false, false>(out_bulk_end);
    } else {
        end = loop.template run<true, false>(out_bulk_end);
    }
    if (end == RunEnd::Bound) loop.template run<true, true>(loop.out_end);

    // Whole bytes held beyond need go back to the input; only bytes this call took can.
    loop.bits &= 63;
    std::size_t unused = loop.bits >> 3;
    const std::size_t taken = static_cast<std::size_t>(loop.in - in_first);
    if (unused > taken) unused = taken;
    loop.in -= unused;
    loop.bits -= static_cast<std::uint32_t>(unused * 8);
    assert(loop.bits <= 32);

    strm->next_in = loop.in;
    strm->avail_in -= static_cast<std::uint32_t>(loop.in - in_first);
    strm->next_out = loop.out;
    strm->avail_out -= static_cast<std::uint32_t>(loop.out - out_first);
    state->hold = static_cast<std::uint32_t>(low_bits(loop.bitbuf, loop.bits));
    state->bits = static_cast<std::int32_t>(loop.bits);
    return loop.result;
}

#if ORVZ_X86_64_VERSIONS
// The same loop with BMI2's shifts by any register and its bit-field extraction: a few percent
// faster, measured on literal-heavy data.
template <bool kLimited>
[[gnu::target("bmi2"), gnu::aligned(kLoopAlignment)]] std::int32_t fast_loop_bmi2(z_stream_s *strm, std::uint8_t *out_start,
                                                   std::uint8_t *history_start) {
    return fast_loop<kLimited>(strm, out_start, history_start);
}
#endif

// The loop with its reach check, for the streams that need it; out of line, so the ordinary
// loop below keeps the place it had.
[[gnu::noinline, gnu::aligned(kLoopAlignment)]] std::int32_t fast_loop_limited(z_stream_s *strm, std::uint8_t *out_start,
                                                std::uint8_t *history_start) {
#if ORVZ_X86_64_VERSIONS
    if (cpu_features().bmi2) return fast_loop_bmi2<true>(strm, out_start, history_start);
#endif
    return fast_loop<true>(strm, out_start, history_start);
}

} // namespace

[[gnu::aligned(kLoopAlignment)]] std::int32_t decode_codes_fast(z_stream_s *strm, std::uint8_t *out_start,
                                                              std::uint8_t *history_start) {
    if (history_start == nullptr) history_start = out_start;
    const DecoderState *const state = state_of(strm);
    if (reachable_history(state) < state->wsize) [[unlikely]] {
        return fast_loop_limited(strm, out_start, history_start);
    }
#if ORVZ_X86_64_VERSIONS
    if (cpu_features().bmi2) return fast_loop_bmi2<false>(strm, out_start, history_start);
#endif
    return fast_loop<false>(strm, out_start, history_start);
}

} // namespace orvz

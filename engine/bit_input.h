// The shared bit buffer: whole input bytes enter above the bits held and leave from the low end.
#pragma once

#include <cstdint>

#include "engine/decoder_state.h"

namespace orvz {

// Working copy of the input position, count and bit buffer. A stage loads it on entry and
// stores it on its one exit path, so a stage that stops keeps every byte it took.
struct BitInput {
    const std::uint8_t *next;
    std::uint32_t avail;
    std::uint32_t hold;
    std::int32_t bits;

    static BitInput load(const z_stream_s *strm, const DecoderState *state) {
        return BitInput{strm->next_in, strm->avail_in, state->hold, state->bits};
    }
    void store(z_stream_s *strm, DecoderState *state) const {
        strm->next_in = next;
        strm->avail_in = avail;
        state->hold = hold;
        state->bits = bits;
    }

    // Takes whole bytes until at least n bits are held; false when the input ran out first, the
    // bytes taken so far staying held. n <= 32, and bits is a multiple of 8 whenever n > 25, so
    // hold never overflows.
    bool need(std::int32_t n) {
        while (bits < n) {
            if (avail == 0) return false;
            hold |= static_cast<std::uint32_t>(*next++) << bits;
            bits += 8;
            --avail;
        }
        return true;
    }
    // The low n bits held, n < 32.
    std::uint32_t peek(std::int32_t n) const { return hold & ((1u << n) - 1u); }
    // Consumes n bits, n < 32.
    void drop(std::int32_t n) {
        hold >>= n;
        bits -= n;
    }
    // Discards the rest of a partly consumed byte.
    void align() { drop(bits & 7); }
    // Empties the buffer (after a 32-bit field).
    void clear() {
        hold = 0;
        bits = 0;
    }
    // The four bytes held, first one taken most significant (the trailer and dictionary id).
    std::uint32_t big_endian32() const {
        return (hold >> 24) | ((hold >> 8) & 0xff00u) | ((hold << 8) & 0xff0000u) | (hold << 24);
    }
};

} // namespace orvz

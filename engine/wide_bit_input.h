// A 64-bit view of the bit input for header loops, which takes exactly the bytes BitInput takes.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "engine/bit_input.h"
#include "common/load_le.h"

namespace orvz {

// Loops that read many short fields (a header's code lengths) refill this buffer with one
// 8-byte load instead of testing for a byte before every field, and still leave the input as
// BitInput's byte-wise need() would: that takes a byte only when a field would otherwise reach
// past the bits held, so the bytes taken after any field are the fewest that reach the furthest
// bit any need() asked for. Usable while at least 8 input bytes remain; a loop tests refillable()
// before each refill, and a refill serves at least 56 bits of fields.
class WideBitInput {
public:
    // in.avail >= 8.
    explicit WideBitInput(const BitInput &in)
        : first_(in.next), next_(in.next), last_(in.next + (in.avail - 8)),
          held_(static_cast<std::uint32_t>(in.bits)), buf_(in.hold), nbuf_(held_) {
        assert(in.avail >= 8);
    }

    bool refillable() const { return next_ <= last_; }
    void refill() {
        buf_ |= load_le64(next_) << nbuf_;
        next_ += (63 - nbuf_) >> 3;
        nbuf_ |= 56;
    }
    // What need(n) asks at this point; the bits are already held.
    void need(std::uint32_t n) { reach_ = std::max(reach_, used_ + n); }
    // The n (< 32) bits from `skip` bits on.
    std::uint32_t peek(std::uint32_t n, std::uint32_t skip = 0) const {
        return static_cast<std::uint32_t>((buf_ >> skip) & ((std::uint64_t{1} << n) - 1));
    }
    void drop(std::uint32_t n) {
        assert(n <= nbuf_);
        buf_ >>= n;
        nbuf_ -= n;
        used_ += n;
    }

    // Gives back the bytes the byte-wise loop would not have taken: it would hold the bits from
    // the consumed ones up to the first byte boundary at or past `reach` (boundaries lie at held
    // + 8k), and have taken the bytes before it.
    void finish(BitInput &in) const {
        const std::uint32_t taken = reach_ > held_ ? (reach_ - held_ + 7) / 8 : 0;
        assert(first_ + taken <= next_);
        const std::uint32_t keep = held_ + 8 * taken - used_;
        assert(keep <= 32 && keep <= nbuf_);
        in.next = first_ + taken;
        in.avail -= taken;
        in.hold = static_cast<std::uint32_t>(buf_ & ((std::uint64_t{1} << keep) - 1));
        in.bits = static_cast<std::int32_t>(keep);
    }

private:
    const std::uint8_t *first_;
    const std::uint8_t *next_;
    const std::uint8_t *last_; // the last position an 8-byte load may start
    std::uint32_t held_;       // bits held at the start
    std::uint64_t buf_;
    std::uint32_t nbuf_;       // bits in buf_, the consumed ones shifted out
    std::uint32_t used_ = 0;   // bits consumed since the start
    std::uint32_t reach_ = 0;  // the furthest bit, since the start, that a need() asked for
};

} // namespace orvz

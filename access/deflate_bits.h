// The pieces of RFC 1951 that decoding from the middle of a stream needs without a decoder
// state: a bit reader over a whole input held in memory, the reading of a block's header (its
// code lengths, every field checked).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/load_le.h"

namespace orvz::speculative {

// Reads bits LSB first from any bit position of an input held whole. Bits past the input's end
// read as zeros; overrun() tells that some were consumed, so a caller stops at its next check
// rather than after every bit.
class BitReader {
public:
    BitReader(std::span<const std::uint8_t> input, std::uint64_t bit_position)
        : data_(input.data()), size_(input.size()) {
        seek(bit_position);
    }

    // bit_position at most the input's length in bits.
    void seek(std::uint64_t bit_position) {
        next_ = static_cast<std::size_t>(bit_position / 8);
        hold_ = 0;
        bits_ = 0;
        padded_ = 0;
        refill();
        drop(static_cast<unsigned>(bit_position % 8));
    }

    // At least 56 bits in hold afterwards.
    void refill() {
        if (next_ + 8 <= size_) [[likely]] {
            hold_ |= load_le64(data_ + next_) << bits_;
            next_ += (63 - bits_) >> 3;
            bits_ |= 56;
            return;
        }
        while (bits_ <= 56) {
            if (next_ < size_) {
                hold_ |= std::uint64_t{data_[next_++]} << bits_;
            } else {
                padded_ += 8; // zeros beyond the end
            }
            bits_ += 8;
        }
    }

    // The next n bits (n <= 56, after a refill covering them), not consumed.
    std::uint64_t peek(unsigned n) const { return hold_ & ((std::uint64_t{1} << n) - 1); }
    std::uint64_t hold() const { return hold_; }
    void drop(unsigned n) {
        hold_ >>= n;
        bits_ -= n;
    }
    // Reads n bits (n <= 32), refilling as needed.
    std::uint32_t take(unsigned n) {
        if (bits_ < n) refill();
        const auto v = static_cast<std::uint32_t>(peek(n));
        drop(n);
        return v;
    }
    // Skips to the next byte boundary.
    void align() { drop(bits_ % 8); }

    // The position of the next bit to read, from the input's first bit.
    std::uint64_t position() const { return std::uint64_t{next_} * 8 + padded_ - bits_; }
    // True when bits past the input's end have been consumed.
    bool overrun() const { return padded_ != 0 && position() > std::uint64_t{size_} * 8; }
    // Bits in hold (after a refill, at least 56).
    unsigned bits() const { return bits_; }
    std::size_t size() const { return size_; }
    const std::uint8_t *data() const { return data_; }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t next_ = 0;        // next input byte to load into hold
    std::uint64_t hold_ = 0;      // bits not yet consumed, the next one lowest
    unsigned bits_ = 0;           // bits in hold
    std::uint64_t padded_ = 0;    // zero bits loaded past the input's end
};

inline constexpr unsigned kMaxLitLen = 288; // symbols a literal/length code may give lengths to
inline constexpr unsigned kMaxDist = 32;

// The code lengths of a dynamic block's two codes, as read from its header.
struct BlockCodes {
    std::array<std::uint8_t, kMaxLitLen + kMaxDist> lengths{}; // literal/length, then distance
    unsigned nlen = 0;  // literal/length lengths: 257..286
    unsigned ndist = 0; // distance lengths: 1..30
};

// Reads a dynamic block's header after its three type bits: HLIT, HDIST, HCLEN, the
// code-length code and the run-length coded lengths. True only when every field is one a
// compressor may write (at most 286 and 30 lengths, complete codes, a code for the end of
// block, no repeat past the lengths) and no bit lies past the input's end; false leaves the
// reader anywhere. Stricter than the decoder of the straight path in the odd cases, so that a
// header accepted here is one it accepts too.
bool read_dynamic_header(BitReader &in, BlockCodes &codes);

// Whether `lengths` make a complete prefix code (every bit string of the longest length starts
// exactly one code); a lone code of length 1 counts as complete when `lone_allowed`.
bool complete_code(std::span<const std::uint8_t> lengths, bool lone_allowed);

} // namespace orvz::speculative

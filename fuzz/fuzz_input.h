// Reads choices (chunk sizes, flags) from the front of a fuzz input, leaving the rest as data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orvz_fuzz {

class FuzzInput {
public:
    FuzzInput(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

    std::uint8_t byte() {
        if (pos_ >= size_) return 0;
        return data_[pos_++];
    }
    // Multi-byte values are read low byte first, in separate statements: the operands of one
    // expression are evaluated in no fixed order, which would let the compiler decide what an
    // input means.
    std::uint16_t u16() {
        const std::uint32_t low = byte();
        return static_cast<std::uint16_t>(low | (static_cast<std::uint32_t>(byte()) << 8));
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | (static_cast<std::uint32_t>(u16()) << 16);
    }
    bool flag() { return (byte() & 1) != 0; }
    // A value in [lo, hi], biased toward small values so 1-byte chunks are common.
    std::size_t in_range(std::size_t lo, std::size_t hi) {
        const std::uint8_t b = byte();
        if (hi <= lo) return lo;
        if (b < 64) return lo + (b % 4 < (hi - lo + 1) ? b % 4 : 0);
        return lo + static_cast<std::size_t>(u16()) % (hi - lo + 1);
    }
    // Everything not yet read.
    std::span<const std::uint8_t> rest() const {
        return pos_ >= size_ ? std::span<const std::uint8_t>() : std::span(data_ + pos_, size_ - pos_);
    }
    // Takes up to n bytes.
    std::span<const std::uint8_t> take(std::size_t n) {
        const std::size_t left = pos_ >= size_ ? 0 : size_ - pos_;
        if (n > left) n = left;
        std::span<const std::uint8_t> s(data_ + pos_, n);
        pos_ += n;
        return s;
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A deterministic split generator driven by a seed taken from the input, so the data bytes stay
// the stream and the splits still vary with the input.
class SplitRng {
public:
    explicit SplitRng(std::uint32_t seed) : x_(seed | 1u) {}
    std::uint32_t next() {
        x_ ^= x_ << 13;
        x_ ^= x_ >> 17;
        x_ ^= x_ << 5;
        return x_;
    }
    std::size_t size(std::size_t max) { return 1 + next() % max; } // 1..max; small ones often
    std::size_t chunk() {
        const std::uint32_t r = next();
        switch (r % 4) {
        case 0: return 1;
        case 1: return 1 + (r >> 8) % 8;
        case 2: return 1 + (r >> 8) % 300;
        default: return 1 + (r >> 8) % 70000;
        }
    }
    // An output area: like chunk(), but one in sixteen has no room at all.
    std::size_t area() { return (next() & 15) == 0 ? 0 : chunk(); }

private:
    std::uint32_t x_;
};

} // namespace orvz_fuzz

// The part of the compressed input that parallel decoding without an index holds: all of it
// when it was given whole, or a window of it read ahead from a source, positions in it counted
// from the input's first byte.
#pragma once

#include <cstdint>
#include <span>

namespace OrvZlib::detail {

struct InputWindow {
    std::span<const std::uint8_t> bytes; // the input from byte `base` on
    std::uint64_t base = 0;              // input bytes before bytes[0]
    bool last = true;                    // whether the input ends where bytes ends

    std::uint64_t end() const { return base + bytes.size(); }
    std::uint64_t base_bit() const { return base * 8; }
    // The bytes from input byte `at` (base <= at <= end()) on.
    std::span<const std::uint8_t> from(std::uint64_t at) const { return bytes.subspan(static_cast<std::size_t>(at - base)); }
};

} // namespace OrvZlib::detail

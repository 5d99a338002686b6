// Bit reversal over 1 to 15 bits: turns a code's RFC 1951 value into the order its bits arrive.
#include <cstdint>

#include "huffman/table.h"

namespace orvz {

static_assert(kReversedBytes[0x01] == 0x80 && kReversedBytes[0x0f] == 0xf0 && kReversedBytes[0x96] == 0x69);

// Reverses all 16 bits with two byte lookups, then drops the 16 - n low bits, which are the
// reversed zeros above the value's n bits.
std::uint32_t reverse_bits(std::uint32_t value, std::int32_t n) {
    return reversed_low_bits(value, static_cast<std::uint32_t>(n));
}

} // namespace orvz

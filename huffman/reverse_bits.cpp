// Bit reversal over 1 to 15 bits: turns a code's RFC 1951 value into the order its bits arrive.
#include <array>
#include <cstdint>

#include "huffman/table.h"

namespace orvz {
namespace {

// kByteReversal[b] = the 8 bits of b in reverse order.
constexpr std::array<std::uint8_t, 256> make_byte_reversal() {
    std::array<std::uint8_t, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned k = 0; k < 8; ++k) r |= ((b >> k) & 1u) << (7 - k);
        table[b] = static_cast<std::uint8_t>(r);
    }
    return table;
}
constexpr std::array<std::uint8_t, 256> kByteReversal = make_byte_reversal();

static_assert(kByteReversal[0x01] == 0x80 && kByteReversal[0x0f] == 0xf0 && kByteReversal[0x96] == 0x69);

} // namespace

// Reverses all 16 bits with two byte lookups, then drops the 16 - n low bits, which are the
// reversed zeros above the value's n bits.
std::uint32_t reverse_bits(std::uint32_t value, std::int32_t n) {
    const std::uint32_t all16 = (static_cast<std::uint32_t>(kByteReversal[value & 0xffu]) << 8) |
                                kByteReversal[(value >> 8) & 0xffu];
    return all16 >> (16 - n);
}

} // namespace orvz

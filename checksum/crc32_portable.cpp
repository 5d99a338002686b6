// CRC-32 by slicing-by-8: eight table lookups fold eight bytes into the register at once.
#include <array>
#include <cstdint>

#include "checksum/crc32_versions.h"

namespace orvz {
namespace {

// The CRC-32 polynomial of RFC 1952, x^32 + x^26 + ... + 1, with its bits in reflected order:
// the data's first bit is the lowest bit of the register.
constexpr std::uint32_t kReflectedPoly = 0xEDB88320u;

using Table = std::array<std::array<std::uint32_t, 256>, 8>;

// table[0][b] is the register after feeding byte b into a zero register; table[k][b] the same
// followed by k zero bytes, so that table[k] advances a byte that lies k bytes before the end
// of an 8-byte group straight to the group's end.
constexpr Table make_table() {
    Table t{};
    for (std::uint32_t b = 0; b < 256; ++b) {
        std::uint32_t r = b;
        for (int bit = 0; bit < 8; ++bit) r = (r >> 1) ^ (kReflectedPoly & (0u - (r & 1u)));
        t[0][b] = r;
    }
    for (std::size_t k = 1; k < 8; ++k) {
        for (std::size_t b = 0; b < 256; ++b) {
            const std::uint32_t prev = t[k - 1][b];
            t[k][b] = (prev >> 8) ^ t[0][prev & 0xffu];
        }
    }
    return t;
}

constexpr Table kTable = make_table();

// Little-endian 32-bit load whatever the host's byte order; one load on little-endian hosts.
inline std::uint32_t load_le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

std::uint32_t crc32_portable(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length) {
    std::uint32_t r = ~crc;
    while (length >= 8) {
        // The first four bytes meet the register; the last four enter from zero.
        const std::uint32_t lo = r ^ load_le32(data);
        const std::uint32_t hi = load_le32(data + 4);
        r = kTable[7][lo & 0xffu] ^ kTable[6][(lo >> 8) & 0xffu] ^ kTable[5][(lo >> 16) & 0xffu] ^
            kTable[4][lo >> 24] ^ kTable[3][hi & 0xffu] ^ kTable[2][(hi >> 8) & 0xffu] ^
            kTable[1][(hi >> 16) & 0xffu] ^ kTable[0][hi >> 24];
        data += 8;
        length -= 8;
    }
    while (length-- != 0) r = (r >> 8) ^ kTable[0][(r ^ *data++) & 0xffu];
    return ~r;
}

} // namespace orvz

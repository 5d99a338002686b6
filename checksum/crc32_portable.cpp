// CRC-32 by slicing-by-8: eight table lookups fold eight bytes into the register at once, for
// four parts of a long run side by side.
#include <array>
#include <bit>
#include <cstdint>

#include "checksum/check_combine.h"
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

// Eight bytes into the register r (the inverted CRC).
inline std::uint32_t fold8(std::uint32_t r, const std::uint8_t *data) {
    // The first four bytes meet the register; the last four enter from zero.
    const std::uint32_t lo = r ^ load_le32(data);
    const std::uint32_t hi = load_le32(data + 4);
    return kTable[7][lo & 0xffu] ^ kTable[6][(lo >> 8) & 0xffu] ^ kTable[5][(lo >> 16) & 0xffu] ^
           kTable[4][lo >> 24] ^ kTable[3][hi & 0xffu] ^ kTable[2][(hi >> 8) & 0xffu] ^
           kTable[1][(hi >> 16) & 0xffu] ^ kTable[0][hi >> 24];
}

// Each fold waits on the one before it through a load, so one register keeps the processor
// mostly idle: four parts are folded side by side instead, the last three as CRCs of their own,
// and their values combined. Parts are powers of two, whose combining factor is in a table.
constexpr unsigned kLog2LeastPart = 8; // below 4 parts of 256 bytes, combining costs too much

} // namespace

std::uint32_t crc32_portable(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length) {
    while (length >= 4u << kLog2LeastPart) {
        const auto log2_part = static_cast<unsigned>(std::bit_width(length / 4) - 1);
        const std::uint32_t part = 1u << log2_part; // 4 * part <= length < 8 * part
        std::uint32_t r0 = ~crc, r1 = ~0u, r2 = ~0u, r3 = ~0u;
        for (std::uint32_t at = 0; at < part; at += 8) {
            r0 = fold8(r0, data + at);
            r1 = fold8(r1, data + part + at);
            r2 = fold8(r2, data + 2 * part + at);
            r3 = fold8(r3, data + 3 * part + at);
        }
        crc = combine_crc32_pow2(~r0, ~r1, log2_part);
        crc = combine_crc32_pow2(crc, ~r2, log2_part);
        crc = combine_crc32_pow2(crc, ~r3, log2_part);
        data += 4 * part;
        length -= 4 * part;
    }
    std::uint32_t r = ~crc;
    while (length >= 8) {
        r = fold8(r, data);
        data += 8;
        length -= 8;
    }
    while (length-- != 0) r = (r >> 8) ^ kTable[0][(r ^ *data++) & 0xffu];
    return ~r;
}

} // namespace orvz

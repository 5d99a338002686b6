// Combining check values of consecutive pieces, from the definitions of the two sums.
#include "checksum/check_combine.h"

namespace orvz {

namespace {

constexpr std::uint32_t kAdlerBase = 65521;   // the largest prime below 2^16 (RFC 1950)
constexpr std::uint32_t kCrcPolynomial = 0xedb88320u; // RFC 1952's polynomial, reflected
constexpr std::uint32_t kXToThe0 = 0x80000000u;      // the polynomial 1 in reflected order
constexpr std::uint32_t kXToThe1 = 0x40000000u;      // the polynomial x

// Product of two polynomials over GF(2) modulo the CRC polynomial, both in reflected order
// (the coefficient of x^0 in bit 31): b is multiplied by x step by step while a's bits, from x^0
// up, say which of those multiples to add.
std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = kXToThe0; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) product ^= b;
        b = (b & 1u) != 0 ? (b >> 1) ^ kCrcPolynomial : b >> 1;
    }
    return product;
}

// x^k modulo the polynomial, by squaring.
std::uint32_t x_power_mod_p(std::uint64_t k) {
    std::uint32_t result = kXToThe0;
    std::uint32_t square = kXToThe1;
    while (k != 0) {
        if ((k & 1u) != 0) result = multiply_mod_p(result, square);
        square = multiply_mod_p(square, square);
        k >>= 1;
    }
    return result;
}

} // namespace

// A = 1 + the byte sum and B = the sum of the A's after each byte, both modulo 65521. Over the
// pieces one after the other, the second piece's A values each grow by A1 - 1, so
// A = A1 + A2 - 1 and B = B1 + B2 + n2 * (A1 - 1).
std::uint32_t combine_adler32(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
    const std::uint64_t a1 = first & 0xffffu;
    const std::uint64_t b1 = first >> 16;
    const std::uint64_t a2 = second & 0xffffu;
    const std::uint64_t b2 = second >> 16;
    const std::uint64_t n2 = second_length % kAdlerBase;
    const std::uint64_t a = (a1 + a2 + kAdlerBase - 1) % kAdlerBase;
    const std::uint64_t b = (b1 + b2 + n2 * ((a1 + kAdlerBase - 1) % kAdlerBase)) % kAdlerBase;
    return static_cast<std::uint32_t>(b << 16 | a);
}

// The register is linear over GF(2): running the second piece from the first's register instead
// of from the start value adds the first's register times x^(8 n2). The pre- and post-inversion
// of both finished values cancel in that sum, so it holds for finished values as they are.
std::uint32_t combine_crc32(std::uint32_t first, std::uint32_t second, std::uint64_t second_length) {
    return multiply_mod_p(x_power_mod_p(8 * second_length), first) ^ second;
}

} // namespace orvz

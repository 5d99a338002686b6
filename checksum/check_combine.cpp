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
constexpr std::uint32_t multiply_mod_p(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = kXToThe0; bit != 0; bit >>= 1) {
        if ((a & bit) != 0) product ^= b;
        b = (b & 1u) != 0 ? (b >> 1) ^ kCrcPolynomial : b >> 1;
    }
    return product;
}

// x^(8 * 2^i) modulo the polynomial: the factor that moves a register past 2^i zero bytes.
struct ZeroBytePowers {
    std::uint32_t of[64];
};
constexpr ZeroBytePowers make_zero_byte_powers() {
    ZeroBytePowers p{};
    std::uint32_t x8 = kXToThe1; // x^8, from x by three squarings
    for (int i = 0; i < 3; ++i) x8 = multiply_mod_p(x8, x8);
    p.of[0] = x8;
    for (int i = 1; i < 64; ++i) p.of[i] = multiply_mod_p(p.of[i - 1], p.of[i - 1]);
    return p;
}
constexpr ZeroBytePowers kZeroBytePowers = make_zero_byte_powers();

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
    // x^(8 n) as (x^n)^8: 8 n itself would wrap at 2^61 bytes.
    std::uint32_t factor = x_power_mod_p(second_length);
    for (int i = 0; i < 3; ++i) factor = multiply_mod_p(factor, factor);
    return multiply_mod_p(factor, first) ^ second;
}

std::uint32_t combine_crc32_pow2(std::uint32_t first, std::uint32_t second, unsigned log2_length) {
    return multiply_mod_p(kZeroBytePowers.of[log2_length & 63], first) ^ second;
}

} // namespace orvz

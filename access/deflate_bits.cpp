// Block headers read and checked from any bit position.
#include "access/deflate_bits.h"

#include <algorithm>
#include <vector>

namespace orvz::speculative {

namespace {

// RFC 1951 section 3.2.7: the order in which the code-length code's lengths are sent.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Moves bit i to bit length - 1 - i, so 110 (6) of length 3 becomes 011 (3).
constexpr std::uint32_t reversed(std::uint32_t code, unsigned length) {
    std::uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// The canonical code of each symbol (RFC 1951 section 3.2.2), bit-reversed for LSB-first input.
void canonical_codes(std::span<const std::uint8_t> lengths, std::vector<std::uint32_t> &codes) {
    std::uint32_t count[16] = {};
    for (const std::uint8_t l : lengths) ++count[l];
    // Symbols of length 0 have no code and must not shift the first code of length 1.
    count[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    // Lengths {2, 1, 3, 3} give first codes 0, 10 and 110 for lengths 1 to 3; the second symbol of
    // length 3 then takes 111.
    for (unsigned l = 1; l < 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    codes.assign(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) codes[s] = reversed(next[lengths[s]]++, lengths[s]);
    }
}

} // namespace

// Lengths must be at most 15, as they index `count` unchecked.
bool complete_code(std::span<const std::uint8_t> lengths, bool lone_allowed) {
    std::uint32_t count[16] = {};
    for (const std::uint8_t l : lengths) ++count[l];
    // Kraft's sum in units of 2^-15: exactly 2^15 for a complete code.
    std::uint32_t sum = 0;
    unsigned used = 0;
    for (unsigned l = 1; l < 16; ++l) {
        // Lengths 1, 2, 2 add 16384 + 8192 + 8192 = 32768, a complete code; an oversubscribed one
        // goes above that, one with gaps stays below.
        sum += count[l] << (15 - l);
        used += count[l];
    }
    if (sum == 1u << 15) return true;
    // With no code at all, `used` is 0 and the answer is false.
    return lone_allowed && used == 1 && count[1] == 1;
}

bool read_dynamic_header(BitReader &in, BlockCodes &codes) {
    in.refill();
    const unsigned nlen = 257 + in.take(5);
    const unsigned ndist = 1 + in.take(5);
    const unsigned ncode = 4 + in.take(4);
    if (nlen > 286 || ndist > 30) return false;
    std::uint8_t cl_lengths[19] = {};
    for (unsigned i = 0; i < ncode; ++i) cl_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.take(3));
    // Completeness also means that every entry of the 7-bit table below gets filled, so no lookup
    // finds length 0.
    if (!complete_code(cl_lengths, false)) return false;

    // The code-length code is at most 7 bits long: one level indexed by 7 bits.
    std::vector<std::uint32_t> cl_codes;
    canonical_codes(cl_lengths, cl_codes);
    std::array<std::uint8_t, 128> cl_symbol{};
    std::array<std::uint8_t, 128> cl_length{};
    for (unsigned s = 0; s < 19; ++s) {
        const unsigned l = cl_lengths[s];
        if (l == 0) continue;
        // Fills each index whose low l bits are the code: code 1 of length 2 takes 1, 5, 9 up to
        // 125.
        for (std::uint32_t i = cl_codes[s]; i < 128; i += 1u << l) {
            cl_symbol[i] = static_cast<std::uint8_t>(s);
            cl_length[i] = static_cast<std::uint8_t>(l);
        }
    }

    // Both codes' lengths form one run, so a repeat may cross from the literal lengths into the
    // distance lengths.
    const unsigned total = nlen + ndist;
    std::uint8_t lengths[kMaxLitLen + kMaxDist] = {};
    unsigned have = 0;
    while (have < total) {
        // One round uses at most 14 bits (7 of code, 7 of repeat count). Past the input's end it
        // reads zeros, yet still adds a length, so the loop ends and overrun() is checked once
        // after it.
        in.refill();
        const auto i = static_cast<unsigned>(in.peek(7));
        const unsigned symbol = cl_symbol[i];
        in.drop(cl_length[i]);
        if (symbol < 16) {
            lengths[have++] = static_cast<std::uint8_t>(symbol);
            continue;
        }
        unsigned repeat;
        std::uint8_t value = 0;
        if (symbol == 16) {
            if (have == 0) return false;
            value = lengths[have - 1];
            repeat = 3 + in.take(2);
        } else if (symbol == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        // Checked before the fill, which would otherwise write past `lengths`.
        if (have + repeat > total) return false;
        std::fill_n(lengths + have, repeat, value);
        have += repeat;
    }
    if (in.overrun()) return false;
    if (lengths[256] == 0) return false; // a block that could never end
    const std::span<const std::uint8_t> lit(lengths, nlen);
    const std::span<const std::uint8_t> dist(lengths + nlen, ndist);
    if (!complete_code(lit, true) || !complete_code(dist, true)) return false;
    // `codes` is written only once every check has passed. Distance lengths start at kMaxLitLen
    // whatever nlen is.
    codes.lengths.fill(0);
    std::copy(lit.begin(), lit.end(), codes.lengths.begin());
    std::copy(dist.begin(), dist.end(), codes.lengths.begin() + kMaxLitLen);
    codes.nlen = nlen;
    codes.ndist = ndist;
    return true;
}

} // namespace orvz::speculative

// The search for block starts: a table over the first 13 bits rejects almost every position
// at once; the few left have their whole header read and checked.
#include "access/block_finder.h"

#include <array>

#include "access/deflate_bits.h"
#include "common/load_le.h"

namespace orvz::speculative {

namespace {

constexpr unsigned kScreenBits = 13; // BFINAL, BTYPE, HLIT, HDIST
enum Screen : std::uint8_t { kNone = 0, kStored = 1, kDynamic = 2 };

// By the 13 bits at a position: a non-final stored block (three zero bits) or a non-final
// dynamic block with at most 286 literal/length and 30 distance lengths.
constexpr std::array<std::uint8_t, 1u << kScreenBits> kScreen = [] {
    std::array<std::uint8_t, 1u << kScreenBits> t{};
    for (unsigned v = 0; v < t.size(); ++v) {
        const unsigned header = v & 7;
        const unsigned hlit = (v >> 3) & 31;
        const unsigned hdist = (v >> 8) & 31;
        if (header == 0) t[v] = kStored;
        if (header == 4 && hlit <= 29 && hdist <= 29) t[v] = kDynamic; // BFINAL 0, BTYPE 10
    }
    return t;
}();

// The 64 bits from bit position p (zeros past the end).
std::uint64_t bits_at(std::span<const std::uint8_t> input, std::uint64_t p) {
    const std::size_t byte = static_cast<std::size_t>(p / 8);
    std::uint64_t w;
    if (byte + 8 <= input.size()) {
        w = load_le64(input.data() + byte);
    } else {
        w = 0;
        for (std::size_t i = byte; i < input.size(); ++i) w |= std::uint64_t{input[i]} << (8 * (i - byte));
    }
    return w >> (p % 8);
}

// The byte a stored block's LEN starts at when its header starts at bit p: the first byte
// boundary after the three header bits.
std::uint64_t stored_length_byte(std::uint64_t p) { return (p + 3 + 7) / 8; }

// A stored header at p: LEN and NLEN agree, and the data fits.
bool stored_fits(std::span<const std::uint8_t> input, std::uint64_t p) {
    const std::uint64_t at = stored_length_byte(p);
    if (at + 4 > input.size()) return false;
    const unsigned len = input[at] | input[at + 1] << 8;
    const unsigned nlen = input[at + 2] | input[at + 3] << 8;
    return (len ^ nlen) == 0xffff && at + 4 + len <= input.size();
}

// Kraft's sums of four lengths of the code-length code (3 bits each, the first lowest), in
// units of 2^-7.
constexpr std::array<std::uint16_t, 1u << 12> kShareOfFour = [] {
    constexpr std::uint16_t kShare[8] = {0, 64, 32, 16, 8, 4, 2, 1};
    std::array<std::uint16_t, 1u << 12> t{};
    for (unsigned v = 0; v < t.size(); ++v) {
        t[v] = static_cast<std::uint16_t>(kShare[v & 7] + kShare[(v >> 3) & 7] + kShare[(v >> 6) & 7] + kShare[v >> 9]);
    }
    return t;
}();

// The quick part of a dynamic header's check: its code-length code (HCLEN + 4 lengths of
// three bits from bit 17 on) is complete. Four lengths a lookup, with no branch on their
// count: a position gets here about one time in nine.
bool complete_code_length_code(std::span<const std::uint8_t> input, std::uint64_t p) {
    const unsigned ncode = 4 + static_cast<unsigned>((bits_at(input, p + 13)) & 15);
    const std::uint64_t lengths = bits_at(input, p + 17) & ((std::uint64_t{1} << (3 * ncode)) - 1); // 19 * 3 = 57 bits
    const unsigned sum = kShareOfFour[lengths & 0xfff] + kShareOfFour[(lengths >> 12) & 0xfff] +
                         kShareOfFour[(lengths >> 24) & 0xfff] + kShareOfFour[(lengths >> 36) & 0xfff] +
                         kShareOfFour[lengths >> 48];
    return sum == 128;
}

} // namespace

std::optional<std::uint64_t> find_block_start(std::span<const std::uint8_t> input, std::uint64_t from_bit,
                                              std::uint64_t until_bit) {
    until_bit = std::min<std::uint64_t>(until_bit, std::uint64_t{input.size()} * 8);
    BlockCodes codes;
    for (std::uint64_t p = from_bit; p < until_bit; ++p) {
        const std::uint8_t screen = kScreen[bits_at(input, p) & ((1u << kScreenBits) - 1)];
        if (screen == kNone) [[likely]] continue;
        if (screen == kStored) {
            if (stored_fits(input, p)) return p;
            continue;
        }
        if (!complete_code_length_code(input, p)) [[likely]] continue;
        BitReader in(input, p + 3);
        if (read_dynamic_header(in, codes)) return p;
    }
    return std::nullopt;
}

bool same_block_start(std::span<const std::uint8_t> input, std::uint64_t a, std::uint64_t b) {
    if (a == b) return true;
    if (stored_length_byte(a) != stored_length_byte(b)) return false;
    return (bits_at(input, a) & 7) == 0 && (bits_at(input, b) & 7) == 0;
}

} // namespace orvz::speculative

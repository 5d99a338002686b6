// The most entries the packed-table builder can need for a code, found by searching every length count.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace orvz_test {

// The largest packed table the builder makes for any accepted code of at most `symbols`
// symbols with lengths up to `longest_allowed`, and the code lengths' counts that need it
// (counts[l]: codes of length l). The builder's first level is min(longest, first_bits) bits;
// each first-level prefix the short codes leave free gets a sub-table as wide as the deepest
// code under it (canonical order fills prefixes left to right, shortest codes first).
struct PackedWorstCase {
    int entries = 0;
    std::array<int, 16> counts{};
};
PackedWorstCase packed_worst_case(int symbols, int first_bits, int longest_allowed = 15);

// Every length count of a complete code of 2 to `symbols` symbols, lengths up to
// `longest_allowed`, as lengths in symbol order (zeros after the used ones).
std::vector<std::vector<std::uint8_t>> every_complete_code(int symbols, int longest_allowed = 15);

} // namespace orvz_test

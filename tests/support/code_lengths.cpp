// Canonical Huffman codes for tests, made bit by bit without the library's own routines.
#include "tests/support/code_lengths.h"

#include <algorithm>

namespace orvz_test {

// Makes random code lengths and turns lengths into codes. Lengths from random_complete_code can go
// straight into arrival_codes, which passes each code through this function: bit k moves to place
// n - 1 - k, so 110 with n = 3 becomes 011.
std::uint32_t reversed(std::uint32_t value, int n) {
    std::uint32_t r = 0;
    for (int k = 0; k < n; ++k) r |= ((value >> k) & 1u) << (n - 1 - k);
    return r;
}

std::vector<std::uint32_t> arrival_codes(const std::vector<std::uint8_t> &lengths) {
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    std::uint32_t code = 0;
    // With lengths {2, 1, 2}, symbol 1 takes code 0, the shift turns 1 into 10, and symbols 0 and
    // 2 take 10 and 11, giving {1, 0, 3} once reversed. A used symbol can hold 0 too, so only its
    // length tells it from an unused one.
    for (int l = 1; l <= 15; ++l) {
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == l) codes[s] = reversed(code++, l);
        }
        code <<= 1;
    }
    return codes;
}

std::vector<std::uint8_t> random_complete_code(std::mt19937 &rng, int symbols, int alphabet, bool deep) {
    std::vector<int> leaves = {0};
    while (static_cast<int>(leaves.size()) < symbols) {
        std::vector<std::size_t> splittable;
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            if (leaves[i] < 15) splittable.push_back(i);
        }
        if (splittable.empty()) break;
        std::uniform_int_distribution<std::size_t> any(0, splittable.size() - 1);
        std::size_t pick = splittable[any(rng)];
        if (deep && rng() % 2 == 0) { // prefer the deepest splittable leaf: long codes
            for (std::size_t i : splittable) {
                if (leaves[i] > leaves[pick]) pick = i;
            }
        }
        // Swapping a leaf for two that are one level deeper keeps the sum of 2^-length at 1, so
        // the code stays complete after each split.
        const int depth = leaves[pick] + 1;
        leaves[pick] = depth;
        leaves.push_back(depth);
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max<int>(alphabet, static_cast<int>(leaves.size()))), 0);
    std::vector<std::size_t> slots(out.size());
    for (std::size_t i = 0; i < slots.size(); ++i) slots[i] = i;
    std::shuffle(slots.begin(), slots.end(), rng);
    for (std::size_t i = 0; i < leaves.size(); ++i) out[slots[i]] = static_cast<std::uint8_t>(leaves[i]);
    return out;
}

} // namespace orvz_test

// Canonical Huffman codes for tests: random complete codes and codes as they arrive in the bit buffer.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace orvz_test {

// value (below 2^n) with its low n bits in reverse order, bit by bit.
std::uint32_t reversed(std::uint32_t value, int n);

// RFC 1951 canonical codes, written as they arrive (first bit in bit 0); 0 for unused symbols.
std::vector<std::uint32_t> arrival_codes(const std::vector<std::uint8_t> &lengths);

// A random complete code: split leaves of a binary tree until there are `symbols` of them,
// never deeper than 15, then scatter the lengths over `alphabet` symbols. `deep` prefers the
// deepest leaf half of the time, which makes long codes.
std::vector<std::uint8_t> random_complete_code(std::mt19937 &rng, int symbols, int alphabet, bool deep);

} // namespace orvz_test

// Length-limited Huffman code lengths for the test stream writer (package-merge).
#include <algorithm>
#include <cstdint>
#include <numeric>

#include "tests/support/stream_writer.h"
#include "tests/support/writer_checks.h"

namespace orvz_test {

// Package-merge: a code length limit of L means L lists; the first list holds the symbols by
// weight, each further one the symbols merged with the pairs ("packages") of the list before.
// The 2n - 2 lightest items of the last list, expanded to their symbols, give each symbol its
// length as the number of times it occurs. The result is optimal under the limit and, for two
// or more symbols, complete (its Kraft sum is exactly 1).
std::vector<std::uint8_t> huffman_lengths(std::span<const std::uint32_t> freqs, int max_bits) {
    std::vector<std::uint8_t> lengths(freqs.size(), 0);
    std::vector<std::uint32_t> used;
    for (std::uint32_t s = 0; s < freqs.size(); ++s) {
        if (freqs[s] != 0) used.push_back(s);
    }
    const std::size_t n = used.size();
    if (n == 0) return lengths;
    if (n == 1) {
        lengths[used[0]] = 1;
        return lengths;
    }
    require(max_bits >= 1 && max_bits <= 15 && n <= (std::size_t{1} << max_bits),
            "huffman_lengths: too many symbols for the length limit");
    std::stable_sort(used.begin(), used.end(), [&](std::uint32_t a, std::uint32_t b) { return freqs[a] < freqs[b]; });

    // Nodes 0..n-1 are the symbols (left = -1, right = symbol); later ones are packages.
    struct Node {
        std::uint64_t weight;
        std::int32_t left;
        std::int32_t right;
    };
    std::vector<Node> nodes;
    nodes.reserve(n * static_cast<std::size_t>(max_bits) + n);
    for (std::uint32_t s : used) nodes.push_back({freqs[s], -1, static_cast<std::int32_t>(s)});

    std::vector<std::int32_t> list(n);
    std::iota(list.begin(), list.end(), 0);
    std::vector<std::int32_t> packages;
    std::vector<std::int32_t> merged;
    for (int level = 1; level < max_bits; ++level) {
        packages.clear();
        for (std::size_t i = 0; i + 1 < list.size(); i += 2) {
            const auto a = static_cast<std::size_t>(list[i]);
            const auto b = static_cast<std::size_t>(list[i + 1]);
            nodes.push_back({nodes[a].weight + nodes[b].weight, list[i], list[i + 1]});
            packages.push_back(static_cast<std::int32_t>(nodes.size() - 1));
        }
        merged.clear();
        std::size_t leaf = 0;
        std::size_t pack = 0;
        while (leaf < n || pack < packages.size()) {
            const bool take_leaf = pack == packages.size() ||
                                   (leaf < n && nodes[leaf].weight <= nodes[static_cast<std::size_t>(packages[pack])].weight);
            merged.push_back(take_leaf ? static_cast<std::int32_t>(leaf++) : packages[pack++]);
        }
        list.swap(merged);
    }

    std::vector<std::int32_t> stack;
    for (std::size_t i = 0; i < 2 * n - 2; ++i) {
        stack.push_back(list[i]);
        while (!stack.empty()) {
            const Node &node = nodes[static_cast<std::size_t>(stack.back())];
            stack.pop_back();
            if (node.left < 0) {
                ++lengths[static_cast<std::size_t>(node.right)];
            } else {
                stack.push_back(node.left);
                stack.push_back(node.right);
            }
        }
    }
    return lengths;
}

} // namespace orvz_test

// The search behind the packed tables' storage sizes: a walk down the code tree, one length at a time.
//
// Canonical codes of one length take the leftmost free nodes of their depth, so at depth l the
// free nodes are the rightmost `open` of the 2^l, and how they split into first-level prefixes
// follows from `open` alone: each prefix spans s = 2^(l - first_bits) nodes, and the leftmost
// `open mod s` of them belong to the one prefix some shorter code has already entered. What
// the codes of length l do to the table (which prefixes they close, so that the deepest code
// under each is known) therefore depends only on (l, open, count), and the most entries still
// to come only on (l, open, symbols used): a memo of 16 x 289 x 289 states covers the search.
#include "tests/support/packed_enough.h"

#include <algorithm>
#include <functional>

namespace orvz_test {
namespace {

class Search {
public:
    Search(int symbols, int first_bits, int longest_allowed)
        : n_(symbols), root_(first_bits), longest_(longest_allowed),
          memo_(static_cast<std::size_t>(16 * (n_ + 1) * (n_ + 1)), kUnknown),
          choice_(memo_.size(), 0) {}

    PackedWorstCase run() {
        PackedWorstCase worst;
        worst.entries = best(1, 2, 0);
        // Walk the choices again for the counts.
        for (int l = 1, open = 2, used = 0; open > 0 && l <= longest_; ++l) {
            const int c = choice_[at(l, open, used)];
            worst.counts[static_cast<std::size_t>(l)] = c;
            used += c;
            open = 2 * (open - c);
        }
        // A lone code of length 1 (incomplete, but accepted) needs the 2 entries of a 1-bit level.
        if (worst.entries < 2) worst = PackedWorstCase{2, {0, 1}};
        return worst;
    }

private:
    static constexpr int kUnknown = -2;
    static constexpr int kImpossible = -1;

    std::size_t at(int l, int open, int used) const {
        return static_cast<std::size_t>((l * (n_ + 1) + open) * (n_ + 1) + used);
    }

    // Sub-table entries that `c` codes of length l (> first_bits) close off, given `open` free
    // nodes at depth l: the entered prefix closes once its open nodes are filled, each further
    // whole prefix once all s of its nodes are; each closed prefix's sub-table is s wide.
    int closed_entries(int l, int open, int c) const {
        if (l <= root_) return 0;
        const int s = 1 << (l - root_);
        const int entered = open % s;
        int closed = 0;
        if (entered == 0) {
            closed = c / s;
        } else if (c >= entered) {
            closed = 1 + (c - entered) / s;
        }
        return closed * s;
    }

    // The most entries of any complete code whose codes shorter than l are placed, leaving
    // `open` free nodes at depth l, with `used` symbols spent; kImpossible when none exists.
    int best(int l, int open, int used) {
        int &memo = memo_[at(l, open, used)];
        if (memo != kUnknown) return memo;
        int most = kImpossible;
        int most_c = 0;
        for (int c = 0; c <= std::min(open, n_ - used); ++c) {
            int entries = kImpossible;
            if (c == open) {
                entries = (1 << std::min(l, root_)) + closed_entries(l, open, c);
            } else if (l < longest_ && 2 * (open - c) <= n_ - used - c) {
                // Every free node below needs at least one more symbol.
                const int rest = best(l + 1, 2 * (open - c), used + c);
                if (rest != kImpossible) entries = closed_entries(l, open, c) + rest;
            }
            if (entries > most) {
                most = entries;
                most_c = c;
            }
        }
        choice_[at(l, open, used)] = most_c;
        return memo = most;
    }

    int n_, root_, longest_;
    std::vector<int> memo_;
    std::vector<int> choice_;
};

} // namespace

PackedWorstCase packed_worst_case(int symbols, int first_bits, int longest_allowed) {
    return Search(symbols, first_bits, longest_allowed).run();
}

std::vector<std::vector<std::uint8_t>> every_complete_code(int symbols, int longest_allowed) {
    std::vector<std::vector<std::uint8_t>> codes;
    std::vector<std::uint8_t> lengths;
    // open: free nodes at depth l; lengths holds the codes placed so far, shortest first.
    std::function<void(int, int)> place = [&](int l, int open) {
        const int left = symbols - static_cast<int>(lengths.size());
        for (int c = 0; c <= std::min(open, left); ++c) {
            lengths.insert(lengths.end(), static_cast<std::size_t>(c), static_cast<std::uint8_t>(l));
            if (c == open) {
                codes.push_back(lengths);
                codes.back().resize(static_cast<std::size_t>(symbols), 0);
            } else if (l < longest_allowed && 2 * (open - c) <= left - c) {
                place(l + 1, 2 * (open - c));
            }
            lengths.resize(lengths.size() - static_cast<std::size_t>(c));
        }
    };
    place(1, 2);
    return codes;
}

} // namespace orvz_test

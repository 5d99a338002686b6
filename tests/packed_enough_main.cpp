// Prints the packed-table storage a first level of given widths needs, from the exhaustive search.
//
//   build/tests/packed_enough [SYMBOLS FIRST_BITS...]
//
// With no arguments: the literal/length code (288 symbols) for first levels of 9 to 12 bits and
// the distance code (32 symbols) for 7 to 9 bits. With arguments: SYMBOLS and one or more widths.
// Each line gives the entries and the counts of codes per length (1 to 15) that need them.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "tests/support/packed_enough.h"

namespace {

void report(int symbols, int first_bits) {
    const auto worst = orvz_test::packed_worst_case(symbols, first_bits);
    std::printf("%3d symbols, first level %2d bits: %5d entries; counts", symbols, first_bits, worst.entries);
    for (int l = 1; l <= 15; ++l) std::printf(" %d", worst.counts[static_cast<std::size_t>(l)]);
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 1) {
        for (int bits : {9, 10, 11, 12}) report(288, bits);
        for (int bits : {7, 8, 9}) report(32, bits);
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: packed_enough [SYMBOLS FIRST_BITS...] (SYMBOLS 2 to 288, "
                             "FIRST_BITS 1 to 15)\n");
        return 2;
    }
    const int symbols = std::atoi(argv[1]);
    if (symbols < 2 || symbols > 288) {
        std::fprintf(stderr, "packed_enough: SYMBOLS must be 2 to 288, not %s\n", argv[1]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        const int bits = std::atoi(argv[i]);
        if (bits < 1 || bits > 15) {
            std::fprintf(stderr, "packed_enough: FIRST_BITS must be 1 to 15, not %s\n", argv[i]);
            return 2;
        }
        report(symbols, bits);
    }
    return 0;
}

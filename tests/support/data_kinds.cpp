// Deterministic test data of several kinds, for round trips and benchmarks.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>

#include "tests/support/seeded_random.h"
#include "tests/support/stream_writer.h"

namespace orvz_test {
namespace {

// Builds byte buffers of an exact size that depend only on size and seed. Most generators append
// whole pieces, such as sentences, lines or pixel rows, until the size is reached, and finish cuts
// off the excess. They draw from one random sequence, so a draw added, dropped or moved changes
// the bytes after it. The order of this table matters as well, since skewed picks early entries
// more often.
constexpr std::array<std::string_view, 96> kWords = {
    "the",     "of",      "and",    "to",      "a",       "in",     "is",      "that",    "for",     "it",
    "as",      "was",     "with",   "be",      "by",      "on",     "not",     "he",      "this",    "are",
    "or",      "his",     "from",   "at",      "which",   "but",    "have",    "an",      "had",     "they",
    "you",     "were",    "their",  "one",     "all",     "we",     "can",     "her",     "has",     "there",
    "been",    "if",      "more",   "when",    "will",    "would",  "who",     "so",      "no",      "stream",
    "window",  "viewer",  "screen", "remote",  "server",  "client", "update",  "frame",   "buffer",  "pixel",
    "region",  "message", "number", "between", "through", "before", "because", "however", "another", "without",
    "history", "decoder", "block",  "length",  "distance","output", "input",   "table",   "symbol",  "code",
    "quickly", "slowly",  "large",  "small",   "general", "special","several", "always",  "never",   "often",
    "system",  "network", "display","keyboard","pointer", "session",
};

constexpr std::array<std::string_view, 24> kIdentifiers = {
    "count",  "index", "buffer", "length", "state",  "result", "value",  "offset",
    "width",  "height","stride", "pixel",  "window", "hold",   "bits",   "table",
    "symbol", "next",  "avail",  "total",  "status", "mode",   "source", "target",
};

constexpr std::array<std::string_view, 10> kTypes = {
    "int", "unsigned", "std::size_t", "std::uint8_t", "std::uint32_t", "bool", "auto", "const char *", "double", "long",
};

// Favours the front of a list, as word frequencies do.
std::size_t skewed(SeededRandom &random, std::size_t count) {
    // The smaller of two even draws leans to the front: with 10 entries, index 0 comes up when
    // either draw is 0, 19 times in 100, but index 9 only when both are 9, once in 100. Each pick
    // uses up two draws.
    const std::uint32_t a = random.below(static_cast<std::uint32_t>(count));
    const std::uint32_t b = random.below(static_cast<std::uint32_t>(count));
    return std::min(a, b);
}

void append(Bytes &out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Digits come out lowest first, so 407 is stored as 7, 0, 4 and then pushed in reverse. The do
// loop runs once even for 0, which gives "0"; a 32-bit value has at most 10 digits, so 16 places
// are enough.
void append_number(Bytes &out, std::uint32_t value) {
    char digits[16];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) out.push_back(static_cast<std::uint8_t>(digits[--n]));
}

// Callers loop until they have at least size bytes, so this only shortens; a shorter buffer would
// be padded with zeros instead.
void finish(Bytes &out, std::size_t size) { out.resize(size); }

} // namespace

Bytes make_text(std::size_t size, std::uint32_t seed) {
    SeededRandom random(seed);
    Bytes out;
    // The size is checked between sentences, so the last one may run over. At most 16 words of up
    // to 8 letters, with commas, spaces and ending, come to 160 bytes, which the spare 256 hold
    // without a new allocation.
    out.reserve(size + 256);
    while (out.size() < size) {
        const std::uint32_t sentences = random.between(2, 6);
        for (std::uint32_t s = 0; s < sentences && out.size() < size; ++s) {
            const std::uint32_t words = random.between(4, 16);
            for (std::uint32_t w = 0; w < words; ++w) {
                std::string_view word = kWords[skewed(random, kWords.size())];
                const std::size_t start = out.size();
                append(out, word);
                // Works only for a word that starts with a lower-case ASCII letter, as those in
                // kWords do; an empty word would leave no byte at start to change.
                if (w == 0) out[start] = static_cast<std::uint8_t>(out[start] - 'a' + 'A');
                if (w + 1 < words) {
                    if (random.percent(8)) out.push_back(',');
                    out.push_back(' ');
                }
            }
            append(out, random.percent(10) ? "? " : ". ");
        }
        out.push_back('\n');
        if (random.percent(40)) out.push_back('\n');
    }
    finish(out, size);
    return out;
}

Bytes make_source(std::size_t size, std::uint32_t seed) {
    SeededRandom random(seed);
    Bytes out;
    out.reserve(size + 256);
    int depth = 0;
    auto ident = [&] { return kIdentifiers[skewed(random, kIdentifiers.size())]; };
    while (out.size() < size) {
        const std::uint32_t kind = random.below(10);
        // The depth drops before the indent is written, so the brace lines up with the line that
        // opened the block. At depth 0 there is nothing to close, and kind 0 goes on to the
        // default case as a declaration.
        if (kind == 0 && depth > 0) {
            --depth;
            out.insert(out.end(), static_cast<std::size_t>(depth) * 4, ' ');
            append(out, "}\n");
            continue;
        }
        out.insert(out.end(), static_cast<std::size_t>(depth) * 4, ' ');
        switch (kind) {
        case 1:
            // Nesting stops at 4 levels, or 16 spaces. At that depth kinds 1 and 2 both fall
            // through to the comment line, so a line is still written and the loop moves on.
            // Blocks still open when the size is reached stay open.
            if (depth < 4) {
                append(out, "if (");
                append(out, ident());
                append(out, random.percent(50) ? " < " : " != ");
                append(out, ident());
                append(out, ") {\n");
                ++depth;
                break;
            }
            [[fallthrough]];
        case 2:
            if (depth < 4) {
                append(out, "for (std::size_t i = 0; i < ");
                append(out, ident());
                append(out, "; ++i) {\n");
                ++depth;
                break;
            }
            [[fallthrough]];
        case 3:
            append(out, "// ");
            for (std::uint32_t w = random.between(3, 9); w > 0; --w) {
                append(out, kWords[skewed(random, kWords.size())]);
                out.push_back(w > 1 ? ' ' : '\n');
            }
            break;
        case 4:
            append(out, "return ");
            append(out, ident());
            append(out, ";\n");
            break;
        case 5:
            append(out, ident());
            out.push_back('(');
            append(out, ident());
            append(out, ", ");
            append_number(out, random.below(4096));
            append(out, ");\n");
            break;
        default:
            // Each random piece is appended in its own statement, which fixes the order of the
            // draws; as arguments of one call they could be evaluated in another order by another
            // compiler.
            append(out, kTypes[skewed(random, kTypes.size())]);
            out.push_back(' ');
            append(out, ident());
            append(out, " = ");
            append(out, ident());
            append(out, random.percent(50) ? " + " : " * ");
            append_number(out, random.below(1000));
            append(out, ";\n");
            break;
        }
    }
    finish(out, size);
    return out;
}

Bytes make_binary(std::size_t size, std::uint32_t seed) {
    // Common opcode and prefix bytes of machine code, most frequent first.
    static constexpr std::array<std::uint8_t, 24> kOps = {0x48, 0x89, 0x8B, 0x00, 0xFF, 0x0F, 0xE8, 0x83,
                                                          0x45, 0x24, 0x4C, 0xC3, 0x85, 0x74, 0x75, 0xEB,
                                                          0x8D, 0x31, 0xC0, 0x01, 0x44, 0x50, 0x5D, 0x90};
    SeededRandom random(seed);
    Bytes out;
    out.reserve(size + 4096);
    while (out.size() < size) {
        const std::uint32_t length = random.between(64, 4096);
        switch (random.below(4)) {
        case 0: // code
            for (std::uint32_t i = 0; i < length; ++i) {
                out.push_back(random.percent(70) ? kOps[skewed(random, kOps.size())] : random.byte());
            }
            break;
        case 1: { // a table of little-endian 32-bit values with small steps
            // Values start below 2^20 and grow by less than 64 a step over at most 1024 entries,
            // so they stay below 2^24 and the fourth byte is always 0. The shifts write the low
            // byte first on any machine: 0x000A1234 becomes 34 12 0A 00.
            std::uint32_t value = random.below(1u << 20);
            for (std::uint32_t i = 0; i < length / 4; ++i) {
                for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
                value += random.below(64);
            }
            break;
        }
        case 2: // padding
            out.insert(out.end(), length / 4, random.percent(80) ? 0x00 : 0xCC);
            break;
        default: // zero-terminated names
            // The end is fixed once, before the first name. Names are written whole, so the last
            // one may pass it by a few bytes.
            for (const std::size_t end = out.size() + length / 8; out.size() < end;) {
                append(out, kIdentifiers[skewed(random, kIdentifiers.size())]);
                if (random.percent(50)) append(out, kWords[skewed(random, kWords.size())]);
                out.push_back(0);
            }
            break;
        }
    }
    finish(out, size);
    return out;
}

Bytes make_pixels(std::size_t size, std::uint32_t seed) {
    // 32-bit pixels (B, G, R, 0) in rows of 640, as a screen update arrives: flat areas, window
    // borders, text-like speckles, and many rows equal to the one above.
    constexpr std::size_t kWidth = 640;
    SeededRandom random(seed);
    std::array<std::uint32_t, 16> palette{};
    for (auto &colour : palette) colour = static_cast<std::uint32_t>(random.next()) & 0x00FFFFFF;
    Bytes out;
    out.reserve(size + kWidth * 4);
    // The row lives across rounds, so detail drawn on it builds up until a fresh row replaces it.
    std::vector<std::uint32_t> row(kWidth, palette[0]);
    while (out.size() < size) {
        // In 60 of 100 rounds the row goes out again unchanged. Of the other 40, 30 percent make a
        // fresh row and the rest add detail, so about 12 rows in 100 are fresh and 28 are altered
        // copies.
        if (!random.percent(60)) {
            if (random.percent(30)) {
                // A fresh row of flat spans.
                std::size_t x = 0;
                while (x < kWidth) {
                    // The last span is cut at the row's edge, so fill_n stays inside the row and x
                    // ends at exactly kWidth.
                    const std::size_t span = std::min<std::size_t>(kWidth - x, random.between(1, 200));
                    std::fill_n(row.begin() + static_cast<std::ptrdiff_t>(x), span, palette[skewed(random, palette.size())]);
                    x += span;
                }
            } else {
                // Text-like detail over part of the row above.
                const std::size_t x0 = random.below(kWidth);
                const std::size_t x1 = std::min(kWidth, x0 + random.between(8, 160));
                const std::uint32_t ink = palette[random.below(palette.size())];
                for (std::size_t x = x0; x < x1; ++x) {
                    if (random.percent(35)) row[x] = ink;
                }
            }
        }
        for (std::uint32_t pixel : row) {
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(pixel >> (8 * k)));
        }
    }
    finish(out, size);
    return out;
}

Bytes make_runs(std::size_t size, std::uint32_t seed) {
    SeededRandom random(seed);
    Bytes out;
    out.reserve(size);
    while (out.size() < size) {
        std::uint32_t length = random.between(1, 600);
        // The short length is drawn even when a long one replaces it. Long runs can exceed
        // deflate's 32768-byte window.
        if (random.percent(5)) length = random.between(1000, 70000);
        // Half the runs take a value from 0 to 3, so neighbours are often equal and merge into a
        // longer run.
        const std::uint8_t byte = random.percent(50) ? static_cast<std::uint8_t>(random.below(4)) : random.byte();
        // Clipping the run to the space left makes the buffer end at exactly size, so no finish is
        // needed here.
        out.insert(out.end(), std::min<std::size_t>(length, size - out.size()), byte);
    }
    return out;
}

Bytes make_random(std::size_t size, std::uint32_t seed) {
    SeededRandom random(seed);
    Bytes out(size);
    std::size_t i = 0;
    // One draw fills eight bytes, low byte first, and single bytes fill the rest: for size 21, two
    // draws cover bytes 0 to 15 and the last loop writes the other five.
    for (; i + 8 <= size; i += 8) {
        const std::uint64_t v = random.next();
        for (int k = 0; k < 8; ++k) out[i + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    }
    for (; i < size; ++i) out[i] = random.byte();
    return out;
}

} // namespace orvz_test

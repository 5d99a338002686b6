// Writes the compressed rectangles that viewer_example.cpp embeds, using the project's test
// stream writer. Run it and paste its output between the markers in viewer_example.cpp.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::StreamWriter;
using orvz_test::Token;

constexpr int kWidth = 36;
constexpr int kTitleRows = 2;

// A rectangle of "pixels", one character each: a title bar that is the same for every
// rectangle of a connection, then a picture that changes from one rectangle to the next.
Bytes pixels(int connection, int index, int height) {
    Bytes out;
    const std::string title = " connection " + std::to_string(connection) + " ";
    for (int y = 0; y < kTitleRows; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int t = x - 2;
            out.push_back(y == 0 && t >= 0 && t < static_cast<int>(title.size())
                              ? static_cast<std::uint8_t>(title[static_cast<std::size_t>(t)])
                              : static_cast<std::uint8_t>('='));
        }
    }
    static const char shades[] = " .:-=+*#%@";
    for (int y = kTitleRows; y < height; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int cx = x - (6 + 9 * index) % kWidth;
            const int cy = 2 * (y - height / 2 - 1);
            const int d = cx * cx + cy * cy;
            const int shade = d < 160 ? 9 - d / 18 : (x + y * connection + index) % 4 == 0 ? 1 : 0;
            out.push_back(static_cast<std::uint8_t>(shades[shade]));
        }
    }
    return out;
}

std::uint32_t fnv1a(const Bytes &data) {
    std::uint32_t h = 2166136261u;
    for (std::uint8_t b : data) h = (h ^ b) * 16777619u;
    return h;
}

struct Rect {
    int connection;
    int height;
    bool reset; // the server began a new zlib stream with this rectangle
    char kind;  // 'd'ynamic, 'f'ixed or 's'tored block
};

// Three connections, three rectangles each; connection 1 starts afresh with its last one.
const Rect kRects[] = {
    {0, 6, false, 'd'}, {1, 7, false, 'f'}, {2, 5, false, 'd'},
    {0, 6, false, 'f'}, {1, 7, false, 'd'}, {2, 5, false, 's'},
    {0, 8, false, 'd'}, {1, 6, true, 'd'},  {2, 5, false, 'f'},
};

// One rectangle as the writer encodes it: its tokens (or raw bytes for a stored block).
struct Encoded {
    char kind;
    std::vector<Token> tokens;
    Bytes raw;
};

// The bytes of a zlib stream holding these rectangles, each ended by a sync flush.
Bytes encode(const std::vector<Encoded> &rects) {
    StreamWriter w;
    for (const Encoded &e : rects) {
        if (e.kind == 's') w.stored(e.raw);
        else if (e.kind == 'f') w.fixed(e.tokens);
        else w.dynamic(e.tokens);
        w.sync_flush();
    }
    return w.finish_without_trailer();
}

} // namespace

int main() {
    std::vector<Encoded> stream[3]; // the current zlib stream of each connection
    std::size_t previous[3] = {0, 0, 0};
    int index[3] = {0, 0, 0};
    std::printf("constexpr RectMessage kMessages[] = {\n");
    for (const Rect &r : kRects) {
        const auto c = static_cast<std::size_t>(r.connection);
        if (r.reset) {
            stream[c].clear();
            previous[c] = 0;
        }
        const Bytes rect = pixels(r.connection, index[c]++, r.height);
        Encoded e{r.kind, {}, rect};
        // The title bar is copied from the previous rectangle when there is one: a stream's
        // history spans its rectangles.
        std::size_t start = 0;
        if (previous[c] != 0) {
            e.tokens.push_back(Token::match(kWidth * kTitleRows, static_cast<int>(previous[c])));
            start = kWidth * kTitleRows;
        }
        const std::vector<Token> own = orvz_test::lz77(std::span(rect).subspan(start));
        e.tokens.insert(e.tokens.end(), own.begin(), own.end());

        // A new stream's first rectangle carries the stream header.
        const Bytes before = stream[c].empty() ? Bytes{} : encode(stream[c]);
        stream[c].push_back(e);
        const Bytes after = encode(stream[c]);
        // After a sync flush the stream is byte-aligned, so the bytes so far never change.
        if (after.size() < before.size() || !std::equal(before.begin(), before.end(), after.begin())) {
            std::fprintf(stderr, "the writer's output is not a prefix\n");
            return 1;
        }
        previous[c] = rect.size();

        std::printf("    // connection %d, %dx%d, %s block%s\n", r.connection, kWidth, r.height,
                    r.kind == 's' ? "stored" : r.kind == 'f' ? "fixed" : "dynamic",
                    r.reset ? ", a new stream" : "");
        std::printf("    {%d, %d, %d, %s, 0x%08Xu, \"", r.connection, kWidth, r.height,
                    r.reset ? "true" : "false", fnv1a(rect));
        for (std::size_t i = before.size(); i < after.size(); ++i) {
            if (i > before.size() && (i - before.size()) % 24 == 0) std::printf("\"\n     \"");
            std::printf("\\x%02X", after[i]);
        }
        std::printf("\", %zu},\n", after.size() - before.size());
    }
    std::printf("};\n");
    return 0;
}

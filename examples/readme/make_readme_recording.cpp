// Writes the VNC-like recording the README's seeking example plays, with the project's test stream
// writer: PREFIX.rec. Usage: make_readme_recording PREFIX
//
// Four zlib streams that never restart, their rectangles interleaved one every 40 ms over eight
// seconds; stream 3 begins only at 5 s. Every rectangle ends with a sync flush, so it ends at a
// block boundary, byte-aligned. Each rectangle repeats part of its stream's previous one, so the
// rectangles after any point reach back into the history before it.
//
// The file is a run of rectangles, in the order they were recorded (integers little-endian):
//   4  time in ms          1  stream, 0..3
//   4  compressed size c   4  decoded size d
//   c  the rectangle's bytes of its stream
//   d  the bytes they decode to
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::StreamWriter;
using orvz_test::Token;

constexpr std::size_t kStreams = 4;
constexpr std::uint32_t kRectangles = 200;
constexpr std::uint32_t kFrameMs = 40;
constexpr std::uint32_t kLateStart = 5000; // stream 3's first rectangle, after the middle

struct Rectangle {
    std::uint32_t time_ms;
    std::size_t stream;
    Bytes data;
    Bytes compressed;
};

// The recording's rectangles and their decoded bytes, before compression. A rectangle of a stream
// starts with the unchanged part of that stream's previous rectangle, then new pixels (or text).
std::vector<Rectangle> plan() {
    std::vector<Rectangle> rects;
    std::array<std::size_t, kStreams> previous; // each stream's last rectangle so far
    previous.fill(kRectangles);
    for (std::uint32_t k = 0; k < kRectangles; ++k) {
        const std::uint32_t time = k * kFrameMs;
        std::size_t stream = (k * 7 + k / 5) % kStreams;
        if (stream == 3 && time < kLateStart) stream = k % 3;
        const std::size_t size = 1024 + (k * 2654435761u >> 7) % 12288;
        Bytes data;
        if (previous[stream] != kRectangles) {
            const Bytes &before = rects[previous[stream]].data;
            data.assign(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(std::min(before.size(), size / 2)));
        }
        const Bytes fresh = k % 9 == 4 ? orvz_test::make_text(size - data.size(), k + 1)
                                       : orvz_test::make_pixels(size - data.size(), k + 1);
        data.insert(data.end(), fresh.begin(), fresh.end());
        previous[stream] = rects.size();
        rects.push_back({time, stream, std::move(data), {}});
    }
    return rects;
}

// The tokens of one stream's data cut at its rectangles' ends, as a compressor that sync-flushes
// there cuts them: a match across an end becomes two matches with the same distance, or literals
// where a part is shorter than a match can be.
std::vector<std::vector<Token>> cut_at(const std::vector<Token> &tokens, const Bytes &data,
                                       const std::vector<std::size_t> &ends) {
    std::vector<std::vector<Token>> parts(ends.size());
    std::size_t pos = 0, part = 0;
    const auto add = [&](std::size_t length, std::uint16_t distance) {
        if (distance != 0 && length >= 3) {
            parts[part].push_back(Token::match(static_cast<int>(length), distance));
        } else {
            for (std::size_t i = 0; i < length; ++i) parts[part].push_back(Token::lit(data[pos + i]));
        }
        pos += length;
        if (pos == ends[part]) ++part;
    };
    for (const Token &t : tokens) {
        std::size_t length = t.kind == Token::Match ? t.length : 1;
        const std::uint16_t distance = t.kind == Token::Match ? t.distance : 0;
        while (pos + length > ends[part]) {
            const std::size_t first = ends[part] - pos;
            length -= first;
            add(first, distance);
        }
        add(length, distance);
    }
    return parts;
}

bool put(std::FILE *out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        if (std::fputc(static_cast<int>(value >> (8 * i) & 0xFF), out) == EOF) return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_readme_recording PREFIX\n");
        return 2;
    }
    std::vector<Rectangle> rects = plan();

    for (std::size_t s = 0; s < kStreams; ++s) {
        std::vector<Rectangle *> own;
        Bytes data;
        std::vector<std::size_t> ends;
        for (Rectangle &r : rects) {
            if (r.stream != s) continue;
            own.push_back(&r);
            data.insert(data.end(), r.data.begin(), r.data.end());
            ends.push_back(data.size());
        }
        const std::vector<std::vector<Token>> parts = cut_at(orvz_test::lz77(data), data, ends);
        StreamWriter w;
        std::size_t written = 0;
        for (std::size_t i = 0; i < own.size(); ++i) {
            // Mostly dynamic blocks, some fixed and some stored, as a server's compressor chooses.
            if (i % 11 == 5) w.stored(own[i]->data);
            else if (i % 7 == 3) w.fixed(parts[i]);
            else w.dynamic(parts[i]);
            w.sync_flush();
            // After a sync flush the stream is byte-aligned: the bytes so far never change.
            StreamWriter so_far = w;
            const Bytes bytes = so_far.finish_without_trailer();
            own[i]->compressed.assign(bytes.begin() + static_cast<std::ptrdiff_t>(written), bytes.end());
            written = bytes.size();
        }
        if (w.data() != data) {
            std::fprintf(stderr, "make_readme_recording: the writer's data is not stream %zu's\n", s);
            return 1;
        }
    }

    const std::string path = std::string(argv[1]) + ".rec";
    std::FILE *out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "make_readme_recording: cannot write %s\n", path.c_str());
        return 1;
    }
    bool ok = true;
    for (const Rectangle &r : rects) {
        ok = ok && put(out, r.time_ms, 4) && put(out, static_cast<std::uint32_t>(r.stream), 1) &&
             put(out, static_cast<std::uint32_t>(r.compressed.size()), 4) &&
             put(out, static_cast<std::uint32_t>(r.data.size()), 4) &&
             std::fwrite(r.compressed.data(), 1, r.compressed.size(), out) == r.compressed.size() &&
             std::fwrite(r.data.data(), 1, r.data.size(), out) == r.data.size();
    }
    if (std::fclose(out) != 0 || !ok) {
        std::fprintf(stderr, "make_readme_recording: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}

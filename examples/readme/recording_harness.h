// What the README's seeking example leaves to the reader: a recording of rectangles from four
// zlib streams (make_readme_recording.cpp writes it), reading it, and decoding one rectangle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "binding/decompressor.h"
#include "examples/readme/readme_harness.h"

namespace readme {

inline constexpr std::size_t kRecordedStreams = 4;

struct Rectangle {
    std::uint32_t time_ms = 0;
    std::size_t stream = 0;
    std::uint64_t offset = 0;                 // where its bytes start in its stream's bytes
    std::span<const std::uint8_t> compressed; // the rectangle's bytes of its stream
    std::span<const std::uint8_t> decoded;    // what the recorder says they decode to
};

class Recording {
public:
    explicit Recording(const char *path) : file_(read_file(path)) {
        const std::span<const std::uint8_t> all(file_);
        std::size_t at = 0;
        const auto le = [&](int bytes) {
            if (all.size() - at < static_cast<std::size_t>(bytes)) broken(path);
            std::uint32_t value = 0;
            for (int i = 0; i < bytes; ++i) value |= std::uint32_t{all[at++]} << (8 * i);
            return value;
        };
        while (at < all.size()) {
            Rectangle r;
            r.time_ms = le(4);
            r.stream = le(1);
            const std::size_t compressed = le(4), decoded = le(4);
            if (r.stream >= kRecordedStreams || all.size() - at < compressed + decoded) broken(path);
            r.compressed = all.subspan(at, compressed);
            r.decoded = all.subspan(at + compressed, decoded);
            at += compressed + decoded;
            std::vector<std::uint8_t> &bytes = streams_[r.stream];
            r.offset = bytes.size();
            bytes.insert(bytes.end(), r.compressed.begin(), r.compressed.end());
            rectangles_.push_back(r);
        }
    }

    // In the order they were recorded.
    const std::vector<Rectangle> &rectangles() const { return rectangles_; }
    // Every byte of one stream, its rectangles one after the other.
    std::span<const std::uint8_t> stream(std::size_t i) const { return streams_[i]; }

private:
    [[noreturn]] static void broken(const char *path) {
        std::fprintf(stderr, "%s is not a recording: make it again with make_readme_recording\n", path);
        std::exit(2);
    }

    std::vector<std::uint8_t> file_;
    std::vector<Rectangle> rectangles_;
    std::array<std::vector<std::uint8_t>, kRecordedStreams> streams_;
};

// Decodes one rectangle's bytes in full, as a player does: after every stop (a block's end, a
// full output area) it presents the rest again, until all are used and no output waits. Returns
// what they decode to; stops the program if the stream is damaged.
inline std::vector<std::uint8_t> decode_rectangle(OrvZlib::Decompressor &stream,
                                                  std::span<const std::uint8_t> in) {
    std::vector<std::uint8_t> out, room(16 * 1024);
    for (;;) {
        const OrvZlib::StreamResult r = stream.decompress(in, room);
        out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(r.produced));
        in = in.subspan(r.consumed);
        if (!OrvZlib::is_ok(r.result) && r.result != OrvZlib::Result::BufError) fail(stream.message());
        if (r.consumed == 0 && r.produced == 0) {
            if (in.empty()) return out;
            fail("the stream stops before its rectangle does");
        }
    }
}

} // namespace readme

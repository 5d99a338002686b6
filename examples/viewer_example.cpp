// A remote-framebuffer viewer's use of OrvZlib::Decompressor: three connections, each with its
// own zlib stream, whose packets arrive interleaved; every rectangle ends at a sync-flush point,
// so it can be painted as soon as its last byte is in; one server restarts its stream midway.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "binding/decompressor.h"

namespace {

// One rectangle as the server sends it: a header (connection, size, whether the server began a
// new zlib stream with it, a checksum of the pixels to check our work) and its compressed bytes.
struct RectMessage {
    int connection;
    int width;
    int height;
    bool reset;
    std::uint32_t fnv1a;
    const char *bytes;
    std::size_t size;
};

// Made with examples/make_viewer_streams.cpp (the project's test stream writer); begin.
// Made with examples/make_viewer_streams.cpp; end.

constexpr int kConnections = 3;

std::uint32_t fnv1a(std::span<const std::uint8_t> data) {
    std::uint32_t h = 2166136261u;
    for (std::uint8_t b : data) h = (h ^ b) * 16777619u;
    return h;
}

std::span<const std::uint8_t> bytes_of(const RectMessage &m) {
    return {reinterpret_cast<const std::uint8_t *>(m.bytes), m.size};
}

// One connection: its decompressor, the rectangles still to come and the one being filled.
struct Connection {
    OrvZlib::Decompressor zlib;
    std::vector<const RectMessage *> rects;
    std::size_t current = 0;       // index into rects
    std::size_t compressed = 0;    // compressed bytes of the current rectangle received so far
    std::vector<std::uint8_t> pixels;
    std::size_t filled = 0;        // pixels decoded so far
};

void paint(int connection, const RectMessage &m, std::span<const std::uint8_t> pixels) {
    std::printf("connection %d: %dx%d rectangle%s\n", connection, m.width, m.height,
                m.reset ? " (after a stream reset)" : "");
    for (int y = 0; y < m.height; ++y) {
        const auto row = pixels.subspan(static_cast<std::size_t>(y * m.width),
                                        static_cast<std::size_t>(m.width));
        std::printf("  |%.*s|\n", m.width, reinterpret_cast<const char *>(row.data()));
    }
}

// Feeds one packet of compressed bytes to its connection. Returns false on a protocol or data
// error. A packet may finish one rectangle and start the next one.
bool receive(int id, Connection &c, std::span<const std::uint8_t> packet) {
    while (!packet.empty()) {
        const RectMessage &m = *c.rects[c.current];
        if (c.compressed == 0) {
            // A new rectangle: the server's header says whether its zlib stream starts afresh.
            if (m.reset && c.zlib.reset() != OrvZlib::Result::Ok) return false;
            c.pixels.assign(static_cast<std::size_t>(m.width * m.height) + 1, 0);
            c.filled = 0;
        }
        // The bytes of this packet that belong to the current rectangle.
        const std::size_t mine = std::min(packet.size(), m.size - c.compressed);
        std::span<const std::uint8_t> input = packet.first(mine);
        while (!input.empty()) {
            // One spare byte of room: a rectangle that decodes to more than its size is caught,
            // and the decoder can always read on to the sync-flush point.
            const OrvZlib::StreamResult r =
                c.zlib.decompress(input, std::span(c.pixels).subspan(c.filled));
            input = input.subspan(r.consumed); // the rest is presented again at the front
            c.filled += r.produced;
            if (r.result != OrvZlib::Result::Ok) {
                std::fprintf(stderr, "connection %d: %s (%.*s)\n", id,
                             OrvZlib::to_string(r.result).data(),
                             static_cast<int>(c.zlib.message().size()), c.zlib.message().data());
                return false;
            }
            if (c.filled == c.pixels.size()) {
                std::fprintf(stderr, "connection %d: rectangle too long\n", id);
                return false;
            }
        }
        c.compressed += mine;
        packet = packet.subspan(mine);
        if (c.compressed == m.size) {
            // Sync flush: everything the rectangle holds is out now.
            const auto pixels = std::span<const std::uint8_t>(c.pixels).first(c.filled);
            if (c.filled != static_cast<std::size_t>(m.width * m.height) || fnv1a(pixels) != m.fnv1a) {
                std::fprintf(stderr, "connection %d: rectangle decoded wrong\n", id);
                return false;
            }
            paint(id, m, pixels);
            ++c.current;
            c.compressed = 0;
        }
    }
    return true;
}

} // namespace

int main() {
    Connection connections[kConnections];
    std::vector<std::uint8_t> wire[kConnections]; // what each server sends, in order
    for (const RectMessage &m : kMessages) {
        Connection &c = connections[m.connection];
        c.rects.push_back(&m);
        const auto bytes = bytes_of(m);
        wire[m.connection].insert(wire[m.connection].end(), bytes.begin(), bytes.end());
    }

    // The network: packets of uneven sizes, the connections taking turns.
    std::size_t sent[kConnections] = {};
    for (unsigned turn = 0;; ++turn) {
        bool any = false;
        for (int id = 0; id < kConnections; ++id) {
            const std::size_t left = wire[id].size() - sent[id];
            if (left == 0) continue;
            any = true;
            const std::size_t n = std::min<std::size_t>(left, 1 + (turn * 7 + static_cast<unsigned>(id) * 5) % 29);
            if (!receive(id, connections[id], std::span(wire[id]).subspan(sent[id], n))) return 1;
            sent[id] += n;
        }
        if (!any) break;
    }

    for (int id = 0; id < kConnections; ++id) {
        const Connection &c = connections[id];
        if (c.current != c.rects.size()) {
            std::fprintf(stderr, "connection %d: rectangles missing\n", id);
            return 1;
        }
        std::printf("connection %d: %zu rectangles, %llu bytes in, %llu pixels out since the last reset\n",
                    id, c.rects.size(), static_cast<unsigned long long>(c.zlib.total_in()),
                    static_cast<unsigned long long>(c.zlib.total_out()));
    }
    return 0;
}

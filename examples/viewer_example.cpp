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
constexpr RectMessage kMessages[] = {
    // connection 0, 36x6, dynamic block
    {0, 36, 6, false, 0x9F559840u, "\x78\x9C\x9C\xCC\xB1\x0A\xC0\x20\x0C\x04\xD0\x5F\x39\x08\x59\x5A\x2A\x9D\x0B\x81\xFC\x8B\x74\xE8"
     "\x12\x97\xFE\x3F\x46\xD0\x41\x50\x04\x0F\xEE\xA6\xC7\x89\x20\x26\xB3\x37\xFE\x5F\x32\xDC\x90\xCD"
     "\x10\x31\xB3\xAA\xFA\x12\x1D\xA7\x5C\x0F\x10\xD0\xD7\x89\x8B\x92\x86\xC2\xC0\x54\xE2\x68\x6E\xD6"
     "\x3F\x19\x00\x00\xFF\xFF", 78},
    // connection 1, 36x7, fixed block
    {1, 36, 7, false, 0xC8D6F386u, "\x78\x9C\xB2\xB5\x55\x48\xCE\xCF\xCB\x4B\x4D\x2E\xC9\xCC\xCF\x53\x30\x54\xB0\x25\x13\x28\x2B\xAB"
     "\xAA\xAA\x3A\x38\x38\x00\x49\x65\x65\x2D\x6D\x5B\x5D\x2B\x3D\x05\x05\x05\x54\x0C\x54\x02\x54\x01"
     "\x02\x30\x45\x40\x71\x34\x65\xCA\x30\x25\x40\x45\x30\x35\xE8\x26\x61\x31\x07\xC3\x32\x62\xDC\x03"
     "\x00\x00\x00\xFF\xFF", 77},
    // connection 2, 36x5, dynamic block
    {2, 36, 5, false, 0x2C9C20ABu, "\x78\x9C\x9C\xCC\x21\x0A\x00\x20\x0C\x85\xE1\xAB\x3C\x18\x2B\x8A\x0B\xF6\x81\x77\x11\x83\x65\x16"
     "\xEF\x8F\x82\x18\x96\x04\x7F\x78\xED\xE3\xA9\xA2\x0E\xB3\x56\x67\x1F\x86\x0C\xFD\x8C\x98\xCB\x89"
     "\x99\x28\x44\x4D\x02\x01\xDC\xE8\x92\x8D\xAE\xF1\x42\xB6\x79\xFF\x2C\x00\x00\x00\xFF\xFF", 70},
    // connection 0, 36x6, fixed block
    {0, 36, 6, false, 0x46F4790Bu, "\xA2\x96\xBF\x14\x14\x14\xF4\xAC\x74\x6D\xB5\xB5\x94\x95\x55\x55\x55\x1D\x1C\x1C\x80\xA4\xB2\xB2"
     "\x96\xB6\xAD\xAE\x95\x1E\x48\x0E\x86\x61\x4A\x80\x2A\x40\x00\xA6\x08\x9B\x1A\xA8\x12\xA0\x22\xDC"
     "\x6A\x70\x9A\x03\x00\x00\x00\xFF\xFF", 57},
    // connection 1, 36x7, dynamic block
    {1, 36, 7, false, 0x76DF965Au, "\xAC\xCF\xCB\x09\x00\x20\x08\x06\xE0\x55\x04\xF1\x52\xE4\x00\x82\xE0\xFE\x53\xE5\x0F\x0A\x5D\xA2"
     "\x4B\x52\x5E\xFC\xF0\xF1\xEB\x76\x52\x22\x5B\x3E\x07\xB3\x88\x44\x44\x66\xE6\x31\x7D\x19\xA1\x86"
     "\x8F\xD7\x24\x05\xA2\x91\x16\x41\xB4\x29\x92\xA8\x4C\x11\xB4\xB9\xF6\x39\x87\xBD\xF6\xD9\x00\x00"
     "\x00\xFF\xFF", 75},
    // connection 2, 36x5, stored block
    {2, 36, 5, false, 0xFF9C9ABFu, "\x00\xB4\x00\x4B\xFF\x3D\x3D\x20\x63\x6F\x6E\x6E\x65\x63\x74\x69\x6F\x6E\x20\x32\x20\x3D\x3D\x3D"
     "\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D"
     "\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D\x3D"
     "\x3D\x3D\x3D\x3D\x3D\x20\x20\x20\x2E\x2D\x3D\x2B\x2A\x23\x23\x25\x25\x40\x40\x40\x40\x40\x40\x40"
     "\x25\x25\x23\x23\x2A\x2B\x3D\x2D\x2E\x20\x20\x20\x2E\x20\x20\x20\x2E\x20\x2E\x20\x2E\x2D\x3D\x2B"
     "\x2A\x23\x23\x25\x40\x40\x40\x40\x40\x40\x40\x40\x40\x25\x23\x23\x2A\x2B\x3D\x2D\x2E\x20\x2E\x20"
     "\x20\x20\x2E\x20\x20\x20\x20\x20\x2E\x2D\x3D\x2B\x2A\x23\x23\x25\x25\x40\x40\x40\x40\x40\x40\x40"
     "\x25\x25\x23\x23\x2A\x2B\x3D\x2D\x2E\x20\x20\x20\x2E\x20\x20\x20\x2E\x00\x00\x00\xFF\xFF", 190},
    // connection 0, 36x8, dynamic block
    {0, 36, 8, false, 0xFB08400Au, "\xAC\xCF\xC1\x09\x00\x20\x08\x05\xD0\x55\x84\xF0\x92\xE4\x00\x41\xE0\xFE\x53\xF5\x85\xAC\x0E\xD5"
     "\xA9\x0F\x7A\xF1\x21\xFA\xEB\x2F\x22\xA5\x59\x5A\x4B\x13\xC9\x29\x92\x45\x5A\xA9\x3E\x58\xC6\x09"
     "\x04\x33\x9B\x19\xBA\x2B\xA0\xDD\x68\x10\x08\x4F\xA0\x93\x19\x04\xE8\x6E\x5E\x7B\x6E\xF7\x74\x00"
     "\x00\x00\xFF\xFF", 76},
    // connection 1, 36x6, dynamic block, a new stream
    {1, 36, 6, true, 0x55565C8Au, "\x78\x9C\x9C\xCD\xB1\x0A\xC0\x20\x0C\x04\xD0\x5F\x39\x08\x2E\x8A\x42\x57\x21\x90\x7F\x91\x0E\x5D"
     "\xE2\xD2\xFF\xA7\x29\x98\x92\xA5\x8B\x07\xC9\xF4\xB8\x63\xC6\x98\xAA\xE7\xB8\xAF\xA9\x38\xC0\x9B"
     "\x69\x00\xBE\xEB\x95\x4B\x26\x4A\x29\x89\x88\x7D\xA2\x5C\xB8\xF6\x48\x9A\x13\x13\x6F\x1C\x05\x02"
     "\x37\x8B\x18\x5A\x26\x8C\xFD\xF5\x3C\x00\x00\x00\xFF\xFF", 86},
    // connection 2, 36x5, fixed block
    {2, 36, 5, false, 0x75F91AF1u, "\xA2\x96\x9B\x15\x14\xF4\x14\x60\x58\x4F\xD7\x56\x5B\x4B\x59\x59\x55\xD5\x01\x02\x54\x55\x95\x95"
     "\xB5\xB4\x6D\x75\x11\x2A\x80\x18\xAA\x06\xAA\x04\xA8\x08\xA2\x86\x18\x73\x00\x00\x00\x00\xFF\xFF", 48},
};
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

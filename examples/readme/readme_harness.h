// What the README's examples leave to the reader: where the compressed bytes come from and
// where the output goes. A connection replays a stream file in chunks of 8 KiB, as packets
// arrive; the output is gathered and, at the end, compared with the bytes the stream holds.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace readme {

[[noreturn]] inline void fail(std::string_view message) {
    std::fprintf(stderr, "decoding failed: %.*s\n", static_cast<int>(message.size()), message.data());
    std::exit(1);
}

inline std::vector<std::uint8_t> read_file(const char *path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// True when `got` is `expected`; otherwise says, about `what`, how far they agree.
inline bool same_bytes(std::string_view what, std::span<const std::uint8_t> got,
                       std::span<const std::uint8_t> expected) {
    if (std::ranges::equal(got, expected)) return true;
    const auto diff = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    std::fprintf(stderr, "%.*s: decoded %zu of %zu bytes; the first %zu are right\n", static_cast<int>(what.size()),
                 what.data(), got.size(), expected.size(), static_cast<std::size_t>(diff.first - got.begin()));
    return false;
}

class Connection {
public:
    static constexpr std::size_t kPacket = 8192;

    // Arguments: the compressed stream's file, then the file of the bytes it holds.
    Connection(int argc, char **argv) {
        if (argc != 3) {
            std::fprintf(stderr, "usage: %s STREAM EXPECTED\n", argc > 0 ? argv[0] : "example");
            std::exit(2);
        }
        stream_ = read_file(argv[1]);
        expected_ = read_file(argv[2]);
    }

    // The next packet of compressed bytes, or nothing once the stream file is used up.
    std::optional<std::span<const std::uint8_t>> next_packet() {
        if (sent_ == stream_.size()) return std::nullopt;
        const std::size_t n = std::min(kPacket, stream_.size() - sent_);
        const std::span<const std::uint8_t> packet(stream_.data() + sent_, n);
        sent_ += n;
        return packet;
    }

    // The next packet copied into `area` after its first `kept` bytes, as far as it has room;
    // false once nothing more arrives.
    bool next_packet_into(std::vector<std::uint8_t> &area, std::size_t kept) {
        const std::size_t room = area.size() - kept;
        last_ = std::min({kPacket, room, stream_.size() - sent_});
        std::copy_n(stream_.data() + sent_, last_, area.data() + kept);
        sent_ += last_;
        return last_ > 0;
    }
    std::size_t last_packet_size() const { return last_; }

    void take(std::span<const std::uint8_t> bytes) { got_.insert(got_.end(), bytes.begin(), bytes.end()); }

    [[noreturn]] void fail(std::string_view message) const { readme::fail(message); }

    // 0 when every byte of the stream came out, in order; otherwise says how far it got.
    int verdict() const {
        if (!same_bytes("the stream", got_, expected_)) return 1;
        std::printf("all %zu bytes decoded\n", got_.size());
        return 0;
    }

    // The whole compressed stream, and the bytes it holds, for examples that take it at once.
    std::span<const std::uint8_t> stream() const { return stream_; }
    std::span<const std::uint8_t> expected() const { return expected_; }

private:
    std::vector<std::uint8_t> stream_, expected_, got_;
    std::size_t sent_ = 0;
    std::size_t last_ = 0;
};

// The connection the example's helpers use while it runs.
inline Connection *connection = nullptr;

// Runs `decode_connection` over the stream files named by the arguments; 0 when all came out.
inline int run(int argc, char **argv, void (*decode_connection)()) {
    Connection packets(argc, argv);
    connection = &packets;
    decode_connection();
    connection = nullptr;
    return packets.verdict();
}

} // namespace readme

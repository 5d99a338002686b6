// The README's OrvZlib::Decompressor example, run over a stream from the test stream writer
// that arrives in 8 KiB packets: every byte of the stream must come out.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "binding/decompressor.h"
#include "examples/readme/readme_harness.h"

namespace {

using readme::connection;

std::optional<std::span<const std::uint8_t>> receive() { return connection->next_packet(); }
void use(std::span<const std::uint8_t> bytes) { connection->take(bytes); }
[[noreturn]] void fail(std::string_view message) { connection->fail(message); }

// The README quotes the lines between the two markers below, byte for byte.
// README example begins
void decode_connection() {
    OrvZlib::Decompressor zlib;                  // throws std::bad_alloc if memory runs out
    std::vector<std::uint8_t> room(64 * 1024);
    while (auto chunk = receive()) {             // compressed bytes as they arrive
        std::span<const std::uint8_t> in = *chunk;
        while (!in.empty()) {
            auto r = zlib.decompress(in, room);  // never throws
            use(std::span(room).first(r.produced));
            in = in.subspan(r.consumed);         // present the rest again
            if (r.result == OrvZlib::Result::StreamEnd) break;
            if (!OrvZlib::is_ok(r.result)) fail(zlib.message());
        }
    }
}
// README example ends

} // namespace

int main(int argc, char **argv) { return readme::run(argc, argv, decode_connection); }

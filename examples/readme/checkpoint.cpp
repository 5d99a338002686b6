// The README's checkpoint example, run over a stream from the test stream writer: one decoder
// decodes up to the first block boundary past the middle of the output and saves a checkpoint
// there; a fresh decoder restored from the saved bytes decodes the rest. Together they must give
// every byte of the stream, the rest starting exactly where the first part stopped.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "access/checkpoint.h"
#include "binding/decompressor.h"
#include "examples/readme/readme_harness.h"

namespace {

using readme::connection;

void use(std::span<const std::uint8_t> bytes) { connection->take(bytes); }
[[noreturn]] void fail(std::string_view message) { connection->fail(message); }

// The README quotes the lines between the two markers below, byte for byte.
// README example begins
// Decodes `input` up to the first block boundary after `wanted` bytes of output and returns a
// checkpoint there, serialised: keep it anywhere (a file, another process). Empty if the stream
// ends before.
std::vector<std::uint8_t> save_checkpoint(std::span<const std::uint8_t> input, std::uint64_t wanted) {
    OrvZlib::Decompressor d;
    d.stop_at_blocks(true);            // decompress() also returns Ok where a block ends
    std::vector<std::uint8_t> room(64 * 1024);
    for (;;) {
        auto r = d.decompress(input, room);
        use(std::span(room).first(r.produced));
        input = input.subspan(r.consumed);
        if (d.at_block_boundary() && d.total_out() >= wanted) {
            OrvZlib::Checkpoint c = *d.checkpoint();
            return c.serialise();                       // at most 32816 bytes
        }
        if (r.result == OrvZlib::Result::StreamEnd) return {};   // no boundary that far on
        if (r.result != OrvZlib::Result::Ok) fail(d.message());
    }
}

// Later, anywhere: a fresh decoder goes on from the saved checkpoint to the stream's end.
void resume(std::span<const std::uint8_t> input, std::span<const std::uint8_t> saved) {
    OrvZlib::Checkpoint back = OrvZlib::Checkpoint::parse(saved);  // throws OrvZlib::Error
    OrvZlib::Decompressor e;                            // fresh, same framing (or Auto)
    if (e.restore(back) != OrvZlib::Result::Ok) fail("the checkpoint does not fit this decoder");
    input = input.subspan(back.input_offset());         // from the byte holding its first bit
    std::vector<std::uint8_t> room(64 * 1024);
    for (;;) {
        auto r = e.decompress(input, room);
        use(std::span(room).first(r.produced));
        input = input.subspan(r.consumed);
        if (r.result == OrvZlib::Result::StreamEnd) return;   // the trailer is checked too
        if (!OrvZlib::is_ok(r.result)) fail(e.message());
    }
}
// README example ends

// The stream in one piece, the checkpoint from past the middle of its output.
void decode_connection() {
    const std::span<const std::uint8_t> stream = connection->stream();
    const std::vector<std::uint8_t> saved = save_checkpoint(stream, connection->expected().size() / 2);
    if (saved.empty()) fail("no block boundary past the middle of the output");
    resume(stream, saved);
}

} // namespace

int main(int argc, char **argv) { return readme::run(argc, argv, decode_connection); }

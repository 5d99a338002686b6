// The README's example of parallel decoding without an index, run over a stream from the test
// stream writer: the whole stream decoded on a thread per core and on 8 threads into a sink,
// both exactly the bytes a straight decode gives.
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "access/parallel_decode.h"
#include "examples/readme/readme_harness.h"

namespace {

std::vector<std::uint8_t> sunk;

void sink(std::span<const std::uint8_t> bytes) { sunk.insert(sunk.end(), bytes.begin(), bytes.end()); }

// The README quotes the lines between the two markers below, byte for byte.
// README example begins
std::vector<std::uint8_t> decode_on_every_core(std::span<const std::uint8_t> bytes) {
    OrvZlib::ParallelOptions options;
    options.framing = OrvZlib::Framing::Auto;            // zlib by default, as everywhere
    options.chunk_size = 64 * 1024;                      // compressed bytes a worker takes (1 MiB if not given)
    std::vector<std::uint8_t> out = OrvZlib::decompress_parallel(bytes, 0, options);  // 0: a thread per core
    OrvZlib::decompress_parallel(bytes, 8, sink, options); // or in order to a sink
    return out;
}
// README example ends

} // namespace

int main(int argc, char **argv) {
    const readme::Connection files(argc, argv);
    const std::vector<std::uint8_t> out = decode_on_every_core(files.stream());
    if (!readme::same_bytes("the decode on every core", out, files.expected()) ||
        !readme::same_bytes("the decode on 8 threads", sunk, files.expected())) {
        return 1;
    }
    std::printf("all %zu bytes decoded exactly without an index\n", out.size());
    return 0;
}

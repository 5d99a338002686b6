// The README's index example, run over a stream from the test stream writer: it indexes the
// stream, then decodes a range from the middle through the index and the whole stream on 8
// threads. The range must be exactly those bytes of the stream, and the parallel decode all of
// them, as a straight decode gives them.
#include <cstdint>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "access/access_index.h"
#include "access/parallel_decode.h"
#include "examples/readme/readme_harness.h"

namespace {

std::vector<std::uint8_t> range_out, all_out;

void sink(std::span<const std::uint8_t> bytes) { range_out.insert(range_out.end(), bytes.begin(), bytes.end()); }
void use(std::vector<std::uint8_t> bytes) { all_out = std::move(bytes); }

// The README quotes the lines between the two markers below, byte for byte.
// README example begins
// Once per file: its index, kept beside it (orvz --index --spacing 256K writes the same bytes).
std::vector<std::uint8_t> make_index(std::span<const std::uint8_t> bytes) {
    // Framing::Auto, a point every 256 KiB of output (4 MiB if not given)
    OrvZlib::Index index = OrvZlib::build_index(bytes, OrvZlib::Framing::Auto, 256 * 1024);
    return index.serialise();                  // about 32 KiB a point
}

// Then, as often as wanted: `length` bytes from `start` on, decoded from the nearest access
// point before them; and the whole stream on 8 threads.
void read_with_index(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> saved,
                     std::uint64_t start, std::uint64_t length) {
    // A range reads the index in place: its header and the points it starts from or passes.
    OrvZlib::decompress_range(bytes, start, length, OrvZlib::IndexView(saved), sink);
    const OrvZlib::Index index = OrvZlib::Index::parse(saved);     // all of it; throws if damaged
    use(OrvZlib::decompress_parallel(bytes, index, 8));           // or with a sink, in order
}
// README example ends

} // namespace

int main(int argc, char **argv) {
    const readme::Connection files(argc, argv);
    const std::span<const std::uint8_t> stream = files.stream(), expected = files.expected();
    const std::uint64_t start = expected.size() / 2 + 12345, length = 100000;

    const std::vector<std::uint8_t> saved = make_index(stream);
    read_with_index(stream, saved, start, length);

    // The range must come from an access point, not from the stream's start.
    const OrvZlib::Index index = OrvZlib::Index::parse(saved);
    if (index.points.size() < 4 || index.point_before(start) == nullptr) {
        std::fprintf(stderr, "the index has %zu access points, none before the range\n", index.points.size());
        return 1;
    }
    if (!readme::same_bytes("the range", range_out, expected.subspan(start, length)) ||
        !readme::same_bytes("the parallel decode", all_out, expected)) {
        return 1;
    }
    std::printf("%zu access points; the range from %llu and all %zu bytes on 8 threads decoded exactly\n",
                index.points.size(), static_cast<unsigned long long>(start), all_out.size());
    return 0;
}

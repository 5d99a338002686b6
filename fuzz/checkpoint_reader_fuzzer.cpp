// Mutated checkpoints and index files to their readers: refused with an Error or accepted, and
// what is accepted serialises back to the same bytes and restores into a decoder that survives
// any input. The first byte chooses the reader and whether the trailing check value is made
// right first, so that mutations reach the fields behind it.
#include <cstdint>
#include <vector>

#include "access/access_index.h"
#include "access/checkpoint.h"
#include "checksum/crc32.h"
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr std::size_t kOutputCap = 1 << 20;

void fix_check_value(std::vector<std::uint8_t> &bytes) {
    if (bytes.size() < 4) return;
    const std::uint32_t crc = orvz::update_crc32(0, bytes.data(), static_cast<std::uint32_t>(bytes.size() - 4));
    for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(crc >> (8 * i));
}

// A restored decoder fed the given bytes: nothing but results may come of it.
void decode_after_restore(const OrvZlib::Checkpoint &c, std::span<const std::uint8_t> input) {
    OrvZlib::Decompressor d(c.framing);
    orvz_fuzz::require(d.restore(c) == OrvZlib::Result::Ok, "an accepted checkpoint restores");
    std::vector<std::uint8_t> area(4096);
    std::size_t pos = 0;
    std::size_t produced = 0;
    while (produced < kOutputCap) {
        const auto step = d.decompress(input.subspan(pos), area);
        pos += step.consumed;
        produced += step.produced;
        if (step.result != OrvZlib::Result::Ok) break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    const auto rest = in.rest();
    std::vector<std::uint8_t> bytes(rest.begin(), rest.end());
    if ((mode & 2) != 0) fix_check_value(bytes);
    try {
        if ((mode & 1) == 0) {
            const OrvZlib::Checkpoint c = OrvZlib::Checkpoint::parse(bytes);
            orvz_fuzz::require(c.serialise() == bytes, "an accepted checkpoint serialises to its own bytes");
            decode_after_restore(c, rest);
        } else {
            const OrvZlib::Index index = OrvZlib::Index::parse(bytes);
            orvz_fuzz::require(index.serialise() == bytes, "an accepted index serialises to its own bytes");
            for (const OrvZlib::Checkpoint &p : index.points) {
                orvz_fuzz::require(index.point_before(p.total_out) == &p, "each point is the one before its own offset");
            }
            if (!index.points.empty()) decode_after_restore(index.points.front(), rest);
        }
    } catch (const OrvZlib::Error &e) {
        orvz_fuzz::require(e.result() == OrvZlib::Result::DataError, "readers refuse with DataError");
    }
    return 0;
}

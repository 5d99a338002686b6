// Mutated checkpoints and index files to their readers: refused with an Error or accepted, and
// what is accepted serialises back to the same bytes and restores into a decoder that survives
// any input. The in-place reader of an index (IndexView) reads less, so it may accept what the
// whole reader refuses, but never the other way round, and it finds the same points. The first byte chooses the reader and whether the trailing check value is made
// right first, so that mutations reach the fields behind it.
#include <cstdint>
#include <optional>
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

// The in-place reader against the whole one, over the same bytes.
void check_in_place(std::span<const std::uint8_t> bytes) {
    std::optional<OrvZlib::Index> whole;
    try {
        whole = OrvZlib::Index::parse(bytes);
    } catch (const OrvZlib::Error &) {
    }
    try {
        const OrvZlib::IndexView view(bytes);
        std::vector<std::uint64_t> offsets = {0, view.uncompressed_size() / 2, UINT64_MAX};
        if (whole.has_value()) {
            for (const OrvZlib::Checkpoint &p : whole->points) offsets.push_back(p.total_out);
        }
        for (const std::uint64_t offset : offsets) {
            const std::optional<OrvZlib::Checkpoint> found = view.point_before(offset);
            if (!whole.has_value()) continue;
            const OrvZlib::Checkpoint *expected = whole->point_before(offset);
            orvz_fuzz::require(found.has_value() == (expected != nullptr) && (expected == nullptr || *found == *expected),
                               "the in-place reader finds the point the whole reader finds");
        }
    } catch (const OrvZlib::Error &e) {
        orvz_fuzz::require(e.result() == OrvZlib::Result::DataError, "the in-place reader refuses with DataError");
        orvz_fuzz::require(!whole.has_value(), "the in-place reader accepts what the whole reader accepts");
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
            check_in_place(bytes);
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

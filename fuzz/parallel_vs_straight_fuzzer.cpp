// The parallel decoder against straight decoding: the input's bytes as data, written by the
// stream writer in any framing and indexed with small spacing, then maybe damaged in one byte
// (the index made to fit the damaged file). Whatever the parallel decoder returns without an
// error is exactly what a straight decode returns; an undamaged stream always decodes.
#include <cstdint>
#include <optional>

#include "access/access_index.h"
#include "access/parallel_decode.h"
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/stream_writer.h"

namespace {

constexpr std::size_t kOutputCap = 1 << 20;

std::optional<orvz_test::Bytes> straight(const orvz_test::Bytes &stream, OrvZlib::Framing framing) {
    try {
        return OrvZlib::decompress(stream, kOutputCap, {}, framing);
    } catch (const OrvZlib::Error &) {
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using OrvZlib::Framing;
    orvz_fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    const std::size_t spacing = in.in_range(1, 3000);
    const unsigned threads = 1 + in.byte() % 6;
    const std::uint16_t damage_at = in.u16();
    const std::uint8_t damage = in.byte();
    const auto framing = static_cast<Framing>(mode % 3);
    orvz_test::CompressOptions options;
    options.kind = orvz_test::CompressOptions::Mixed;
    options.block_size = 50 + (mode >> 2) * 16;
    options.flush_every = (mode & 0x80) != 0 ? 700 : 0;
    options.seed = damage;
    options.framing = framing == Framing::Raw    ? orvz_test::Framing::Raw
                      : framing == Framing::Gzip ? orvz_test::Framing::Gzip
                                                 : orvz_test::Framing::Zlib;
    const auto rest = in.rest();
    orvz_test::Bytes stream = orvz_test::compress(rest, options);
    OrvZlib::Index index = OrvZlib::build_index(stream, framing, spacing);
    if (damage != 0 && !stream.empty()) {
        stream[damage_at % stream.size()] ^= damage;
        index.sample_check = OrvZlib::Index::sample_check_of(stream);
    }
    const std::optional<orvz_test::Bytes> expected = straight(stream, framing);
    std::optional<orvz_test::Bytes> parallel;
    try {
        parallel = OrvZlib::decompress_parallel(stream, index, threads);
    } catch (const OrvZlib::Error &) {
    }
    if (damage == 0) {
        orvz_fuzz::require(expected.has_value() && *expected == orvz_test::Bytes(rest.begin(), rest.end()),
                           "an undamaged stream decodes straight");
        orvz_fuzz::require(parallel == expected, "an undamaged stream decodes in parallel");
    }
    if (parallel.has_value()) {
        orvz_fuzz::require(parallel == expected, "what the parallel decoder accepts is the straight output");
    }
    return 0;
}

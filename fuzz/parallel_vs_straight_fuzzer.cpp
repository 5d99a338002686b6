// The parallel decoder against straight decoding: the input's bytes as data, written by the
// stream writer in any framing and indexed with small spacing, then maybe damaged in one byte
// (the index made to fit the damaged file). Whatever the parallel decoder returns without an
// error is exactly what a straight decode returns; an undamaged stream always decodes. A fault
// it reports as the stream's is the one a straight walk reports (message and input byte), after
// the same bytes; where the straight walk finds no fault, only the index may be blamed.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

// What a call handed to its sink, and the fault it ended with.
struct Run {
    orvz_test::Bytes out;
    std::optional<std::string> error;
    std::optional<std::uint64_t> at;
};

using Sink = std::function<void(std::span<const std::uint8_t>)>;

Run run(const std::function<void(const Sink &)> &call) {
    Run r;
    try {
        call([&](std::span<const std::uint8_t> piece) { r.out.insert(r.out.end(), piece.begin(), piece.end()); });
    } catch (const OrvZlib::Error &e) {
        r.error = e.what();
        r.at = e.input_offset();
    }
    return r;
}

bool blames_index(const std::optional<std::string> &error) {
    return error.has_value() && error->find("the index does not fit the stream") != std::string::npos;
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
    // The same through sinks, against the library's own straight walk (a range without an index).
    const Run walked = run([&](const Sink &sink) { OrvZlib::decompress_range(stream, 0, UINT64_MAX, nullptr, framing, sink); });
    const Run pieces = run([&](const Sink &sink) { OrvZlib::decompress_parallel(stream, index, threads, sink); });
    if (!blames_index(pieces.error)) {
        orvz_fuzz::require(pieces.error == walked.error && pieces.at == walked.at && pieces.out == walked.out,
                           "the parallel decoder reports the stream as a straight decode does");
    } else {
        orvz_fuzz::require(damage != 0, "a sound index of an undamaged stream is never blamed");
    }
    return 0;
}

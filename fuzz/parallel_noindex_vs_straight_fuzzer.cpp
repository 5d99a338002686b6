// Parallel decoding without an index against a straight decode: a stream from the writer
// (any framing, one or several gzip members, maybe flushes) or the input itself, maybe damaged
// in one byte, decoded with random chunk sizes and output limits, given whole and read from a
// source. The bytes handed on, the
// result, the message and the input byte of any error must be the straight decode's.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "access/parallel_decode.h"
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/stream_writer.h"

namespace {

constexpr std::size_t kOutputCap = 1 << 20; // no self-made decompression bombs

struct Capped {};

struct Outcome {
    orvz_test::Bytes output;
    bool capped = false;
    std::optional<OrvZlib::Result> error;
    std::string message;
    std::optional<std::uint64_t> offset;
};

// Decoded from the bytes given whole, or (`piece` > 0) read from a source `piece` bytes a call.
Outcome decode(const orvz_test::Bytes &stream, unsigned threads, const OrvZlib::ParallelOptions &options,
               std::size_t piece = 0) {
    Outcome o;
    const auto sink = [&](std::span<const std::uint8_t> bytes) {
        o.output.insert(o.output.end(), bytes.begin(), bytes.end());
        if (o.output.size() > kOutputCap) throw Capped{};
    };
    std::size_t read = 0;
    const OrvZlib::ParallelSource source = [&](std::span<std::uint8_t> room) {
        const std::size_t n = std::min({room.size(), piece, stream.size() - read});
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(read), n, room.begin());
        read += n;
        return n;
    };
    try {
        if (piece == 0) {
            OrvZlib::decompress_parallel(stream, threads, sink, options);
        } else {
            OrvZlib::decompress_parallel(source, threads, sink, options);
        }
    } catch (const Capped &) {
        o.capped = true;
    } catch (const OrvZlib::Error &e) {
        o.error = e.result();
        o.message = e.what();
        o.offset = e.input_offset();
    }
    return o;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using OrvZlib::Framing;
    orvz_fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    OrvZlib::ParallelOptions options;
    options.chunk_size = in.in_range(1, 4000);
    const std::uint8_t output_limit = in.byte();
    if (output_limit != 0) options.chunk_output = std::size_t{output_limit} * 300;
    const unsigned threads = 2 + in.byte() % 4;
    const std::uint16_t damage_at = in.u16();
    const std::uint8_t damage = in.byte();
    const auto rest = in.rest();

    orvz_test::Bytes stream;
    const unsigned kind = mode & 3;
    if (kind == 3) {
        stream.assign(rest.begin(), rest.end());
        options.framing = Framing::Auto;
    } else {
        orvz_test::CompressOptions c;
        c.kind = static_cast<orvz_test::CompressOptions::BlockKind>((mode >> 2) & 3);
        c.block_size = 50 + ((mode >> 4) & 7) * 200;
        c.flush_every = (mode & 0x80) != 0 ? 700 : 0;
        c.seed = damage;
        c.framing = kind == 0 ? orvz_test::Framing::Raw : kind == 1 ? orvz_test::Framing::Zlib : orvz_test::Framing::Gzip;
        options.framing = kind == 0 ? Framing::Raw : kind == 1 ? Framing::Zlib : Framing::Gzip;
        // Gzip: a member per 1000 bytes of data (the last one maybe empty).
        const std::size_t piece = kind == 2 && (mode & 0x40) != 0 ? 1000 : rest.size() + 1;
        for (std::size_t at = 0; at == 0 || at < rest.size(); at += piece) {
            const auto part = orvz_test::compress(rest.subspan(at, std::min(piece, rest.size() - at)), c);
            stream.insert(stream.end(), part.begin(), part.end());
        }
    }
    if (damage != 0 && !stream.empty()) stream[damage_at % stream.size()] ^= damage;

    const Outcome straight = decode(stream, 1, options);
    if (kind != 3 && damage == 0) {
        orvz_fuzz::require(!straight.error && straight.output == orvz_test::Bytes(rest.begin(), rest.end()),
                           "an undamaged stream decodes straight");
    }
    // Given whole, and read from a source in pieces through the decoder's moving window.
    for (const std::size_t piece : {std::size_t{0}, std::size_t{1} + damage_at % 1500}) {
        const Outcome parallel = decode(stream, threads, options, piece);
        if (straight.capped || parallel.capped) {
            // Pieces differ in size, so the two stop at different points past the cap.
            orvz_fuzz::require(straight.capped && parallel.capped, "both reach the output cap");
            orvz_fuzz::require(
                std::equal(parallel.output.begin(), parallel.output.begin() + kOutputCap, straight.output.begin()),
                "the same output up to the cap");
            continue;
        }
        orvz_fuzz::require(parallel.output == straight.output, "the same output");
        orvz_fuzz::require(parallel.error == straight.error, "the same result");
        orvz_fuzz::require(parallel.message == straight.message, "the same message");
        orvz_fuzz::require(parallel.offset == straight.offset, "the same input byte");
    }
    return 0;
}

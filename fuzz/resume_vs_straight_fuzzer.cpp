// Straight decoding against decoding resumed from a checkpoint: for any stream, damaged or not,
// a decoder restored from a checkpoint taken at a block boundary (serialised and parsed back)
// and fed the input from there produces exactly the rest of the straight output and ends with
// the same result and message. The first byte chooses the framing (or a round trip of the rest
// as data through the stream writer), the next ones the checkpoint and the pieces.
#include <cstdint>
#include <string>

#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/checkpoint_kinds.h"

namespace {

constexpr std::size_t kOutputCap = 1 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    using OrvZlib::Framing;
    orvz_fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    const std::uint8_t which = in.byte();
    const std::size_t piece = in.in_range(1, 5000);
    const std::size_t resumed_piece = in.in_range(1, 5000);
    const std::size_t room = in.in_range(1, 70000);
    Framing framing = static_cast<Framing>(mode % 3);
    orvz_test::Bytes stream(in.rest().begin(), in.rest().end());
    if ((mode & 0x80) != 0) {
        orvz_test::CompressOptions options;
        options.kind = orvz_test::CompressOptions::Mixed;
        options.block_size = 100 + (mode & 0x70) * 8;
        options.seed = which;
        options.framing = framing == Framing::Raw    ? orvz_test::Framing::Raw
                          : framing == Framing::Gzip ? orvz_test::Framing::Gzip
                                                     : orvz_test::Framing::Zlib;
        stream = orvz_test::compress(stream, options);
    }

    OrvZlib::Decompressor straight_decoder(framing);
    const orvz_test::Decoded straight =
        orvz_test::decode_rest(straight_decoder, stream, 0, {}, true, piece, room, kOutputCap);
    if (straight.output.size() > kOutputCap || straight.checkpoints.empty()) return 0;
    if ((mode & 0x80) != 0) orvz_fuzz::require(straight.last == OrvZlib::Result::StreamEnd, "the writer's stream ends");

    const OrvZlib::Checkpoint &c = straight.checkpoints[which % straight.checkpoints.size()];
    const OrvZlib::Checkpoint parsed = OrvZlib::Checkpoint::parse(c.serialise());
    orvz_fuzz::require(parsed == c, "a checkpoint parses back to itself");
    orvz_fuzz::require(c.total_out <= straight.output.size(), "a checkpoint lies within the output");

    OrvZlib::Decompressor resumed_decoder(framing);
    orvz_fuzz::require(resumed_decoder.restore(parsed) == OrvZlib::Result::Ok, "a checkpoint restores");
    const orvz_test::Decoded resumed = orvz_test::decode_rest(
        resumed_decoder, stream, static_cast<std::size_t>(c.input_offset()), {}, false, resumed_piece, room, kOutputCap);
    orvz_fuzz::require(std::equal(resumed.output.begin(), resumed.output.end(),
                                  straight.output.begin() + static_cast<std::ptrdiff_t>(c.total_out),
                                  straight.output.end()),
                       "resumed output is the rest of the straight output");
    orvz_fuzz::require(resumed.last == straight.last, "resumed decoding ends with the same result");
    orvz_fuzz::require(resumed_decoder.message() == straight_decoder.message(), "and the same message");
    if (straight.last == OrvZlib::Result::StreamEnd) {
        orvz_fuzz::require(resumed.total_in == straight.total_in && resumed.members == straight.members,
                           "a resumed stream ends where the straight one does");
    }
    return 0;
}

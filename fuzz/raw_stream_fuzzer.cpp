// Raw deflate. Arbitrary bytes (after an optional dictionary) decoded in one call, in random
// splits and by the resumable decoder alone must agree; a stream that ended must end the same
// way cut right after its last byte, so that it never needed a byte beyond it. Or fuzz bytes
// written as raw blocks, followed by bytes that are not the stream's, decoded in random splits:
// the data comes back and exactly the stream is consumed.
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "huffman/decode_codes.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_fuzz::Decoded;
using orvz_fuzz::require;

Decoded decode_raw(std::span<const std::uint8_t> stream, std::span<const std::uint8_t> dictionary,
                   const orvz_fuzz::CallPlan &plan, bool fast) {
    orvz::set_fast_loop_enabled(fast);
    z_stream_s s;
    orvz_fuzz::init_record(s, nullptr, FRAMING_RAW);
    if (!dictionary.empty()) {
        require(kx_unQMXzipSetDictionary(&s, dictionary.data(), static_cast<std::uint32_t>(dictionary.size())) ==
                    RESULT_OK,
                "a raw stream refused its dictionary before its first block");
    }
    Decoded d = orvz_fuzz::checked_decode(s, stream, plan);
    require(kx_unQMXzipEnd(&s) == RESULT_OK, "End failed");
    orvz::set_fast_loop_enabled(true);
    return d;
}

void arbitrary(orvz_fuzz::FuzzInput &in, orvz_fuzz::SplitRng &rng, bool with_dictionary) {
    const auto dictionary = with_dictionary ? in.take(in.u16() % 40000) : std::span<const std::uint8_t>();
    const auto stream = in.rest();
    const orvz_fuzz::CallPlan whole{[&] { return stream.size() + 1; }, [] { return orvz_fuzz::kOutputCap + 1; },
                                    [] { return false; }};
    const orvz_fuzz::CallPlan split{[&] { return rng.chunk(); }, [&] { return rng.area(); }, [] { return false; }};

    const Decoded one_call = decode_raw(stream, dictionary, whole, true);
    orvz_fuzz::require_same(one_call, decode_raw(stream, dictionary, split, true), "raw: one call and splits");
    orvz_fuzz::require_same(one_call, decode_raw(stream, dictionary, whole, false), "raw: fast loop and resumable");
    orvz_fuzz::require_same(one_call, decode_raw(stream, dictionary, split, false), "raw: resumable in splits");
    if (one_call.result == RESULT_STREAM_END) {
        // Nothing after the stream's last byte was needed to see its end.
        const auto cut = stream.first(one_call.consumed);
        orvz_fuzz::require_same(one_call, decode_raw(cut, dictionary, split, true), "raw: cut after its end");
    }
}

void round_trip(orvz_fuzz::FuzzInput &in, orvz_fuzz::SplitRng &rng) {
    orvz_test::CompressOptions options;
    options.framing = orvz_test::Framing::Raw;
    options.kind = static_cast<orvz_test::CompressOptions::BlockKind>(in.byte() % 4);
    options.block_size = 1 + in.u16();
    options.flush_every = (in.byte() & 1) != 0 ? 1 + in.u16() : 0;
    options.seed = in.byte();
    const auto after = in.take(in.byte() % 16);
    const auto data = in.rest();
    const orvz_test::Bytes raw = orvz_test::compress(data, options);
    orvz_test::Bytes stream = raw;
    stream.insert(stream.end(), after.begin(), after.end());

    const orvz_fuzz::CallPlan split{[&] { return rng.chunk(); }, [&] { return rng.area(); }, [] { return false; }};
    const Decoded d = decode_raw(stream, {}, split, (rng.next() & 1) != 0);
    if (d.capped) return;
    require(d.result == RESULT_STREAM_END, "a raw stream from the writer did not end");
    require(d.output.size() == data.size() && std::equal(d.output.begin(), d.output.end(), data.begin()),
            "a raw stream from the writer decoded to other bytes");
    require(d.consumed == raw.size(), "bytes after a raw stream were consumed, or the stream was not");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    orvz_fuzz::SplitRng rng(in.u32());
    if ((mode & 1) != 0) {
        round_trip(in, rng);
    } else {
        arbitrary(in, rng, (mode & 2) != 0);
    }
    return 0;
}

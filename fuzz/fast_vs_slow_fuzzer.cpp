// The same input decoded in one call, in random splits, and by the resumable decoder alone:
// identical bytes, result and message, in the zlib, raw or gzip framing (the first byte chooses),
// whose rules differ where a match reaches before the stream's start.
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "huffman/decode_codes.h"

namespace {

orvz_fuzz::Decoded run(std::span<const std::uint8_t> stream, const orvz_fuzz::CallPlan &plan, bool fast,
                       std::int32_t framing) {
    orvz::set_fast_loop_enabled(fast);
    auto d = orvz_fuzz::decode_fresh(stream, plan, orvz_fuzz::kOutputCap, framing);
    orvz::set_fast_loop_enabled(true);
    if (framing == FRAMING_ZLIB) orvz_fuzz::require_true_end(d, stream);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    constexpr std::int32_t kFramings[] = {FRAMING_ZLIB, FRAMING_RAW, FRAMING_GZIP};
    const std::int32_t framing = kFramings[in.byte() % 3];
    orvz_fuzz::SplitRng rng(in.u32());
    const auto stream = in.rest();

    const orvz_fuzz::CallPlan whole{[&] { return stream.size() + 1; }, [] { return orvz_fuzz::kOutputCap + 1; },
                                    [] { return false; }};
    const orvz_fuzz::CallPlan split{[&] { return rng.chunk(); }, [&] { return rng.chunk(); }, [] { return false; }};

    const auto one_call = run(stream, whole, true, framing);
    orvz_fuzz::require_same(one_call, run(stream, split, true, framing), "fast loop: one call and splits");
    orvz_fuzz::require_same(one_call, run(stream, whole, false, framing), "fast loop and resumable decoder");
    orvz_fuzz::require_same(one_call, run(stream, split, false, framing), "fast loop and resumable decoder in splits");
    return 0;
}

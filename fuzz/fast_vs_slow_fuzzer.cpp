// The same input decoded in one call, in random splits, and by the resumable decoder alone:
// identical bytes, result and message.
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "huffman/decode_codes.h"

namespace {

orvz_fuzz::Decoded run(std::span<const std::uint8_t> stream, const orvz_fuzz::CallPlan &plan, bool fast) {
    orvz::set_fast_loop_enabled(fast);
    auto d = orvz_fuzz::decode_fresh(stream, plan);
    orvz::set_fast_loop_enabled(true);
    orvz_fuzz::require_true_end(d, stream);
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    orvz_fuzz::SplitRng rng(in.u16() | (static_cast<std::uint32_t>(in.u16()) << 16));
    const auto stream = in.rest();

    const orvz_fuzz::CallPlan whole{[&] { return stream.size() + 1; }, [] { return orvz_fuzz::kOutputCap + 1; },
                                    [] { return false; }};
    const orvz_fuzz::CallPlan split{[&] { return rng.chunk(); }, [&] { return rng.chunk(); }, [] { return false; }};

    const auto one_call = run(stream, whole, true);
    orvz_fuzz::require_same(one_call, run(stream, split, true), "fast loop: one call and splits");
    orvz_fuzz::require_same(one_call, run(stream, whole, false), "fast loop and resumable decoder");
    orvz_fuzz::require_same(one_call, run(stream, split, false), "fast loop and resumable decoder in splits");
    return 0;
}

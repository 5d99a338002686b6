// The same input decoded in one call, in random splits, and by the resumable decoder alone:
// identical bytes, result and message.
#include <algorithm>
#include <cstring>

#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "huffman/decode_codes.h"

namespace {

constexpr std::size_t kCap = 1 << 20;

orvz_fuzz::Decoded run(std::span<const std::uint8_t> stream, const orvz_fuzz::CallPlan &plan, bool fast) {
    orvz::set_fast_loop_enabled(fast);
    z_stream_s s;
    std::memset(&s, 0, sizeof s);
    if (kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) orvz_fuzz::fail("Init failed");
    auto d = orvz_fuzz::checked_decode(s, stream, plan, kCap);
    kx_unQMXzipEnd(&s);
    orvz::set_fast_loop_enabled(true);
    return d;
}

void compare(const orvz_fuzz::Decoded &a, const orvz_fuzz::Decoded &b) {
    const std::size_t n = std::min(a.output.size(), b.output.size());
    orvz_fuzz::require(std::equal(a.output.begin(), a.output.begin() + static_cast<std::ptrdiff_t>(n), b.output.begin()),
                       "decoders disagree on the bytes");
    if (a.capped || b.capped) return; // one stopped early at the cap; the prefix is all we can compare
    orvz_fuzz::require(a.output.size() == b.output.size(), "decoders disagree on the length");
    orvz_fuzz::require(a.result == b.result, "decoders disagree on the result");
    orvz_fuzz::require(a.message == b.message, "decoders disagree on the message");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    orvz_fuzz::SplitRng rng(in.u16() | (static_cast<std::uint32_t>(in.u16()) << 16));
    const auto stream = in.rest();

    const orvz_fuzz::CallPlan whole{[&] { return stream.size() + 1; }, [] { return kCap + 1; }, [] { return false; }};
    const orvz_fuzz::CallPlan split{[&] { return rng.chunk(); }, [&] { return rng.chunk(); }, [] { return false; }};

    const auto one_call = run(stream, whole, true);
    compare(one_call, run(stream, split, true));
    compare(one_call, run(stream, whole, false));
    compare(one_call, run(stream, split, false));
    return 0;
}

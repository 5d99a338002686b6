// Fuzz bytes as data, written by the test stream writer with choices from the input, decoded in
// random splits: the output must be the data, and the stream must end cleanly.
#include <algorithm>
#include <cstring>

#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/stream_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    orvz_test::CompressOptions options;
    options.kind = static_cast<orvz_test::CompressOptions::BlockKind>(in.byte() % 4);
    options.block_size = in.in_range(1, 70000);
    options.flush_every = in.flag() ? in.in_range(1, 5000) : 0;
    options.seed = in.u16();
    orvz_fuzz::SplitRng rng(in.u16() | 0x10000u);
    const auto payload = in.rest();

    const auto stream = orvz_test::compress(payload, options);
    z_stream_s s;
    std::memset(&s, 0, sizeof s);
    if (kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) orvz_fuzz::fail("Init failed");
    const orvz_fuzz::CallPlan plan{[&] { return rng.chunk(); }, [&] { return rng.chunk(); }, [] { return false; }};
    const auto d = orvz_fuzz::checked_decode(s, stream, plan, payload.size() + 1);
    orvz_fuzz::require(d.result == RESULT_STREAM_END, "a writer-made stream did not end cleanly");
    orvz_fuzz::require(std::equal(d.output.begin(), d.output.end(), payload.begin(), payload.end()),
                       "round trip changed the data");
    orvz_fuzz::require(s.total_in == stream.size(), "total_in is not the stream's length");
    kx_unQMXzipEnd(&s);
    return 0;
}

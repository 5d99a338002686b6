// Arbitrary bytes as a zlib stream, with per-call chunk sizes, FLUSH_FINISH and allocation
// failures drawn from the input; every call's bookkeeping is checked.
#include <cstring>

#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/counting_allocator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    orvz_fuzz::SplitRng rng(in.u16() | (static_cast<std::uint32_t>(in.u16()) << 16));
    const std::size_t fixed_in = in.in_range(1, 4096);
    const std::size_t fixed_out = in.in_range(1, 4096);
    const int fail_at = (mode & 0x70) == 0x70 ? 1 + in.byte() % 4 : 0; // memory-error paths
    const auto stream = in.rest();

    orvz_test::CountingAllocator alloc;
    alloc.fail_at(fail_at);
    alloc.fill_with(0xA5); // the engine must not depend on zeroed memory
    z_stream_s s;
    std::memset(&s, 0, sizeof s);
    alloc.install(s);
    if (kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) return 0;

    orvz_fuzz::CallPlan plan;
    if (mode & 1) {
        plan.in_chunk = [&] { return rng.chunk(); };
        plan.out_chunk = [&] { return rng.chunk(); };
    } else {
        plan.in_chunk = [&] { return fixed_in; };
        plan.out_chunk = [&] { return fixed_out; };
    }
    plan.finish = [&] { return (mode & 2) != 0 && (rng.next() & 3) == 0; };
    orvz_fuzz::checked_decode(s, stream, plan, 1 << 20);

    // Reset and decode again: the second pass must give exactly the same bytes.
    if ((mode & 4) != 0 && kx_unQMXzipReset(&s) == RESULT_OK) {
        orvz_fuzz::CallPlan whole{[&] { return stream.size() + 1; }, [] { return std::size_t{1} << 16; },
                                  [] { return false; }};
        orvz_fuzz::checked_decode(s, stream, whole, 1 << 20);
    }
    orvz_fuzz::require(kx_unQMXzipEnd(&s) == RESULT_OK, "End failed");
    orvz_fuzz::require(alloc.live_blocks() == 0 && alloc.bad_frees() == 0, "End leaked or freed a stranger");
    return 0;
}

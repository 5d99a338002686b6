// Arbitrary bytes through the binding class and its process-wide record, the caller moving
// unconsumed input to element 0 as a viewer does.
#include <algorithm>
#include <cstring>

#include "binding/orvzlib_class.h"
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    orvz_fuzz::SplitRng rng(in.u16() | (static_cast<std::uint32_t>(in.u16()) << 16));
    const bool finish_sometimes = in.flag();
    const auto stream = in.rest();

    OrvZlib::OrvZlibClass binding;
    OrvZlib::Z_stream z;
    z.next_in.assign(1, 0);
    z.next_out.assign(1, 0);
    orvz_fuzz::require(binding.unQMXzipInit_CS(z) == RESULT_OK, "binding Init failed");

    std::size_t pos = 0, produced_total = 0;
    for (int idle = 0; idle < 2 && produced_total < (1u << 20);) {
        const std::size_t in_n = std::min(rng.chunk(), stream.size() - pos);
        const std::size_t out_n = rng.chunk();
        z.next_in.assign(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                         stream.begin() + static_cast<std::ptrdiff_t>(pos + in_n));
        if (z.next_in.empty()) z.next_in.push_back(0); // the binding needs element 0 to exist
        z.avail_in = static_cast<std::uint32_t>(in_n);
        z.next_out.assign(out_n, 0);
        z.avail_out = static_cast<std::uint32_t>(out_n);
        const std::uint32_t tin = z.total_in, tout = z.total_out;
        const std::int32_t r = binding.unQMXzip_CS(z, finish_sometimes && (rng.next() & 1) ? FLUSH_FINISH : 0);
        const std::size_t consumed = in_n - z.avail_in, produced = out_n - z.avail_out;
        orvz_fuzz::require(z.avail_in <= in_n && z.avail_out <= out_n, "counts grew");
        orvz_fuzz::require(z.total_in - tin == consumed && z.total_out - tout == produced, "totals disagree");
        pos += consumed;
        produced_total += produced;
        if (r != RESULT_OK && r != RESULT_BUF_ERROR) break;
        idle = (consumed == 0 && produced == 0) ? idle + 1 : 0;
    }
    orvz_fuzz::require(binding.unQMXzipEnd_CS(z) == RESULT_OK, "binding End failed");
    return 0;
}

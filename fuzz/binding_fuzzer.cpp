// Arbitrary bytes through the binding class and its process-wide record, the caller moving
// unconsumed input to element 0 as a viewer does; the bytes and result must be those of a
// whole decode through the engine.
#include <algorithm>

#include "binding/orvzlib_class.h"
#include "binding/strm_c_master.h"
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"

namespace {

using orvz_fuzz::require;

bool lasting(std::int32_t r) { return r != RESULT_OK && r != RESULT_BUF_ERROR; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    orvz_fuzz::SplitRng rng(in.u32());
    const std::uint8_t choices = in.byte();
    const bool finish_sometimes = (choices & 1) != 0;
    const bool init_twice = (choices & 2) != 0; // a reconnect without End
    const auto stream = in.rest();

    const orvz_fuzz::CallPlan whole{[&] { return stream.size() + 1; }, [] { return orvz_fuzz::kOutputCap + 1; },
                                    [] { return false; }};
    const orvz_fuzz::Decoded ref = orvz_fuzz::decode_fresh(stream, whole);

    OrvZlib::OrvZlibClass binding;
    OrvZlib::Z_stream z;
    z.next_in.assign(1, 0);
    z.next_out.assign(1, 0);
    z.data_type = 0x5eed;
    require(binding.unQMXzipInit_CS(z) == RESULT_OK, "binding Init failed");
    if (init_twice) require(binding.unQMXzipInit_CS(z) == RESULT_OK, "binding Init failed the second time");
    require(z.total_in == 0 && z.total_out == 0 && z.adler == 1 && z.reserved == 0, "Init's counters");

    std::vector<std::uint8_t> output;
    std::size_t pos = 0;
    std::int32_t r = RESULT_OK;
    for (int idle = 0; idle < 64 && output.size() < orvz_fuzz::kOutputCap;) {
        const std::size_t in_n = std::min(rng.chunk(), stream.size() - pos);
        const std::size_t out_n = rng.area();
        // Fresh arrays of exactly the sizes offered (one element at least, which the binding
        // needs), so a read or write past either count is a heap overflow.
        z.next_in = std::vector<std::uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                                              stream.begin() + static_cast<std::ptrdiff_t>(pos + in_n));
        if (z.next_in.empty()) z.next_in.push_back(0);
        z.avail_in = static_cast<std::uint32_t>(in_n);
        z.next_out = std::vector<std::uint8_t>(std::max<std::size_t>(out_n, 1), orvz_fuzz::kUnwritten);
        z.avail_out = static_cast<std::uint32_t>(out_n);
        const std::uint32_t tin = z.total_in, tout = z.total_out;
        r = binding.unQMXzip_CS(z, finish_sometimes && (rng.next() & 1) ? FLUSH_FINISH : 0);
        require(z.avail_in <= in_n && z.avail_out <= out_n, "counts grew");
        const std::size_t consumed = in_n - z.avail_in, produced = out_n - z.avail_out;
        require(z.total_in - tin == consumed && z.total_out - tout == produced, "totals disagree");
        require(z.data_type == 0x5eed && z.reserved == 0, "data_type or reserved changed");
        // Room past the bytes produced may be written; the array's own end bounds the writes.
        output.insert(output.end(), z.next_out.begin(), z.next_out.begin() + static_cast<std::ptrdiff_t>(produced));
        pos += consumed;
        if (lasting(r)) break;
        if (consumed != 0 || produced != 0) {
            idle = 0;
        } else if (out_n != 0 && pos == stream.size()) {
            break; // room, no input left, and nothing came out: nothing more will
        } else {
            ++idle; // no room offered
        }
    }

    orvz_fuzz::Decoded got;
    got.output = output;
    got.result = lasting(r) ? r : RESULT_OK;
    got.message = OrvZlib::strm_c_master.msg != nullptr ? OrvZlib::strm_c_master.msg : "";
    got.consumed = pos;
    got.capped = output.size() >= orvz_fuzz::kOutputCap;
    orvz_fuzz::Decoded expected = ref;
    if (!lasting(expected.result)) expected.result = RESULT_OK;
    orvz_fuzz::require_same(got, expected, "binding and engine");
    if (r == RESULT_STREAM_END || r == RESULT_DATA_ERROR)
        require(z.adler == 1, "adler is not 1 after a header without a dictionary");

    require(binding.unQMXzipEnd_CS(z) == RESULT_OK, "binding End failed");
    // Without a stream every method answers STREAM_ERROR and the counters come back unchanged.
    z.next_in.assign(1, 0);
    z.avail_in = 1;
    z.avail_out = 1;
    const std::uint32_t tin = z.total_in, tout = z.total_out;
    require(binding.unQMXzip_CS(z, 0) == RESULT_STREAM_ERROR && z.avail_in == 1 && z.avail_out == 1 &&
                z.total_in == tin && z.total_out == tout,
            "a call after End");
    require(binding.unQMXzipEnd_CS(z) == RESULT_STREAM_ERROR, "a second End");
    return 0;
}

// Arbitrary bytes as a zlib stream, with per-call chunk sizes, FLUSH_FINISH and allocation
// failures drawn from the input; every call's bookkeeping is checked, and the result is
// compared with a whole decode on a fresh record.
#include <cstring>

#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_fuzz::Decoded;
using orvz_fuzz::require;

bool lasting(std::int32_t r) { return r != RESULT_OK && r != RESULT_BUF_ERROR; }

// A decode whose calls differ from the reference's (splits, FLUSH_FINISH) must give the same
// bytes and the same lasting result; with the input exhausted first, both merely stop.
void require_like(const Decoded &d, const Decoded &ref, const char *what) {
    Decoded a = d, b = ref;
    if (!lasting(a.result)) a.result = RESULT_OK;
    if (!lasting(b.result)) b.result = RESULT_OK;
    orvz_fuzz::require_same(a, b, what);
}

// A stream whose output fills the whole window with 0x5A bytes, to decode before a Reset.
const orvz_test::Bytes &window_filler() {
    static const orvz_test::Bytes stream = [] {
        std::vector<orvz_test::Token> tokens{orvz_test::Token::lit(0x5A)};
        for (int i = 0; i < 128; ++i) tokens.push_back(orvz_test::Token::match(258, 1));
        orvz_test::StreamWriter w;
        w.fixed(tokens, true);
        return w.finish();
    }();
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    orvz_fuzz::SplitRng rng(in.u32());
    const std::size_t fixed_in = in.in_range(1, 4096);
    const std::size_t fixed_out = in.in_range(1, 4096);
    // Allocation k fails: 1 the state, 2 the window, then the table storage's two arrays at
    // every growth.
    const int fail_at = (mode & 0x70) == 0x70 ? 1 + in.byte() % 12 : 0;
    const auto stream = in.rest();

    const orvz_fuzz::CallPlan whole{[&] { return stream.size() + 1; }, [] { return orvz_fuzz::kOutputCap + 1; },
                                    [] { return false; }};
    const Decoded ref = orvz_fuzz::decode_fresh(stream, whole);
    orvz_fuzz::require_true_end(ref, stream);

    orvz_fuzz::FuzzAllocator alloc;
    alloc.counting.fail_at(fail_at);
    z_stream_s s;
    if (!orvz_fuzz::init_record(s, &alloc)) {
        require(fail_at == 1 && s.state == nullptr, "Init failed other than for its state");
        require(alloc.counting.live_blocks() == 0, "failed Init kept memory");
        return 0;
    }

    orvz_fuzz::CallPlan plan;
    if (mode & 1) {
        plan.in_chunk = [&] { return rng.chunk(); };
        plan.out_chunk = [&] { return rng.area(); };
    } else {
        plan.in_chunk = [&] { return fixed_in; };
        plan.out_chunk = [&] { return fixed_out; };
    }
    plan.finish = [&] { return (mode & 2) != 0 && (rng.next() & 3) == 0; };
    const Decoded first = orvz_fuzz::checked_decode(s, stream, plan);
    orvz_fuzz::require_true_end(first, stream);
    if (first.result == RESULT_MEM_ERROR) {
        require(fail_at != 0, "memory error without a failed allocation");
        Decoded prefix = ref;
        prefix.capped = true; // a stream cut short by the failure: its bytes are a prefix
        orvz_fuzz::require_same(first, prefix, "decode that ran out of memory");
    } else {
        require_like(first, ref, "split decode");
    }

    // Reset and decode again, allocations succeeding now: a reset stream must decode like a
    // fresh one, also after a table build that failed half way. The window keeps the first
    // pass's bytes, so this holds for streams that never reach before their first byte.
    if ((mode & 4) != 0) {
        require(kx_unQMXzipReset(&s) == RESULT_OK, "Reset failed");
        alloc.counting.fail_at(0);
        const Decoded again = orvz_fuzz::checked_decode(s, stream, whole);
        orvz_fuzz::require_true_end(again, stream);
        // The same stream after a Reset that left a window of 0x5A bytes: if that decodes like
        // the fresh (zero) window, the stream never reaches before its first byte.
        z_stream_s t;
        orvz_fuzz::init_record(t);
        require(orvz_fuzz::checked_decode(t, window_filler(), whole).result == RESULT_STREAM_END,
                "the window filler did not decode");
        require(kx_unQMXzipReset(&t) == RESULT_OK, "Reset failed");
        const Decoded ref_5a = orvz_fuzz::checked_decode(t, stream, whole);
        require(kx_unQMXzipEnd(&t) == RESULT_OK, "End failed");
        if (ref_5a.output == ref.output) orvz_fuzz::require_same(again, ref, "decode after Reset");
    }
    require(kx_unQMXzipEnd(&s) == RESULT_OK, "End failed");
    require(s.state == nullptr, "End left the state");
    require(alloc.counting.live_blocks() == 0 && alloc.counting.bad_frees() == 0, "End leaked or freed a stranger");
    return 0;
}

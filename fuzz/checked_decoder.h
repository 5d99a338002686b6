// Decodes a stream through the engine call by call and checks every call's bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/orvzlib.h"
#include "tests/support/counting_allocator.h"

namespace orvz_fuzz {

// Output cap of one decode. Large enough for matches that wrap the 32 KiB window several
// times, small enough that a self-made decompression bomb costs milliseconds.
inline constexpr std::size_t kOutputCap = std::size_t{1} << 18;

struct Decoded {
    std::vector<std::uint8_t> output;
    std::int32_t result = RESULT_OK; // last result that ended decoding
    std::string message;
    std::size_t consumed = 0;        // bytes of the stream consumed
    bool capped = false;             // stopped because the output cap was reached
};

// Sizes of each call's input chunk and output area (0 allowed for the output), and whether
// the call passes FLUSH_FINISH.
struct CallPlan {
    std::function<std::size_t()> in_chunk;
    std::function<std::size_t()> out_chunk;
    std::function<bool()> finish;
};

// Runs kx_unQMXzip over `stream` on an initialised record until the stream ends, a lasting
// status appears, no progress is possible, or `cap` output bytes exist. Every call sees input
// and output areas allocated to their exact size, so AddressSanitizer catches any access past
// avail_in or avail_out. Aborts (via the fuzzer's crash handling) when a call breaks the
// engine's bookkeeping rules. `record` may carry a caller's allocation hooks.
Decoded checked_decode(z_stream_s &record, std::span<const std::uint8_t> stream, const CallPlan &plan,
                       std::size_t cap = kOutputCap);

// For a decode that started at a stream's header and ended with RESULT_STREAM_END: the last
// four bytes consumed (the trailer) are the Adler-32 of the output, computed independently.
void require_true_end(const Decoded &d, std::span<const std::uint8_t> stream);

// The same bytes, result and message, and the same input consumed when the stream ended or
// asked for a dictionary; when either stopped at the cap only the common prefix can be
// compared. `what` names the comparison in the failure message.
void require_same(const Decoded &a, const Decoded &b, const char *what);

// Fuzz allocation hooks: count blocks (CountingAllocator), fail on request, and fill new blocks
// with garbage, so nothing may depend on zeroed memory.
struct FuzzAllocator {
    orvz_test::CountingAllocator counting;

    FuzzAllocator() { counting.fill_with(0xA5); }
    void install(z_stream_s &strm) { counting.install(strm); }
};

// Initialises `s` (all fields zeroed first) with the default hooks, or with `alloc` when given,
// in the framing given (FRAMING_ZLIB through kx_unQMXzipInit_, others through
// kx_unQMXzipInit2_); aborts if Init fails with the default hooks.
bool init_record(z_stream_s &s, FuzzAllocator *alloc = nullptr, std::int32_t framing = FRAMING_ZLIB);

// A fresh record with the default hooks, decoded by `plan`, then ended.
Decoded decode_fresh(std::span<const std::uint8_t> stream, const CallPlan &plan, std::size_t cap = kOutputCap,
                     std::int32_t framing = FRAMING_ZLIB);

// Output areas start filled with this byte, so writes beyond the bytes produced show.
inline constexpr std::uint8_t kUnwritten = 0xEE;

// Aborts with a message: a broken invariant is a finding.
[[noreturn]] void fail(const char *what);
inline void require(bool ok, const char *what) {
    if (!ok) fail(what);
}

} // namespace orvz_fuzz

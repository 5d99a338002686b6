// Decodes a stream through the engine call by call and checks every call's bookkeeping.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "engine/orvzlib.h"

namespace orvz_fuzz {

struct Decoded {
    std::vector<std::uint8_t> output;
    std::int32_t result = RESULT_OK; // last result that ended decoding
    std::string message;
    bool capped = false;             // stopped because the output cap was reached
};

// Sizes of each call's input chunk and output area, and whether the call passes FLUSH_FINISH.
struct CallPlan {
    std::function<std::size_t()> in_chunk;
    std::function<std::size_t()> out_chunk;
    std::function<bool()> finish;
};

// Runs kx_unQMXzip over `stream` on an initialised record until the stream ends, a lasting
// status appears, no progress is possible, or `cap` output bytes exist. Aborts (via the
// fuzzer's crash handling) when a call breaks the engine's bookkeeping rules. `record` may carry
// a caller's allocation hooks.
Decoded checked_decode(z_stream_s &record, std::span<const std::uint8_t> stream, const CallPlan &plan,
                       std::size_t cap);

// Aborts with a message: a broken invariant is a finding.
[[noreturn]] void fail(const char *what);
inline void require(bool ok, const char *what) {
    if (!ok) fail(what);
}

} // namespace orvz_fuzz

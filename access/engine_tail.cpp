// The engine on a chunk's plain part: a raw stream resumed at a block boundary with the chunk's
// own last 32 KiB as its window, stopping at every block boundary to see where it stands.
#include "access/engine_tail.h"

#include <algorithm>

#include "engine/orvzlib.h"

namespace orvz::speculative {

namespace {

constexpr std::uint32_t kWindow = 32768;

// One engine stream, ended on every path.
struct EngineStream {
    z_stream_s record{};
    bool ready = false;
    EngineStream() {
        ready = kx_unQMXzipInit2_(&record, FRAMING_RAW, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) == RESULT_OK;
    }
    ~EngineStream() {
        if (ready) kx_unQMXzipEnd(&record);
    }
    EngineStream(const EngineStream &) = delete;
    EngineStream &operator=(const EngineStream &) = delete;
};

std::uint32_t clamp32(std::size_t n) { return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX)); }

} // namespace

TailEnd decode_tail(std::span<const std::uint8_t> input, std::uint64_t start_bit, std::uint64_t stop_bit,
                    std::uint8_t *area, std::size_t from, std::size_t limit) {
    TailEnd end{TailEnd::Failed, start_bit, from};
    EngineStream engine;
    z_stream_s &r = engine.record;
    if (!engine.ready || kx_unQMXzipResumeAtBlock(&r, FRAMING_RAW, 0, 0) != RESULT_OK ||
        kx_unQMXzipSetWindow(&r, area + from - kWindow, kWindow) != RESULT_OK) {
        return end;
    }
    // The boundary's byte: its bits from the boundary on go in as if read.
    std::size_t fed = static_cast<std::size_t>(start_bit / 8);
    if (const unsigned skip = start_bit % 8; skip != 0) {
        if (fed >= input.size() || kx_unQMXzipPrime(&r, static_cast<std::int32_t>(8 - skip), input[fed] >> skip) != RESULT_OK) {
            return end;
        }
        ++fed;
    }
    std::size_t out = from;
    for (;;) {
        r.next_in = input.data() + fed;
        r.avail_in = clamp32(input.size() - fed);
        r.next_out = area + out;
        r.avail_out = clamp32(limit - out);
        const std::uint32_t in_offered = r.avail_in;
        const std::uint32_t out_offered = r.avail_out;
        const std::int32_t result = kx_unQMXzip(&r, FLUSH_BLOCK);
        fed += in_offered - r.avail_in;
        out += out_offered - r.avail_out;
        std::int32_t held = 0;
        if (result == RESULT_OK && kx_unQMXzipBlockBoundary(&r, &held) == 1) {
            const std::uint64_t at = std::uint64_t{fed} * 8 - static_cast<std::uint64_t>(held);
            if (at != end.end_bit || out != end.end_output) {
                end.end_bit = at;
                end.end_output = out;
                if (at >= stop_bit) {
                    end.kind = TailEnd::Bound;
                    return end;
                }
            }
            continue;
        }
        if (result == RESULT_OK && (in_offered != r.avail_in || out_offered != r.avail_out) && r.avail_out != 0) {
            continue; // the input or room the engine takes in one call ran out
        }
        // The final block came to its end: it starts at the last boundary. Out of room: the
        // block there does not fit. Anything else: it does not decode.
        end.kind = result == RESULT_STREAM_END ? TailEnd::FinalBlock
                   : result == RESULT_OK && r.avail_out == 0 ? TailEnd::Full
                                                            : TailEnd::Failed;
        return end;
    }
}

} // namespace orvz::speculative

// Helpers for decoding a whole stream through the engine in chunks of chosen sizes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/orvzlib.h"

namespace orvz_test {

// A gzip member header as the engine reported it, with its texts and extra field copied out.
struct SeenHeader {
    gzip_header_s fields{}; // the three area addresses cleared
    std::string name;       // as stored: at most kHeaderRoom - 1 bytes
    std::string comment;
    std::vector<std::uint8_t> extra; // at most kHeaderRoom bytes
    bool guards_intact = true;       // nothing was written past the rooms given
};
// Room the harness gives each of the three header areas.
inline constexpr std::uint32_t kHeaderRoom = 64;

// What one call did.
struct CallRecord {
    std::int32_t result = 0;
    std::size_t consumed = 0; // input bytes
    std::size_t produced = 0; // output bytes
};

struct DecodeOutcome {
    std::vector<std::uint8_t> output;
    std::int32_t result = 0;        // result of the last call
    std::string message;            // msg after the last call ("" if null)
    std::uint32_t total_in = 0;     // record counters after the last call
    std::uint32_t total_out = 0;
    std::size_t consumed = 0;       // input bytes consumed, counted by the harness
    int calls = 0;
    std::vector<CallRecord> each_call; // in order
    std::vector<SeenHeader> headers; // gzip: one per member whose header was complete
};

// Decodes `stream` by repeated kx_unQMXzip calls, offering at most in_chunk input bytes and
// out_chunk bytes of output room per call (0 = everything / a large area), until the stream
// ends, an error occurs, or no progress is possible. With a seed, chunk sizes are random in
// 1..in_chunk and 1..out_chunk instead. `framing` is the engine's FRAMING_ value; for gzip
// (and automatic) framing, a member that ends before the input does is followed by the next
// one (kx_unQMXzipNextMember), and each member's header is recorded.
DecodeOutcome decode_in_chunks(std::span<const std::uint8_t> stream, std::size_t in_chunk = 0,
                               std::size_t out_chunk = 0, std::uint32_t random_seed = 0,
                               std::int32_t framing = FRAMING_ZLIB);

} // namespace orvz_test

// The two symbol decoders of a Huffman-coded block body: resumable and fast.
#pragma once

#include <cstdint>

#include "engine/decoder_state.h"

namespace orvz {

//   START -> LEN --literal--> LIT --written--> LEN
//             |---end of block--> DONE (mode = MODE_BLOCK or MODE_CHECK)
//             \---length--> LENEXT -> DIST -> DISTEXT -> COPY --match copied--> LEN
enum CodesState : std::int32_t {
    CODES_START = 0,   // tables just installed
    CODES_LEN = 1,     // next literal/length symbol
    CODES_DONE = 2,    // end of block decoded
    CODES_LIT = 3,     // literal in cur_lit waits for output room
    CODES_LENEXT = 4,  // length symbol in cur_lit, extra bits to read
    CODES_DIST = 5,    // length complete, distance symbol next
    CODES_DISTEXT = 6, // distance symbol in cur_dist, extra bits to read
    CODES_COPY = 7,    // length (bytes left) and dist complete, copying
};

// Hand-over margins of the fast loop. One step reads at most 15 (literal/length code) + 5
// (length extra) + 15 (distance code) + 13 (distance extra) = 48 bits = 6 bytes, and writes at
// most 258 bytes, the longest match; with that much at hand a step needs no bounds test.
inline constexpr std::uint32_t kFastMinInput = 6;
inline constexpr std::uint32_t kFastMinOutput = 258;

// RFC 1951 lengths (indexed by symbol - 256, slot 0 unused) and distances (by code).
struct ExtraBase {
    std::int32_t extra;
    std::int32_t base;
};
extern const ExtraBase length_table[30];
extern const ExtraBase distance_table[30];

// Decodes the block body resumably: ST_OK only at the end-of-block symbol (mode chosen),
// otherwise ST_NEED_INPUT, ST_OUTPUT_FULL or ST_DATA_ERROR. Appends its output to the window
// on every return.
std::int32_t decode_codes(DecoderState *state, z_stream_s *strm);

// Entered at a literal/length symbol with avail_in >= 6 and avail_out >= 258. Returns 0 when
// the margins run out, 1 after an end-of-block symbol, -ST_DATA_ERROR on an invalid code.
// Never writes the window.
std::int32_t decode_codes_fast(z_stream_s *strm, std::uint8_t *out_start);

// Test hook: whether decode_codes hands over to the fast loop (on by default). Lets tests run
// the resumable decoder alone in the same binary.
void set_fast_loop_enabled(bool enabled);
bool fast_loop_enabled();

} // namespace orvz

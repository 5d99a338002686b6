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

// Hand-over margins of the fast loop. It refills its bit buffer with one 8-byte load, so it
// needs 8 input bytes; it tests the output room exactly wherever the room is short, so one
// byte of room is enough to start.
inline constexpr std::uint32_t kFastMinInput = 8;
inline constexpr std::uint32_t kFastMinOutput = 1;
// Calls with less output room than this leave the resumable decoder more than the odd symbol
// of a block: there it decodes with tables of its own, built at the header; with more, it reads
// the fast loop's packed tables for the few symbols it is left.
inline constexpr std::uint32_t kShortRoom = 1024;

// An extra-bit count and a base: a length (indexed by symbol - 256) or a distance (by code).
struct ExtraBase {
    std::int32_t extra;
    std::int32_t base;
};
// RFC 1951 section 3.2.5: extra bits and base of lengths 257..285 (slot 0, end of block, is
// never looked up) and of distance codes 0..29.
inline constexpr ExtraBase length_table[30] = {
    {0, 0},   {0, 3},   {0, 4},   {0, 5},   {0, 6},   {0, 7},   {0, 8},   {0, 9},
    {0, 10},  {1, 11},  {1, 13},  {1, 15},  {1, 17},  {2, 19},  {2, 23},  {2, 27},
    {2, 31},  {3, 35},  {3, 43},  {3, 51},  {3, 59},  {4, 67},  {4, 83},  {4, 99},
    {4, 115}, {5, 131}, {5, 163}, {5, 195}, {5, 227}, {0, 258},
};
inline constexpr ExtraBase distance_table[30] = {
    {0, 1},     {0, 2},     {0, 3},      {0, 4},      {1, 5},      {1, 7},
    {2, 9},     {2, 13},    {3, 17},     {3, 25},     {4, 33},     {4, 49},
    {5, 65},    {5, 97},    {6, 129},    {6, 193},    {7, 257},    {7, 385},
    {8, 513},   {8, 769},   {9, 1025},   {9, 1537},   {10, 2049},  {10, 3073},
    {11, 4097}, {11, 6145}, {12, 8193},  {12, 12289}, {13, 16385}, {13, 24577},
};

// Decodes the block body resumably: ST_OK only at the end-of-block symbol (mode chosen),
// otherwise ST_NEED_INPUT, ST_OUTPUT_FULL or ST_DATA_ERROR. Without call_start, appends its
// output to the window on every return. call_start, where given, is the output position at
// which the driver's call began: the ring holds the history up to there, what the call wrote
// before this block is in the output area alone, matches read it from there, and this block's
// output is not appended either: the caller appends the call's output once, as it returns.
std::int32_t decode_codes(DecoderState *state, z_stream_s *strm, const std::uint8_t *call_start = nullptr);

// Entered at a literal/length symbol with avail_in >= 8 and avail_out >= 1. Returns 0 when the
// margins run out or the next literal does not fit the room left, 1 after an end-of-block
// symbol, kFastMatchPending when it has decoded a match that does not fit the room (its length
// and distance consumed and left in the state's length and dist, nothing of it copied: the
// resumable decoder copies it, as far as the room allows), -ST_DATA_ERROR on an invalid code
// or a distance too far back. Never writes the window; may write output room past the bytes
// it produces. history_start (out_start when null) is where the output area's share of the
// history begins: the bytes from there to out_start are also the newest bytes of the ring.
inline constexpr std::int32_t kFastMatchPending = 2;
std::int32_t decode_codes_fast(z_stream_s *strm, std::uint8_t *out_start, std::uint8_t *history_start = nullptr);

// Test hook: whether decode_codes hands over to the fast loop (on by default). Lets tests run
// the resumable decoder alone in the same binary.
void set_fast_loop_enabled(bool enabled);
bool fast_loop_enabled();

} // namespace orvz

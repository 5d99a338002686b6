// The 32 KiB history ring that serves back-references older than the current stage's output.
#pragma once

#include <cstdint>

#include "engine/decoder_state.h"

namespace orvz {

// Allocates and zero-fills the ring through the record's hooks; ST_OK or ST_MEM_ERROR (the
// window then stays absent).
std::int32_t allocate_window(z_stream_s *strm, DecoderState *state);

// Folds the bytes a stage wrote, [out_start, next_out), into the ring: only the newest wsize
// of them matter. Grows `history` by as many, up to wsize. Cannot fail.
void append_to_window(DecoderState *state, const std::uint8_t *out_start, const std::uint8_t *next_out);

// How far before the current stage's output (before the ring's write position) a distance may
// reach. Raw deflate and gzip have nothing that would catch a match reaching past the stream's
// start later, so they stop at the history the stream has (RFC 1951 forbids going further).
// The zlib framing reads whatever the ring holds there, zeros on a fresh stream, and leaves the
// damage to its Adler-32 trailer: it may reach the whole ring.
inline std::int32_t reachable_history(const DecoderState *state) {
    return state->wrap == WRAP_RAW || state->wrap == WRAP_GZIP ? state->history : state->wsize;
}

// A checkpoint's restore installed n bytes as the history before the next output: they count as
// history like bytes the stream produced itself. The one place where a restored window joins
// the decoder's account of how much history there is (the ring itself needs nothing more).
void note_restored_history(DecoderState *state, std::uint32_t n);

} // namespace orvz

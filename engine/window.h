// The 32 KiB history ring that serves back-references older than the current stage's output.
#pragma once

#include <cstdint>

#include "engine/decoder_state.h"

namespace orvz {

// Allocates and zero-fills the ring through the record's hooks; ST_OK or ST_MEM_ERROR (the
// window then stays absent).
std::int32_t allocate_window(z_stream_s *strm, DecoderState *state);

// Folds the bytes a stage wrote, [out_start, next_out), into the ring: only the newest wsize
// of them matter. Cannot fail.
void append_to_window(DecoderState *state, const std::uint8_t *out_start, const std::uint8_t *next_out);

// A checkpoint's restore installed n bytes as the history before the next output: they count as
// history like bytes the stream produced itself. The one place where a restored window joins
// the decoder's account of how much history there is (the ring itself needs nothing more).
void note_restored_history(DecoderState *state, std::uint32_t n);

} // namespace orvz

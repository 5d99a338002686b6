// The stream-frame stages the driver runs: stream header, dictionary identifier, stored block.
#pragma once

#include <cstdint>

#include "engine/decoder_state.h"

namespace orvz {

// Each returns a Status and leaves positions, counts and the bit buffer exactly as far as it got.

// Two header bytes (bits is 0 at a stream's start): check, method, window size, FDICT.
std::int32_t read_stream_header(z_stream_s *strm, DecoderState *state);
// Four identifier bytes; ends with ST_NEED_DICT in MODE_DICT, or ST_NEED_INPUT.
std::int32_t read_dict_id(z_stream_s *strm, DecoderState *state);
// LEN/NLEN (entered byte-aligned) and the block's bytes, copied in blocks and summed into check
// and total_out as they are copied (the driver does not fold them again); appends to the window.
std::int32_t copy_stored_block(z_stream_s *strm, DecoderState *state);

} // namespace orvz

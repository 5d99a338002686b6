// The stream-frame stages the driver runs: the headers and trailers of each framing, the
// dictionary identifier, the stored block.
#pragma once

#include <cstdint>

#include "engine/decoder_state.h"

namespace orvz {

// Each returns a Status and leaves positions, counts and the bit buffer exactly as far as it got.

// Two header bytes (bits is 0 at a stream's start): check, method, window size, FDICT.
std::int32_t read_stream_header(z_stream_s *strm, DecoderState *state);
// The automatic framing's choice: holds the first two bytes (they stay held for the header that
// follows) and sets wrap to WRAP_GZIP for 1F 8B, WRAP_ZLIB otherwise. ST_OK or ST_NEED_INPUT.
std::int32_t choose_framing(z_stream_s *strm, DecoderState *state);
// A raw stream's start: MODE_BLOCK once there is input (or a bit held), ST_NEED_INPUT before.
std::int32_t start_raw_stream(z_stream_s *strm, DecoderState *state);
// The gzip header, one byte at a time from gz_state on; fills the registered header record.
// ST_OK (MODE_BLOCK, check and member_size 0), ST_NEED_INPUT or ST_DATA_ERROR.
std::int32_t read_gzip_header(z_stream_s *strm, DecoderState *state);
// The gzip trailer: CRC-32 then ISIZE, both little-endian, entered byte-aligned with its first
// bytes possibly held. ST_OK (MODE_DONE), ST_NEED_INPUT or ST_DATA_ERROR (mode stays MODE_CHECK).
std::int32_t read_gzip_trailer(z_stream_s *strm, DecoderState *state);
// Four identifier bytes; ends with ST_NEED_DICT in MODE_DICT, or ST_NEED_INPUT.
std::int32_t read_dict_id(z_stream_s *strm, DecoderState *state);
// LEN/NLEN (entered byte-aligned) and the block's bytes, copied in blocks and folded into the
// framing's check and total_out as they are copied (the driver does not fold them again);
// appends them to the window, unless `append` is false: the driver appends a call's output
// once, as the call returns.
std::int32_t copy_stored_block(z_stream_s *strm, DecoderState *state, bool append = true);

// Folds bytes just written into the framing's check: the Adler-32 for zlib, the CRC-32 and the
// length for a gzip member, nothing for raw.
void fold_output(DecoderState *state, const std::uint8_t *start, std::uint32_t written);

} // namespace orvz

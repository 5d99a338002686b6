// kx_unQMXzipSetDictionary: installs the preset dictionary a zlib stream header asked for, or
// one a raw stream is given before it begins.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "checksum/adler32.h"
#include "engine/decoder_state.h"
#include "engine/window.h"

extern "C" {

std::int32_t kx_unQMXzipSetDictionary(z_stream_s *strm, const std::uint8_t *dictionary,
                                      std::uint32_t dict_length) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    DecoderState *const state = state_of(strm);
    // A raw stream carries no identifier to check against: its dictionary is the caller's
    // word, taken only before the first block has begun.
    const bool raw_not_begun = state->wrap == WRAP_RAW && state->status == ST_OK &&
                               (state->mode == MODE_START || state->mode == MODE_HEADER);
    if (state->status != ST_NEED_DICT && !raw_not_begun) return RESULT_STREAM_ERROR;
    // A length with no bytes behind it would be read from address zero.
    if (dictionary == nullptr && dict_length != 0) return RESULT_STREAM_ERROR;

    // A wrong dictionary changes nothing: the stream keeps waiting and another may be offered.
    if (!raw_not_begun && update_adler32(1, dictionary, dict_length) != state->dict_id) {
        return RESULT_DATA_ERROR;
    }
    strm->adler = 1;

    if (state->window == nullptr && allocate_window(strm, state) != ST_OK) {
        state->status = ST_MEM_ERROR;
        return RESULT_MEM_ERROR;
    }

    // Only the newest wsize bytes can ever be referred to; they go to the ring's start, in
    // order, so the newest dictionary byte sits just before wnext.
    const auto wsize = static_cast<std::uint32_t>(state->wsize);
    const std::uint32_t n = std::min(dict_length, wsize);
    if (n > 0) std::memcpy(state->window, dictionary + (dict_length - n), n);
    state->wnext = state->window + (n == wsize ? 0 : n);
    // The dictionary stands for output before the stream's first byte: distances may reach it.
    state->history = static_cast<std::int32_t>(n);

    // The running check is left alone: the trailer covers the decompressed data only.
    state->status = ST_OK;
    state->mode = MODE_BLOCK;
    return RESULT_OK;
}

} // extern "C"

// Checkpoint support: what a decoder standing at a block boundary reports of itself, and the
// steps that place a new decoder at such a boundary without reading what came before it.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/decoder_state.h"
#include "engine/window.h"

namespace orvz {

namespace {

// A block header is what the decoder reads next, and nothing of it has been used: the held
// bits (if any) are its first ones.
bool at_block_boundary(const DecoderState *state) {
    return state->status == ST_OK && state->mode == MODE_BLOCK;
}

// Nothing of the stream has been read: right after initialisation or a reset.
bool not_begun(const DecoderState *state) {
    return state->status == ST_OK && (state->mode == MODE_START || state->mode == MODE_HEADER) &&
           state->bits == 0 && state->gz_state == GZ_ID1;
}

// A framing the checkpoint decided fits a stream initialised for it, or for the automatic
// choice between zlib and gzip.
bool framing_fits(std::int32_t asked, std::int32_t framing) {
    if (framing != FRAMING_RAW && framing != FRAMING_ZLIB && framing != FRAMING_GZIP) return false;
    return asked == framing || (asked == FRAMING_AUTO && framing != FRAMING_RAW);
}

} // namespace

} // namespace orvz

extern "C" {

std::int32_t kx_unQMXzipBlockBoundary(z_stream_s *strm, std::int32_t *bits_held) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    const DecoderState *const state = state_of(strm);
    if (!at_block_boundary(state)) return 0;
    if (bits_held != nullptr) *bits_held = state->bits;
    return 1;
}

std::int32_t kx_unQMXzipGetCheck(z_stream_s *strm, std::int32_t *framing, std::uint32_t *check,
                                 std::uint32_t *member_size) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    const DecoderState *const state = state_of(strm);
    // An automatic framing still undecided has produced nothing; it reads as zlib from here.
    if (framing != nullptr) *framing = state->wrap == WRAP_AUTO ? FRAMING_ZLIB : state->wrap;
    if (check != nullptr) *check = state->check;
    if (member_size != nullptr) *member_size = state->wrap == WRAP_GZIP ? state->member_size : 0;
    return RESULT_OK;
}

std::int32_t kx_unQMXzipGetWindow(z_stream_s *strm, std::uint8_t *history, std::uint32_t *length) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr || length == nullptr) return RESULT_STREAM_ERROR;
    const DecoderState *const state = state_of(strm);
    if (state->window == nullptr) {
        *length = 0;
        return RESULT_OK;
    }
    if (history == nullptr && *length != 0) return RESULT_STREAM_ERROR;
    const auto n = std::min(*length, static_cast<std::uint32_t>(state->wsize));
    // The newest byte lies just before wnext; older ones wrap round from the ring's end.
    const auto newer = static_cast<std::uint32_t>(state->wnext - state->window);
    if (n <= newer) {
        if (n > 0) std::memcpy(history, state->wnext - n, n);
    } else {
        const std::uint32_t older = n - newer;
        std::memcpy(history, state->wend - older, older);
        if (newer > 0) std::memcpy(history + older, state->window, newer);
    }
    *length = n;
    return RESULT_OK;
}

std::int32_t kx_unQMXzipResumeAtBlock(z_stream_s *strm, std::int32_t framing, std::uint32_t check,
                                      std::uint32_t member_size) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    DecoderState *const state = state_of(strm);
    if (!not_begun(state) || !framing_fits(state->wrap_asked, framing)) return RESULT_STREAM_ERROR;
    if (state->window == nullptr && allocate_window(strm, state) != ST_OK) {
        state->status = ST_MEM_ERROR;
        return RESULT_MEM_ERROR;
    }
    state->wrap = framing;
    // The running values go on as the stream header (and every byte since) left them; a raw
    // stream has none.
    state->check = framing == FRAMING_RAW ? 1 : check;
    state->member_size = framing == FRAMING_GZIP ? member_size : 0;
    // A gzip member's header is behind: its trailer is what the member's end reads.
    if (framing == FRAMING_GZIP) state->gz_state = GZ_TRAILER_CRC;
    state->mode = MODE_BLOCK;
    return RESULT_OK;
}

std::int32_t kx_unQMXzipSetWindow(z_stream_s *strm, const std::uint8_t *history, std::uint32_t length) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    DecoderState *const state = state_of(strm);
    if (!at_block_boundary(state) || state->window == nullptr) return RESULT_STREAM_ERROR;
    if (history == nullptr && length != 0) return RESULT_STREAM_ERROR;
    // As a dictionary is installed: the newest bytes at the ring's start, in order. The rest of
    // the ring is zeroed, as a fresh stream's is, so a restored decoder reads exactly what the
    // straight one would even where a reference reaches before the history given.
    const auto wsize = static_cast<std::uint32_t>(state->wsize);
    const std::uint32_t n = std::min(length, wsize);
    if (n > 0) std::memcpy(state->window, history + (length - n), n);
    std::memset(state->window + n, 0, wsize - n);
    state->wnext = state->window + (n == wsize ? 0 : n);
    note_restored_history(state, n);
    return RESULT_OK;
}

std::int32_t kx_unQMXzipPrime(z_stream_s *strm, std::int32_t bits, std::int32_t value) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    DecoderState *const state = state_of(strm);
    if (bits < 0 || bits > 16 || state->bits + bits > 32) return RESULT_STREAM_ERROR;
    if (bits == 0) return RESULT_OK;
    const std::uint32_t taken = static_cast<std::uint32_t>(value) & ((1u << bits) - 1u);
    state->hold |= taken << state->bits;
    state->bits += bits;
    return RESULT_OK;
}

} // extern "C"

// The history ring: allocation and the append every output stage makes on return.
#include "engine/window.h"

#include <algorithm>
#include <cstring>

namespace orvz {

std::int32_t allocate_window(z_stream_s *strm, DecoderState *state) {
    state->wsize = 1 << state->wbits;
    auto *window = static_cast<std::uint8_t *>(
        strm->zalloc(strm->opaque, static_cast<std::uint32_t>(state->wsize), 1));
    if (window == nullptr) return ST_MEM_ERROR;
    // A back-reference before the stream's first byte reads the ring: never let it read memory a
    // caller's hook left uninitialised.
    std::memset(window, 0, static_cast<std::size_t>(state->wsize));
    state->window = window;
    state->wnext = window;
    state->history = 0;
    state->wend = window + state->wsize;
    return ST_OK;
}

void append_to_window(DecoderState *state, const std::uint8_t *out_start, const std::uint8_t *next_out) {
    std::size_t n = static_cast<std::size_t>(next_out - out_start);
    if (n == 1) {
        *state->wnext++ = *out_start;
        if (state->wnext == state->wend) state->wnext = state->window;
        if (state->history < state->wsize) ++state->history;
        return;
    }
    if (n == 0) return;
    const auto wsize = static_cast<std::size_t>(state->wsize);
    const auto had = static_cast<std::size_t>(state->history);
    state->history = static_cast<std::int32_t>(n < wsize - had ? had + n : wsize);
    if (n > wsize) { // only the newest wsize bytes can ever be referenced
        out_start = next_out - wsize;
        n = wsize;
    }
    const auto room = static_cast<std::size_t>(state->wend - state->wnext);
    if (n < room) {
        std::memcpy(state->wnext, out_start, n);
        state->wnext += n;
        return;
    }
    std::memcpy(state->wnext, out_start, room);
    std::memcpy(state->window, out_start + room, n - room);
    state->wnext = state->window + (n - room);
}

// The restored bytes replace whatever the ring held: they are all the history there is, as a
// dictionary's bytes are, so a raw or gzip stream may reach exactly as far back as its straight
// decode could at the same point.
void note_restored_history(DecoderState *state, std::uint32_t n) {
    state->history = static_cast<std::int32_t>(std::min(n, static_cast<std::uint32_t>(state->wsize)));
}

} // namespace orvz

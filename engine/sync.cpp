// Resynchronisation: skipping a damaged stream's input up to the next full-flush marker.
#include "engine/sync.h"

#include <cstdint>

#include "engine/decoder_state.h"

namespace orvz {

// The marker is an empty stored block's LEN and NLEN: 00 00 FF FF. On a mismatch, a 00 where
// FF was expected keeps as many trailing zeros as can still start the marker: after 00 00 FF a
// new 00 leaves one zero (got 1), after 00 00 a third 00 leaves two (got stays 2).
std::uint32_t search_sync_marker(std::int32_t *got, const std::uint8_t *bytes, std::uint32_t length) {
    std::int32_t progress = *got;
    std::uint32_t examined = 0;
    while (examined < length && progress < 4) {
        const std::uint8_t expected = progress < 2 ? 0x00 : 0xff;
        const std::uint8_t byte = bytes[examined];
        if (byte == expected) {
            ++progress;
        } else if (byte != 0x00) {
            progress = 0;
        } else {
            progress = 4 - progress;
        }
        ++examined;
    }
    *got = progress;
    return examined;
}

} // namespace orvz

extern "C" {

std::int32_t kx_unQMXzipSync(z_stream_s *strm) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    DecoderState *const state = state_of(strm);
    if (strm->avail_in == 0 && state->bits < 8) return RESULT_BUF_ERROR;

    if (state->mode != MODE_SYNC) {
        // A new search. The whole bytes still in the bit buffer were taken from the input
        // before the marker could be looked for, so they are searched first; the rest of a
        // partly consumed byte cannot belong to the marker and is dropped.
        state->mode = MODE_SYNC;
        state->hold >>= state->bits & 7;
        state->bits -= state->bits & 7;
        std::uint8_t held[4];
        std::uint32_t count = 0;
        while (state->bits >= 8) {
            held[count++] = static_cast<std::uint8_t>(state->hold & 0xffu);
            state->hold >>= 8;
            state->bits -= 8;
        }
        state->hold = 0;
        state->have = 0;
        search_sync_marker(&state->have, held, count); // these bytes were counted when taken
    }

    const std::uint32_t examined = search_sync_marker(&state->have, strm->next_in, strm->avail_in);
    if (examined > 0) {
        strm->next_in += examined;
        strm->avail_in -= examined;
        strm->total_in += examined;
    }
    // Not found: every byte was examined; have keeps the progress for a marker split across calls.
    if (state->have != 4) return RESULT_DATA_ERROR;

    // Found: restart the stream at the block that follows the marker, keeping the totals. The
    // running check is not restarted.
    // The framing stays too: the blocks are the same stream's (an automatic choice not made yet,
    // the header having been skipped, falls back to zlib's).
    const std::uint32_t total_in = strm->total_in;
    const std::uint32_t total_out = strm->total_out;
    const std::int32_t wrap = state->wrap == WRAP_AUTO ? WRAP_ZLIB : state->wrap;
    gzip_header_s *const head = state->head;
    kx_unQMXzipReset(strm);
    strm->total_in = total_in;
    strm->total_out = total_out;
    state->wrap = wrap;
    state->head = head;
    state->mode = MODE_BLOCK;
    return RESULT_OK;
}

std::int32_t kx_unQMXzipSyncPoint(z_stream_s *strm) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    const DecoderState *const state = state_of(strm);
    return state->mode == MODE_STORED && state->bits == 0 ? 1 : 0;
}

} // extern "C"

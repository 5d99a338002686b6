// Creating, restarting and destroying a stream's decoder state.
#include <new>

#include "engine/allocation.h"
#include "engine/decoder_state.h"

namespace {

// Only the first character of the version text is compared: every 1.x caller shares the record.
bool version_accepted(const char *version, std::int32_t stream_size) {
    return version != nullptr && version[0] == '1' && stream_size == ORVZLIB_STREAM_SIZE;
}

bool framing_known(std::int32_t framing) {
    return framing == FRAMING_RAW || framing == FRAMING_ZLIB || framing == FRAMING_GZIP ||
           framing == FRAMING_AUTO;
}

// Both initialisation entry points, once their checks passed: the hooks, the state, a Reset.
std::int32_t init_stream(z_stream_s *strm, std::int32_t framing) {
    if (strm->zalloc == nullptr) {
        strm->zalloc = orvz::default_alloc;
        strm->opaque = nullptr;
    }
    if (strm->zfree == nullptr) strm->zfree = orvz::default_free;

    void *memory = strm->zalloc(strm->opaque, 1, sizeof(orvz::DecoderState));
    if (memory == nullptr) return RESULT_MEM_ERROR;
    // Value-initialised: a caller's hook need not zero memory, and some paths (a resynchronisation
    // before any stream header) read fields no stage has set yet.
    auto *state = new (memory) orvz::DecoderState{};
    strm->state = state;
    state->wrap = framing;
    state->wrap_asked = framing;
    state->wbits = 15;
    state->window = nullptr;
    state->dyn_cap = 0;
    state->dyn_used = 0;
    state->dyn_syms = nullptr;
    state->dyn_lens = nullptr;
    state->head = nullptr;
    return kx_unQMXzipReset(strm);
}

} // namespace

extern "C" {

std::int32_t kx_unQMXzipInit_(z_stream_s *strm, const char *version, std::int32_t stream_size) {
    if (!version_accepted(version, stream_size)) return RESULT_VERSION_ERROR;
    if (strm == nullptr) return RESULT_STREAM_ERROR;
    return init_stream(strm, FRAMING_ZLIB);
}

std::int32_t kx_unQMXzipInit2_(z_stream_s *strm, std::int32_t framing, const char *version,
                               std::int32_t stream_size) {
    if (!version_accepted(version, stream_size)) return RESULT_VERSION_ERROR;
    if (strm == nullptr || !framing_known(framing)) return RESULT_STREAM_ERROR;
    return init_stream(strm, framing);
}

std::int32_t kx_unQMXzipReset(z_stream_s *strm) {
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    orvz::DecoderState *state = orvz::state_of(strm);
    strm->total_in = 0;
    strm->total_out = 0;
    strm->msg = nullptr;
    strm->adler = 1;
    state->hold = 0;
    state->bits = 0;
    state->status = orvz::ST_OK;
    // A new stream in the framing asked for: an automatic choice is made afresh, and a gzip
    // header record belongs to the stream it was registered for.
    state->wrap = state->wrap_asked;
    state->gz_state = orvz::GZ_ID1;
    state->head = nullptr;
    // Without a window the next call allocates one first; with one, a new stream header follows.
    // Either way the new stream has no history yet: what the ring holds is an earlier stream's.
    state->history = 0;
    if (state->window == nullptr) {
        state->mode = orvz::MODE_START;
        state->wnext = nullptr;
    } else {
        state->mode = orvz::MODE_HEADER;
        state->wnext = state->window;
    }
    return RESULT_OK;
}

std::int32_t kx_unQMXzipEnd(z_stream_s *strm) {
    if (strm == nullptr || strm->state == nullptr || strm->zfree == nullptr) return RESULT_STREAM_ERROR;
    orvz::DecoderState *state = orvz::state_of(strm);
    if (state->window != nullptr) strm->zfree(strm->opaque, state->window);
    if (state->dyn_syms != nullptr) strm->zfree(strm->opaque, state->dyn_syms);
    if (state->dyn_lens != nullptr) strm->zfree(strm->opaque, state->dyn_lens);
    strm->zfree(strm->opaque, state);
    strm->state = nullptr;
    return RESULT_OK;
}

} // extern "C"

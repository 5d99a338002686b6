// Attaching explain mode's listener to a stream.
#include "engine/observer.h"

#include "engine/decoder_state.h"

extern "C" {

std::int32_t kx_unQMXzipObserve(z_stream_s *strm, orvz::Observer *observer) {
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    orvz::state_of(strm)->observer = observer;
    return RESULT_OK;
}

} // extern "C"

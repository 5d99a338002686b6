// The gzip member trailer (RFC 1952): the CRC-32 of the member's output, then its length.
#include <cstdint>

#include "engine/bit_input.h"
#include "engine/messages.h"
#include "engine/observer.h"
#include "engine/stages.h"

namespace orvz {

// Two little-endian words, each needing 32 bits held; the first may already be (partly) in the
// bit buffer after the final block. Each word is cleared from the buffer once it matched, so a
// stop between them resumes at the second.
std::int32_t read_gzip_trailer(z_stream_s *strm, DecoderState *state) {
    BitInput in = BitInput::load(strm, state);
    std::int32_t status = ST_OK;
    if (state->gz_state != GZ_TRAILER_SIZE) {
        if (!in.need(32)) {
            status = ST_NEED_INPUT;
        } else {
            if (state->observer != nullptr) {
                state->observer->trailer(in.hold, state->check, {in.next, in.bits});
            }
            if (in.hold != state->check) {
                status = data_error(strm, kMsgDataCheck);
            } else {
                in.clear();
                state->gz_state = GZ_TRAILER_SIZE;
            }
        }
    }
    if (status == ST_OK) {
        // ISIZE: the member's length modulo 2^32, as member_size counts it.
        if (!in.need(32)) {
            status = ST_NEED_INPUT;
        } else if (in.hold != state->member_size) {
            status = data_error(strm, kMsgLengthCheck);
        } else {
            in.clear();
            state->mode = MODE_DONE;
        }
    }
    in.store(strm, state);
    return status;
}

} // namespace orvz

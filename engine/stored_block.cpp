// Stored blocks: LEN and its complement, then the block's bytes copied straight through.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "checksum/adler32.h"
#include "engine/bit_input.h"
#include "engine/messages.h"
#include "engine/observer.h"
#include "engine/stages.h"
#include "engine/window.h"

namespace orvz {

namespace {

// Copies up to `left` bytes from the input to the output in as few blocks as the two areas
// allow, folding them into the framing's check: a zlib stream's Adler-32 is summed in the same
// pass as the copy. ST_OK once nothing is left; otherwise ST_NEED_INPUT (tested first, so it
// wins when both areas are exhausted) or ST_OUTPUT_FULL.
std::int32_t copy_bytes(DecoderState *state, BitInput &in, std::uint8_t *&out,
                        std::uint32_t &avail_out, std::uint32_t &left) {
    while (left > 0) {
        if (in.avail == 0) return ST_NEED_INPUT;
        std::uint32_t n = std::min(left, in.avail);
        if (avail_out == 0) return ST_OUTPUT_FULL;
        n = std::min(n, avail_out);
        if (state->wrap == WRAP_ZLIB) {
            state->check = copy_and_update_adler32(state->check, out, in.next, n);
        } else {
            std::memcpy(out, in.next, n);
            fold_output(state, out, n);
        }
        in.next += n;
        in.avail -= n;
        out += n;
        avail_out -= n;
        left -= n;
    }
    return ST_OK;
}

} // namespace

// Entered with bits a multiple of 8, at most 24: the held bytes are the first bytes of LEN.
// Needs 32 bits for LEN/NLEN, then copies; leaves the bit buffer empty once they are read.
// ST_OK (mode chosen), ST_NEED_INPUT, ST_OUTPUT_FULL or ST_DATA_ERROR. With `append`, the bytes
// written are appended to the window on every return.
//
// Unlike decode_codes, this stage folds what it writes into the running check and total_out
// itself, and the driver runs it without doing so again: a zlib stream's checksum is summed
// while the bytes are copied, so a stored block reads its bytes once instead of three times
// (copy, checksum, window), which nearly halves its cost.
std::int32_t copy_stored_block(z_stream_s *strm, DecoderState *state, bool append) {
    BitInput in = BitInput::load(strm, state);
    std::uint8_t *const out_start = strm->next_out;
    std::uint8_t *out = out_start;
    std::uint32_t avail_out = strm->avail_out;
    std::uint32_t left = static_cast<std::uint32_t>(state->stored_left);
    std::int32_t status = ST_OK;

    switch (static_cast<StoredState>(state->stored_state)) {
    case STORED_LENGTHS:
        if (!in.need(32)) {
            status = ST_NEED_INPUT;
            break;
        }
        {
            const std::uint32_t len = in.hold & 0xffffu;
            const std::uint32_t nlen = in.hold >> 16;
            if (len != (~nlen & 0xffffu)) {
                status = data_error(strm, kMsgStoredLength);
                break;
            }
            left = len;
            if (state->observer != nullptr) state->observer->stored_length(len);
        }
        in.clear();
        state->stored_state = STORED_COPY;
        [[fallthrough]];
    case STORED_COPY:
        status = copy_bytes(state, in, out, avail_out, left);
        // stored_state stays STORED_COPY; the block-header step resets it for the next block.
        if (status == ST_OK) {
            state->mode = state->last != 0 ? MODE_CHECK : MODE_BLOCK;
            if (state->observer != nullptr) state->observer->block_ends({in.next, in.bits});
        }
        break;
    }

    if (append) append_to_window(state, out_start, out);
    in.store(strm, state);
    strm->next_out = out;
    strm->avail_out = avail_out;
    strm->total_out += static_cast<std::uint32_t>(out - out_start);
    state->stored_left = static_cast<std::int32_t>(left);
    return status;
}

} // namespace orvz

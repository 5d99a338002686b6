// kx_unQMXzip: the mode machine that runs one stage per mode, and the stream's accounting.
#include <algorithm>
#include <cstdint>

#include "checksum/adler32.h"
#include "engine/bit_input.h"
#include "checksum/crc32.h"
#include "engine/decoder_state.h"
#include "engine/messages.h"
#include "engine/observer.h"
#include "engine/stages.h"
#include "engine/window.h"
#include "huffman/decode_codes.h"
#include "huffman/dynamic_header.h"
#include "huffman/fixed_tables.h"

namespace orvz {

// Folds bytes just written into the framing's check: the Adler-32 for zlib, the CRC-32 and the
// length for a gzip member, nothing for raw.
void fold_output(DecoderState *state, const std::uint8_t *start, std::uint32_t written) {
    if (state->wrap == WRAP_ZLIB) {
        state->check = update_adler32(state->check, start, written);
    } else if (state->wrap == WRAP_GZIP) {
        state->check = update_crc32(state->check, start, written);
        state->member_size += written;
    }
}

namespace {

enum BlockType : std::uint32_t {
    BLOCK_STORED = 0,
    BLOCK_FIXED = 1,
    BLOCK_DYNAMIC = 2,
    BLOCK_RESERVED = 3,
};

// BFINAL and BTYPE: needs 3 bits, so at most one byte is taken. ST_OK with the next mode
// chosen, ST_NEED_INPUT (mode stays MODE_BLOCK), ST_DATA_ERROR or ST_MEM_ERROR.
std::int32_t read_block_header(z_stream_s *strm, DecoderState *state) {
    // A resynchronisation may land here on a stream whose window was never allocated (a search
    // right after Init). Every block writes the window, so it must exist before any bit is read;
    // a failure keeps MODE_BLOCK, and Reset then restarts from MODE_START. Such a stream has
    // never read a header nor produced a byte, so its running check starts here, as a header
    // would have started it (the Adler-32 at 1, a gzip member's CRC-32 at 0).
    if (state->window == nullptr) {
        const std::int32_t status = allocate_window(strm, state);
        if (status != ST_OK) return status;
        state->check = state->wrap == WRAP_GZIP ? 0 : 1;
        state->member_size = 0;
    }

    BitInput in = BitInput::load(strm, state);
    std::int32_t status = ST_OK;
    if (!in.need(3)) {
        status = ST_NEED_INPUT;
    } else {
        state->last = static_cast<std::int32_t>(in.peek(1));
        const auto type = static_cast<BlockType>((in.hold >> 1) & 3u);
        if (state->observer != nullptr) {
            state->observer->block_begins(
                {static_cast<std::int32_t>(type), state->last != 0, {in.next, in.bits}});
        }
        in.drop(3);
        switch (type) {
        case BLOCK_STORED:
            in.align(); // LEN starts at the next byte boundary
            state->stored_left = 0;
            state->stored_state = STORED_LENGTHS;
            state->mode = MODE_STORED;
            break;
        case BLOCK_FIXED:
            load_fixed_tables(state); // mode = MODE_CODES
            break;
        case BLOCK_DYNAMIC:
            state->table_state = TABLE_START;
            state->mode = MODE_TABLE;
            break;
        case BLOCK_RESERVED:
            status = data_error(strm, kMsgBlockType); // the three bits stay consumed
            break;
        }
    }
    in.store(strm, state);
    return status;
}

// The Adler-32 trailer, most significant byte first. Entered byte-aligned with the bytes held
// being its first ones; a short input leaves them held for the next call. ST_OK (MODE_DONE),
// ST_NEED_INPUT or ST_DATA_ERROR (mode stays MODE_CHECK).
std::int32_t read_trailer(z_stream_s *strm, DecoderState *state) {
    BitInput in = BitInput::load(strm, state);
    std::int32_t status = ST_OK;
    if (!in.need(32)) {
        status = ST_NEED_INPUT;
    } else {
        const std::uint32_t held = in.big_endian32();
        if (state->observer != nullptr) {
            state->observer->trailer(held, state->check, {in.next, in.bits});
        }
        if (held != state->check) {
            status = data_error(strm, kMsgDataCheck);
        } else {
            in.clear();
            state->mode = MODE_DONE;
        }
    }
    in.store(strm, state);
    return status;
}

// Runs the symbol decoder and folds exactly what it wrote into the running check and
// total_out, whatever it returned: bytes written before a stop or an error are output like any
// other.
template <typename Stage>
std::int32_t run_output_stage(z_stream_s *strm, DecoderState *state, Stage stage) {
    std::uint8_t *const start = strm->next_out;
    const std::int32_t status = stage();
    const auto written = static_cast<std::uint32_t>(strm->next_out - start);
    if (written > 0) {
        fold_output(state, start, written);
        strm->total_out += written;
    }
    return status;
}

// The step at a stream's start, by framing.
std::int32_t read_header(z_stream_s *strm, DecoderState *state) {
    switch (static_cast<Wrap>(state->wrap)) {
    case WRAP_ZLIB:
        return read_stream_header(strm, state);
    case WRAP_GZIP:
        return read_gzip_header(strm, state);
    case WRAP_AUTO:
        return choose_framing(strm, state); // on ST_OK the mode is still MODE_HEADER
    case WRAP_RAW:
        return start_raw_stream(strm, state);
    }
    return ST_DATA_ERROR; // no framing outside the four
}

// Raw streams only. Whole bytes held beyond the bits in use go back to the input, as far as this
// call took them from it (they lie just before next_in, in the caller's area): after the final
// block they are not the stream's, and while output is full they would otherwise be held across
// calls, where no later step could give them back. The symbol decoder takes a byte only when the
// bits held cannot decide the code, so what is held at a stop is never more than that.
void give_back_whole_bytes(z_stream_s *strm, DecoderState *state, const std::uint8_t *in_entry) {
    const auto taken = static_cast<std::uint32_t>(strm->next_in - in_entry);
    const std::uint32_t n = std::min(static_cast<std::uint32_t>(state->bits) / 8, taken);
    if (n == 0) return;
    strm->next_in -= n;
    strm->avail_in += n;
    state->bits -= static_cast<std::int32_t>(8 * n);
    state->hold &= state->bits >= 32 ? ~0u : (1u << state->bits) - 1u;
}

// The step after the final block, by framing. A raw stream ends there: the rest of its last
// byte was dropped at the block's end, and any whole byte after it is returned unconsumed.
std::int32_t read_trailer_of(z_stream_s *strm, DecoderState *state, const std::uint8_t *in_entry) {
    switch (static_cast<Wrap>(state->wrap)) {
    case WRAP_ZLIB:
    case WRAP_AUTO: // undecided only after a resynchronisation skipped the header: read as zlib
        return read_trailer(strm, state);
    case WRAP_GZIP:
        return read_gzip_trailer(strm, state);
    case WRAP_RAW:
        give_back_whole_bytes(strm, state, in_entry);
        state->hold = 0;
        state->bits = 0;
        state->mode = MODE_DONE;
        return ST_OK;
    }
    return ST_DATA_ERROR;
}

} // namespace

} // namespace orvz

extern "C" {

std::int32_t kx_unQMXzip(z_stream_s *strm, std::int32_t flush) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    DecoderState *const state = state_of(strm);
    const std::uint8_t *const in_entry = strm->next_in;
    const std::uint8_t *const out_entry = strm->next_out;

    // Lasting statuses: once a call has ended with ST_STREAM_END, ST_NEED_DICT, ST_DATA_ERROR or
    // ST_MEM_ERROR, the status stays in the state and every later call starts from it, so the
    // loop below never runs and the call returns the same result consuming nothing. Only Reset,
    // installing the awaited dictionary, or a successful resynchronisation clear it.
    std::int32_t status = state->status;

    // Every action either ends the call with a status other than ST_OK or has chosen the next
    // mode, so one call runs as many headers and blocks as its input and output allow, unless
    // FLUSH_BLOCK asks to stop where a block ends.
    bool block_ended = false;
    while (status == ST_OK && !block_ended) {
        std::int32_t next = ST_DATA_ERROR; // no mode outside the machine can run
        const auto running = static_cast<Mode>(state->mode);
        switch (running) {
        case MODE_START:
            next = allocate_window(strm, state);
            if (next == ST_OK) state->mode = MODE_HEADER;
            break;
        case MODE_HEADER:
            next = read_header(strm, state);
            break;
        case MODE_DICTID:
            next = read_dict_id(strm, state);
            break;
        case MODE_BLOCK:
            next = read_block_header(strm, state);
            break;
        case MODE_STORED:
            next = copy_stored_block(strm, state, false); // folds its own output; no append
            break;
        case MODE_TABLE:
            next = read_dynamic_header(strm, state);
            break;
        case MODE_CODES:
            next = run_output_stage(strm, state, [&] { return decode_codes(state, strm, out_entry); });
            break;
        case MODE_CHECK:
            next = read_trailer_of(strm, state, in_entry);
            break;
        case MODE_DONE:
            next = ST_STREAM_END;
            break;
        case MODE_DICT: // reached only if the lasting ST_NEED_DICT was cleared some other way
        case MODE_SYNC: // a search is under way; only kx_unQMXzipSync leaves this mode
            next = ST_DATA_ERROR; // msg is left alone
            break;
        }
        status = next;
        // Only the two body stages end a block, and going on to MODE_BLOCK means it was not
        // final; a header going there has put the first block next.
        block_ended = flush == FLUSH_BLOCK && status == ST_OK && state->mode == MODE_BLOCK &&
                      (running == MODE_STORED || running == MODE_CODES || running == MODE_HEADER);
    }

    // The blocks leave their output in the output area, where later blocks of the call read
    // it; the ring takes it once, now, and only the newest wsize bytes of it, all that a later
    // call can reach.
    if (strm->next_out != out_entry) append_to_window(state, out_entry, strm->next_out);
    if (status == ST_OUTPUT_FULL && state->wrap == WRAP_RAW) give_back_whole_bytes(strm, state, in_entry);
    strm->total_in += static_cast<std::uint32_t>(strm->next_in - in_entry);

    if (block_ended) return RESULT_OK; // status ST_OK: the next call reads the block header
    if (status == ST_NEED_INPUT || status == ST_OUTPUT_FULL) {
        state->status = ST_OK; // the interrupted stage resumes on the next call
        const bool progress = strm->next_in != in_entry || strm->next_out != out_entry;
        return progress && flush != FLUSH_FINISH ? RESULT_OK : RESULT_BUF_ERROR;
    }
    // Only the call that met the error reports it; later calls just repeat the lasting status.
    if (status == ST_DATA_ERROR && state->status == ST_OK && state->observer != nullptr) {
        state->observer->damage(strm->msg, {strm->next_in, state->bits});
    }
    state->status = status;
    return result_of_status(status);
}

} // extern "C"

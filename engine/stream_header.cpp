// What a stream starts with: the zlib header (CMF, FLG) and the preset-dictionary identifier
// that may follow it, the automatic framing's choice, and the start of a raw stream.
#include <cstdint>

#include "engine/bit_input.h"
#include "engine/messages.h"
#include "engine/observer.h"
#include "engine/stages.h"

namespace orvz {

namespace {

constexpr std::uint32_t kMethodDeflate = 8; // CM: the only compression method there is
constexpr std::uint32_t kFlagDict = 0x20;   // FLG bit 5: a dictionary identifier follows
constexpr std::uint32_t kGzipMagic = 0x8b1f; // ID1 0x1F, ID2 0x8B as the first 16 bits held

} // namespace

// Needs 16 bits held; a stream starts with an empty bit buffer, so they are CMF (bits 0..7) and
// FLG (bits 8..15). On an error both bytes stay consumed. ST_OK leaves the bit buffer empty.
std::int32_t read_stream_header(z_stream_s *strm, DecoderState *state) {
    BitInput in = BitInput::load(strm, state);
    std::int32_t status = ST_OK;
    if (!in.need(16)) {
        status = ST_NEED_INPUT;
    } else {
        const std::uint32_t cmf = in.peek(8);
        const std::uint32_t flg = (in.hold >> 8) & 0xffu;
        // The three tests run in this order, each with its own message.
        if ((cmf * 256u + flg) % 31u != 0) {
            status = data_error(strm, kMsgHeaderCheck);
        } else if ((cmf & 0x0fu) != kMethodDeflate) {
            status = data_error(strm, kMsgMethod);
        } else {
            in.drop(4);
            const std::int32_t cinfo = static_cast<std::int32_t>(in.peek(4));
            if (cinfo + 8 > state->wbits) {
                status = data_error(strm, kMsgWindowSize);
            } else {
                strm->adler = 1;
                state->check = 1;
                state->hdr_wsize = 1 << (cinfo + 8);
                state->mode = (flg & kFlagDict) != 0 ? MODE_DICTID : MODE_BLOCK;
                in.clear(); // decoding has no use for FLEVEL; only a listener hears it
                if (state->observer != nullptr) {
                    state->observer->stream_header({static_cast<std::int32_t>(cmf & 0x0fu),
                                                    state->hdr_wsize,
                                                    static_cast<std::int32_t>(flg >> 6),
                                                    (flg & kFlagDict) != 0});
                }
            }
        }
    }
    in.store(strm, state);
    return status;
}

// Needs 16 bits held, from the empty buffer a stream starts with. Every zlib header has a method
// of 8 in the low bits of its first byte, so 1F is never one and the choice cannot take a zlib
// stream for gzip; both bytes stay held for the header reader that follows.
std::int32_t choose_framing(z_stream_s *strm, DecoderState *state) {
    BitInput in = BitInput::load(strm, state);
    std::int32_t status = ST_NEED_INPUT;
    if (in.need(16)) {
        status = ST_OK;
        if (in.peek(16) == kGzipMagic) {
            state->wrap = WRAP_GZIP;
        } else {
            state->wrap = WRAP_ZLIB;
            if (state->head != nullptr) state->head->done = -1;
        }
    }
    in.store(strm, state);
    return status;
}

// A raw stream has no header: its first block starts at its first bit. The mode moves on only
// once there is input, so that until then the stream counts as not begun and a dictionary may
// still be set.
std::int32_t start_raw_stream(z_stream_s *strm, DecoderState *state) {
    if (strm->avail_in == 0 && state->bits == 0) return ST_NEED_INPUT;
    state->mode = MODE_BLOCK;
    return ST_OK;
}

// Needs 32 bits held, starting from the empty buffer the header left. Always ends the call:
// ST_NEED_DICT (identifier in dict_id and adler, mode MODE_DICT) or ST_NEED_INPUT.
std::int32_t read_dict_id(z_stream_s *strm, DecoderState *state) {
    BitInput in = BitInput::load(strm, state);
    std::int32_t status = ST_NEED_INPUT;
    if (in.need(32)) {
        const std::uint32_t id = in.big_endian32();
        state->dict_id = id;
        strm->adler = id;
        in.clear();
        state->mode = MODE_DICT;
        status = ST_NEED_DICT;
    }
    in.store(strm, state);
    return status;
}

} // namespace orvz

// The zlib stream header (CMF, FLG) and the preset-dictionary identifier that may follow it.
#include <cstdint>

#include "engine/bit_input.h"
#include "engine/messages.h"
#include "engine/observer.h"
#include "engine/stages.h"

namespace orvz {

namespace {

constexpr std::uint32_t kMethodDeflate = 8; // CM: the only compression method there is
constexpr std::uint32_t kFlagDict = 0x20;   // FLG bit 5: a dictionary identifier follows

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

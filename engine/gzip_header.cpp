// The gzip member header (RFC 1952), read so that any split of the input resumes exactly; its
// fields go to the caller's header record as they arrive. Also the two entry points around it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/bit_input.h"
#include "checksum/crc32.h"
#include "engine/messages.h"
#include "engine/observer.h"
#include "engine/stages.h"

namespace orvz {
namespace {

constexpr std::uint32_t kId1 = 0x1f;
constexpr std::uint32_t kId2 = 0x8b;
constexpr std::uint32_t kMethodDeflate = 8;

// FLG bits. The three high ones are reserved: a header that sets one may carry fields this
// decoder cannot know how to skip.
constexpr std::uint32_t kFlagText = 0x01;
constexpr std::uint32_t kFlagHcrc = 0x02;
constexpr std::uint32_t kFlagExtra = 0x04;
constexpr std::uint32_t kFlagName = 0x08;
constexpr std::uint32_t kFlagComment = 0x10;
constexpr std::uint32_t kFlagsReserved = 0xe0;

// The next bytes of a variable field: at most `most`, ending after a zero byte when `to_zero`,
// as one run straight from the input. A byte still in the bit buffer comes alone through
// `spare` (only ID1 and ID2 ever wait there, so this is a safeguard). Empty when the input ran out.
std::span<const std::uint8_t> take_run(BitInput &in, std::uint32_t most, bool to_zero,
                                       std::uint8_t &spare) {
    if (in.bits >= 8) {
        spare = static_cast<std::uint8_t>(in.peek(8));
        in.drop(8);
        return {&spare, 1};
    }
    std::uint32_t n = std::min(most, in.avail);
    if (to_zero && n > 0) {
        if (const void *zero = std::memchr(in.next, 0, n); zero != nullptr) {
            n = static_cast<std::uint32_t>(static_cast<const std::uint8_t *>(zero) - in.next) + 1;
        }
    }
    const std::span<const std::uint8_t> run(in.next, n);
    in.next += n;
    in.avail -= n;
    return run;
}

std::uint32_t saturating_add(std::uint32_t a, std::size_t b) {
    return b > UINT32_MAX - a ? UINT32_MAX : a + static_cast<std::uint32_t>(b);
}

// Appends to a zero-terminated text in the caller's area of `max` bytes: what still fits
// before the terminator is stored, `len` counts every byte of the text, stored or not.
void append_text(std::uint8_t *area, std::uint32_t max, std::uint32_t &len,
                 std::span<const std::uint8_t> bytes) {
    if (area != nullptr && max > 0) {
        const std::uint32_t stored = std::min(len, max - 1);
        const std::size_t n = std::min<std::size_t>(bytes.size(), max - 1 - stored);
        if (n > 0) std::memcpy(area + stored, bytes.data(), n);
        area[stored + n] = 0;
    }
    len = saturating_add(len, bytes.size());
}

// Stores the bytes of FEXTRA that lie at `at` and on, as far as the caller's area reaches.
void store_extra(gzip_header_s *head, std::uint32_t at, std::span<const std::uint8_t> bytes) {
    if (head == nullptr || head->extra == nullptr || at >= head->extra_max) return;
    const std::size_t n = std::min<std::size_t>(bytes.size(), head->extra_max - at);
    std::memcpy(head->extra + at, bytes.data(), n);
}

// A record about to describe a new header: nothing read yet, empty texts.
void clear_fields(gzip_header_s *head) {
    head->flags = 0;
    head->text = 0;
    head->time = 0;
    head->xflags = 0;
    head->os = 0;
    head->extra_len = 0;
    head->name_len = 0;
    head->comment_len = 0;
    head->hcrc = 0;
    head->done = 0;
    if (head->name != nullptr && head->name_max > 0) head->name[0] = 0;
    if (head->comment != nullptr && head->comment_max > 0) head->comment[0] = 0;
}

} // namespace

// Reads from gz_state on, one field at a time, each byte consumed as it is looked at (on an
// error the offending byte stays consumed). Every header byte before the CRC16 feeds gz_crc.
std::int32_t read_gzip_header(z_stream_s *strm, DecoderState *state) {
    BitInput in = BitInput::load(strm, state);
    gzip_header_s *const head = state->head;
    std::int32_t gz = state->gz_state;
    std::uint32_t flags = static_cast<std::uint32_t>(state->gz_flags);
    std::uint32_t count = state->gz_count;
    std::uint32_t value = state->gz_value;
    std::uint32_t crc = state->gz_crc;
    std::int32_t status = ST_OK;
    std::uint8_t byte = 0;

    // One byte into `byte`, counted into the header's CRC unless it is the CRC16 itself.
    const auto next = [&](bool counted) {
        if (!in.need(8)) return false;
        byte = static_cast<std::uint8_t>(in.peek(8));
        in.drop(8);
        if (counted) crc = update_crc32(crc, &byte, 1);
        return true;
    };
    // A format error in the field of `size` bytes just consumed; a listener hears where the
    // field begins (its bytes are held no more, so the point counts them back as held bits).
    const auto refuse = [&](const char *message, std::int32_t size) {
        if (state->observer != nullptr) {
            state->observer->refused_field({in.next, in.bits + 8 * size});
        }
        return data_error(strm, message);
    };
    // A little-endian field of `size` bytes assembled in `value`, `count` of them read so far.
    const auto field = [&](std::uint32_t size, bool counted) {
        while (count < size) {
            if (!next(counted)) return false;
            value |= static_cast<std::uint32_t>(byte) << (8 * count);
            ++count;
        }
        return true;
    };
    // A zero-terminated field, in runs; false when the input ran out before its zero byte.
    const auto text = [&](std::uint8_t *area, std::uint32_t max, std::uint32_t *len) {
        for (;;) {
            std::uint8_t spare = 0;
            const std::span<const std::uint8_t> run = take_run(in, UINT32_MAX, true, spare);
            if (run.empty()) return false;
            crc = update_crc32(crc, run.data(), static_cast<std::uint32_t>(run.size()));
            const bool ends = run.back() == 0;
            if (len != nullptr) append_text(area, max, *len, ends ? run.first(run.size() - 1) : run);
            if (ends) return true;
        }
    };

    switch (static_cast<GzipState>(gz)) {
    case GZ_ID1:
        crc = 0;
        if (!next(true)) {
            status = ST_NEED_INPUT;
            break;
        }
        if (byte != kId1) {
            status = refuse(kMsgGzipMagic, 1);
            break;
        }
        gz = GZ_ID2;
        [[fallthrough]];
    case GZ_ID2:
        if (!next(true)) {
            status = ST_NEED_INPUT;
            break;
        }
        if (byte != kId2) {
            status = refuse(kMsgGzipMagic, 1);
            break;
        }
        gz = GZ_METHOD;
        [[fallthrough]];
    case GZ_METHOD:
        if (!next(true)) {
            status = ST_NEED_INPUT;
            break;
        }
        if (byte != kMethodDeflate) {
            status = refuse(kMsgMethod, 1);
            break;
        }
        gz = GZ_FLAGS;
        [[fallthrough]];
    case GZ_FLAGS:
        if (!next(true)) {
            status = ST_NEED_INPUT;
            break;
        }
        if ((byte & kFlagsReserved) != 0) {
            status = refuse(kMsgGzipFlags, 1);
            break;
        }
        flags = byte;
        if (head != nullptr) {
            head->flags = static_cast<std::int32_t>(flags);
            head->text = (flags & kFlagText) != 0 ? 1 : 0;
            head->hcrc = (flags & kFlagHcrc) != 0 ? 1 : 0;
        }
        gz = GZ_MTIME;
        count = 0;
        value = 0;
        [[fallthrough]];
    case GZ_MTIME:
        if (!field(4, true)) {
            status = ST_NEED_INPUT;
            break;
        }
        if (head != nullptr) head->time = value;
        gz = GZ_XFL;
        [[fallthrough]];
    case GZ_XFL:
        if (!next(true)) {
            status = ST_NEED_INPUT;
            break;
        }
        if (head != nullptr) head->xflags = byte;
        gz = GZ_OS;
        [[fallthrough]];
    case GZ_OS:
        if (!next(true)) {
            status = ST_NEED_INPUT;
            break;
        }
        if (head != nullptr) head->os = byte;
        gz = GZ_XLEN;
        count = 0;
        value = 0;
        [[fallthrough]];
    case GZ_XLEN:
        if ((flags & kFlagExtra) != 0) {
            if (!field(2, true)) {
                status = ST_NEED_INPUT;
                break;
            }
            if (head != nullptr) head->extra_len = value;
            count = value; // from here on: the field's bytes still to come; value keeps XLEN
        }
        gz = GZ_EXTRA;
        [[fallthrough]];
    case GZ_EXTRA:
        if ((flags & kFlagExtra) != 0) {
            while (count > 0) {
                std::uint8_t spare = 0;
                const std::span<const std::uint8_t> run = take_run(in, count, false, spare);
                if (run.empty()) break;
                crc = update_crc32(crc, run.data(), static_cast<std::uint32_t>(run.size()));
                store_extra(head, value - count, run);
                count -= static_cast<std::uint32_t>(run.size());
            }
            if (count > 0) {
                status = ST_NEED_INPUT;
                break;
            }
        }
        gz = GZ_NAME;
        [[fallthrough]];
    case GZ_NAME:
        if ((flags & kFlagName) != 0 &&
            !text(head != nullptr ? head->name : nullptr, head != nullptr ? head->name_max : 0,
                  head != nullptr ? &head->name_len : nullptr)) {
            status = ST_NEED_INPUT;
            break;
        }
        gz = GZ_COMMENT;
        [[fallthrough]];
    case GZ_COMMENT:
        if ((flags & kFlagComment) != 0 &&
            !text(head != nullptr ? head->comment : nullptr, head != nullptr ? head->comment_max : 0,
                  head != nullptr ? &head->comment_len : nullptr)) {
            status = ST_NEED_INPUT;
            break;
        }
        gz = GZ_HCRC;
        count = 0;
        value = 0;
        [[fallthrough]];
    case GZ_HCRC:
        if ((flags & kFlagHcrc) != 0) {
            if (!field(2, false)) {
                status = ST_NEED_INPUT;
                break;
            }
            // The low 16 bits of the CRC-32 of every header byte before these two.
            if (value != (crc & 0xffffu)) {
                status = refuse(kMsgHeaderCrc, 2);
                break;
            }
        }
        // The member's data starts: its check and size count from here.
        if (head != nullptr) head->done = 1;
        state->check = 0;
        state->member_size = 0;
        state->mode = MODE_BLOCK;
        gz = GZ_TRAILER_CRC;
        if (state->observer != nullptr) {
            state->observer->member_header({static_cast<std::int32_t>(flags), head, {in.next, in.bits}});
        }
        break;
    case GZ_TRAILER_CRC:
    case GZ_TRAILER_SIZE:
        // The header is complete; nothing could bring the driver back here but a broken state.
        status = ST_DATA_ERROR;
        break;
    }

    in.store(strm, state);
    state->gz_state = gz;
    state->gz_flags = static_cast<std::int32_t>(flags);
    state->gz_count = count;
    state->gz_value = value;
    state->gz_crc = crc;
    return status;
}

} // namespace orvz

extern "C" {

std::int32_t kx_unQMXzipGetHeader(z_stream_s *strm, gzip_header_s *head) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    DecoderState *const state = state_of(strm);
    if (head == nullptr) {
        // Forgetting a record is always safe.
        state->head = nullptr;
        return RESULT_OK;
    }
    const bool gzip_possible = state->wrap == WRAP_GZIP || state->wrap == WRAP_AUTO;
    const bool not_begun =
        state->mode == MODE_START || (state->mode == MODE_HEADER && state->gz_state == GZ_ID1);
    if (!gzip_possible || !not_begun) return RESULT_STREAM_ERROR;
    clear_fields(head);
    state->head = head;
    return RESULT_OK;
}

std::int32_t kx_unQMXzipNextMember(z_stream_s *strm) {
    using namespace orvz;
    if (strm == nullptr || strm->state == nullptr) return RESULT_STREAM_ERROR;
    DecoderState *const state = state_of(strm);
    if (state->status != ST_STREAM_END || state->wrap != WRAP_GZIP) return RESULT_STREAM_ERROR;
    // The trailer left the bit buffer empty and the next member's first byte at next_in. Later
    // members are gzip members, even when the framing was chosen automatically.
    state->status = ST_OK;
    state->mode = MODE_HEADER;
    state->gz_state = GZ_ID1;
    state->hold = 0;
    state->bits = 0;
    // Each member is a deflate stream of its own: no distance in it reaches the previous one.
    state->history = 0;
    if (state->head != nullptr) clear_fields(state->head);
    return RESULT_OK;
}

} // extern "C"

// Decodes a stream through the engine call by call and checks every call's bookkeeping.
#include "fuzz/checked_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/decoder_state.h"
#include "engine/messages.h"
#include "huffman/table.h"
#include "tests/support/stream_writer.h"

// Helpers that scan whole areas on every call stay out of the fuzzer's coverage feedback: they
// are slow when instrumented, and their compares tell the fuzzer nothing about the engine.
#if defined(__clang__)
#define ORVZ_FUZZ_NO_FEEDBACK __attribute__((noinline, no_sanitize("coverage")))
#else
#define ORVZ_FUZZ_NO_FEEDBACK
#endif

namespace orvz_fuzz {

void fail(const char *what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

namespace {

bool lasting(std::int32_t r) {
    return r == RESULT_STREAM_END || r == RESULT_NEED_DICT || r == RESULT_DATA_ERROR || r == RESULT_MEM_ERROR;
}

// msg may only ever hold one of the engine's own texts.
bool known_message(const char *msg) {
    static const char *const texts[] = {
        orvz::kMsgHeaderCheck, orvz::kMsgMethod,     orvz::kMsgWindowSize,  orvz::kMsgBlockType,
        orvz::kMsgStoredLength, orvz::kMsgCodeLengths, orvz::kMsgLitLenSet, orvz::kMsgDistSet,
        orvz::kMsgRepeat,      orvz::kMsgLitLenCode, orvz::kMsgDistCode,    orvz::kMsgDataCheck,
        orvz::kMsgGzipMagic,   orvz::kMsgGzipFlags,  orvz::kMsgHeaderCrc,   orvz::kMsgLengthCheck,
        orvz::kMsgDistTooFar,
    };
    return std::find(std::begin(texts), std::end(texts), msg) != std::end(texts);
}

// An area of exactly n bytes, so that any access past it is a heap overflow.
std::unique_ptr<std::uint8_t[]> exact_copy(const std::uint8_t *data, std::size_t n) {
    std::unique_ptr<std::uint8_t[]> p(new std::uint8_t[n]);
    if (n != 0) std::memcpy(p.get(), data, n);
    return p;
}

// Entries [from, to) of the table storage hold symbol 0 and marker 255.
ORVZ_FUZZ_NO_FEEDBACK bool clean_from(const std::uint16_t *syms, const std::uint8_t *lens, std::int32_t from,
                                      std::int32_t to) {
    for (std::int32_t i = from; i < to; ++i)
        if (syms[i] != 0 || lens[i] != orvz::MARK_INVALID) return false;
    return true;
}

// What must hold of the decoder state after every call, whatever the input.
void require_sound_state(const z_stream_s &s, std::int32_t result) {
    const auto *st = static_cast<const orvz::DecoderState *>(s.state);
    require(st->bits >= 0 && st->bits <= 32, "bit count out of range");
    // Bytes enter above the bits held, so nothing may be left above them.
    require(st->bits == 32 || (st->hold >> st->bits) == 0, "bits above the held ones");
    require(st->mode >= orvz::MODE_START && st->mode <= orvz::MODE_SYNC, "mode out of range");
    require((st->status != orvz::ST_OK) == lasting(result), "status and result disagree");
    if (st->window != nullptr) {
        require(st->wsize == 32768 && st->wend == st->window + st->wsize, "window bounds");
        require(st->wnext >= st->window && st->wnext < st->wend, "window write position outside the ring");
        require(st->history >= 0 && st->history <= st->wsize, "more history than the ring holds");
    }
    // Between calls no table build runs, so the table storage is clean beyond what is in use.
    require(st->dyn_used >= 0 && st->dyn_used <= st->dyn_cap && st->dyn_cap % orvz::kStorageStep == 0,
            "table storage counts");
    if (st->dyn_cap > 0) {
        require(st->dyn_used < st->dyn_cap, "table storage full to its capacity");
        require(clean_from(st->dyn_syms, st->dyn_lens, st->dyn_used, st->dyn_cap), "table storage not clean");
    }
}

} // namespace

Decoded checked_decode(z_stream_s &s, std::span<const std::uint8_t> stream, const CallPlan &plan,
                       std::size_t cap) {
    Decoded d;
    std::size_t pos = 0;
    int idle = 0;
    std::unique_ptr<std::uint8_t[]> area;
    std::size_t area_size = 0;
    while (true) {
        const std::size_t in_n = std::min(plan.in_chunk(), stream.size() - pos);
        const std::size_t out_n = plan.out_chunk();
        const bool finish = plan.finish();
        const auto input = exact_copy(stream.data() + pos, in_n);
        // Areas are reused while their size stays, refilled after every call.
        if (area == nullptr || area_size != out_n) {
            area.reset(new std::uint8_t[out_n]);
            area_size = out_n;
            std::memset(area.get(), kUnwritten, out_n);
        }

        s.next_in = input.get();
        s.avail_in = static_cast<std::uint32_t>(in_n);
        s.next_out = area.get();
        s.avail_out = static_cast<std::uint32_t>(out_n);
        const std::uint32_t total_in = s.total_in, total_out = s.total_out;
        const char *const msg_before = s.msg;

        const std::int32_t r = kx_unQMXzip(&s, finish ? FLUSH_FINISH : 0);

        // Positions are compared as integers: a pointer outside the areas is itself the finding.
        const auto in_moved = reinterpret_cast<std::uintptr_t>(s.next_in) - reinterpret_cast<std::uintptr_t>(input.get());
        const auto out_moved = reinterpret_cast<std::uintptr_t>(s.next_out) - reinterpret_cast<std::uintptr_t>(area.get());
        require(in_moved <= in_n && in_moved + s.avail_in == in_n, "input position and count disagree");
        require(out_moved <= out_n && out_moved + s.avail_out == out_n, "output passed its area");
        const std::size_t consumed = in_moved, produced = out_moved;
        require(s.total_in - total_in == consumed, "total_in does not match the bytes consumed");
        require(s.total_out - total_out == produced, "total_out does not match the bytes produced");
        // Room past next_out may be written (the fast loop's word copies spill into it), so only
        // the area's end bounds the writes: it is exactly out_n bytes long.
        require(r == RESULT_OK || r == RESULT_BUF_ERROR || lasting(r), "unexpected result");
        if (r == RESULT_BUF_ERROR) require(finish || (consumed == 0 && produced == 0), "BUF_ERROR with progress");
        if (r == RESULT_OK) require(!finish && (consumed != 0 || produced != 0), "OK without progress, or with FINISH");
        // A message exists exactly while a data error lasts: Init, Reset and a found sync marker
        // clear it, and nothing else can leave the stream's status clear. Every format error
        // names itself; only a call in the middle of a resync search (never made here) may
        // report one without a message.
        if (r == RESULT_DATA_ERROR) {
            require(known_message(s.msg), "data error without one of the engine's messages");
            require(msg_before == nullptr, "a new data error on a stream that already had one");
        } else {
            require(s.msg == nullptr, "a message without a data error");
        }
        if (r == RESULT_STREAM_END) require(s.adler == 1, "adler is not 1 at the end of a stream");
        require_sound_state(s, r);

        d.output.insert(d.output.end(), area.get(), area.get() + produced);
        std::memset(area.get(), kUnwritten, out_n);
        pos += consumed;
        d.consumed = pos;
        d.result = r;
        d.message = s.msg != nullptr ? s.msg : "";

        if (lasting(r)) {
            // A lasting status answers at once: nothing consumed or produced, nothing changed.
            const auto rest = exact_copy(stream.data() + pos, stream.size() - pos);
            std::uint8_t spare[16];
            s.next_in = rest.get();
            s.avail_in = static_cast<std::uint32_t>(stream.size() - pos);
            s.next_out = spare;
            s.avail_out = sizeof spare;
            const char *msg = s.msg;
            const std::uint32_t tin = s.total_in, tout = s.total_out, adler = s.adler;
            require(kx_unQMXzip(&s, FLUSH_FINISH) == r, "lasting status changed");
            require(s.next_in == rest.get() && s.avail_in == stream.size() - pos, "lasting status consumed input");
            require(s.next_out == spare && s.avail_out == sizeof spare, "lasting status produced output");
            require(s.total_in == tin && s.total_out == tout && s.adler == adler, "lasting status changed totals");
            require(s.msg == msg, "lasting status changed the message");
            break;
        }
        if (d.output.size() >= cap) {
            d.capped = true;
            break;
        }
        if (consumed == 0 && produced == 0) {
            // No progress is possible only with the input exhausted or no room for output. With
            // room and no input left, nothing more can come out.
            require(in_n == 0 || out_n == 0, "no progress with input and room");
            if (out_n != 0 && pos == stream.size()) break;
            if (++idle >= 64) break; // the plan keeps offering no room
        } else {
            idle = 0;
        }
    }
    return d;
}

void require_true_end(const Decoded &d, std::span<const std::uint8_t> stream) {
    if (d.result != RESULT_STREAM_END) return;
    require(d.consumed >= 6, "stream ended before a header and a trailer");
    const std::uint8_t *t = stream.data() + d.consumed - 4;
    const std::uint32_t trailer = static_cast<std::uint32_t>(t[0]) << 24 | static_cast<std::uint32_t>(t[1]) << 16 |
                                  static_cast<std::uint32_t>(t[2]) << 8 | t[3];
    require(trailer == orvz_test::reference_adler32(d.output), "stream end with a trailer that is not the output's");
}

void require_same(const Decoded &a, const Decoded &b, const char *what) {
    const std::size_t n = std::min(a.output.size(), b.output.size());
    const auto diff = std::mismatch(a.output.begin(), a.output.begin() + static_cast<std::ptrdiff_t>(n), b.output.begin());
    if (diff.first != a.output.begin() + static_cast<std::ptrdiff_t>(n)) {
        std::fprintf(stderr, "%s: first difference at byte %td of %zu/%zu (results %d/%d)\n", what,
                     diff.first - a.output.begin(), a.output.size(), b.output.size(), a.result, b.result);
        fail("decodes disagree on the bytes");
    }
    if (a.capped || b.capped) return;
    // How far ahead the input was taken into the bit buffer may differ at an error (the fast
    // loop reads ahead of need); at the end of a stream or at a dictionary request it may not.
    const bool exact_input = a.result == RESULT_STREAM_END || a.result == RESULT_NEED_DICT;
    if (a.output.size() != b.output.size() || a.result != b.result || a.message != b.message ||
        (exact_input && a.consumed != b.consumed)) {
        std::fprintf(stderr, "%s: %zu/%zu bytes, results %d/%d, messages '%s'/'%s', consumed %zu/%zu\n", what,
                     a.output.size(), b.output.size(), a.result, b.result, a.message.c_str(), b.message.c_str(),
                     a.consumed, b.consumed);
        fail("decodes disagree on the length, result, message or input consumed");
    }
}

bool init_record(z_stream_s &s, FuzzAllocator *alloc, std::int32_t framing) {
    std::memset(&s, 0, sizeof s);
    if (alloc != nullptr) alloc->install(s);
    const std::int32_t r = framing == FRAMING_ZLIB
                               ? kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE)
                               : kx_unQMXzipInit2_(&s, framing, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE);
    if (alloc == nullptr) require(r == RESULT_OK, "Init failed with the default hooks");
    return r == RESULT_OK;
}

Decoded decode_fresh(std::span<const std::uint8_t> stream, const CallPlan &plan, std::size_t cap,
                     std::int32_t framing) {
    z_stream_s s;
    init_record(s, nullptr, framing);
    Decoded d = checked_decode(s, stream, plan, cap);
    require(kx_unQMXzipEnd(&s) == RESULT_OK, "End failed");
    return d;
}

} // namespace orvz_fuzz

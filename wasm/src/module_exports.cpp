// The WebAssembly module's exported functions: one engine record per stream, in module memory.
//
// JavaScript cannot lay out a z_stream_s or reach the engine's hooks, so every stream gets its
// record here and each function below fills in the positions and counts for one engine call.
// Addresses are module-memory offsets; every count is a 32-bit unsigned value.
#include <cstdint>
#include <cstdlib>

#include "checksum/crc32.h"
#include "engine/orvzlib.h"

#define ORVZ_EXPORT(name) extern "C" __attribute__((export_name(#name), used))

namespace {

// Allocations the engine may still make before the hooks start failing; negative = no limit.
// Tests set it to prove that a memory error reaches JavaScript as an error, never as garbage.
std::int32_t allocations_left = -1;

// Tests set it to grow module memory by one page before every allocation, so that each call
// that allocates (the engine's window and tables, the JavaScript side's areas) replaces the
// memory's buffer at that very point and any view JavaScript still holds of it goes empty.
bool grow_on_allocation = false;

void grow_if_asked() {
    if (grow_on_allocation) __builtin_wasm_memory_grow(0, 1);
}

void *stream_alloc(void *, std::uint32_t items, std::uint32_t size) {
    if (allocations_left == 0) return nullptr;
    if (allocations_left > 0) --allocations_left;
    grow_if_asked();
    return std::calloc(items, size);
}

void stream_free(void *, void *address) { std::free(address); }

} // namespace

// A new stream in the framing given (FRAMING_RAW .. FRAMING_AUTO): its record and decoder state,
// or 0 when memory runs out or the framing is unknown.
ORVZ_EXPORT(orvz_open) z_stream_s *orvz_open(std::int32_t framing) {
    grow_if_asked();
    auto *strm = static_cast<z_stream_s *>(std::calloc(1, sizeof(z_stream_s)));
    if (strm == nullptr) return nullptr;
    strm->zalloc = stream_alloc;
    strm->zfree = stream_free;
    if (kx_unQMXzipInit2_(strm, framing, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) {
        std::free(strm);
        return nullptr;
    }
    return strm;
}

// Releases the stream's memory and its record; the address is dead afterwards.
ORVZ_EXPORT(orvz_close) void orvz_close(z_stream_s *strm) {
    if (strm == nullptr) return;
    kx_unQMXzipEnd(strm);
    std::free(strm);
}

// One engine call over in[0, in_length) into out[0, out_length). What it consumed and produced
// is read back with orvz_avail_in / orvz_avail_out.
ORVZ_EXPORT(orvz_inflate)
std::int32_t orvz_inflate(z_stream_s *strm, const std::uint8_t *in, std::uint32_t in_length,
                          std::uint8_t *out, std::uint32_t out_length, std::int32_t flush) {
    strm->next_in = in;
    strm->avail_in = in_length;
    strm->next_out = out;
    strm->avail_out = out_length;
    return kx_unQMXzip(strm, flush);
}

// Skips in[0, in_length) up to and including the next full-flush marker.
ORVZ_EXPORT(orvz_sync)
std::int32_t orvz_sync(z_stream_s *strm, const std::uint8_t *in, std::uint32_t in_length) {
    strm->next_in = in;
    strm->avail_in = in_length;
    return kx_unQMXzipSync(strm);
}

ORVZ_EXPORT(orvz_avail_in) std::uint32_t orvz_avail_in(const z_stream_s *strm) { return strm->avail_in; }
ORVZ_EXPORT(orvz_avail_out) std::uint32_t orvz_avail_out(const z_stream_s *strm) { return strm->avail_out; }
// The dictionary identifier while one is awaited, 1 otherwise.
ORVZ_EXPORT(orvz_adler) std::uint32_t orvz_adler(const z_stream_s *strm) { return strm->adler; }
// The engine's text for the last format error, or 0.
ORVZ_EXPORT(orvz_message) const char *orvz_message(const z_stream_s *strm) { return strm->msg; }

// After a gzip member's end: goes on with the member that follows in the input (RESULT_OK), or
// RESULT_STREAM_ERROR when no gzip member has just ended (a zlib or raw stream's end).
ORVZ_EXPORT(orvz_next_member) std::int32_t orvz_next_member(z_stream_s *strm) { return kx_unQMXzipNextMember(strm); }

ORVZ_EXPORT(orvz_reset) std::int32_t orvz_reset(z_stream_s *strm) { return kx_unQMXzipReset(strm); }

ORVZ_EXPORT(orvz_set_dictionary)
std::int32_t orvz_set_dictionary(z_stream_s *strm, const std::uint8_t *dictionary, std::uint32_t length) {
    return kx_unQMXzipSetDictionary(strm, dictionary, length);
}

ORVZ_EXPORT(orvz_sync_point) std::int32_t orvz_sync_point(z_stream_s *strm) { return kx_unQMXzipSyncPoint(strm); }

// Checkpoints. orvz_inflate with FLUSH_BLOCK stops where a block ends; these tell and read a
// boundary, and place a fresh stream at one.

// At a block boundary: the bits held beyond it (the boundary lies total_in * 8 - bits into the
// input). -1 elsewhere.
ORVZ_EXPORT(orvz_block_boundary) std::int32_t orvz_block_boundary(z_stream_s *strm) {
    std::int32_t bits = 0;
    return kx_unQMXzipBlockBoundary(strm, &bits) == 1 ? bits : -1;
}

// The framing decided (FRAMING_RAW, _ZLIB or _GZIP), the running check (Adler-32, or the gzip
// member's CRC-32) and the gzip member's output length modulo 2^32.
ORVZ_EXPORT(orvz_decided_framing) std::int32_t orvz_decided_framing(z_stream_s *strm) {
    std::int32_t framing = FRAMING_ZLIB;
    kx_unQMXzipGetCheck(strm, &framing, nullptr, nullptr);
    return framing;
}
ORVZ_EXPORT(orvz_check) std::uint32_t orvz_check(z_stream_s *strm) {
    std::uint32_t check = 0;
    kx_unQMXzipGetCheck(strm, nullptr, &check, nullptr);
    return check;
}
ORVZ_EXPORT(orvz_member_size) std::uint32_t orvz_member_size(z_stream_s *strm) {
    std::uint32_t size = 0;
    kx_unQMXzipGetCheck(strm, nullptr, nullptr, &size);
    return size;
}

// The newest min(length, 32768) bytes of history, oldest first, into history; returns the count
// copied, or -1 without a state. The caller asks for no more than the stream has had.
ORVZ_EXPORT(orvz_get_window)
std::int32_t orvz_get_window(z_stream_s *strm, std::uint8_t *history, std::uint32_t length) {
    return kx_unQMXzipGetWindow(strm, history, &length) == RESULT_OK ? static_cast<std::int32_t>(length) : -1;
}

// On a stream just opened or reset: the next bits read are a block header, the running check and
// member length go on from those given, and the record's totals are the low 32 bits of the
// checkpoint's (JavaScript keeps the whole counts).
ORVZ_EXPORT(orvz_resume_at_block)
std::int32_t orvz_resume_at_block(z_stream_s *strm, std::int32_t framing, std::uint32_t check,
                                  std::uint32_t member_size, std::uint32_t total_in, std::uint32_t total_out) {
    const std::int32_t result = kx_unQMXzipResumeAtBlock(strm, framing, check, member_size);
    if (result == RESULT_OK) {
        strm->total_in = total_in;
        strm->total_out = total_out;
    }
    return result;
}

// The history before the next output, without a dictionary check.
ORVZ_EXPORT(orvz_set_window)
std::int32_t orvz_set_window(z_stream_s *strm, const std::uint8_t *history, std::uint32_t length) {
    return kx_unQMXzipSetWindow(strm, history, length);
}

// The low `bits` bits of value into the bit buffer: the rest of the byte holding a boundary.
ORVZ_EXPORT(orvz_prime) std::int32_t orvz_prime(z_stream_s *strm, std::int32_t bits, std::int32_t value) {
    return kx_unQMXzipPrime(strm, bits, value);
}

// The CRC-32 (RFC 1952) of data[0, length) continued from crc: a checkpoint's own check value.
ORVZ_EXPORT(orvz_crc32) std::uint32_t orvz_crc32(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length) {
    return orvz::update_crc32(crc, data, length);
}

ORVZ_EXPORT(orvz_error_text) const char *orvz_error_text(std::int32_t code) { return kx_unQMXzipErrorText(code); }
ORVZ_EXPORT(orvz_version) const char *orvz_version() { return kx_unQMXzipVersion(); }

// Module memory for the JavaScript side's input and output areas (0 when memory runs out).
ORVZ_EXPORT(orvz_malloc) void *orvz_malloc(std::uint32_t size) {
    grow_if_asked();
    return std::malloc(size == 0 ? 1 : size);
}
ORVZ_EXPORT(orvz_free) void orvz_free(void *address) { std::free(address); }

// Tests only: the engine's next `count` allocations succeed and every later one fails
// (negative: no limit again).
ORVZ_EXPORT(orvz_fail_allocations_after) void orvz_fail_allocations_after(std::int32_t count) {
    allocations_left = count;
}
// Tests only: nonzero grows module memory by one page before every allocation from now on.
ORVZ_EXPORT(orvz_grow_on_allocation) void orvz_grow_on_allocation(std::int32_t on) { grow_on_allocation = on != 0; }

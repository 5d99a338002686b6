// The caller-facing binding: one class whose methods marshal a Z_stream into the process-wide
// record strm_c_master and call the engine.
#pragma once

#include <cstdint>
#include <vector>

#include <orvzlib/orvzlib.h>

namespace OrvZlib {

// The caller's record. Input and output always start at element 0 of the two arrays.
struct Z_stream {
    std::vector<std::uint8_t> next_in;  // compressed input, read from element 0
    std::uint32_t avail_in = 0;         // bytes available from element 0; unconsumed on return
    std::uint32_t total_in = 0;         // running count of input consumed
    std::vector<std::uint8_t> next_out; // output area, written from element 0
    std::uint32_t avail_out = 0;        // free space from element 0; still free on return
    std::uint32_t total_out = 0;        // running count of bytes produced
    const char *msg = nullptr;          // never read or written by the binding
    internal_state *state = nullptr;    // never read or written by the binding
    alloc_func zalloc = nullptr;        // carried in and back; Init replaces it
    free_func zfree = nullptr;          // carried in and back; Init replaces it
    void *opaque = nullptr;             // carried in and back; Init replaces it
    std::int32_t data_type = 0;         // carried in and back
    std::uint32_t adler = 0;            // written back only
    std::uint32_t reserved = 0;         // written back only
};

// Every instance works on the same process-wide stream: one stream per process, and calls must
// not overlap (OrvZlib::Decompressor in <orvzlib/decompressor.h> serves any number of streams).
// Each method copies the record in, calls one engine entry point, copies the counters, hooks,
// data_type, adler and reserved back and returns the engine's result unchanged.
// - An empty next_in or next_out throws std::out_of_range before the engine runs; the record
//   and the stream are left as they were.
// - avail_in or avail_out larger than its array: RESULT_STREAM_ERROR, the engine is not entered
//   and the record is not written back.
// - Init always hands the engine null hooks, so the defaults come back in zalloc, zfree and
//   opaque; keep using the record Init filled in. Init while a stream is open ends that stream
//   first (with the hooks the last call presented), so reconnecting without End does not leak.
class ORVZLIB_API OrvZlibClass {
public:
    OrvZlibClass() = default;

    std::int32_t unQMXzipInit_CS(Z_stream &pStream);
    std::int32_t unQMXzip_CS(Z_stream &pStream, std::int32_t iFlush);
    std::int32_t unQMXzipEnd_CS(Z_stream &pStream);
    std::int32_t unQMXzipReset_CS(Z_stream &pStream);
};

} // namespace OrvZlib

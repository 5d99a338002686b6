// The binding class: copies the caller's Z_stream into strm_c_master, calls one engine entry
// point and copies the counters back.
#include "binding/orvzlib_class.h"

#include "binding/strm_c_master.h"

namespace OrvZlib {

constinit z_stream_s strm_c_master{};

namespace {

enum class Entry { Init, Decompress, End, Reset };

// All four methods share this: only the engine call, and null hooks for Init, differ.
std::int32_t marshal(Z_stream &record, Entry entry, std::int32_t flush) {
    // Element 0 of each array is where the engine reads and writes. at() throws for an empty
    // array, before anything is stored, so the record and the stream stay as they were.
    const std::uint8_t *in = &record.next_in.at(0);
    std::uint8_t *out = &record.next_out.at(0);

    // The engine trusts the counts; one larger than its array would send it past the end.
    if (record.avail_in > record.next_in.size() || record.avail_out > record.next_out.size()) {
        return RESULT_STREAM_ERROR;
    }

    z_stream_s &master = strm_c_master;

    // A viewer that reconnects without End would otherwise strand the old state and its
    // window. The hooks that can release them are the ones master holds now, before Init
    // replaces them with null ones.
    if (entry == Entry::Init && master.state != nullptr) {
        kx_unQMXzipEnd(&master);
    }

    master.next_in = in;
    master.avail_in = record.avail_in;
    master.total_in = record.total_in;
    master.next_out = out;
    master.avail_out = record.avail_out;
    master.total_out = record.total_out;
    if (entry == Entry::Init) {
        // Always the engine's default hooks, whatever the record holds.
        master.zalloc = nullptr;
        master.zfree = nullptr;
        master.opaque = nullptr;
    } else {
        master.zalloc = record.zalloc;
        master.zfree = record.zfree;
        master.opaque = record.opaque;
    }
    master.data_type = record.data_type;

    std::int32_t result = RESULT_STREAM_ERROR;
    switch (entry) {
    case Entry::Init:
        result = kx_unQMXzipInit_(&master, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE);
        break;
    case Entry::Decompress:
        result = kx_unQMXzip(&master, flush);
        break;
    case Entry::End:
        result = kx_unQMXzipEnd(&master);
        break;
    case Entry::Reset:
        result = kx_unQMXzipReset(&master);
        break;
    }

    record.avail_in = master.avail_in;
    record.total_in = master.total_in;
    record.avail_out = master.avail_out;
    record.total_out = master.total_out;
    record.zalloc = master.zalloc;
    record.zfree = master.zfree;
    record.opaque = master.opaque;
    record.data_type = master.data_type;
    record.adler = master.adler;
    record.reserved = master.reserved;
    return result;
}

} // namespace

std::int32_t OrvZlibClass::unQMXzipInit_CS(Z_stream &pStream) {
    return marshal(pStream, Entry::Init, 0);
}

std::int32_t OrvZlibClass::unQMXzip_CS(Z_stream &pStream, std::int32_t iFlush) {
    return marshal(pStream, Entry::Decompress, iFlush);
}

std::int32_t OrvZlibClass::unQMXzipEnd_CS(Z_stream &pStream) {
    return marshal(pStream, Entry::End, 0);
}

std::int32_t OrvZlibClass::unQMXzipReset_CS(Z_stream &pStream) {
    return marshal(pStream, Entry::Reset, 0);
}

} // namespace OrvZlib

// What the stages tell a listener about the stream they decode: the hook behind orvz --explain.
#pragma once

#include <cstdint>

#include "engine/orvzlib.h"

namespace orvz {

// A point in the compressed input as a stage sees it during one call: the input position and
// the bits held there that are not consumed yet. The next bit to be consumed is therefore bit
// 8 * (next_in - first byte of the call's input) - bits, counted from that first byte.
struct InputPoint {
    const std::uint8_t *next_in;
    std::int32_t bits;
};

struct StreamHeaderFacts {
    std::int32_t method;      // CM: 8 is deflate, the only one accepted
    std::int32_t window_size; // bytes, from CINFO
    std::int32_t level;       // FLEVEL, 0..3: the compressor's own hint
    bool fdict;               // a dictionary identifier follows
};

struct MemberHeaderFacts {
    std::int32_t flags;         // FLG as read
    const gzip_header_s *head;  // the caller's record, filled in, or null when none was registered
    InputPoint end;             // the first bit of the member's first block
};

struct BlockFacts {
    std::int32_t type; // BTYPE: 0 stored, 1 fixed, 2 dynamic, 3 reserved (an error follows)
    bool final;        // BFINAL
    InputPoint start;  // the first of the block's three header bits
};

struct DynamicHeaderFacts {
    std::int32_t hlit;     // the fields as sent: HLIT + 257 literal/length lengths,
    std::int32_t hdist;    // HDIST + 1 distance lengths,
    std::int32_t hclen;    // HCLEN + 4 code-length-code lengths
    std::int32_t lit_max;  // longest literal/length code, in bits
    std::int32_t dist_max; // longest distance code, in bits
    InputPoint end;        // the first bit after the header: the block's first code
};

// Called by the stages at a few fixed points, and by the resumable symbol decoder once per
// literal and per match. While a listener is set the fast loop is not used, so every symbol
// passes through that decoder. Events come in stream order; none of them may re-enter the
// engine on the same stream.
class Observer {
public:
    virtual ~Observer() = default;
    // A zlib stream header, once checked (the dictionary identifier, if any, comes after it).
    virtual void stream_header(const StreamHeaderFacts &facts) = 0;
    // A gzip member's header, once complete.
    virtual void member_header(const MemberHeaderFacts &facts) = 0;
    virtual void block_begins(const BlockFacts &facts) = 0;
    // A stored block's LEN, once NLEN has confirmed it.
    virtual void stored_length(std::uint32_t length) = 0;
    virtual void dynamic_header(const DynamicHeaderFacts &facts) = 0;
    virtual void literal() = 0;
    virtual void match(std::int32_t length, std::int32_t distance) = 0;
    // The first bit after the block: after its end-of-block code, or after a stored block's bytes.
    virtual void block_ends(InputPoint end) = 0;
    // The check value the trailer holds and the one computed over the output: the Adler-32 of a
    // zlib stream, the CRC-32 of a gzip member (whose length follows). `start` is the trailer's
    // first byte.
    virtual void trailer(std::uint32_t held, std::uint32_t computed, InputPoint start) = 0;
    // A call ended with a format error; `at` is where decoding stood (an invalid code is
    // still unconsumed there).
    virtual void damage(const char *message, InputPoint at) = 0;
    // Just before damage(): where the header field it refuses begins. A gzip header stage
    // consumes each byte as it looks at it, so the damage point lies after the field; a zlib
    // header keeps its two bytes held, so its damage point is the field itself and this is not
    // called. Listeners that do not place fields need not override it.
    virtual void refused_field(InputPoint start) { static_cast<void>(start); }
};

} // namespace orvz

// Sets the listener of a stream (null removes it). It stays through Reset and resynchronisation
// until End or another call here. RESULT_OK, or RESULT_STREAM_ERROR for a missing record or state.
// Internal, for the orvz tool, which links the internal static library even when the public
// library is shared: the listener is a C++ class in a header that is not installed, so an export
// could only bind every later release to that class's layout, and the shared library does not
// export it.
extern "C" std::int32_t kx_unQMXzipObserve(z_stream_s *strm, orvz::Observer *observer);

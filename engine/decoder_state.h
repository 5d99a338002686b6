// The decoder's private per-stream state, its internal statuses and its modes.
#pragma once

#include <cstdint>

#include "engine/orvzlib.h"

// The record names the state only as an opaque handle; the engine's state is this type.
struct internal_state {};

namespace orvz {

class Observer; // engine/observer.h

// What a stage reports to the driver. ST_NEED_INPUT and ST_OUTPUT_FULL end a call but never
// outlive it; every status from ST_STREAM_END on is kept in DecoderState::status and answers
// every later call at once until the stream is reset.
enum Status : std::int32_t {
    ST_OK = 0,
    ST_NEED_INPUT = 1,
    ST_OUTPUT_FULL = 2,
    ST_STREAM_END = 3,
    ST_NEED_DICT = 4,
    ST_DATA_ERROR = 5,
    ST_MEM_ERROR = 6,
};

// The driver's mode machine. One call runs as many modes as input and output allow.
//
//   START --window--> HEADER --FDICT--> DICTID --id read--> DICT --dictionary set--> BLOCK
//                       |                                                             ^
//                       +------------- no FDICT; gzip header read; raw ---------------+
//
//   BLOCK --type 0--> STORED --+
//   BLOCK --type 1-----------> CODES --+--> not final: BLOCK
//   BLOCK --type 2--> TABLE -> CODES --+--> final: CHECK --trailer ok--> DONE
//           STORED ----------------------^ (same two exits)
//
//   FLUSH_BLOCK ends a call on the way from HEADER, STORED or CODES to BLOCK (a block boundary).
//   Restoring a checkpoint: START/HEADER --ResumeAtBlock--> BLOCK, no header read.
//   any --resynchronisation--> SYNC --full-flush marker found--> BLOCK
//   Reset: START while no window exists, HEADER once it does. Errors leave the mode alone.
//
//   HEADER reads what the framing (wrap) has there: the zlib header; the gzip header; nothing
//   for raw (it only waits for the first input, so a dictionary can still be set before it);
//   for the automatic framing the first two bytes, which choose zlib or gzip and stay held.
//   CHECK reads the Adler-32 trailer, the gzip CRC-32 and length, or (raw) nothing: whole bytes
//   taken beyond the final block go back to the input. DONE --NextMember (gzip)--> HEADER.
enum Mode : std::int32_t {
    MODE_START = 0,
    MODE_HEADER = 1,
    MODE_DICTID = 2,
    MODE_DICT = 3,
    MODE_BLOCK = 4,
    MODE_STORED = 5,
    MODE_TABLE = 6,
    MODE_CODES = 7,
    MODE_CHECK = 8,
    MODE_DONE = 9,
    MODE_SYNC = 10,
};

// The framing of the stream being decoded; the values are the public FRAMING_ constants.
enum Wrap : std::int32_t {
    WRAP_RAW = FRAMING_RAW,
    WRAP_ZLIB = FRAMING_ZLIB,
    WRAP_GZIP = FRAMING_GZIP,
    WRAP_AUTO = FRAMING_AUTO, // until the first two bytes decide; then WRAP_ZLIB or WRAP_GZIP
};

// Gzip member sub-state: the header field being read, then the trailer's two words.
//   ID1 -> ID2 -> METHOD -> FLAGS -> MTIME -> XFL -> OS -> XLEN -> EXTRA -> NAME -> COMMENT
//       -> HCRC -> (blocks) -> TRAILER_CRC -> TRAILER_SIZE
// Fields the flags leave out are passed over without a byte.
enum GzipState : std::int32_t {
    GZ_ID1 = 0,      // nothing read yet
    GZ_ID2 = 1,
    GZ_METHOD = 2,
    GZ_FLAGS = 3,
    GZ_MTIME = 4,    // gz_count bytes of it read, assembled in gz_value
    GZ_XFL = 5,
    GZ_OS = 6,
    GZ_XLEN = 7,     // as MTIME
    GZ_EXTRA = 8,    // gz_count bytes of the field still to come
    GZ_NAME = 9,     // up to a zero byte
    GZ_COMMENT = 10, // up to a zero byte
    GZ_HCRC = 11,    // as MTIME
    GZ_TRAILER_CRC = 12,
    GZ_TRAILER_SIZE = 13,
};

// Stored-block sub-state.
enum StoredState : std::int32_t {
    STORED_LENGTHS = 0, // LEN and NLEN not yet read
    STORED_COPY = 1,    // copying; stored_left bytes to go
};

// One decoding-table entry as the symbol decoders keep it: the symbol is what they use; the
// code length beside it is recorded only.
struct TableEntry {
    std::uint16_t symbol;
    std::uint8_t length;
};

inline constexpr int kLensCapacity = 320;    // 288 literal/length + 32 distance lengths
inline constexpr int kCodeLengthTable = 128; // 2^7: the code-length code is at most 7 bits
// Entries of the fast loop's packed tables for a dynamic block: the most any accepted code
// needs with first levels of 10 (literal/length, 288 symbols) and 8 bits (distance, 32
// codes), found by an exhaustive search over all length counts with the builder's sub-table
// widths (tests/packed_enough_main.cpp, which a test checks against these figures). See
// huffman/packed_table.h.
inline constexpr int kPackedLitEnough = 1334;
inline constexpr int kPackedDistEnough = 402;

struct DecoderState : internal_state {
    std::int32_t status;    // Status left by the last call; not ST_OK = lasting
    std::int32_t mode;      // Mode
    std::uint32_t dict_id;  // identifier following an FDICT header, first byte most significant
    std::int32_t wbits;     // log2 of the window size: always 15
    std::int32_t wsize;     // window size in bytes, 1 << wbits
    // Bytes of the stream's history that lie before the output not yet appended to the ring (a
    // driver call's output is appended as the call returns), as far back as a distance can
    // reach: min(wsize, dictionary bytes installed + output appended to the ring since the
    // stream began). The newest `history` bytes before wnext are that history, in
    // order; older ring bytes are not the stream's (zeros, or an earlier stream's). 0 from
    // allocation, Reset (and so a found sync marker, which moves wnext) and NextMember; grown
    // by append_to_window; set by installing a dictionary, and by whatever else fills the ring
    // with a stream's history (a restored window sets it to the bytes restored, at most wsize).
    // Raw and gzip framings refuse a distance beyond it (reachable_history, engine/window.h).
    std::int32_t history;   // (fills the gap before the pointers: no other field moves)
    std::uint8_t *wnext;    // next window write position; window <= wnext < wend once allocated
    std::uint8_t *wend;     // window + wsize
    std::uint8_t *window;   // history ring, null until first needed; owned
    std::uint32_t hold;     // bit buffer, oldest bit in bit 0
    std::int32_t bits;      // valid bits in hold, 0..32
    std::uint32_t check;    // running Adler-32 of the output since the stream header
    std::int32_t last;      // 1 while the current block is the final one
    std::int32_t hdr_wsize; // window size the header announced; recorded only
    std::int32_t wrap;      // Wrap of the stream being decoded (WRAP_ZLIB from kx_unQMXzipInit_)

    std::uint8_t lens[kLensCapacity]; // code lengths of the dynamic header being read
    std::int32_t stored_state;        // StoredState
    std::int32_t stored_left;         // bytes of the stored block still to copy
    std::int32_t max_len;             // longest length found by the last table build
    std::int32_t have;                // lengths read / handed to the builder / sync marker progress
    std::uint8_t *lens_cur;           // first of the `have` lengths handed to the builder

    std::int32_t codes_state; // CodesState of the symbol decoder
    std::int32_t lit_max;     // longest literal/length code in use, in bits
    std::int32_t dist_max;    // longest distance code in use
    std::int32_t lit_root;    // index bits of the literal/length table's first level
    std::int32_t lit_mid;     // index bits of its first two levels together
    std::int32_t dist_root;   // the same for the distance table
    std::int32_t dist_mid;
    TableEntry cur_lit;       // last literal/length entry decoded
    TableEntry cur_dist;      // last distance entry decoded
    std::int32_t length;      // match bytes still to copy
    std::int32_t dist;        // match distance

    // Tables in use for the current block: the fixed constants or a stretch of the growable
    // storage. Borrowed, never released through these.
    const std::uint16_t *lit_syms;
    const std::uint8_t *lit_lens;
    const std::uint16_t *dist_syms;
    const std::uint8_t *dist_lens;

    std::int32_t table_state; // TableState of the dynamic header reader
    std::int32_t nlen;        // HLIT + 257; after its build, the literal/length table's extent
    std::int32_t ndist;       // HDIST + 1; after its build, the distance table's extent
    std::int32_t ncode;       // HCLEN + 4
    std::int32_t ntotal;      // nlen + ndist as read
    std::int32_t cl_bits;     // index width of the code-length table
    std::uint16_t cl_syms[kCodeLengthTable]; // code-length table, symbols
    std::uint8_t cl_lens[kCodeLengthTable];  // code-length table, lengths
    std::uint16_t cur_cl;                    // code-length symbol being applied
    // Where the code lengths stored so far are nonzero, in order, as each is stored: the
    // builds walk these few positions instead of all the lengths (a small block's are mostly
    // zeros). Positions from ntotal on are not listed.
    std::int32_t coded_count;                // entries of coded_syms
    std::uint16_t coded_syms[kLensCapacity]; // positions in lens

    // Growable storage of dynamic-block tables. Entries from dyn_used on hold symbol 0 and
    // marker 255 whenever no build is running.
    std::int32_t dyn_cap;      // entries both arrays hold; 0 while none exists
    std::int32_t dyn_used;     // entries in use by the tables built since the last clear
    std::uint16_t *dyn_syms;   // owned
    std::uint8_t *dyn_lens;    // owned

    // The fast loop's packed tables for the current block, installed together with lit_syms ..
    // dist_lens: the fixed constants or the storage below. Borrowed.
    const std::uint32_t *packed_lit;
    const std::uint32_t *packed_dist;
    std::int32_t packed_lit_bits;  // index width of packed_lit's first level
    std::int32_t packed_dist_bits; // index width of packed_dist's first level
    std::uint32_t packed_lit_storage[kPackedLitEnough];   // a dynamic block's packed tables
    std::uint32_t packed_dist_storage[kPackedDistEnough];

    // The framings beyond zlib. `check` holds the running CRC-32 of a gzip member's output.
    std::int32_t wrap_asked;    // Wrap given at initialisation; Reset sets wrap back to it
    std::int32_t gz_state;      // GzipState
    std::int32_t gz_flags;      // FLG of the gzip header being read
    std::uint32_t gz_count;     // bytes of a little-endian field read, or of FEXTRA still to come
    std::uint32_t gz_value;     // the little-endian field being assembled
    std::uint32_t gz_crc;       // CRC-32 of the header bytes read so far (for FHCRC)
    std::uint32_t member_size;  // bytes produced by the gzip member, modulo 2^32 (ISIZE)
    gzip_header_s *head;        // caller's record for the header fields, or null; borrowed

    // Explain mode's listener, null in ordinary decoding. Stages test it only where a header,
    // a block or the trailer begins or ends (and the resumable decoder per symbol); while it is
    // set the fast loop stays off. Not owned; Reset keeps it.
    Observer *observer;
};

// The state behind a record; callers check strm and strm->state first.
inline DecoderState *state_of(z_stream_s *strm) { return static_cast<DecoderState *>(strm->state); }

} // namespace orvz

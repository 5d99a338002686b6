/* orvzlib engine API: the stream record, result codes and native entry points (C and C++). */
#ifndef ORVZLIB_ENGINE_ORVZLIB_H
#define ORVZLIB_ENGINE_ORVZLIB_H

#include <stdint.h>

/* Beside this header when installed (<orvzlib/orvzlib.h>) and in the source tree alike. */
#include "orvzlib_base.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's own version text; initialisation accepts any version text starting with '1'. */
#define ORVZLIB_VERSION "1.1.f-QMX.1.1.2"

/* Public result codes: 0 and positive values are not errors. */
enum {
    RESULT_NEED_DICT = 2,
    RESULT_STREAM_END = 1,
    RESULT_OK = 0,
    RESULT_ERRNO = -1,
    RESULT_STREAM_ERROR = -2,
    RESULT_DATA_ERROR = -3,
    RESULT_MEM_ERROR = -4,
    RESULT_BUF_ERROR = -5,
    RESULT_VERSION_ERROR = -6
};

/* The flush values the decoder distinguishes; any other value is an ordinary call.
 * FLUSH_FINISH: a call that stops for want of input or output room reports RESULT_BUF_ERROR
 * even when it made progress.
 * FLUSH_BLOCK: as an ordinary call, and besides the call returns RESULT_OK as soon as the
 * stream's (or a gzip member's) header has been read or a block that is not the final one has
 * ended, before any bit of the next block header is read (kx_unQMXzipBlockBoundary then says
 * so): the places a checkpoint can be taken. A raw stream's start is one such place, so that
 * call may return RESULT_OK having moved nothing. */
enum { FLUSH_FINISH = 4, FLUSH_BLOCK = 5 };

/* Allocation hooks. zalloc returns items * size bytes (zero-filled by the default hook) or
 * null; zfree releases what zalloc returned. opaque is passed through untouched. */
typedef void *(*alloc_func)(void *opaque, uint32_t items, uint32_t size);
typedef void (*free_func)(void *opaque, void *address);

/* Framings a stream may be read in (kx_unQMXzipInit2_). kx_unQMXzipInit_ reads zlib. */
enum {
    FRAMING_RAW = 0,  /* deflate blocks alone: no header, no trailer (RFC 1951) */
    FRAMING_ZLIB = 1, /* the zlib header and Adler-32 trailer (RFC 1950) */
    FRAMING_GZIP = 2, /* gzip members: header, CRC-32 and length trailer (RFC 1952) */
    FRAMING_AUTO = 3  /* gzip when the stream starts with 1F 8B, zlib otherwise */
};

/* Opaque to callers: the decoder's private per-stream state. */
struct internal_state;

/* The caller-owned stream record. The engine keeps no copy of it between calls. */
typedef struct z_stream_s {
    const uint8_t *next_in;       /* next compressed byte to read */
    uint32_t avail_in;            /* bytes available at next_in */
    uint32_t total_in;            /* running count of input bytes consumed */
    uint8_t *next_out;            /* where the next output byte goes */
    uint32_t avail_out;           /* free space at next_out */
    uint32_t total_out;           /* running count of bytes produced */
    const char *msg;              /* constant text of the last format error, or null */
    struct internal_state *state; /* set by Init, released by End */
    alloc_func zalloc;            /* null before Init selects the default hooks */
    free_func zfree;
    void *opaque;                 /* first argument of both hooks */
    int32_t data_type;            /* carried through, never used */
    uint32_t adler;               /* 1, or the dictionary identifier while one is awaited */
    uint32_t reserved;            /* carried through, never used */
} z_stream_s;

/* The fields of a gzip member's header. A caller that wants them registers this record with
 * kx_unQMXzipGetHeader before the header is read; the engine fills it in as the header arrives.
 * The three areas belong to the caller, who sets them (or leaves them null) with their sizes;
 * the engine never writes past a size and allocates nothing for them. */
typedef struct gzip_header_s {
    int32_t flags;       /* FLG as read: which of the fields below the header carried */
    int32_t text;        /* FTEXT: 1 when the compressor took the data for text */
    uint32_t time;       /* MTIME: modification time in seconds since 1970 (UTC), 0 if none */
    int32_t xflags;      /* XFL: extra flags of the compression method */
    int32_t os;          /* OS: the file system the member was made on (255 unknown) */
    uint8_t *extra;      /* FEXTRA: the field's first extra_max bytes are stored here */
    uint32_t extra_len;  /* FEXTRA: the field's whole length (XLEN), stored or not */
    uint32_t extra_max;  /* room at extra */
    uint8_t *name;       /* FNAME: at most name_max - 1 bytes, always zero-terminated */
    uint32_t name_len;   /* FNAME: the name's whole length without its zero byte */
    uint32_t name_max;   /* room at name, terminator included */
    uint8_t *comment;    /* FCOMMENT: like name */
    uint32_t comment_len;
    uint32_t comment_max;
    int32_t hcrc;        /* FHCRC: 1 when the header carried a checksum (it matched) */
    int32_t done;        /* 0 while the header is read, 1 once it is complete, -1 when an
                          * automatic framing found a zlib stream instead */
} gzip_header_s;

/* The record size initialisation checks: the size of this build's z_stream_s (56 bytes only
 * where addresses are 4 bytes wide). */
#define ORVZLIB_STREAM_SIZE ((int32_t)sizeof(z_stream_s))

/* Lifecycle. */
ORVZLIB_API int32_t kx_unQMXzipInit_(z_stream_s *strm, const char *version, int32_t stream_size);
/* As kx_unQMXzipInit_, for the framing named (FRAMING_RAW .. FRAMING_AUTO); another value gives
 * RESULT_STREAM_ERROR. Reset starts a new stream in the same framing. */
ORVZLIB_API int32_t kx_unQMXzipInit2_(z_stream_s *strm, int32_t framing, const char *version,
                                      int32_t stream_size);
ORVZLIB_API int32_t kx_unQMXzipReset(z_stream_s *strm);
ORVZLIB_API int32_t kx_unQMXzipEnd(z_stream_s *strm);

/* Decompresses as much as the input and output room allow; resumes where the last call
 * stopped. flush is FLUSH_FINISH or any other value. */
ORVZLIB_API int32_t kx_unQMXzip(z_stream_s *strm, int32_t flush);

/* Preset dictionary and resynchronisation. A zlib stream asks for its dictionary (RESULT_NEED_DICT);
 * a raw stream takes one before its first call with input. */
ORVZLIB_API int32_t kx_unQMXzipSetDictionary(z_stream_s *strm, const uint8_t *dictionary,
                                             uint32_t dict_length);
ORVZLIB_API int32_t kx_unQMXzipSync(z_stream_s *strm);
ORVZLIB_API int32_t kx_unQMXzipSyncPoint(z_stream_s *strm);

/* Gzip framing (FRAMING_GZIP, or FRAMING_AUTO that found 1F 8B).
 * GetHeader registers `head` for the next header, before its first byte is read: after Init,
 * Reset or NextMember. RESULT_STREAM_ERROR in another framing or once the header has begun.
 * Each member ends with RESULT_STREAM_END; NextMember then goes on with the member that follows
 * in the input, keeping total_in, total_out and a registered header record (whose fields the
 * next header overwrites). RESULT_STREAM_ERROR unless a gzip member has just ended. */
ORVZLIB_API int32_t kx_unQMXzipGetHeader(z_stream_s *strm, gzip_header_s *head);
ORVZLIB_API int32_t kx_unQMXzipNextMember(z_stream_s *strm);

/* Checkpoints: capturing a decoder at a block boundary and placing a new one there.
 *
 * BlockBoundary: 1 when the decoder's next read is a block header (after FLUSH_BLOCK stopped
 * it, or after a stream header), storing in *bits_held how many bits it holds beyond what it
 * has used: the boundary lies total_in * 8 - *bits_held bits into the input. 0 elsewhere.
 * GetCheck: the framing decided (FRAMING_RAW, _ZLIB or _GZIP; an automatic framing reports
 * what it found), the running check of the output so far (the Adler-32 for zlib, the current
 * gzip member's CRC-32) and, for gzip, the member's output length modulo 2^32.
 * GetWindow: the newest min(*length, 32768) bytes of history, oldest first, into `history`;
 * *length becomes the count copied. The ring does not know how much of it the stream has
 * filled: the caller asks for no more than the output so far (a preset dictionary before it
 * counts too). RESULT_STREAM_ERROR without a state; a stream without a window copies nothing.
 *
 * Restoring, on a stream just initialised (or reset) in the checkpoint's framing or the
 * automatic one, in this order:
 * ResumeAtBlock: skips the stream header; the next bits read are a block header, and the
 * running check and gzip member length continue from the values given. RESULT_STREAM_ERROR
 * once the stream has begun or for a framing that does not fit; RESULT_MEM_ERROR when the
 * window cannot be allocated.
 * SetWindow: installs `length` bytes as the history before the next output (the newest 32768
 * count), without the dictionary check. Only at a block boundary: RESULT_STREAM_ERROR elsewhere.
 * Prime: puts the low `bits` bits of `value` (0..16) into the bit buffer above those held, as
 * if read from the input: the part of the boundary's byte that lies after the boundary.
 * RESULT_STREAM_ERROR if more than 32 bits would be held.
 * total_in and total_out are the record's own fields: a caller sets them as it wants them. */
ORVZLIB_API int32_t kx_unQMXzipBlockBoundary(z_stream_s *strm, int32_t *bits_held);
ORVZLIB_API int32_t kx_unQMXzipGetCheck(z_stream_s *strm, int32_t *framing, uint32_t *check,
                                        uint32_t *member_size);
ORVZLIB_API int32_t kx_unQMXzipGetWindow(z_stream_s *strm, uint8_t *history, uint32_t *length);
ORVZLIB_API int32_t kx_unQMXzipResumeAtBlock(z_stream_s *strm, int32_t framing, uint32_t check,
                                             uint32_t member_size);
ORVZLIB_API int32_t kx_unQMXzipSetWindow(z_stream_s *strm, const uint8_t *history, uint32_t length);
ORVZLIB_API int32_t kx_unQMXzipPrime(z_stream_s *strm, int32_t bits, int32_t value);

/* Constant texts. */
ORVZLIB_API const char *kx_unQMXzipVersion(void);
ORVZLIB_API const char *kx_unQMXzipErrorText(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* ORVZLIB_ENGINE_ORVZLIB_H */

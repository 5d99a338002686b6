/* orvzlib engine API: the stream record, result codes and native entry points (C and C++). */
#ifndef ORVZLIB_ENGINE_ORVZLIB_H
#define ORVZLIB_ENGINE_ORVZLIB_H

#include <stdint.h>

#if defined(_WIN32) && defined(ORVZLIB_SHARED_BUILD)
#define ORVZLIB_API __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define ORVZLIB_API __attribute__((visibility("default")))
#else
#define ORVZLIB_API
#endif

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

/* The only flush value the decoder distinguishes: a call that stops for want of input or
 * output room reports RESULT_BUF_ERROR even when it made progress. */
enum { FLUSH_FINISH = 4 };

/* Allocation hooks. zalloc returns items * size bytes (zero-filled by the default hook) or
 * null; zfree releases what zalloc returned. opaque is passed through untouched. */
typedef void *(*alloc_func)(void *opaque, uint32_t items, uint32_t size);
typedef void (*free_func)(void *opaque, void *address);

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

/* The record size initialisation checks: the size of this build's z_stream_s (56 bytes only
 * where addresses are 4 bytes wide). */
#define ORVZLIB_STREAM_SIZE ((int32_t)sizeof(z_stream_s))

/* Lifecycle. */
ORVZLIB_API int32_t kx_unQMXzipInit_(z_stream_s *strm, const char *version, int32_t stream_size);
ORVZLIB_API int32_t kx_unQMXzipReset(z_stream_s *strm);
ORVZLIB_API int32_t kx_unQMXzipEnd(z_stream_s *strm);

/* Decompresses as much as the input and output room allow; resumes where the last call
 * stopped. flush is FLUSH_FINISH or any other value. */
ORVZLIB_API int32_t kx_unQMXzip(z_stream_s *strm, int32_t flush);

/* Preset dictionary and resynchronisation. */
ORVZLIB_API int32_t kx_unQMXzipSetDictionary(z_stream_s *strm, const uint8_t *dictionary,
                                             uint32_t dict_length);
ORVZLIB_API int32_t kx_unQMXzipSync(z_stream_s *strm);
ORVZLIB_API int32_t kx_unQMXzipSyncPoint(z_stream_s *strm);

/* Constant texts. */
ORVZLIB_API const char *kx_unQMXzipVersion(void);
ORVZLIB_API const char *kx_unQMXzipErrorText(int32_t code);

#ifdef __cplusplus
}
#endif

#endif /* ORVZLIB_ENGINE_ORVZLIB_H */

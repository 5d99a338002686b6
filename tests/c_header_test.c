/* Proves the engine header is plain C: a stream is initialised and ended from a C program. */
#include <stdio.h>
#include <string.h>

#include "engine/orvzlib.h"

int main(void) {
    z_stream_s strm;
    memset(&strm, 0, sizeof strm);
    if (kx_unQMXzipInit_(&strm, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) {
        fprintf(stderr, "init failed\n");
        return 1;
    }
    if (strm.adler != 1 || strm.zalloc == NULL || strm.zfree == NULL) {
        fprintf(stderr, "init left the record wrong\n");
        return 1;
    }
    /* The checkpoint entry points are reachable from C: a fresh stream is placed at a block. */
    {
        int32_t bits = -1;
        if (kx_unQMXzipResumeAtBlock(&strm, FRAMING_ZLIB, 1, 0) != RESULT_OK ||
            kx_unQMXzipBlockBoundary(&strm, &bits) != 1 || bits != 0) {
            fprintf(stderr, "resume at a block failed\n");
            return 1;
        }
    }
    if (kx_unQMXzipEnd(&strm) != RESULT_OK || strm.state != NULL) {
        fprintf(stderr, "end failed\n");
        return 1;
    }
    if (strcmp(kx_unQMXzipVersion(), ORVZLIB_VERSION) != 0) return 1;
    printf("C header test passed\n");
    return 0;
}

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
    if (kx_unQMXzipEnd(&strm) != RESULT_OK || strm.state != NULL) {
        fprintf(stderr, "end failed\n");
        return 1;
    }
    if (strcmp(kx_unQMXzipVersion(), ORVZLIB_VERSION) != 0) return 1;
    printf("C header test passed\n");
    return 0;
}

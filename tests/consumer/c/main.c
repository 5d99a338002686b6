/* A user's program in C: decodes a stream through the installed engine header and checks the
 * headers' release number against the package's. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <orvzlib/orvzlib.h>

#include "version_check.h"

int main(void) {
    /* 0x78 0x01, a final stored block holding "hi", and the Adler-32 of "hi". */
    static const uint8_t stream[] = {0x78, 0x01, 0x01, 0x02, 0x00, 0xfd, 0xff,
                                     'h',  'i',  0x01, 0x3b, 0x00, 0xd2};
    uint8_t out[16];
    z_stream_s strm;
    memset(&strm, 0, sizeof strm);
    if (check_version() != 0) return 1;
    if (kx_unQMXzipInit_(&strm, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) return 1;
    strm.next_in = stream;
    strm.avail_in = sizeof stream;
    strm.next_out = out;
    strm.avail_out = sizeof out;
    if (kx_unQMXzip(&strm, FLUSH_FINISH) != RESULT_STREAM_END || strm.total_out != 2 ||
        memcmp(out, "hi", 2) != 0) {
        fprintf(stderr, "the stream did not decode to \"hi\"\n");
        return 1;
    }
    if (kx_unQMXzipEnd(&strm) != RESULT_OK) return 1;
    printf("C consumer linked orvzlib %s (headers %s)\n", kx_unQMXzipVersion(), CONSUMER_HEADER_VERSION);
    return 0;
}

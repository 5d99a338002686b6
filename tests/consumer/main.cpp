// Links the installed library and initialises and ends a stream through its public header.
#include <cstdio>
#include <cstring>

#include "engine/orvzlib.h"

int main() {
    z_stream_s strm;
    std::memset(&strm, 0, sizeof strm);
    if (kx_unQMXzipInit_(&strm, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) return 1;
    if (kx_unQMXzipEnd(&strm) != RESULT_OK) return 1;
    std::printf("consumer linked orvzlib %s\n", kx_unQMXzipVersion());
    return 0;
}

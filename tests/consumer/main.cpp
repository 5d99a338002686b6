// A user's program: links the installed library and uses the installed C++ headers (checkpoints,
// indexes and parallel decoding among them) and the C API, all in the installed include form,
// and checks the headers' release number against the package's.
#include <cstdio>
#include <cstring>
#include <vector>

#include <orvzlib/access_index.h>
#include <orvzlib/checkpoint.h>
#include <orvzlib/decompressor.h>
#include <orvzlib/orvzlib.h>
#include <orvzlib/orvzlib_class.h>
#include <orvzlib/parallel_decode.h>

#include "version_check.h"

int main() {
    if (check_version() != 0) return 1;
    z_stream_s strm;
    std::memset(&strm, 0, sizeof strm);
    if (kx_unQMXzipInit_(&strm, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) return 1;
    if (kx_unQMXzipEnd(&strm) != RESULT_OK) return 1;

    // 0x78 0x01, a final stored block holding "hi", and the Adler-32 of "hi".
    const std::vector<std::uint8_t> stream = {0x78, 0x01, 0x01, 0x02, 0x00, 0xfd, 0xff,
                                              'h',  'i',  0x01, 0x3b, 0x00, 0xd2};
    const std::vector<std::uint8_t> out = OrvZlib::decompress(stream, 16);
    if (out != std::vector<std::uint8_t>{'h', 'i'}) return 1;

    // The stream's one boundary (after its header) as a checkpoint, and a whole-stream index.
    OrvZlib::Decompressor d;
    d.stop_at_blocks(true);
    std::vector<std::uint8_t> room(16);
    d.decompress(stream, room);
    const auto point = d.checkpoint();
    if (!point || OrvZlib::Checkpoint::parse(point->serialise()) != *point) return 1;
    const OrvZlib::Index index = OrvZlib::build_index(stream);
    if (OrvZlib::decompress_parallel(stream, OrvZlib::Index::parse(index.serialise()), 2) != out) return 1;

    OrvZlib::OrvZlibClass binding;
    OrvZlib::Z_stream z;
    z.next_in = stream;
    z.avail_in = static_cast<std::uint32_t>(stream.size());
    z.next_out.resize(16);
    z.avail_out = 16;
    if (binding.unQMXzipInit_CS(z) != RESULT_OK || binding.unQMXzip_CS(z, FLUSH_FINISH) != RESULT_STREAM_END) return 1;
    binding.unQMXzipEnd_CS(z);
    std::printf("consumer linked orvzlib %s\n", kx_unQMXzipVersion());
    return 0;
}

// The README's OrvZlib::OrvZlibClass example, run over a stream from the test stream writer
// that arrives in 8 KiB packets, some of which expand past the 64 KiB output area: every byte
// of the stream must come out, none left waiting for input that never comes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "binding/orvzlib_class.h"
#include "examples/readme/readme_harness.h"

namespace {

using readme::connection;

bool receive_into(std::vector<std::uint8_t> &area, std::size_t kept) { return connection->next_packet_into(area, kept); }
std::size_t received() { return connection->last_packet_size(); }
void use(const std::uint8_t *bytes, std::size_t n) { connection->take({bytes, n}); }

// The README quotes the lines between the two markers below, byte for byte.
// README example begins
void decode_connection() {
    OrvZlib::OrvZlibClass zlib;
    OrvZlib::Z_stream s;
    s.next_in.resize(8192);
    s.next_out.resize(65536);                    // both arrays non-empty, always
    zlib.unQMXzipInit_CS(s);                     // fills in zalloc/zfree/opaque: keep using s
    std::size_t kept = 0;                        // unconsumed bytes at the front of next_in
    bool ended = false;
    while (!ended && receive_into(s.next_in, kept)) { // appends new bytes after the kept ones
        s.avail_in = static_cast<std::uint32_t>(kept + received());
        do {                                     // again while the output area came back full:
            s.avail_out = static_cast<std::uint32_t>(s.next_out.size()); // more may be waiting
            const std::uint32_t offered = s.avail_in;
            const int r = zlib.unQMXzip_CS(s, 0);
            use(s.next_out.data(), s.next_out.size() - s.avail_out);
            std::memmove(s.next_in.data(), s.next_in.data() + (offered - s.avail_in),
                         s.avail_in);            // move the unconsumed rest to element 0
            ended = r == RESULT_STREAM_END || (r < 0 && r != RESULT_BUF_ERROR);
        } while (!ended && s.avail_out == 0);
        kept = s.avail_in;
    }
    zlib.unQMXzipEnd_CS(s);
}
// README example ends

} // namespace

int main(int argc, char **argv) { return readme::run(argc, argv, decode_connection); }

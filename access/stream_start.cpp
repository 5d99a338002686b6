// The first block of a stream or gzip member, found by the engine.
#include "access/stream_start.h"

namespace OrvZlib::detail {

std::optional<std::uint64_t> first_block_bit(std::span<const std::uint8_t> input, Framing framing) {
    if (framing == Framing::Raw) return 0;
    Decompressor header(framing);
    header.stop_at_blocks(true);
    std::uint8_t room[1];
    std::size_t pos = 0;
    for (;;) {
        const StreamResult r = header.decompress(input.subspan(pos), room);
        pos += r.consumed;
        if (r.result != Result::Ok || r.produced != 0) return std::nullopt;
        if (header.at_block_boundary()) return header.checkpoint()->bit_position;
        if (r.consumed == 0) return std::nullopt;
    }
}

} // namespace OrvZlib::detail

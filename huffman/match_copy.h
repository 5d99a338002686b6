// The exact match copy both symbol decoders use where no byte past the match may be written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orvz {

// Copies n bytes from `from` to `out` (from < out) with the result of a byte-by-byte ascending
// copy: where the distance is shorter than n the bytes repeat with its period. Each piece reads
// only bytes already final, and since `from` stays put, the pieces double in size.
inline void copy_forward(std::uint8_t *out, const std::uint8_t *from, std::size_t n) {
    while (n > 0) {
        const std::size_t gap = static_cast<std::size_t>(out - from);
        const std::size_t k = n < gap ? n : gap;
        std::memcpy(out, from, k);
        out += k;
        n -= k;
    }
}

} // namespace orvz

// An unaligned little-endian load, for bit buffers that take eight input bytes at once.
#pragma once

#include <cstdint>
#include <cstring>

namespace orvz {

inline std::uint64_t load_le64(const std::uint8_t *p) {
    std::uint64_t v;
    std::memcpy(&v, p, sizeof v);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

} // namespace orvz

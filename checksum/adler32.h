// Adler-32 of RFC 1950, continued from a running value.
#pragma once

#include <cstdint>

namespace orvz {

// Low 16 bits of `adler` are the byte sum, high 16 bits the running sum. A null data address
// returns 1 whatever the length.
std::uint32_t update_adler32(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length);

// Copies `length` bytes from `src` to `dst` (non-null areas that do not overlap) and returns
// update_adler32(adler, dst, length), reading the bytes once: for copies whose checksum is
// needed at once, at nearly the cost of the copy alone.
std::uint32_t copy_and_update_adler32(std::uint32_t adler, std::uint8_t *dst, const std::uint8_t *src,
                                      std::uint32_t length);

} // namespace orvz

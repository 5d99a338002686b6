// Adler-32 of RFC 1950, continued from a running value.
#pragma once

#include <cstdint>

namespace orvz {

// Low 16 bits of `adler` are the byte sum, high 16 bits the running sum. A null data address
// returns 1 whatever the length.
std::uint32_t update_adler32(std::uint32_t adler, const std::uint8_t *data, std::uint32_t length);

} // namespace orvz

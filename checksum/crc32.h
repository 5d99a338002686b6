// CRC-32 of RFC 1952 (the gzip trailer's check), continued from a running value.
#pragma once

#include <cstdint>

namespace orvz {

// `crc` is the finished CRC-32 of the bytes before `data` (0 before any byte), and so is the
// result: the pre- and post-inversion happen inside. A null data address leaves `crc` as it is.
std::uint32_t update_crc32(std::uint32_t crc, const std::uint8_t *data, std::uint32_t length);

} // namespace orvz

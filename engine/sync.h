// The full-flush marker search (00 00 FF FF) shared by resynchronisation.
#pragma once

#include <cstdint>

namespace orvz {

// Examines bytes until the marker completes or they run out; *got is the marker progress, 0..4,
// kept across calls. Returns the number of bytes examined (the completing byte included).
std::uint32_t search_sync_marker(std::int32_t *got, const std::uint8_t *bytes, std::uint32_t length);

} // namespace orvz

// The advice orvz adds to an error at the very start of the data when the data looks like another
// framing than the one it was read in: gzip read as zlib, raw deflate read as zlib or gzip, and
// the like.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvz_tool {

// The bytes of the data's start that framing_hint() looks at: a zlib header and the gzip magic
// are two bytes each.
inline constexpr std::size_t kFramingHintBytes = 2;

// What to tell a user whose data failed before any output: `first_bytes` are the data's first
// bytes (kFramingHintBytes of them, fewer when the data is shorter), `framing` the FRAMING_ value
// it was read in (FRAMING_ZLIB through the binding), `binding` whether it went through the
// binding class. Empty when the start fits that framing, or when no other would fit better.
std::string framing_hint(std::span<const std::uint8_t> first_bytes, std::int32_t framing,
                         bool binding);

} // namespace orvz_tool

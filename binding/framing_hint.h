// The hint added to a header error when gzip data was read as zlib. Internal: the one-shot
// helper and the library's other whole-buffer calls share it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "binding/decompressor.h"

namespace OrvZlib {

// True when `rest` begins with the two bytes every gzip member starts with, 1F 8B.
bool starts_a_member(std::span<const std::uint8_t> rest);

// The engine's message, followed, when `framing` is Zlib and `stream` starts with the gzip
// magic 1F 8B, by a hint that says so and names the framings that read it.
std::string with_framing_hint(std::string_view message, Framing framing, std::span<const std::uint8_t> stream);

} // namespace OrvZlib

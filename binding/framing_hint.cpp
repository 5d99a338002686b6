// Gzip data given to a zlib reader fails at its first byte, with the zlib header's bare message
// ("incorrent header check"); the zlib default is easy to miss, so the text says what the data is.
#include "binding/framing_hint.h"

namespace OrvZlib {

bool starts_a_member(std::span<const std::uint8_t> rest) {
    return rest.size() >= 2 && rest[0] == 0x1f && rest[1] == 0x8b;
}

std::string with_framing_hint(std::string_view message, Framing framing, std::span<const std::uint8_t> stream) {
    std::string text(message);
    if (framing == Framing::Zlib && starts_a_member(stream)) {
        text += ": the data starts with 1F 8B, a gzip header, but it was read as zlib (the default framing of "
                "OrvZlib::decompress() and OrvZlib::Decompressor); read it with OrvZlib::Framing::Gzip or "
                "OrvZlib::Framing::Auto";
    }
    return text;
}

} // namespace OrvZlib

// Tells from a stream's first two bytes which framing it looks like, and what the user should
// ask for instead; the wording follows the JavaScript package's hint for gzip met as zlib.
#include "tools/framing_hint.h"

#include "engine/orvzlib.h"

namespace orvz_tool {
namespace {

enum class Start { Short, Gzip, Zlib, Neither };

// RFC 1952: ID1 ID2. RFC 1950: CM 8 (deflate), CINFO at most 7 (a window of at most 32 KiB), and
// CMF * 256 + FLG a multiple of 31.
Start start_of(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kFramingHintBytes) return Start::Short;
    const unsigned cmf = bytes[0], flg = bytes[1];
    if (cmf == 0x1f && flg == 0x8b) return Start::Gzip;
    if ((cmf & 0x0f) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0) return Start::Zlib;
    return Start::Neither;
}

constexpr char kGzipStart[] = "the data starts with 1F 8B, a gzip header";
constexpr char kReadAsGzip[] = "read it with --format gzip (or auto)";
constexpr char kReadAsZlib[] = "read it with --format zlib (or auto)";
constexpr char kIfRaw[] = "if it is raw deflate, ";
constexpr char kReadAsRaw[] = "read it with --format raw";

} // namespace

std::string framing_hint(std::span<const std::uint8_t> first_bytes, std::int32_t framing,
                         bool binding) {
    const Start start = start_of(first_bytes);
    if (start == Start::Short) return {};
    const std::string drop = binding ? "drop --binding and " : "";
    switch (framing) {
    case FRAMING_ZLIB:
    case FRAMING_AUTO:
        if (start == Start::Zlib) return {};
        if (start == Start::Gzip) {
            // The automatic framing reads gzip itself: its error is gzip damage, not a mix-up.
            if (framing == FRAMING_AUTO) return {};
            return std::string(kGzipStart) + ", but " + (binding ? "--binding" : "--format zlib") +
                   " reads zlib streams only; " + drop + kReadAsGzip;
        }
        return "the data starts like neither a zlib nor a gzip header; " + (kIfRaw + drop) +
               kReadAsRaw;
    case FRAMING_GZIP:
        if (start == Start::Gzip) return {};
        if (start == Start::Zlib) {
            return std::string("the data starts like a zlib header, not with gzip's 1F 8B; ") +
                   kReadAsZlib;
        }
        return std::string("the data starts like neither a gzip nor a zlib header; ") + kIfRaw +
               kReadAsRaw;
    case FRAMING_RAW:
        if (start == Start::Gzip) return std::string(kGzipStart) + "; " + kReadAsGzip;
        if (start == Start::Zlib) {
            return std::string("the data starts like a zlib header; ") + kReadAsZlib;
        }
        return {};
    default:
        return {};
    }
}

} // namespace orvz_tool

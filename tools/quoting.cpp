// Escaping of stream-borne text for terminals and JSON, over one UTF-8 reader.
#include "tools/quoting.h"

#include <cstdint>
#include <cstdio>

namespace orvz_tool {
namespace {

// The well-formed UTF-8 sequence at the start of `bytes` (RFC 3629: no overlong forms, no
// surrogates, nothing past U+10FFFF): its length and code point, or length 0.
struct Sequence {
    std::size_t length;
    std::uint32_t code_point;
};

Sequence utf8_at(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {1, lead};
    std::size_t length;
    std::uint32_t cp, min;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2, cp = lead & 0x1fu, min = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3, cp = lead & 0x0fu, min = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4, cp = lead & 0x07u, min = 0x10000;
    } else {
        return {0, 0};
    }
    if (bytes.size() < length) return {0, 0};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0u) != 0x80) return {0, 0};
        cp = cp << 6 | (byte(i) & 0x3fu);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return {0, 0};
    return {length, cp};
}

// C0 controls, DEL and the C1 controls, which some terminals obey in their UTF-8 form too.
bool is_control(std::uint32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

template <typename Escape>
std::string quote(std::string_view bytes, Escape escape) {
    std::string out = "\"";
    while (!bytes.empty()) {
        const Sequence s = utf8_at(bytes);
        if (s.length == 0) {
            escape(out, static_cast<std::uint8_t>(bytes[0]), false);
            bytes.remove_prefix(1);
            continue;
        }
        const std::string_view text = bytes.substr(0, s.length);
        bytes.remove_prefix(s.length);
        if (is_control(s.code_point) || s.code_point == '"' || s.code_point == '\\' ||
            s.code_point == 0x2028 || s.code_point == 0x2029) {
            escape(out, s.code_point, true);
        } else {
            out += text;
        }
    }
    return out + '"';
}

void append_format(std::string &out, const char *format, unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, format, value);
    out += text;
}

} // namespace

std::string terminal_quoted(std::string_view bytes) {
    return quote(bytes, [&](std::string &out, std::uint32_t value, bool is_code_point) {
        if (!is_code_point || value < 0x80) {
            append_format(out, "\\x%02x", value);
            return;
        }
        // A C1 control or a line separator: each of its UTF-8 bytes, as it stood.
        char utf8[4];
        std::size_t n = 0;
        if (value < 0x800) {
            utf8[n++] = static_cast<char>(0xc0 | (value >> 6));
        } else {
            utf8[n++] = static_cast<char>(0xe0 | (value >> 12));
            utf8[n++] = static_cast<char>(0x80 | ((value >> 6) & 0x3f));
        }
        utf8[n++] = static_cast<char>(0x80 | (value & 0x3f));
        for (std::size_t i = 0; i < n; ++i)
            append_format(out, "\\x%02x", static_cast<std::uint8_t>(utf8[i]));
    });
}

std::string json_quoted(std::string_view bytes) {
    return quote(bytes, [&](std::string &out, std::uint32_t value, bool is_code_point) {
        if (is_code_point && (value == '"' || value == '\\')) {
            out += '\\';
            out += static_cast<char>(value);
            return;
        }
        append_format(out, "\\u%04x", value);
    });
}

std::string message_name(std::string_view name) {
    const std::string quoted = terminal_quoted(name);
    // Quoting changed nothing but the two quotes around it: the name is safe as it stands.
    if (quoted.size() == name.size() + 2) return std::string(name);
    return quoted;
}

} // namespace orvz_tool

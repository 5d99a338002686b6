// How orvz shows bytes that come from a stream (gzip names and comments): never raw enough to
// drive a terminal, forge a line of a report, or break a JSON line.
#pragma once

#include <string>
#include <string_view>

namespace orvz_tool {

// In double quotes for people: valid UTF-8 text as it is; control characters (C0, DEL, C1),
// bytes that are not UTF-8, the quote and the backslash as \xNN, one per byte.
std::string terminal_quoted(std::string_view bytes);

// A JSON string literal: valid UTF-8 as it is, the quote and the backslash escaped, control
// characters and U+2028/U+2029 as \uXXXX, and each byte that is not UTF-8 as \u00XX, its
// ISO 8859-1 reading (the character set RFC 1952 gives for gzip names and comments).
std::string json_quoted(std::string_view bytes);

// A file name for a message: as it is when every character is printable UTF-8 and none is the
// quote or the backslash (the common case, so messages stay as people expect), otherwise
// terminal_quoted(), so that a hostile name cannot move the cursor or forge a line.
std::string message_name(std::string_view name);

} // namespace orvz_tool

// The orvz command line: what the user asked for, and the parser that reads argv into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/orvzlib.h"
#include "tools/index/index_options.h"

namespace orvz_tool {

inline constexpr std::size_t kDefaultInChunk = 64 * 1024;
inline constexpr std::size_t kDefaultOutChunk = 256 * 1024;
// Engine counts are 32 bits wide; a gibibyte is far beyond any useful chunk and keeps a typo
// such as --out-chunk 9999999999 from turning into a huge allocation.
inline constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

struct Options {
    std::vector<std::string> inputs{"-"}; // decoded in order; "-" is standard input
    std::string output = "-";              // "-" is standard output
    bool output_given = false;             // -o was given (even as -), not left at its default
    bool force = false;                    // -o may replace an existing file
    std::optional<std::string> dictionary;
    std::int32_t framing = FRAMING_AUTO; // --format, as the engine's FRAMING_ value
    bool format_given = false;
    std::size_t in_chunk = kDefaultInChunk;
    std::size_t out_chunk = kDefaultOutChunk;
    bool test = false;
    bool resync = false;
    bool binding = false;
    bool stats = false;
    bool quiet = false;
    bool explain = false; // report the stream's structure on standard output
    bool json = false;    // ... as one JSON object per line
    std::optional<std::uint64_t> blocks; // at most this many block lines in the report
    bool help = false;
    bool version = false;
    IndexOptions access;               // --index, --spacing, --range, --index-out, --threads
    IndexMode access_mode = IndexMode::None;
};

// Either options or a usage error's text (without the program name).
struct ParseResult {
    Options options;
    std::string error; // empty on success
};

ParseResult parse_options(const std::vector<std::string> &args);

// Parses a chunk size: a decimal count of bytes from 1 to kMaxChunk, optionally followed by K,
// M or G (binary units; also k, m, g and KiB, MiB, GiB).
std::optional<std::size_t> parse_size(const std::string &text);
inline constexpr char kSizeSyntax[] =
    "a whole number of bytes from 1 to 1G, optionally followed by K, M or G";

const char *usage_text();

} // namespace orvz_tool

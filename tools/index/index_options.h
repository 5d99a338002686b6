// The command-line options of orvz's access-point modes: making an index, reading a range,
// decoding on several threads, and indexing while decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvz_tool {

struct Options; // tools/options.h

struct IndexOptions {
    std::optional<std::string> index;     // --index: the file to index, or the index to use
    std::optional<std::uint64_t> spacing; // --spacing: output bytes between access points
    bool range_given = false;             // --range START:LENGTH
    std::uint64_t range_start = 0;
    std::uint64_t range_length = 0;
    std::optional<std::string> index_out; // --index-out: index made while decoding
    unsigned threads = 0;                 // --threads; 0 = not given
    bool verify = false;                  // --verify: a range proves the access point it starts from
};

// What the options ask orvz to do.
enum class IndexMode { None, MakeIndex, Range, Threads, DecodeAndIndex };

bool is_index_option(std::string_view name);
// Whether any access-point option was given.
bool has_index_option(const IndexOptions &options);
// Every access-point option takes a value.
inline bool index_option_takes_value(std::string_view name) { return is_index_option(name); }
// Applies one of them. Returns an error text, or an empty string.
std::string apply_index_option(IndexOptions &options, std::string_view name, const std::string &value);
// Once every option is read: the mode, or an error text saying what to change. `file_given` is
// whether a FILE was named on the command line.
std::string check_index_options(const Options &options, bool file_given, IndexMode &mode);

} // namespace orvz_tool

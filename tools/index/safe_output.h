// The outputs of the access-point modes: standard output, nothing (-t), or a file that -o's rules
// govern (never an existing file without --force, nor an input; written under a temporary name
// and put in place only when complete), with the writes buffered.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/output_file.h"

namespace orvz_tool {

class SafeOutput {
public:
    SafeOutput() = default;
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;

    // Discards everything written.
    void open_discard() { discard_ = true; }
    // "-" is standard output; any other name goes through OutputFile::create with `force` and the
    // inputs' status. Returns an empty string or what went wrong and what to do next.
    std::string open(const std::string &path, bool force, const std::vector<struct stat> &inputs);
    // Returns an empty string or the write error; after one, nothing more is written.
    std::string write(std::span<const std::uint8_t> bytes);
    // Flushes and (for a file) puts it in place under its name. An output never committed leaves
    // nothing behind.
    std::string commit();
    // The last write failed because standard output's reader went away.
    bool reader_gone() const { return reader_gone_; }

private:
    std::string flush();
    OutputFile file_;
    int fd_ = -1;
    bool discard_ = false;
    bool reader_gone_ = false;
    std::string path_;
    std::string failed_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace orvz_tool

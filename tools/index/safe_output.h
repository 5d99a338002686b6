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

#include "tools/log.h"
#include "tools/output_ending.h"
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
    // Writes out what is buffered, so that the bytes before a fault are out before its message.
    // Returns an empty string or the write error.
    std::string flush();
    // Flushes and ends the output as `ending` says (finish_output_file for a file; `why` says
    // why it stopped short). Standard output and -t have nothing to put in place. Returns the
    // exit status this adds, and reports a write error unless an earlier write() or flush()
    // returned it; reader_gone() tells a closed standard output from other trouble.
    int finish(Ending ending, const std::string &why, Log &log);
    // Nothing more is written, and a file of this run is not left behind.
    void discard() {
        discard_ = true;
        file_.discard();
    }
    // The last write failed because standard output's reader went away.
    bool reader_gone() const { return reader_gone_; }

private:
    OutputFile file_;
    int fd_ = -1;
    bool discard_ = false;
    bool reader_gone_ = false;
    std::string path_;
    std::string failed_;
    std::uint64_t written_ = 0; // bytes handed to write(), for the message of a partial ending
    std::vector<std::uint8_t> buffer_;
};

} // namespace orvz_tool

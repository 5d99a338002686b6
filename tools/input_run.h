// One input of orvz, decoded (or tested, or explained) into the output all inputs share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/io.h"
#include "tools/options.h"

namespace orvz_tool {

enum ExitCode : int {
    kExitOk = 0,      // a complete, valid stream
    kExitDamaged = 1, // damaged or incomplete data
    kExitTrouble = 2, // usage, dictionary, open, read or write error
    // A complete, valid stream, but bytes after it that are not zero padding were ignored: a
    // script should notice, though the output is what status 0 gives.
    kExitIgnoredBytes = 3,
};

// The status of a run made of parts with statuses `a` and `b`: the more serious one, which is not
// the larger number (2 > 1 > 3 > 0).
int worse_exit(int a, int b);

// The warning for `count` bytes found after a stream that ended at input byte `end`, and the
// status they give: zero padding is harmless, anything else may be data meant to be read.
std::string ignored_bytes_warning(const std::string &name, std::uint64_t count, std::uint64_t end, bool zeros);
inline int ignored_bytes_status(std::uint64_t count, bool zeros) {
    return count > 0 && !zeros ? kExitIgnoredBytes : kExitOk;
}

struct InputOutcome {
    int exit_code = kExitOk;
    // With kExitTrouble, why, as a clause that names the input ("in.zz could not be read"), for
    // saying why the -o file was not written.
    std::string trouble;
    bool output_failed = false; // a write failed: no later input can be written
    bool reader_gone = false;   // standard output's reader went away: stop quietly
    std::uint64_t produced = 0; // bytes decoded
};

// Decodes the input at `path` ("-" = standard input) as `options` say, writing to `output`
// (flushed at the end) and reporting on standard error. `dictionary` holds --dict's bytes.
InputOutcome decode_input(const Options &options, const std::string &path, Output &output,
                          const std::vector<std::uint8_t> &dictionary);

} // namespace orvz_tool

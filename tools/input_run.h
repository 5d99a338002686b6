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
};

struct InputOutcome {
    int exit_code = kExitOk;
    bool output_failed = false; // a write failed: no later input can be written
    bool reader_gone = false;   // standard output's reader went away: stop quietly
    std::uint64_t produced = 0; // bytes decoded
};

// Decodes the input at `path` ("-" = standard input) as `options` say, writing to `output`
// (flushed at the end) and reporting on standard error. `dictionary` holds --dict's bytes.
InputOutcome decode_input(const Options &options, const std::string &path, Output &output,
                          const std::vector<std::uint8_t> &dictionary);

} // namespace orvz_tool

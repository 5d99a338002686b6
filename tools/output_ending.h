// How a run leaves its -o file: under the asked name when everything decoded, as OUT.partial
// (and a message that says so) when decoding stopped short, and nowhere after any other failure.
#pragma once

#include <cstdint>
#include <string>

#include "tools/log.h"
#include "tools/output_file.h"

namespace orvz_tool {

enum class Ending {
    Complete, // every byte asked for was decoded: the file takes its name
    Partial,  // decoding stopped short: what was decoded is kept as OUT.partial
    Nothing,  // any other failure: nothing of the run is left
};

// Ends `file`, which the user named `name`, once every byte went through its descriptor.
// `why` finishes the sentence "OUT: not written, ..." for a partial ending ("as the input is
// damaged or incomplete"); `produced` is the count of bytes written. Returns the exit status the
// ending adds: 0, or 2 when the bytes could not be put where they belong (the message says where
// they are).
int finish_output_file(OutputFile &file, const std::string &name, Ending ending, const std::string &why,
                       std::uint64_t produced, Log &log);

} // namespace orvz_tool

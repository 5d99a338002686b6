// orvz's access-point modes: --index FILE, --range, --threads and --index-out.
#pragma once

#include "tools/index/index_options.h"

namespace orvz_tool {

// Runs the mode the options chose (not IndexMode::None); returns the exit status: 0 done,
// 1 damaged or incomplete data, 2 usage, index, open, read or write trouble.
int run_index_mode(const Options &options, IndexMode mode);

} // namespace orvz_tool

// The process-wide stream record behind OrvZlibClass. Internal: not installed, and reachable
// only from the library and its tests.
#pragma once

#include "engine/orvzlib.h"

namespace OrvZlib {

// The one native record every OrvZlibClass instance works on. It has static storage and a
// constant initialiser, so it is all zero when the library is loaded and lives until the
// process ends. Its state, msg, adler and reserved belong to the engine: the binding only
// ever reads them.
extern z_stream_s strm_c_master;

} // namespace OrvZlib

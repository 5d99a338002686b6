// The stream record a Decompressor holds behind a pointer. Internal: not installed, so that the
// public header names nothing of the engine's C interface; the library and its tests see it.
#pragma once

#include "binding/decompressor.h"
#include "engine/orvzlib.h"

namespace OrvZlib {

struct Decompressor::Record : z_stream_s {};

} // namespace OrvZlib

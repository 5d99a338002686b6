// Checks for mistakes in how a test uses the stream writer; they stay on in release builds.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace orvz_test {

// A test that asks the writer for something it cannot express has a bug: stop at once, loudly.
inline void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "stream writer: %s\n", what);
        std::abort();
    }
}

} // namespace orvz_test

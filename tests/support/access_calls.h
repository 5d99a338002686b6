// Small helpers of the tests of indexes, ranges and the parallel decoder: the dictionary a stream
// kind is given, and the text of the Error a call throws.
#pragma once

#include <functional>
#include <string>

#include "binding/decompressor.h"
#include "tests/support/checkpoint_kinds.h"

namespace orvz_test {

// The raw stream's dictionary, given before it starts, or the one a zlib stream asks for.
inline const Bytes &dictionary_of(const CheckpointKind &kind) {
    return kind.raw_dictionary.empty() ? kind.zlib_dictionary : kind.raw_dictionary;
}

// what() of the Error `f` throws, or "no error".
inline std::string error_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const OrvZlib::Error &e) {
        return e.what();
    }
    return "no error";
}

} // namespace orvz_test

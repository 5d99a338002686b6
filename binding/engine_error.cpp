// The placing of engine errors in the input, as every whole-buffer call reports them.
#include "binding/engine_error.h"

#include <new>
#include <string>

#include "engine/messages.h"

namespace OrvZlib::detail {

std::uint64_t fault_offset(std::string_view message, std::uint64_t consumed) {
    constexpr std::uint64_t kTrailerWord = 4;
    const bool trailer_word = message == orvz::kMsgDataCheck || message == orvz::kMsgLengthCheck;
    return trailer_word && consumed >= kTrailerWord ? consumed - kTrailerWord : consumed;
}

void throw_engine_error(const Decompressor &decoder, Result result, std::uint64_t consumed) {
    if (result == Result::MemError) throw std::bad_alloc();
    const std::string_view message = decoder.message();
    throw Error(result, std::string(message.empty() ? to_string(result) : message), fault_offset(message, consumed));
}

} // namespace OrvZlib::detail

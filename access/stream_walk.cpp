// The whole-stream walk shared by the index builder, ranges and the parallel decoder's pieces.
#include "access/stream_walk.h"

#include <new>
#include <string>

namespace OrvZlib::detail {

namespace {

bool starts_member(std::span<const std::uint8_t> rest) {
    return rest.size() >= 2 && rest[0] == 0x1f && rest[1] == 0x8b;
}

[[noreturn]] void fail(const Decompressor &decoder, Result result) {
    if (result == Result::MemError) throw std::bad_alloc();
    const std::string_view text = decoder.message();
    throw Error(result, std::string(text.empty() ? to_string(result) : text));
}

} // namespace

std::size_t walk_stream(Decompressor &decoder, std::span<const std::uint8_t> input,
                        std::span<const std::uint8_t> dictionary, std::span<std::uint8_t> area, AreaUse use,
                        const std::function<bool(std::span<const std::uint8_t>)> &step) {
    std::size_t pos = 0;
    std::size_t filled = 0;
    for (;;) {
        const std::span<std::uint8_t> room = use == AreaUse::Fill ? area.subspan(filled) : area;
        const StreamResult r = decoder.decompress(input.subspan(pos), room);
        pos += r.consumed;
        if (use == AreaUse::Fill) filled += r.produced;
        if (!step(room.first(r.produced))) return pos;
        switch (r.result) {
        case Result::Ok:
            break;
        case Result::StreamEnd:
            if (pos == input.size()) return pos;
            if (decoder.member_ended() && starts_member(input.subspan(pos))) {
                decoder.next_member();
                break;
            }
            throw Error(Result::DataError, "bytes after the end of the stream");
        case Result::NeedDict:
            if (decoder.set_dictionary(dictionary) != Result::Ok) {
                throw Error(Result::NeedDict, dictionary.empty() ? "the stream needs a preset dictionary"
                                                                 : "the dictionary is not the one the stream needs");
            }
            break;
        case Result::BufError:
            if (room.empty()) throw Error(Result::BufError, "the output is longer than the room for it");
            throw Error(Result::BufError, "incomplete stream");
        case Result::DataError:
        case Result::StreamError:
        case Result::MemError:
        case Result::Errno:
        case Result::VersionError:
            fail(decoder, r.result);
        }
    }
}

} // namespace OrvZlib::detail

// The whole-stream walk shared by the index builder, ranges and the parallel decoder's pieces.
#include "access/stream_walk.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "binding/engine_error.h"
#include "binding/framing_hint.h"

namespace OrvZlib::detail {

// Drives a Decompressor through a whole stream: walk_stream() makes the calls and places their
// output, and follow_result() turns each result into going on, ending or an exception. The decoder
// carries its state between calls, so a new gzip member or a supplied dictionary takes effect in
// the next one. The step sees a call's output before its result is judged, so bytes decoded ahead
// of a fault still reach it.
WalkOn follow_result(Decompressor &decoder, Result result, std::span<const std::uint8_t> rest, std::uint64_t at,
                     std::uint64_t end, std::span<const std::uint8_t> dictionary, bool room_full,
                     AfterStream after_stream) {
    switch (result) {
    case Result::Ok:
        return WalkOn::Going;
    case Result::StreamEnd:
        if (rest.empty()) return WalkOn::Ended;
        // Tested before after_stream, so a following member is decoded even with
        // AfterStream::Stop.
        if (decoder.member_ended() && starts_a_member(rest)) {
            decoder.next_member();
            return WalkOn::NextMember;
        }
        if (after_stream == AfterStream::Stop) return WalkOn::Ended;
        throw BytesAfterStream(at);
    case Result::NeedDict:
        if (decoder.set_dictionary(dictionary) != Result::Ok) {
            throw Error(Result::NeedDict,
                        dictionary.empty() ? "the stream needs a preset dictionary"
                                           : "the dictionary is not the one the stream needs",
                        at);
        }
        return WalkOn::Going;
    case Result::BufError:
        // With no input left either, the stream counts as cut, reported at the input's end.
        if (room_full && !rest.empty()) throw Error(Result::BufError, "the output is longer than the room for it", at);
        throw Error(Result::BufError, "unexpected end of input", end);
    case Result::DataError:
    case Result::StreamError:
    case Result::MemError:
    case Result::Errno:
    case Result::VersionError:
        break;
    }
    throw_engine_error(decoder, result, at);
}

std::size_t walk_stream(Decompressor &decoder, std::span<const std::uint8_t> input, std::uint64_t base,
                        std::span<const std::uint8_t> dictionary, std::span<std::uint8_t> area, AreaUse use,
                        const std::function<std::size_t(std::span<const std::uint8_t>)> &step, bool *ended,
                        std::size_t first_room, AfterStream after_stream) {
    if (ended != nullptr) *ended = false;
    std::size_t pos = 0;
    std::size_t filled = 0;
    std::size_t limit = first_room;
    for (;;) {
        std::span<std::uint8_t> room = use == AreaUse::Fill ? area.subspan(filled) : area;
        // With 60 of 100 bytes filled and a limit of 50, the call gets 40.
        room = room.first(std::min(room.size(), limit));
        const StreamResult r = decoder.decompress(input.subspan(pos), room);
        pos += r.consumed;
        if (use == AreaUse::Fill) filled += r.produced;
        limit = step(room.first(r.produced));
        // Stopping here leaves this call's result unjudged: a fault goes unreported, and `ended`
        // stays false even at the stream's end.
        if (limit == kStop) return pos;
        // room.empty() concerns the room offered, so a call that just filled its room does not
        // count as full; the next, offered none, does.
        const WalkOn on = follow_result(decoder, r.result, input.subspan(pos), base + pos, base + input.size(),
                                        dictionary, room.empty(), after_stream);
        if (on == WalkOn::Ended) {
            if (ended != nullptr) *ended = true;
            return pos;
        }
    }
}

} // namespace OrvZlib::detail

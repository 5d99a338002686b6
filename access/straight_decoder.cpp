// The straight decoder of parallel decoding without an index.
#include "access/straight_decoder.h"

#include <new>
#include <string>

#include "access/stream_walk.h"

namespace OrvZlib::detail {

namespace {

// Input before a window's end within which the engine's fast loop stops (it wants 8 bytes ahead
// of the symbol it decodes), with room to spare.
constexpr std::uint64_t kNearEnd = 64;

void check(Result result) {
    if (result == Result::MemError) throw std::bad_alloc();
    if (result != Result::Ok) throw Error(result, std::string(to_string(result)));
}

} // namespace

StraightDecoder::StraightDecoder(InputWindow input, const ParallelOptions &options, Framing framing,
                                 bool boundaries, std::span<std::uint8_t> area)
    : input_(input), dictionary_(options.dictionary), decoder_(framing), area_(area) {
    decoder_.stop_at_blocks(boundaries);
    if (framing == Framing::Raw && !dictionary_.empty()) check(decoder_.set_dictionary(dictionary_));
}

StraightDecoder::StraightDecoder(InputWindow input, const ParallelOptions &options, const Checkpoint &at,
                                 std::span<std::uint8_t> area)
    : input_(input), dictionary_(options.dictionary), decoder_(at.framing), area_(area) {
    decoder_.stop_at_blocks(true);
    check(decoder_.restore(at));
    // The history restored is all of the member's that the window holds.
    member_start_out_ = at.total_out - at.history.size();
}

StraightEnd StraightDecoder::run(const Sink &sink, WantedBoundary &wanted, std::optional<Checkpoint> &at,
                                 PointCollector &points, std::uint64_t pause) {
    std::optional<std::uint64_t> near = wanted.next_near();
    for (;;) {
        const std::uint64_t from = decoder_.total_in();
        if (!input_.last && from == input_.end()) return StraightEnd::OutOfInput;
        const StreamResult r = decoder_.decompress(input_.from(from), area_);
        if (r.produced > 0) sink(area_.first(r.produced));
        if (r.result == Result::Ok && decoder_.at_block_boundary()) {
            if (points.due(decoder_.total_out())) points.add(here());
            // A boundary lies at most 64 bits before the bytes consumed: one more byte covers
            // a stored block's header that shares its byte with a wanted position.
            if (near && decoder_.total_in() * 8 + 8 > *near) {
                Checkpoint c = here();
                if (wanted(c.bit_position)) {
                    at = std::move(c);
                    return StraightEnd::Wanted;
                }
                near = wanted.next_near();
            }
            if (decoder_.total_in() * 8 >= pause) {
                at = here();
                return StraightEnd::Paused;
            }
        }
        if (r.result == Result::Ok && r.consumed == 0 && r.produced == 0 && from == input_.end()) {
            throw Error(Result::BufError, "unexpected end of input", input_.end());
        }
        // What the call met near the window's end is judged with the input after it: whether
        // a gzip member follows the end of one, and where a fault lies, which the engine's
        // careful loop (near the end of its input) may place on another byte than its fast one.
        if (!input_.last && decoder_.total_in() + kNearEnd > input_.end() && r.result != Result::Ok) {
            return StraightEnd::OutOfInput;
        }
        if (follow(r.result)) return StraightEnd::Ended;
    }
}

bool StraightDecoder::follow(Result result) {
    const std::uint64_t to = decoder_.total_in();
    switch (follow_result(decoder_, result, input_.from(to), to, input_.end(), dictionary_, false)) {
    case WalkOn::Going:
        return false;
    case WalkOn::NextMember:
        member_start_out_ = decoder_.total_out();
        return false;
    case WalkOn::Ended:
        return true;
    }
    return false;
}

Checkpoint StraightDecoder::here() const {
    Checkpoint c = *decoder_.checkpoint();
    // A gzip member refers to nothing before its own first byte, but the window still holds
    // the members before it: a chunk's markers may only be resolved from the member's bytes.
    if (c.framing == Framing::Gzip) {
        const std::uint64_t own = c.total_out - member_start_out_;
        if (c.history.size() > own) c.history.erase(c.history.begin(), c.history.end() - static_cast<std::ptrdiff_t>(own));
    }
    return c;
}

} // namespace OrvZlib::detail

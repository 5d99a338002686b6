// The straight decoder of parallel decoding without an index.
#include "access/straight_decoder.h"

#include <new>
#include <string>

#include "access/stream_walk.h"

namespace OrvZlib::detail {

namespace {

void check(Result result) {
    if (result == Result::MemError) throw std::bad_alloc();
    if (result != Result::Ok) throw Error(result, std::string(to_string(result)));
}

} // namespace

StraightDecoder::StraightDecoder(std::span<const std::uint8_t> compressed, const ParallelOptions &options,
                                 Framing framing, bool boundaries, std::span<std::uint8_t> area)
    : input_(compressed), dictionary_(options.dictionary), decoder_(framing), area_(area) {
    decoder_.stop_at_blocks(boundaries);
    if (framing == Framing::Raw && !dictionary_.empty()) check(decoder_.set_dictionary(dictionary_));
}

StraightDecoder::StraightDecoder(std::span<const std::uint8_t> compressed, const ParallelOptions &options,
                                 const Checkpoint &at, std::span<std::uint8_t> area)
    : input_(compressed), dictionary_(options.dictionary), decoder_(at.framing), area_(area) {
    decoder_.stop_at_blocks(true);
    check(decoder_.restore(at));
    // The history restored is all of the member's that the window holds.
    member_start_out_ = at.total_out - at.history.size();
}

bool StraightDecoder::run(const Sink &sink, WantedBoundary &wanted, std::optional<Checkpoint> &at,
                          PointCollector &points) {
    std::optional<std::uint64_t> near = wanted.next_near();
    for (;;) {
        const std::size_t from = static_cast<std::size_t>(decoder_.total_in());
        const StreamResult r = decoder_.decompress(input_.subspan(from), area_);
        if (r.produced > 0) sink(area_.first(r.produced));
        const std::size_t to = static_cast<std::size_t>(decoder_.total_in());
        if (r.result == Result::Ok) {
            if (points.due(decoder_.total_out()) && decoder_.at_block_boundary()) points.add(here());
            // A boundary lies at most 64 bits before the bytes consumed: one more byte covers
            // a stored block's header that shares its byte with a wanted position.
            if (near && decoder_.at_block_boundary() && decoder_.total_in() * 8 + 8 > *near) {
                Checkpoint c = here();
                if (wanted(c.bit_position)) {
                    at = std::move(c);
                    return true;
                }
                near = wanted.next_near();
            }
            if (r.consumed == 0 && r.produced == 0 && from == input_.size()) {
                throw Error(Result::BufError, "unexpected end of input", input_.size());
            }
        }
        switch (follow_result(decoder_, r.result, input_.subspan(to), to, input_.size(), dictionary_, false)) {
        case WalkOn::Going:
            break;
        case WalkOn::NextMember:
            member_start_out_ = decoder_.total_out();
            break;
        case WalkOn::Ended:
            return false;
        }
    }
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

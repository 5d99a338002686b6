// Joining the workers' speculations onto the chain of confirmed points.
#include "access/chain_join.h"

#include <algorithm>
#include <functional>

#include "access/block_finder.h"
#include "access/chunk_checks.h"
#include "access/stream_start.h"
#include "binding/framing_hint.h"

namespace OrvZlib::detail {

namespace {

using orvz::speculative::kWindowBytes;
using orvz::speculative::MarkedChunk;

// The marked part as bytes, and its check value from nothing: in slices shared with the free
// workers when it is long (markers can last a whole chunk in data that repeats itself from far
// back, and this is the one part of a chunk that waits for the chunk before).
std::uint32_t resolve_and_check(const MarkedChunk &c, std::span<const std::uint8_t> window, Framing framing,
                                std::uint8_t *out, ChunkWorkers *workers) {
    constexpr std::size_t kSlice = std::size_t{256} << 10;
    const std::span<const std::uint16_t> marked = c.marked();
    const std::size_t most = workers == nullptr ? 1 : workers->threads() + 1;
    const std::size_t slices = std::clamp<std::size_t>(marked.size() / kSlice, 1, most);
    const std::size_t per = (marked.size() + slices - 1) / slices;
    std::vector<std::uint32_t> checks(slices, neutral_check(framing));
    const std::function<void(std::size_t)> slice = [&](std::size_t k) {
        const std::size_t from = std::min(marked.size(), k * per);
        const std::size_t n = std::min(per, marked.size() - from);
        orvz::speculative::resolve_symbols(marked.subspan(from, n), window, out + from);
        checks[k] = continue_check(framing, neutral_check(framing), {out + from, n});
    };
    if (workers != nullptr && slices > 1) {
        workers->share(slices, slice);
    } else {
        slice(0);
    }
    std::uint32_t check = checks[0];
    for (std::size_t k = 1; k < slices; ++k) {
        check = combine_check(framing, check, checks[k], std::min(per, marked.size() - std::min(marked.size(), k * per)));
    }
    return check;
}

// Appends `bytes` to the history, keeping its newest 32 KiB.
void keep_tail(std::vector<std::uint8_t> &h, std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= kWindowBytes) {
        h.assign(bytes.end() - static_cast<std::ptrdiff_t>(kWindowBytes), bytes.end());
        return;
    }
    h.insert(h.end(), bytes.begin(), bytes.end());
    if (h.size() > kWindowBytes) h.erase(h.begin(), h.end() - static_cast<std::ptrdiff_t>(kWindowBytes));
}

std::uint32_t be32(const std::uint8_t *p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint32_t le32(const std::uint8_t *p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}

// What follows a final block: the stream's end, another gzip member, or a fault that the
// straight decoder is to find and report.
enum class AfterFinal { StreamEnd, NextMember, Fault };

// After a final block that `end` (the decoder just after it) describes: the framing's trailer
// must hold its check values, and the input end there or go on with a gzip member whose header
// reads soundly (`next` is then that member's first block).
AfterFinal after_final_block(const InputWindow &window, const Checkpoint &end, Checkpoint &next) {
    // Within the window, or the straight decoder is to read the end with the next one.
    const std::span<const std::uint8_t> input = window.from((end.bit_position + 7) / 8);
    const bool last = window.last;
    switch (end.framing) {
    case Framing::Raw:
        return input.empty() && last ? AfterFinal::StreamEnd : AfterFinal::Fault;
    case Framing::Zlib:
        return input.size() == 4 && last && be32(input.data()) == end.check ? AfterFinal::StreamEnd : AfterFinal::Fault;
    case Framing::Gzip:
        break;
    case Framing::Auto:
        return AfterFinal::Fault;
    }
    if (input.size() < 8 || le32(input.data()) != end.check || le32(input.data() + 4) != end.member_size) {
        return AfterFinal::Fault;
    }
    if (input.size() == 8) return last ? AfterFinal::StreamEnd : AfterFinal::Fault;
    const std::span<const std::uint8_t> rest = input.subspan(8);
    const std::optional<std::uint64_t> first = starts_a_member(rest) ? first_block_bit(rest, Framing::Gzip) : std::nullopt;
    if (!first) return AfterFinal::Fault;
    next = Checkpoint{};
    next.framing = Framing::Gzip;
    next.bit_position = ((end.bit_position + 7) / 8 + 8) * 8 + *first;
    next.total_out = end.total_out;
    next.members = end.members + 1;
    next.check = 0;
    next.member_size = 0;
    return AfterFinal::NextMember;
}

} // namespace

Joined join(const Speculation &s, Checkpoint &at, const InputWindow &input, const Sink &sink,
            std::vector<std::uint8_t> &resolved, ChunkWorkers *workers) {
    const MarkedChunk &c = s.chunk;
    if (!orvz::speculative::resolvable(c, at.history, at.framing == Framing::Zlib)) return Joined::No;
    // Decoded with a window of its own: right only where that is the confirmed one.
    if (!s.window.empty() && (at.history.size() < s.window.size() ||
                              !std::equal(s.window.begin(), s.window.end(), at.history.end() - static_cast<std::ptrdiff_t>(s.window.size())))) {
        return Joined::No;
    }
    resolved.resize(c.marked_size);
    const std::uint32_t marked_check = resolve_and_check(c, at.history, at.framing, resolved.data(), workers);
    Checkpoint after;
    after.framing = at.framing;
    after.total_out = at.total_out + c.size();
    after.bit_position = c.end_bit;
    after.members = at.members;
    after.check = combine_check(at.framing, combine_check(at.framing, at.check, marked_check, c.marked_size),
                                s.plain_check, c.plain_size);
    if (at.framing == Framing::Gzip) after.member_size = at.member_size + static_cast<std::uint32_t>(c.size());
    if (at.framing == Framing::Raw) after.check = 0;
    Joined joined = Joined::Yes;
    if (c.stop == orvz::speculative::StopReason::Ended) {
        Checkpoint next;
        switch (after_final_block(input, after, next)) {
        case AfterFinal::StreamEnd:
            joined = Joined::StreamEnd;
            break;
        case AfterFinal::NextMember:
            after = std::move(next);
            break;
        case AfterFinal::Fault:
            return Joined::No;
        }
    }
    if (!resolved.empty()) sink(resolved);
    if (!c.plain().empty()) sink(c.plain());
    if (joined == Joined::Yes && after.members == at.members) {
        after.history = std::move(at.history);
        keep_tail(after.history, resolved);
        keep_tail(after.history, c.plain());
    }
    at = std::move(after);
    return joined;
}

std::optional<std::uint64_t> Candidates::next_near() const {
    if (!fetched_) return first_bit_;
    if (!current_) return std::nullopt;
    return current_->chunk.start_bit;
}

bool same_block_start(const InputWindow &input, std::uint64_t a, std::uint64_t b) {
    if (a == b) return true;
    if (a < input.base_bit() || b < input.base_bit()) return false;
    return orvz::speculative::same_block_start(input.bytes, a - input.base_bit(), b - input.base_bit());
}

bool Candidates::operator()(std::uint64_t boundary) {
    if (!fetched_) advance();
    while (current_ && current_->chunk.start_bit < boundary && !same_block_start(input_, current_->chunk.start_bit, boundary)) {
        current_ = workers_.next();
    }
    return current_ && same_block_start(input_, current_->chunk.start_bit, boundary);
}

} // namespace OrvZlib::detail

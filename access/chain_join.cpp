// Joining the workers' speculations onto the chain of confirmed points.
#include "access/chain_join.h"

#include <algorithm>
#include <thread>

#include "access/block_finder.h"
#include "access/chunk_checks.h"

namespace OrvZlib::detail {

namespace {

using orvz::speculative::kWindowBytes;
using orvz::speculative::MarkedChunk;

// The marked part as bytes, and its check value from nothing: in slices on up to `threads`
// threads when it is long (markers can last a whole chunk in data that repeats itself from
// far back, and this is the one part of a chunk that waits for the chunk before).
std::uint32_t resolve_and_check(const MarkedChunk &c, std::span<const std::uint8_t> window, Framing framing,
                                std::uint8_t *out, unsigned threads) {
    constexpr std::size_t kSlice = std::size_t{256} << 10;
    const std::span<const std::uint16_t> marked = c.marked();
    const std::size_t slices = std::clamp<std::size_t>(marked.size() / kSlice, 1, threads);
    const std::size_t per = (marked.size() + slices - 1) / slices;
    std::vector<std::uint32_t> checks(slices, neutral_check(framing));
    const auto slice = [&](std::size_t k) {
        const std::size_t from = std::min(marked.size(), k * per);
        const std::size_t n = std::min(per, marked.size() - from);
        orvz::speculative::resolve_symbols(marked.subspan(from, n), window, out + from);
        checks[k] = continue_check(framing, neutral_check(framing), {out + from, n});
    };
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < slices; ++k) helpers.emplace_back(slice, k);
    slice(0);
    for (std::thread &t : helpers) t.join();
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

} // namespace

bool join(const Speculation &s, Checkpoint &at, const Sink &sink, std::vector<std::uint8_t> &resolved,
          unsigned threads) {
    const MarkedChunk &c = s.chunk;
    if (!orvz::speculative::resolvable(c, at.history, at.framing == Framing::Zlib)) return false;
    resolved.resize(c.marked_size);
    const std::uint32_t marked_check = resolve_and_check(c, at.history, at.framing, resolved.data(), threads);
    if (!resolved.empty()) sink(resolved);
    if (!c.plain().empty()) sink(c.plain());
    const std::uint32_t check = combine_check(at.framing, at.check, marked_check, c.marked_size);
    at.check = combine_check(at.framing, check, s.plain_check, c.plain_size);
    if (at.framing == Framing::Gzip) at.member_size += static_cast<std::uint32_t>(c.size());
    if (at.framing == Framing::Raw) at.check = 0;
    at.total_out += c.size();
    at.bit_position = c.end_bit;
    keep_tail(at.history, resolved);
    keep_tail(at.history, c.plain());
    return true;
}

std::optional<std::uint64_t> Candidates::next_near() const {
    if (!current_) return std::nullopt;
    return current_->chunk.start_bit;
}

bool Candidates::operator()(std::uint64_t boundary) {
    while (current_ && current_->chunk.start_bit < boundary &&
           !orvz::speculative::same_block_start(input_, current_->chunk.start_bit, boundary)) {
        current_ = workers_.next();
    }
    return current_ && orvz::speculative::same_block_start(input_, current_->chunk.start_bit, boundary);
}

} // namespace OrvZlib::detail

// The workers of parallel decoding without an index.
#include "access/chunk_workers.h"

#include <algorithm>

#include "access/block_finder.h"
#include "access/chunk_checks.h"
#include "binding/framing_hint.h"

namespace OrvZlib::detail {

using orvz::speculative::MarkedChunk;
using orvz::speculative::StopReason;

ChunkWorkers::ChunkWorkers(std::span<const std::uint8_t> compressed, const ParallelOptions &options, Framing framing,
                           std::size_t chunks, unsigned threads)
    : input_(compressed), options_(options), framing_(framing), slots_(chunks), in_flight_(2 * std::size_t{threads}) {
    for (unsigned t = 0; t < threads; ++t) pool_.emplace_back([this] { work(); });
}

ChunkWorkers::~ChunkWorkers() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        stop_ = true;
    }
    room_.notify_all();
    for (std::thread &t : pool_) t.join();
}

std::unique_ptr<Speculation> ChunkWorkers::next() {
    for (;;) {
        while (!ready_.empty()) {
            std::unique_ptr<Speculation> s = std::move(ready_.front());
            ready_.erase(ready_.begin());
            if (s && s->chunk.size() > 0) return s;
        }
        if (taken_ == slots_.size()) return nullptr;
        {
            std::unique_lock<std::mutex> guard(lock_);
            done_.wait(guard, [&] { return slots_[taken_].done; });
            ready_ = std::move(slots_[taken_].results);
            ++taken_;
        }
        room_.notify_one(); // one more chunk may be taken
    }
}

void ChunkWorkers::work() {
    for (;;) {
        std::size_t i;
        {
            std::unique_lock<std::mutex> guard(lock_);
            room_.wait(guard, [&] { return stop_ || next_ == slots_.size() || next_ < taken_ + in_flight_; });
            if (stop_ || next_ == slots_.size()) return;
            i = next_++;
        }
        Results result;
        try {
            result = speculate_chunk(i);
        } catch (...) {
            // Out of memory, say: the chunk is decoded normally instead.
            result.clear();
        }
        bool awaited;
        {
            std::lock_guard<std::mutex> guard(lock_);
            slots_[i].results = std::move(result);
            slots_[i].done = true;
            awaited = i == taken_;
        }
        if (awaited) done_.notify_one();
    }
}

// Chunk 0 is the straight decoder's. In the others: a speculation from the first plausible
// block start; and where it runs into the end of a gzip member followed by another, one
// more from that member's first block (its header read here; the straight decoder checks
// it all), so that small members need not be decoded straight.
ChunkWorkers::Results ChunkWorkers::speculate_chunk(std::size_t i) const {
    Results results;
    if (i == 0) return results;
    const std::uint64_t from = std::uint64_t{i} * options_.chunk_size * 8;
    const std::uint64_t until = std::min<std::uint64_t>(std::uint64_t{i + 1} * options_.chunk_size, input_.size()) * 8;
    std::unique_ptr<Speculation> s = speculate(from, until, true);
    while (s) {
        const MarkedChunk &c = s->chunk;
        std::optional<std::uint64_t> next;
        if (framing_ == Framing::Gzip && c.stop == StopReason::FinalBlock && trailer_may_follow(c.after_final_bit)) {
            next = first_block_of_member((c.after_final_bit + 7) / 8 + 8);
        }
        results.push_back(std::move(s));
        if (!next || *next >= until) break;
        s = speculate(*next, until, false);
    }
    return results;
}

// The first block's bit position of the gzip member whose header starts at byte `at`
// (RFC 1952), if the header is complete and plausible.
std::optional<std::uint64_t> ChunkWorkers::first_block_of_member(std::size_t at) const {
    const std::span<const std::uint8_t> in = input_;
    if (at + 10 > in.size() || in[at] != 0x1f || in[at + 1] != 0x8b || in[at + 2] != 8 || (in[at + 3] & 0xe0) != 0) {
        return std::nullopt;
    }
    const std::uint8_t flags = in[at + 3];
    std::size_t p = at + 10;
    if (flags & 0x04) {
        if (p + 2 > in.size()) return std::nullopt;
        p += 2 + (in[p] | std::size_t{in[p + 1]} << 8);
    }
    for (const std::uint8_t field : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {
        if (!(flags & field)) continue;
        while (p < in.size() && in[p] != 0) ++p;
        ++p;
    }
    if (flags & 0x02) p += 2;
    if (p >= in.size()) return std::nullopt;
    return std::uint64_t{p} * 8;
}

// A start whose decoding fails, or runs into a final block that no trailer could follow,
// was most likely false: the search goes on after it, a few times, and the first result is
// kept if none is better (damage makes a true start fail too). `search`: from a plausible
// start at or after `from`; otherwise from exactly `from`.
std::unique_ptr<Speculation> ChunkWorkers::speculate(std::uint64_t from, std::uint64_t until,
                                                     bool search_for_it) const {
    if (!search_for_it) {
        auto s = std::make_unique<Speculation>();
        s->chunk = orvz::speculative::decode_marked(input_, from, until, options_.chunk_output);
        s->plain_check = continue_check(framing_, neutral_check(framing_), s->chunk.plain());
        return s;
    }
    constexpr int kTries = 8;
    std::unique_ptr<Speculation> first;
    std::uint64_t search = from;
    for (int attempt = 0; attempt < kTries; ++attempt) {
        const std::optional<std::uint64_t> start = orvz::speculative::find_block_start(input_, search, until);
        if (!start) break;
        auto s = std::make_unique<Speculation>();
        s->chunk = orvz::speculative::decode_marked(input_, *start, until, options_.chunk_output);
        const bool plausible = s->chunk.stop == StopReason::Bound || s->chunk.stop == StopReason::Full ||
                               (s->chunk.stop == StopReason::FinalBlock && trailer_may_follow(s->chunk.after_final_bit));
        if (plausible || !first) {
            s->plain_check = continue_check(framing_, neutral_check(framing_), s->chunk.plain());
            if (plausible) return s;
            first = std::move(s);
        }
        search = *start + 1;
    }
    return first;
}

// Whether the framing's end can follow a final block that ends at bit `end`: the input's
// end (raw: or anything), a zlib trailer and the end, a gzip trailer and the end or the next
// member's magic.
bool ChunkWorkers::trailer_may_follow(std::uint64_t end) const {
    if (end == 0) return false;
    const std::uint64_t at = (end + 7) / 8;
    switch (framing_) {
    case Framing::Raw:
        return at <= input_.size();
    case Framing::Zlib:
        return at + 4 == input_.size();
    case Framing::Gzip:
        return at + 8 == input_.size() || (at + 10 <= input_.size() && starts_a_member(input_.subspan(at + 8)));
    case Framing::Auto:
        break;
    }
    return false;
}

} // namespace OrvZlib::detail

// The workers of parallel decoding without an index.
#include "access/chunk_workers.h"

#include <algorithm>

#include "access/block_finder.h"
#include "access/chunk_checks.h"
#include "access/stream_start.h"
#include "binding/framing_hint.h"

namespace OrvZlib::detail {

using orvz::speculative::MarkedChunk;
using orvz::speculative::StopReason;

// Workers decode final blocks too: the calling thread then only checks the trailer after one.
constexpr auto kThroughFinal = orvz::speculative::AtFinalBlock::DecodeIt;

ChunkWorkers::ChunkWorkers(InputWindow input, const ParallelOptions &options, Framing framing, std::size_t chunks,
                           unsigned threads)
    : input_(input.bytes), base_bit_(input.base_bit()), last_(input.last), options_(options), framing_(framing),
      slots_(chunks), threads_(threads), in_flight_(2 * std::size_t{threads}) {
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
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (current_ == slots_.size()) return nullptr;
        Slot &slot = slots_[current_];
        done_.wait(guard, [&] { return slot.done || !slot.waiting.empty(); });
        if (!slot.waiting.empty()) {
            std::unique_ptr<Speculation> s = std::move(slot.waiting.front());
            slot.waiting.pop_front();
            if (s->chunk.size() > 0) return s;
            continue;
        }
        extra_ -= slot.pieces.empty() ? 0 : slot.pieces.size() - 1;
        ++current_;
        room_.notify_all(); // more chunks may be taken
    }
}

void ChunkWorkers::share(std::size_t count, const std::function<void(std::size_t)> &job) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        shared_job_ = &job;
        shared_next_ = 0;
        shared_count_ = count;
    }
    if (count > 1) room_.notify_all();
    std::unique_lock<std::mutex> guard(lock_);
    while (shared_next_ < shared_count_) {
        const std::size_t k = shared_next_++;
        guard.unlock();
        job(k);
        guard.lock();
    }
    shared_done_.wait(guard, [&] { return shared_running_ == 0; });
    shared_job_ = nullptr;
}

void ChunkWorkers::work() {
    for (;;) {
        std::optional<Task> task;
        std::size_t i = 0;
        {
            std::unique_lock<std::mutex> guard(lock_);
            // The calling thread's shared work first, as it waits for it; then pieces, which
            // come before any chunk not taken yet. Once every chunk is taken, a worker stays
            // for pieces and shared work until the end.
            room_.wait(guard, [&] {
                return stop_ || shared_next_ < shared_count_ || !tasks_.empty() ||
                       (next_ < slots_.size() && next_ + extra_ < current_ + in_flight_);
            });
            if (stop_) return;
            if (shared_next_ < shared_count_) {
                const std::size_t k = shared_next_++;
                const std::function<void(std::size_t)> &job = *shared_job_;
                ++shared_running_;
                guard.unlock();
                job(k);
                guard.lock();
                if (--shared_running_ == 0) shared_done_.notify_one();
                continue;
            }
            if (!tasks_.empty()) {
                task = tasks_.front();
                tasks_.pop_front();
            } else {
                i = next_++;
            }
        }
        if (task) {
            run_piece(*task);
            continue;
        }
        try {
            speculate_chunk(i);
        } catch (...) {
            // Out of memory, say: the rest of the chunk is decoded normally instead.
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            Slot &slot = slots_[i];
            slot.own_done = true;
            slot.done = slot.handed == slot.pieces.size();
        }
        done_.notify_one();
    }
}

void ChunkWorkers::publish(std::size_t i, std::unique_ptr<Speculation> s) {
    rebase(*s);
    {
        std::lock_guard<std::mutex> guard(lock_);
        slots_[i].waiting.push_back(std::move(s));
    }
    done_.notify_one();
}

void ChunkWorkers::rebase(Speculation &s) const {
    MarkedChunk &c = s.chunk;
    c.start_bit += base_bit_;
    c.end_bit += base_bit_;
    if (c.after_final_bit != 0) c.after_final_bit += base_bit_;
}

// Chunk 0 is the straight decoder's. In the others: a speculation from the first plausible
// block start, through the final block if it meets one; and where that ends a gzip member
// followed by another, one more from that member's first block (the join checks the trailer
// and the header), so that neither small members nor the ends of members need be decoded
// straight. Each is handed on as soon as it is made. Where one's output reaches the limit,
// the rest of the chunk goes to free workers in pieces, so that data that compresses very well
// is not left to the calling thread.
void ChunkWorkers::speculate_chunk(std::size_t i) {
    if (i == 0) return;
    const std::uint64_t from = std::uint64_t{i} * options_.chunk_size * 8;
    const std::uint64_t until = std::min<std::uint64_t>(std::uint64_t{i + 1} * options_.chunk_size, input_.size()) * 8;
    std::optional<Rest> rest =
        speculate_stretch(from, until, true, {}, [&](std::unique_ptr<Speculation> s) { publish(i, std::move(s)); });
    if (rest) split(i, std::move(*rest), until);
}

template <typename Emit>
std::optional<ChunkWorkers::Rest> ChunkWorkers::speculate_stretch(std::uint64_t from, std::uint64_t until, bool search,
                                                                  std::span<const std::uint8_t> window,
                                                                  Emit emit) const {
    std::unique_ptr<Speculation> s = speculate(from, until, search, window);
    while (s) {
        const MarkedChunk &c = s->chunk;
        if (c.stop == StopReason::Full && c.end_bit < until) {
            // What the rest needs is taken now: once handed on, `s` is the calling thread's.
            const std::span<const std::uint8_t> known = orvz::speculative::known_window(c);
            Rest rest{c.end_bit, c.start_bit, c.size(), {known.begin(), known.end()}};
            emit(std::move(s));
            return rest;
        }
        std::optional<std::uint64_t> next;
        if (framing_ == Framing::Gzip && c.stop == StopReason::Ended && trailer_may_follow(c.end_bit) &&
            (c.end_bit + 7) / 8 + 8 < input_.size()) {
            const std::size_t member = static_cast<std::size_t>((c.end_bit + 7) / 8 + 8);
            if (const std::optional<std::uint64_t> first = first_block_bit(input_.subspan(member), framing_)) {
                next = std::uint64_t{member} * 8 + *first;
            }
        }
        emit(std::move(s));
        if (!next || *next >= until) return std::nullopt;
        s = speculate(*next, until, false);
    }
    return std::nullopt;
}

// As many pieces as the rest's output would fill at half the limit each (judged by the output
// per input bit so far), at most one per thread; the first goes on where the output stopped
// (with its window, at the engine's speed, when it is known). Pieces beyond the room the chunks
// ahead leave are at most one per thread in all, so that memory stays bounded.
void ChunkWorkers::split(std::size_t i, Rest rest, std::uint64_t until) {
    const std::uint64_t done_bits = std::max<std::uint64_t>(rest.from - rest.start, 1);
    const double expected = static_cast<double>(rest.output) * static_cast<double>(until - rest.from) /
                            static_cast<double>(done_bits);
    const auto wanted = static_cast<std::size_t>(
        std::clamp(expected / static_cast<double>(std::max<std::size_t>(options_.chunk_output / 2, 1)) + 1, 1.0,
                   static_cast<double>(threads_)));
    std::size_t k = 1;
    {
        std::lock_guard<std::mutex> guard(lock_);
        const std::size_t taken = next_ - current_ + extra_;
        const std::size_t room = in_flight_ > taken ? in_flight_ - taken : 0;
        const std::size_t over = threads_ > extra_ ? threads_ - extra_ : 0;
        k = std::max<std::size_t>(1, std::min(wanted, std::max(room, over) + 1));
        extra_ += k - 1;
    }
    // Made apart and moved in whole: a slot with pieces but not all their tasks would never end.
    std::vector<Piece> pieces;
    std::list<Task> tasks;
    try {
        pieces.resize(k);
        const std::uint64_t span = until - rest.from;
        for (std::size_t j = 0; j < k; ++j) {
            pieces[j].from = rest.from + span * j / k;
            pieces[j].until = rest.from + span * (j + 1) / k;
            tasks.push_back(Task{i, j});
        }
        pieces[0].window = std::move(rest.window);
    } catch (...) {
        std::lock_guard<std::mutex> guard(lock_);
        extra_ -= k - 1;
        throw;
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        slots_[i].pieces = std::move(pieces);
        // Before any task of a later chunk.
        const auto at = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task &t) { return t.slot > i; });
        tasks_.splice(at, tasks);
    }
    room_.notify_all();
}

void ChunkWorkers::run_piece(Task task) {
    std::vector<std::unique_ptr<Speculation>> results;
    try {
        const Piece &piece = slots_[task.slot].pieces[task.piece]; // set before the task was queued
        speculate_stretch(piece.from, piece.until, task.piece != 0, piece.window,
                          [&](std::unique_ptr<Speculation> s) {
                              rebase(*s);
                              results.push_back(std::move(s));
                          });
    } catch (...) {
        // Out of memory, say: what the piece did not make is decoded normally instead.
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        Slot &slot = slots_[task.slot];
        Piece &piece = slot.pieces[task.piece];
        piece.results = std::move(results);
        piece.finished = true;
        hand_on(slot);
    }
    done_.notify_one();
}

void ChunkWorkers::hand_on(Slot &slot) {
    while (slot.handed < slot.pieces.size() && slot.pieces[slot.handed].finished) {
        for (std::unique_ptr<Speculation> &s : slot.pieces[slot.handed].results) slot.waiting.push_back(std::move(s));
        slot.pieces[slot.handed].results.clear();
        ++slot.handed;
    }
    slot.done = slot.own_done && slot.handed == slot.pieces.size();
}

// A start whose decoding fails, or runs into a final block that no trailer could follow,
// was most likely false: the search goes on after it, a few times, and the first result is
// kept if none is better (damage makes a true start fail too). `search`: from a plausible
// start at or after `from`; otherwise from exactly `from`.
std::unique_ptr<Speculation> ChunkWorkers::speculate(std::uint64_t from, std::uint64_t until, bool search_for_it,
                                                     std::span<const std::uint8_t> window) const {
    if (!search_for_it) {
        auto s = std::make_unique<Speculation>();
        s->chunk = orvz::speculative::decode_marked(input_, from, until, options_.chunk_output, kThroughFinal, window);
        s->window.assign(window.begin(), window.end());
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
        s->chunk = orvz::speculative::decode_marked(input_, *start, until, options_.chunk_output, kThroughFinal);
        const StopReason stop = s->chunk.stop;
        const bool plausible = stop == StopReason::Bound || stop == StopReason::Full ||
                               ((stop == StopReason::FinalBlock || stop == StopReason::Ended) &&
                                trailer_may_follow(s->chunk.after_final_bit));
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
// member's magic; or, past the end of a window that is not the input's last, anything.
bool ChunkWorkers::trailer_may_follow(std::uint64_t end) const {
    if (end == 0) return false;
    const std::uint64_t at = (end + 7) / 8;
    switch (framing_) {
    case Framing::Raw:
        return at <= input_.size();
    case Framing::Zlib:
        return at + 4 == input_.size() ? last_ : at + 4 > input_.size() && !last_;
    case Framing::Gzip:
        if (at + 10 <= input_.size()) return starts_a_member(input_.subspan(at + 8));
        return at + 8 == input_.size() ? last_ : !last_;
    case Framing::Auto:
        break;
    }
    return false;
}

} // namespace OrvZlib::detail

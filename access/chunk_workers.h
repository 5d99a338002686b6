// The workers of parallel decoding without an index: each chunk of the input but the first is
// decoded on a worker thread from the first plausible block start in it, with markers for the
// unknown window, at most two chunks per thread ahead of the one the calling thread joins.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "access/input_window.h"
#include "access/marker_decoder.h"
#include "access/parallel_decode.h"

namespace OrvZlib::detail {

// A worker's result for one stretch of a chunk: where it started and what it decoded, with the
// check value of the plain part (computed by the worker, so the calling thread only does the
// marked part).
struct Speculation {
    orvz::speculative::MarkedChunk chunk;
    std::uint32_t plain_check = 0;
    // The 32 KiB of output before it that it was decoded with, when it was (it is joined only
    // where the confirmed window is the same); empty when it started with markers.
    std::vector<std::uint8_t> window;
};

class ChunkWorkers {
public:
    // Chunks 1 to chunks - 1 of `input` (chunk k: options.chunk_size bytes from input.base
    // on, the last one to the window's end), their positions counted from the input's start.
    ChunkWorkers(InputWindow input, const ParallelOptions &options, Framing framing, std::size_t chunks,
                 unsigned threads);
    ~ChunkWorkers();
    ChunkWorkers(const ChunkWorkers &) = delete;
    ChunkWorkers &operator=(const ChunkWorkers &) = delete;

    // The next speculation that has output (null when none is left), in input order.
    std::unique_ptr<Speculation> next();

    // Runs job(0) to job(count - 1) once each, on the calling thread and on the workers free
    // meanwhile, which take such work before any other; returns once all have run. Whatever no
    // worker has taken when the calling thread comes to it, it runs itself, so that it never
    // waits for a worker busy with a chunk.
    void share(std::size_t count, const std::function<void(std::size_t)> &job);
    std::size_t threads() const { return threads_; }

private:
    // A stretch of a chunk's rest, after its output passed its limit, for any free worker: the
    // first from exactly where that output ended, with its window when that is known; the others
    // from the first plausible block start in their stretch.
    struct Piece {
        std::uint64_t from = 0;
        std::uint64_t until = 0;
        std::vector<std::uint8_t> window; // the first piece's, when known
        std::vector<std::unique_ptr<Speculation>> results;
        bool finished = false;
    };

    // A chunk's speculations in order, handed on as they come: one from where its decoding
    // starts, and one more after each gzip member that ends in it; then its pieces', in order.
    struct Slot {
        std::deque<std::unique_ptr<Speculation>> waiting;
        bool done = false;         // all handed on
        bool own_done = false;     // the chunk's own worker has finished
        std::vector<Piece> pieces; // set once, by the chunk's own worker
        std::size_t handed = 0;    // pieces whose results are in `waiting`
    };

    struct Task {
        std::size_t slot;
        std::size_t piece;
    };

    void work();
    void speculate_chunk(std::size_t i);
    // Speculations over [from, until) of the window, through gzip members that end in it: from
    // exactly `from` with `window` when given (a piece), otherwise from a plausible start. Each
    // goes to `emit`; the last one is returned when its output passed the limit before `until`.
    // Where a speculation's output reached the limit before its stretch's end: the rest.
    struct Rest {
        std::uint64_t from = 0;     // where that output ends
        std::uint64_t start = 0;    // where it started
        std::uint64_t output = 0;   // its size
        std::vector<std::uint8_t> window; // its last 32 KiB, when they are known
    };
    // Speculations over [from, until) of the window, through gzip members that end in it: from
    // exactly `from` with `window` when given (a piece), otherwise from a plausible start. Each
    // goes to `emit` as it is made; the rest is returned when one's output reached the limit.
    template <typename Emit>
    std::optional<Rest> speculate_stretch(std::uint64_t from, std::uint64_t until, bool search,
                                          std::span<const std::uint8_t> window, Emit emit) const;
    // Cuts the rest of chunk i into pieces for free workers, as many as there is room for.
    void split(std::size_t i, Rest rest, std::uint64_t until);
    void run_piece(Task task);
    // Hands on the finished pieces of slot i that are next in order (the lock held).
    void hand_on(Slot &slot);
    // Hands `s` on as chunk i's next speculation.
    void publish(std::size_t i, std::unique_ptr<Speculation> s);
    // Its positions counted from the input's start.
    void rebase(Speculation &s) const;
    std::unique_ptr<Speculation> speculate(std::uint64_t from, std::uint64_t until, bool search_for_it,
                                           std::span<const std::uint8_t> window = {}) const;
    bool trailer_may_follow(std::uint64_t end) const;

    std::span<const std::uint8_t> input_; // the window's bytes: positions here count from its start
    std::uint64_t base_bit_;              // bits before the window
    bool last_;                           // whether the input ends with the window
    const ParallelOptions &options_;
    Framing framing_;
    std::vector<Slot> slots_;
    std::size_t threads_; // the pool's size, set before the pool starts (its workers read it)
    std::size_t in_flight_;
    std::mutex lock_;
    std::condition_variable room_;  // workers wait for a chunk they may take
    std::condition_variable done_;  // the calling thread waits for the chunk it takes from
    std::list<Task> tasks_;   // pieces no worker took yet, in input order
    std::size_t extra_ = 0;   // pieces beyond one per chunk of the chunks ahead: they take room too
    std::size_t next_ = 0;    // the next chunk a worker takes
    std::size_t current_ = 0; // the chunk the calling thread takes from
    bool stop_ = false;
    // The calling thread's shared work: the next part to run, the parts, those running.
    const std::function<void(std::size_t)> *shared_job_ = nullptr;
    std::size_t shared_next_ = 0;
    std::size_t shared_count_ = 0;
    std::size_t shared_running_ = 0;
    std::condition_variable shared_done_; // the calling thread waits for the parts workers run
    std::vector<std::thread> pool_;
};

} // namespace OrvZlib::detail

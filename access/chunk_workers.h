// The workers of parallel decoding without an index: each chunk of the input but the first is
// decoded on a worker thread from the first plausible block start in it, with markers for the
// unknown window, at most two chunks per thread ahead of the one the calling thread joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <cstddef>
#include <cstdint>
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

private:
    // A chunk's speculations in order, handed on as they come: one from where its decoding
    // starts, and one more after each gzip member that ends in it.
    struct Slot {
        std::deque<std::unique_ptr<Speculation>> waiting;
        bool done = false;
    };

    void work();
    void speculate_chunk(std::size_t i);
    // Hands `s` on as chunk i's next speculation.
    void publish(std::size_t i, std::unique_ptr<Speculation> s);
    std::unique_ptr<Speculation> speculate(std::uint64_t from, std::uint64_t until, bool search_for_it) const;
    bool trailer_may_follow(std::uint64_t end) const;

    std::span<const std::uint8_t> input_; // the window's bytes: positions here count from its start
    std::uint64_t base_bit_;              // bits before the window
    bool last_;                           // whether the input ends with the window
    const ParallelOptions &options_;
    Framing framing_;
    std::vector<Slot> slots_;
    std::size_t in_flight_;
    std::mutex lock_;
    std::condition_variable room_;  // workers wait for a chunk they may take
    std::condition_variable done_;  // the calling thread waits for the chunk it takes from
    std::size_t next_ = 0;    // the next chunk a worker takes
    std::size_t current_ = 0; // the chunk the calling thread takes from
    bool stop_ = false;
    std::vector<std::thread> pool_;
};

} // namespace OrvZlib::detail

// Many-core decoding for a file object read piece by piece: decompress_parallel() (with an index,
// or without one) runs on a thread of its own and hands its pieces, in order, through a short
// queue to the reader.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include <pybind11/pybind11.h>

#include <orvzlib/access_index.h>

#include "buffers.h"

namespace orvzlib_python {

class ParallelReader {
public:
    // Starts decoding `data` (kept borrowed meanwhile) with `index` on `threads` threads.
    // With `padding`, zero bytes after the stream end the run soundly (others raise DataError at
    // the stream's end), as orvzlib.open() reads a file; without it, every one raises.
    ParallelReader(py::handle data, OrvZlib::Index index, unsigned threads, std::optional<py::bytes> dictionary,
                   bool padding = false);
    // Starts decoding `data` without an index, on `threads` threads; given a `spacing`, the run
    // also makes an index of the stream with an access point about every `spacing` bytes
    // (found_index()). A `chunk_size` (compressed bytes per chunk) other than 0 replaces the
    // library's.
    ParallelReader(py::handle data, OrvZlib::Framing framing, unsigned threads, std::optional<py::bytes> dictionary,
                   std::optional<std::uint64_t> spacing, std::size_t chunk_size = 0, bool padding = false);
    // Stops the decoding (at its next piece) and waits for its threads.
    ~ParallelReader();
    ParallelReader(const ParallelReader &) = delete;
    ParallelReader &operator=(const ParallelReader &) = delete;

    // The next piece of output, None after the last; raises what the decoding raised (after the
    // pieces before the fault), and again at every later call.
    py::object next_piece();
    // All the output not yet taken, up to the end or to the fault, in one bytes object; the fault
    // itself is left for the next call of next_piece().
    py::bytes read_rest();
    // After the last piece of a run without an index, the index it made; None before, after a
    // fault, and for a run from an index.
    std::optional<OrvZlib::Index> found_index() const;

private:
    using Sink = std::function<void(std::span<const std::uint8_t>)>;
    struct Stopped {};
    void start(std::function<void(const Sink &)> decode);
    void hand_on(std::span<const std::uint8_t> piece);
    // Waits (without the GIL) for the next piece; false at the end or at a fault.
    bool take(std::vector<std::uint8_t> &piece);
    void recycle(std::vector<std::uint8_t> &&piece);
    void stop() noexcept;

    InputView data_;
    std::vector<std::uint8_t> dictionary_;
    unsigned threads_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> pieces_; // decoded, not yet taken
    std::size_t queued_bytes_ = 0;                 // their size
    std::size_t most_queued_;                      // pieces held at most
    std::size_t most_queued_bytes_;                // bytes held at most (one piece always fits)
    // Buffers of pieces already taken, filled again rather than allocated: a fresh buffer's first
    // writes cost a page fault each, taken by the one thread that hands the output on in order.
    std::vector<std::vector<std::uint8_t>> spare_;
    bool done_ = false;
    bool stopping_ = false;
    std::exception_ptr fault_;
    OrvZlib::Index made_;                 // the decoder's index_out
    std::optional<OrvZlib::Index> found_; // made_, once the run has ended soundly
    std::thread producer_;
};

} // namespace orvzlib_python

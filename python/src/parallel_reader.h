// Many-core decoding for a file object read piece by piece: decompress_parallel() runs on a
// thread of its own and hands its pieces, in order, through a short queue to the reader.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <pybind11/pybind11.h>

#include <orvzlib/access_index.h>

#include "buffers.h"

namespace orvzlib_python {

class ParallelReader {
public:
    // Starts decoding `data` (kept borrowed meanwhile) with `index` on `threads` threads.
    ParallelReader(py::handle data, OrvZlib::Index index, unsigned threads, std::optional<py::bytes> dictionary);
    ~ParallelReader();
    ParallelReader(const ParallelReader &) = delete;
    ParallelReader &operator=(const ParallelReader &) = delete;

    // The next piece of output, None after the last; raises what the decoding raised (after the
    // pieces before the fault).
    py::object next_piece();

private:
    struct Stopped {};
    void produce(unsigned threads);
    void stop() noexcept;

    InputView data_;
    OrvZlib::Index index_;
    std::vector<std::uint8_t> dictionary_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::vector<std::uint8_t>> pieces_; // decoded, not yet taken
    std::size_t most_queued_;
    bool done_ = false;
    bool stopping_ = false;
    std::exception_ptr fault_;
    std::thread producer_;
};

} // namespace orvzlib_python

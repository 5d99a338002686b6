// Many-core decoding for a file object read piece by piece.
#include "parallel_reader.h"

#include <orvzlib/parallel_decode.h>

namespace orvzlib_python {

ParallelReader::ParallelReader(py::handle data, OrvZlib::Index index, unsigned threads,
                               std::optional<py::bytes> dictionary)
    : data_(data), index_(std::move(index)), most_queued_(2 * std::max(threads, 1u)) {
    if (dictionary) {
        InputView view(*dictionary);
        dictionary_.assign(view.bytes().begin(), view.bytes().end());
    }
    index_.check_matches(data_.bytes());
    producer_ = std::thread([this, threads] { produce(threads); });
}

ParallelReader::~ParallelReader() { stop(); }

void ParallelReader::produce(unsigned threads) {
    try {
        OrvZlib::decompress_parallel(
            data_.bytes(), index_, threads,
            [this](std::span<const std::uint8_t> piece) {
                std::unique_lock lock(mutex_);
                // As decompress_parallel bounds its own pieces in flight, so this queue: the
                // reader's pace holds the decoding back.
                changed_.wait(lock, [this] { return stopping_ || pieces_.size() < most_queued_; });
                if (stopping_) throw Stopped{};
                pieces_.emplace_back(piece.begin(), piece.end());
                changed_.notify_all();
            },
            dictionary_);
    } catch (const Stopped &) {
    } catch (...) {
        const std::lock_guard lock(mutex_);
        fault_ = std::current_exception();
    }
    const std::lock_guard lock(mutex_);
    done_ = true;
    changed_.notify_all();
}

py::object ParallelReader::next_piece() {
    std::optional<std::vector<std::uint8_t>> piece;
    std::exception_ptr fault;
    {
        py::gil_scoped_release unlocked;
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_ || !pieces_.empty(); });
        if (!pieces_.empty()) {
            piece = std::move(pieces_.front());
            pieces_.pop_front();
            changed_.notify_all();
        } else {
            fault = fault_;
        }
    }
    if (fault) std::rethrow_exception(fault);
    if (!piece) return py::none();
    return py::bytes(reinterpret_cast<const char *>(piece->data()), piece->size());
}

void ParallelReader::stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (producer_.joinable()) producer_.join();
}

} // namespace orvzlib_python

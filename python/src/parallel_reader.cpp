// Many-core decoding for a file object read piece by piece.
#include "parallel_reader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <orvzlib/parallel_decode.h>

#include "errors.h"

namespace orvzlib_python {
namespace {

// Output held in the queue per decoding thread: enough that the decoding never waits on a reader
// that keeps up, little beside the pieces the decoder itself holds.
constexpr std::size_t kQueuedPerThread = std::size_t{8} << 20;

// None and an empty bytes object both come out as an empty vector. The result is a copy of its
// own, so the decoding thread can read the dictionary without the GIL.
std::vector<std::uint8_t> copy_of(const std::optional<py::bytes> &bytes) {
    if (!bytes) return {};
    InputView view(*bytes);
    return {view.bytes().begin(), view.bytes().end()};
}

} // namespace

ParallelReader::ParallelReader(py::handle data, OrvZlib::Index index, unsigned threads,
                               std::optional<py::bytes> dictionary, bool padding)
    : data_(data), dictionary_(copy_of(dictionary)), threads_(std::max(threads, 1u)), most_queued_(2 * threads_),
      most_queued_bytes_(threads_ * kQueuedPerThread) {
    // Runs on the caller's thread before start(), so whatever it throws leaves the constructor
    // while no thread exists yet that would have to be joined.
    index.check_matches(data_.bytes());
    start([this, index = std::move(index), padding](const Sink &sink) {
        OrvZlib::EndOfStream end = end_of_stream(padding);
        OrvZlib::decompress_parallel(data_.bytes(), index, threads_, sink, dictionary_, end);
        refuse_unless_padding(data_.bytes(), end);
    });
}

ParallelReader::ParallelReader(py::handle data, OrvZlib::Framing framing, unsigned threads,
                               std::optional<py::bytes> dictionary, std::optional<std::uint64_t> spacing,
                               std::size_t chunk_size, bool padding)
    // 0: one thread per core, as the library counts them without an index.
    : data_(data), dictionary_(copy_of(dictionary)),
      threads_(threads == 0 ? std::max(1u, std::thread::hardware_concurrency()) : threads), most_queued_(2 * threads_),
      most_queued_bytes_(threads_ * kQueuedPerThread) {
    // An absent spacing compares unequal to 0, so only an explicit 0 is refused and None passes on
    // to mean that no index is made.
    if (spacing == 0) throw py::value_error("spacing must be at least 1 byte");
    OrvZlib::ParallelOptions options;
    options.framing = framing;
    options.dictionary = dictionary_;
    if (spacing) {
        // The decoder fills made_ on the producer thread without mutex_, so no other thread may
        // read it; found_index() looks at found_ instead.
        options.index_out = &made_;
        options.index_spacing = *spacing;
    }
    if (chunk_size != 0) options.chunk_size = chunk_size;
    start([this, options, padding](const Sink &sink) mutable {
        OrvZlib::EndOfStream end = end_of_stream(padding);
        // `end` lives on the producer's stack, so its address can only be set here, in the
        // lambda's own copy of the options. That is why the lambda is mutable.
        options.end_of_stream = &end;
        OrvZlib::decompress_parallel(data_.bytes(), threads_, sink, options);
        refuse_unless_padding(data_.bytes(), end);
        // Reached only when neither the decoding nor the padding check threw, so a damaged or
        // stopped run leaves found_ empty.
        if (options.index_out == nullptr) return;
        const std::lock_guard lock(mutex_);
        found_ = std::move(made_);
    });
}

ParallelReader::~ParallelReader() { stop(); }

void ParallelReader::start(std::function<void(const Sink &)> decode) {
    producer_ = std::thread([this, decode = std::move(decode)] {
        try {
            decode([this](std::span<const std::uint8_t> piece) { hand_on(piece); });
        } catch (const Stopped &) {
        } catch (...) {
            // fault_ is stored before done_ is set, both under mutex_, so a reader that finds the
            // run done and the queue empty also finds the fault.
            const std::lock_guard lock(mutex_);
            fault_ = std::current_exception();
        }
        const std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    });
}

void ParallelReader::hand_on(std::span<const std::uint8_t> piece) {
    if (piece.empty()) return;
    std::unique_lock lock(mutex_);
    // As decompress_parallel bounds its own pieces in flight, so this queue: the reader's pace
    // holds the decoding back.
    changed_.wait(lock, [this] {
        // The limits are tested before the piece is added. With 4 threads they are 8 pieces and 32
        // MiB: 31 MiB queued still admits a 5 MiB piece, making 36. An empty queue admits a piece
        // of any size, or one above the limit would wait forever.
        return stopping_ ||
               pieces_.empty() || (pieces_.size() < most_queued_ && queued_bytes_ < most_queued_bytes_);
    });
    // Throwing is how the sink ends the decoding: the exception passes out through
    // decompress_parallel() to start(), which does not record it as a fault.
    if (stopping_) throw Stopped{};
    std::vector<std::uint8_t> buffer;
    if (!spare_.empty()) {
        buffer = std::move(spare_.back());
        spare_.pop_back();
    }
    lock.unlock(); // the copy runs beside the reader
    buffer.assign(piece.begin(), piece.end());
    lock.lock();
    // Counted and queued only after the copy is complete, so take() cannot meet a half-filled
    // piece.
    queued_bytes_ += buffer.size();
    pieces_.push_back(std::move(buffer));
    changed_.notify_all();
}

bool ParallelReader::take(std::vector<std::uint8_t> &piece) {
    // Declared before the lock and so destroyed after it: mutex_ is released before this thread
    // waits for the GIL again.
    py::gil_scoped_release unlocked;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return done_ || !pieces_.empty(); });
    // The queue is looked at rather than done_, so pieces still queued when the run ends are
    // handed out before the end is reported.
    if (pieces_.empty()) return false;
    piece = std::move(pieces_.front());
    pieces_.pop_front();
    queued_bytes_ -= piece.size();
    changed_.notify_all();
    return true;
}

void ParallelReader::recycle(std::vector<std::uint8_t> &&piece) {
    const std::lock_guard lock(mutex_);
    // With the list full, nothing is moved and the buffer stays with the caller, so spare_ never
    // grows past most_queued_ buffers.
    if (spare_.size() < most_queued_) spare_.push_back(std::move(piece));
}

py::object ParallelReader::next_piece() {
    std::vector<std::uint8_t> piece;
    if (!take(piece)) {
        std::exception_ptr fault;
        {
            const std::lock_guard lock(mutex_);
            // Copied, not moved out, so that later calls find the same fault again.
            fault = fault_;
        }
        if (fault) std::rethrow_exception(fault);
        return py::none();
    }
    py::bytes bytes(reinterpret_cast<const char *>(piece.data()), piece.size());
    recycle(std::move(piece));
    return bytes;
}

py::bytes ParallelReader::read_rest() {
    BytesOutput out(first_output_size(data_.bytes().size(), std::numeric_limits<std::size_t>::max() - 1),
                    std::numeric_limits<std::size_t>::max() - 1);
    std::vector<std::uint8_t> piece;
    while (take(piece)) {
        // One growth may not make room for a whole piece, hence a loop.
        while (out.room().size() < piece.size()) {
            if (!out.grow()) throw std::length_error("more output than a bytes object holds");
        }
        {
            py::gil_scoped_release unlocked;
            std::memcpy(out.room().data(), piece.data(), piece.size());
        }
        out.advance(piece.size());
        recycle(std::move(piece));
    }
    return out.finish();
}

std::optional<OrvZlib::Index> ParallelReader::found_index() const {
    const std::lock_guard lock(mutex_);
    return found_;
}

void ParallelReader::stop() noexcept {
    {
        const std::lock_guard lock(mutex_);
        // Set under mutex_, so a producer that has just tested its wait condition and is about to
        // sleep cannot miss the notification.
        stopping_ = true;
        changed_.notify_all();
    }
    // The decoder's threads never take the GIL, so it may be held while they finish.
    if (producer_.joinable()) producer_.join();
}

} // namespace orvzlib_python

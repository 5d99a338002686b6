// Borrowed views of Python buffers and growing bytes objects: the extension's two ways of
// touching Python memory, so that no byte is copied on the way in and none twice on the way out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <pybind11/pybind11.h>

namespace orvzlib_python {

namespace py = pybind11;

// Any object with the buffer protocol (bytes, bytearray, memoryview, mmap, array), held for
// as long as the view lives: its memory stays put (a bytearray cannot resize meanwhile), so the
// engine may read it with the GIL released. Multi-dimensional or strided buffers are refused with
// the TypeError the standard library gives.
class InputView {
public:
    explicit InputView(py::handle object);
    ~InputView();
    InputView(const InputView &) = delete;
    InputView &operator=(const InputView &) = delete;
    std::span<const std::uint8_t> bytes() const noexcept;

private:
    Py_buffer view_{};
};

// A bytes object filled from the front and grown while it fills: decoders write straight into
// it, and finish() trims it to what was written. grow() and finish() need the GIL; room() and
// advance() do not.
class BytesOutput {
public:
    // `first` bytes to begin with, never more than `limit` in all.
    BytesOutput(std::size_t first, std::size_t limit);
    std::span<std::uint8_t> room() noexcept;
    void advance(std::size_t count) noexcept { filled_ += count; }
    std::size_t filled() const noexcept { return filled_; }
    bool at_limit() const noexcept { return filled_ == limit_; }
    // Doubles the object, up to the limit; false when it is at the limit already.
    bool grow();
    py::bytes finish();

private:
    py::object bytes_;
    std::size_t size_ = 0;
    std::size_t filled_ = 0;
    std::size_t limit_;
};

// Touches every page of `area` from `threads` threads at once. A fresh area's first writes cost a
// page fault each, and the faults of a large output, taken one at a time by the thread that hands
// the output on in order, would cost more than decoding it on many threads.
// (Before anything is written there: the touches write.)
void prefault(std::span<std::uint8_t> area, unsigned threads);

// Where decoded output should begin for `input` bytes: a typical ratio, within the limit.
std::size_t first_output_size(std::size_t input, std::size_t limit) noexcept;

} // namespace orvzlib_python

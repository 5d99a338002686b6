// Borrowed buffer views and growing bytes objects.
#include "buffers.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace orvzlib_python {

// A failed request leaves Python's own error set, and the throw carries it on. The destructor does
// not run for a constructor that throws, so the release below only meets a view that was filled.
InputView::InputView(py::handle object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
}

// Needs the GIL, so a function that also releases the GIL must declare its view first; locals are
// destroyed in reverse order.
InputView::~InputView() { PyBuffer_Release(&view_); }

std::span<const std::uint8_t> InputView::bytes() const noexcept {
    return {static_cast<const std::uint8_t *>(view_.buf), static_cast<std::size_t>(view_.len)};
}

BytesOutput::BytesOutput(std::size_t first, std::size_t limit)
    : bytes_(py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(first)))),
      size_(first), limit_(limit) {
    if (!bytes_) throw py::error_already_set();
}

std::span<std::uint8_t> BytesOutput::room() noexcept {
    auto *start = reinterpret_cast<std::uint8_t *>(PyBytes_AS_STRING(bytes_.ptr()));
    return {start + filled_, size_ - filled_};
}

bool BytesOutput::grow() {
    if (size_ >= limit_) return false;
    // With no limit in the way, 0 grows to 65536 and 65536 to 131072; a limit of 100000 stops the
    // second step at 100000.
    const std::size_t larger = std::min(limit_, std::max<std::size_t>(size_ * 2, 1 << 16));
    // _PyBytes_Resize may move the object, and on failure it frees it, so bytes_ must give up its
    // reference before the call.
    PyObject *object = bytes_.release().ptr();
    if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(larger)) != 0) throw py::error_already_set();
    bytes_ = py::reinterpret_steal<py::object>(object);
    size_ = larger;
    return true;
}

py::bytes BytesOutput::finish() {
    if (filled_ != size_) {
        PyObject *object = bytes_.release().ptr();
        if (_PyBytes_Resize(&object, static_cast<Py_ssize_t>(filled_)) != 0) throw py::error_already_set();
        bytes_ = py::reinterpret_steal<py::object>(object);
        size_ = filled_;
    }
    return py::reinterpret_borrow<py::bytes>(bytes_);
}

void prefault(std::span<std::uint8_t> area, unsigned threads) {
    constexpr std::size_t kPage = 4096;
    // Rounded up to whole pages: 10000 bytes on 2 threads give a share of 8192, so the parts are
    // 8192 and 1808. `threads` must not be 0.
    const std::size_t share = (area.size() / threads + kPage - 1) / kPage * kPage;
    // The jthreads join when this vector is destroyed, so no zero is written after prefault()
    // returns.
    std::vector<std::jthread> touchers;
    for (std::size_t start = 0; start < area.size(); start += share) {
        const std::span<std::uint8_t> part = area.subspan(start, std::min(share, area.size() - start));
        touchers.emplace_back([part] {
            for (std::size_t at = 0; at < part.size(); at += kPage) part[at] = 0;
        });
    }
}

std::size_t first_output_size(std::size_t input, std::size_t limit) noexcept {
    const std::size_t guess = input > (std::size_t{1} << 40) ? limit : std::max<std::size_t>(input * 4, 1 << 16);
    return std::min(limit, guess);
}

} // namespace orvzlib_python

// Benchmark only: the C++ one-shot OrvZlib::decompress() timed in C++, as the module
// orvz_bench_baseline, so that bench_python.py measures the Python package against it side by
// side in one process and one run.
#include <chrono>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

#include <pybind11/pybind11.h>

#include <orvzlib/decompressor.h>

namespace {

namespace py = pybind11;

// Seconds one C++ decompress() of `data` takes, the best of `repeats`, and the output's size.
py::tuple one_shot_seconds(const py::bytes &data, OrvZlib::Framing framing, int repeats) {
    const std::string_view view = data;
    const std::span<const std::uint8_t> stream(reinterpret_cast<const std::uint8_t *>(view.data()), view.size());
    double best = std::numeric_limits<double>::infinity();
    std::size_t size = 0;
    py::gil_scoped_release unlocked;
    for (int n = 0; n < repeats; ++n) {
        const auto start = std::chrono::steady_clock::now();
        const std::vector<std::uint8_t> out = OrvZlib::decompress(stream, std::numeric_limits<std::size_t>::max(), {}, framing);
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
        size = out.size();
    }
    py::gil_scoped_acquire locked;
    return py::make_tuple(best, size);
}

} // namespace

PYBIND11_MODULE(orvz_bench_baseline, m) {
    m.def("one_shot_seconds", [](const py::bytes &data, const std::string &format, int repeats) {
        return one_shot_seconds(data, format == "gzip" ? OrvZlib::Framing::Gzip : OrvZlib::Framing::Zlib, repeats);
    }, py::arg("data"), py::arg("format") = "zlib", py::arg("repeats") = 1);
}

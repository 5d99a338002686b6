// Test only: the project's own stream writer (tests/support/stream_writer.h) as the Python module
// orvz_test_writer, so that the Python tests make their streams, damaged ones included, as the
// C++ tests do, and never with another implementation.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "tests/support/stream_writer.h"

namespace {

namespace py = pybind11;
using orvz_test::Bytes;

Bytes bytes_of(const py::bytes &data) {
    // The view points into the Python object, so the bytes are copied out before it is returned;
    // the copy can then be used without the GIL.
    const std::string_view view = data;
    return {view.begin(), view.end()};
}

py::bytes to_bytes(const Bytes &data) { return py::bytes(reinterpret_cast<const char *>(data.data()), data.size()); }

// Names match exactly, lower case only: "GZIP" raises ValueError like an unknown name.
orvz_test::Framing framing_named(const std::string &name) {
    if (name == "zlib") return orvz_test::Framing::Zlib;
    if (name == "gzip") return orvz_test::Framing::Gzip;
    if (name == "raw") return orvz_test::Framing::Raw;
    throw py::value_error("format: zlib, gzip or raw");
}

orvz_test::CompressOptions::BlockKind kind_named(const std::string &name) {
    if (name == "stored") return orvz_test::CompressOptions::Stored;
    if (name == "fixed") return orvz_test::CompressOptions::Fixed;
    if (name == "dynamic") return orvz_test::CompressOptions::Dynamic;
    if (name == "mixed") return orvz_test::CompressOptions::Mixed;
    throw py::value_error("kind: stored, fixed, dynamic or mixed");
}

// Tokens from Python: an int is a literal, a pair (length, distance) a match.
std::vector<orvz_test::Token> tokens_of(const py::list &items) {
    std::vector<orvz_test::Token> tokens;
    for (const py::handle item : items) {
        // A Python bool is an int too, so True becomes the literal 1. A value that does not fit a
        // byte, such as 256, fails in the cast instead of being cut down to 8 bits.
        if (py::isinstance<py::int_>(item)) {
            tokens.push_back(orvz_test::Token::lit(item.cast<std::uint8_t>()));
        } else {
            // The length comes first: [97, (3, 1)] is the literal "a" and then a match of length 3
            // at distance 1, which stands for "aaaa". Neither number is checked for range here.
            const auto pair = item.cast<std::pair<int, int>>();
            tokens.push_back(orvz_test::Token::match(pair.first, pair.second));
        }
    }
    return tokens;
}

py::bytes compress(const py::bytes &data, const std::string &format, const std::string &kind,
                   std::size_t block_size, std::size_t flush_every, std::uint32_t seed,
                   std::optional<std::string> name) {
    orvz_test::CompressOptions options;
    // Both names are resolved before the data is copied, so a wrong one raises ValueError without
    // that work.
    options.framing = framing_named(format);
    options.kind = kind_named(kind);
    options.block_size = block_size;
    options.flush_every = flush_every;
    options.seed = seed;
    options.gzip.name = name;
    // Copied while the GIL is still held, since the compression below runs without it and must not
    // touch Python objects.
    const Bytes input = bytes_of(data);
    py::gil_scoped_release unlocked;
    Bytes stream = orvz_test::compress(input, options);
    // to_bytes() creates a Python object and needs the GIL back. The result is built before the
    // two guards are undone, in reverse order: this one lets the GIL go, then the outer one takes
    // it again for the return to Python.
    py::gil_scoped_acquire locked;
    return to_bytes(stream);
}

} // namespace

PYBIND11_MODULE(orvz_test_writer, m) {
    m.doc() = "The project's test stream writer, for the Python tests.";
    // None for the name reaches compress() as an empty optional, through the conversions in
    // pybind11/stl.h.
    m.def("compress", &compress, py::arg("data"), py::arg("format") = "zlib", py::arg("kind") = "dynamic",
          py::arg("block_size") = 16384, py::arg("flush_every") = 0, py::arg("seed") = 1,
          py::arg("name") = py::none());
    // This generator and the three after it go through to_bytes(), so that Python receives a bytes
    // object.
    m.def("make_text", [](std::size_t size, std::uint32_t seed) { return to_bytes(orvz_test::make_text(size, seed)); },
          py::arg("size"), py::arg("seed") = 1);
    m.def("make_source", [](std::size_t size, std::uint32_t seed) { return to_bytes(orvz_test::make_source(size, seed)); },
          py::arg("size"), py::arg("seed") = 1);
    m.def("make_binary", [](std::size_t size, std::uint32_t seed) { return to_bytes(orvz_test::make_binary(size, seed)); },
          py::arg("size"), py::arg("seed") = 1);
    m.def("make_random", [](std::size_t size, std::uint32_t seed) { return to_bytes(orvz_test::make_random(size, seed)); },
          py::arg("size"), py::arg("seed") = 1);
    m.def("adler32", [](const py::bytes &data) { return orvz_test::reference_adler32(bytes_of(data)); });
    m.def("crc32", [](const py::bytes &data) { return orvz_test::reference_crc32(bytes_of(data)); });

    // Block by block, for hand-made and damaged streams.
    py::class_<orvz_test::StreamWriter>(m, "StreamWriter")
        .def(py::init([](const std::string &format, std::optional<std::string> name) {
                 // The name is used for gzip alone; with zlib or raw it is ignored without an
                 // error.
                 if (format == "zlib") return orvz_test::StreamWriter();
                 if (format == "raw") return orvz_test::StreamWriter::raw();
                 orvz_test::GzipFields fields;
                 fields.name = name;
                 if (format == "gzip") return orvz_test::StreamWriter::gzip(fields);
                 throw py::value_error("format: zlib, gzip or raw");
             }),
             py::arg("format") = "zlib", py::arg("name") = py::none())
        .def("preset_dictionary", [](orvz_test::StreamWriter &w, const py::bytes &d) -> orvz_test::StreamWriter & {
            // The reference return type written out on this lambda and the ones below matters: a
            // deduced type would return a copy, and in a chain such as w.stored(a).stored(b) the
            // second block would go to that copy and not to w. With reference_internal, Python
            // gets the same writer back.
            const Bytes dictionary = bytes_of(d);
            return w.preset_dictionary(dictionary);
        }, py::return_value_policy::reference_internal)
        .def("stored", [](orvz_test::StreamWriter &w, const py::bytes &d, bool final) -> orvz_test::StreamWriter & {
            const Bytes data = bytes_of(d);
            // The span only views the local copy, which lives until stored() has returned.
            return w.stored(std::span<const std::uint8_t>(data), final);
        }, py::arg("data"), py::arg("final") = false, py::return_value_policy::reference_internal)
        .def("fixed", [](orvz_test::StreamWriter &w, const py::list &t, bool final) -> orvz_test::StreamWriter & {
            // The tokens are converted before the writer is called, so a bad item in the list
            // raises with the writer unchanged.
            return w.fixed(tokens_of(t), final);
        }, py::arg("tokens"), py::arg("final") = false, py::return_value_policy::reference_internal)
        .def("dynamic", [](orvz_test::StreamWriter &w, const py::list &t, bool final) -> orvz_test::StreamWriter & {
            return w.dynamic(tokens_of(t), final);
        }, py::arg("tokens"), py::arg("final") = false, py::return_value_policy::reference_internal)
        .def("full_flush", &orvz_test::StreamWriter::full_flush, py::return_value_policy::reference_internal)
        .def("raw_bits", &orvz_test::StreamWriter::raw_bits, py::arg("value"), py::arg("count"),
             py::return_value_policy::reference_internal)
        .def("finish", [](orvz_test::StreamWriter &w) { return to_bytes(w.finish()); })
        .def("finish_with_trailer", [](orvz_test::StreamWriter &w, std::uint32_t adler) {
            // The check value is taken as given and not compared with the data here, so a test can
            // end a stream with a checksum that does not match.
            return to_bytes(w.finish_with_trailer(adler));
        })
        .def("finish_with_gzip_trailer", [](orvz_test::StreamWriter &w, std::uint32_t crc, std::uint32_t isize) {
            // Likewise for both gzip fields, which can be wrong independently of each other: a
            // right crc with a wrong isize, or the reverse.
            return to_bytes(w.finish_with_gzip_trailer(crc, isize));
        })
        .def("finish_without_trailer", [](orvz_test::StreamWriter &w) { return to_bytes(w.finish_without_trailer()); })
        .def_property_readonly("data", [](const orvz_test::StreamWriter &w) { return to_bytes(w.data()); });
}

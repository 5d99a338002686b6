// The extension module orvzlib._orvzlib: the C++ API's decoders, checkpoints, indexes, ranges
// and parallel decoding for Python. orvzlib/__init__.py builds the public module on it.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <orvzlib/access_index.h>
#include <orvzlib/checkpoint.h>
#include <orvzlib/decompressor.h>
#include <orvzlib/parallel_decode.h>

#include "buffers.h"
#include "errors.h"
#include "parallel_reader.h"
#include "stream_decompressor.h"

namespace orvzlib_python {
namespace {

using OrvZlib::Checkpoint;
using OrvZlib::Index;

// None and an empty dictionary both give an empty vector. The copy belongs to the caller, so it
// can be read with the GIL released, after the view here is gone.
std::vector<std::uint8_t> copy_of(const std::optional<py::bytes> &bytes) {
    if (!bytes) return {};
    InputView view(*bytes);
    return {view.bytes().begin(), view.bytes().end()};
}

py::bytes bytes_from(const std::vector<std::uint8_t> &bytes) {
    return py::bytes(reinterpret_cast<const char *>(bytes.data()), bytes.size());
}

// The largest size_t stands for no limit. A given limit is held to one less, so a caller's huge
// number is never taken for "none". Zero stays zero and is a real limit.
std::size_t size_limit(std::optional<std::uint64_t> limit) {
    if (!limit) return std::numeric_limits<std::size_t>::max();
    return static_cast<std::size_t>(std::min<std::uint64_t>(*limit, std::numeric_limits<std::size_t>::max() - 1));
}

// Pieces from the C++ API written into a bytes object that was sized for them; a sink that
// would overflow it grows it, taking the GIL for that moment.
class SizedSink {
public:
    // `expected` is only the starting size and `limit` the hard bound; the smaller wins, so the
    // object never begins above its limit.
    SizedSink(std::size_t expected, std::size_t limit) : out_(std::min(expected, limit), limit) {}
    // Must run before the first take(), because the touches write zeros into the room that take()
    // fills.
    void prefault(unsigned threads) { orvzlib_python::prefault(out_.room(), threads); }
    // Copies one piece in as many steps as the room needs. With 60 bytes free, a piece of 100 puts
    // 60 in, grows the object and puts the other 40 in the new room. An empty piece does nothing
    // and never grows the object.
    void take(std::span<const std::uint8_t> piece) {
        while (!piece.empty()) {
            if (out_.room().empty()) {
                // The callers run take() with the GIL released, and grow() resizes a Python
                // object. The lock is held for this block only, so the copying goes on without it.
                py::gil_scoped_acquire locked;
                // grow() gives false only at the limit, and bytes of the piece are still left
                // here, so the decoder has produced more than the caller allowed for.
                if (!out_.grow()) throw std::logic_error("more output than the range holds");
            }
            // room() is asked again after a possible grow(), since resizing may move the object
            // and make an earlier span stale.
            const std::size_t count = std::min(piece.size(), out_.room().size());
            std::memcpy(out_.room().data(), piece.data(), count);
            out_.advance(count);
            piece = piece.subspan(count);
        }
    }
    py::bytes finish() { return out_.finish(); }

private:
    BytesOutput out_;
};

py::bytes decompress_one_shot(py::handle data, const std::string &format, std::optional<py::bytes> dictionary,
                              std::optional<long long> max_output) {
    // The parameter is signed so that a negative number gets this ValueError. It must be refused
    // before the conversion to unsigned below, where -1 would become a huge limit.
    if (max_output && *max_output < 0) throw py::value_error("max_output must not be negative");
    StreamDecompressor decoder(framing_named(format), std::move(dictionary));
    // None and 0 stay apart here: None becomes an empty optional and so no limit, while 0 becomes
    // a limit of zero bytes.
    return decoder.decompress_whole(data, size_limit(max_output ? std::optional<std::uint64_t>(*max_output) : std::nullopt));
}

Index build_index(py::handle data, const std::string &format, std::uint64_t spacing,
                  std::optional<py::bytes> dictionary, bool padding) {
    // Checked before the dictionary is copied or the buffer is taken, so a bad argument costs no
    // work.
    if (spacing == 0) throw py::value_error("spacing must be at least 1 byte");
    const OrvZlib::Framing framing = framing_named(format);
    // Everything that touches Python objects, the dictionary copy and the view, is done before the
    // GIL is released.
    const std::vector<std::uint8_t> dict = copy_of(dictionary);
    InputView view(data);
    // Declared after `view` so that it is destroyed first: the GIL is back when the view releases
    // its buffer. The same holds when the engine throws, so the exception translator also runs
    // with the GIL.
    py::gil_scoped_release unlocked;
    // `end` carries the rule for trailing bytes into the library and the stream's end back out,
    // which is what the padding check reads. It must therefore be the same object in both calls.
    OrvZlib::EndOfStream end = end_of_stream(padding);
    Index index = OrvZlib::build_index(view.bytes(), framing, spacing, dict, {}, end);
    refuse_unless_padding(view.bytes(), end);
    return index;
}

// Collects the range in a SizedSink. The index is optional and changes both where decoding can
// start and how well the output's size is known beforehand.
py::bytes read_range(py::handle data, std::uint64_t start, std::uint64_t length, const Index *index,
                     const std::string &format, std::optional<py::bytes> dictionary, bool padding) {
    const OrvZlib::Framing framing = framing_named(format);
    const std::vector<std::uint8_t> dict = copy_of(dictionary);
    InputView view(data);
    const std::size_t limit = size_limit(length);
    // Without an index the size is a guess from the input's length, never above the requested
    // length. A wrong guess costs only growing or trimming: 1000 input bytes and a length of 500
    // start with 500.
    std::size_t expected = first_output_size(view.bytes().size(), limit);
    if (index != nullptr) {
        // With an index the size is exact. For 1000 bytes of output, start 900 and length 500 give
        // 100. A start at or past the end gives 0, and that test comes first because the
        // subtraction is unsigned and would wrap.
        expected = start >= index->uncompressed_size ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(
                                                                 length, index->uncompressed_size - start));
    }
    // The limit is the requested length, not `expected`, so a sink that starts too small can still
    // grow to the full range.
    SizedSink sink(expected, limit);
    {
        // The inner block ends the release before sink.finish(), which needs the GIL to resize and
        // return the bytes object.
        py::gil_scoped_release unlocked;
        OrvZlib::EndOfStream end = end_of_stream(padding);
        // The callback keeps a reference to `sink`, which outlives the call. Pieces are appended
        // as they come, so their order is the order of the result.
        OrvZlib::decompress_range(view.bytes(), start, length, index, framing,
                                  [&](std::span<const std::uint8_t> piece) { sink.take(piece); }, dict,
                                  OrvZlib::RangeCheck::PassedPoints, end);
        // Runs after the range is decoded but before anything is returned: nonzero bytes after the
        // recorded end raise an error and the collected output is dropped.
        refuse_unless_padding(view.bytes(), end);
    }
    return sink.finish();
}

// None: one thread per core. A number goes to the library as it is (0 is one worker with an
// index, one per core without one).
unsigned thread_count(std::optional<unsigned> threads) {
    // hardware_concurrency() may return 0 when the number of cores is unknown, hence the floor of
    // 1. The floor is not applied to a number the caller gave.
    return threads ? *threads : std::max(1u, std::thread::hardware_concurrency());
}

// Two paths: without an index a ParallelReader finds its own chunks and its pieces are joined;
// with one, the output's size is known, so the pieces go straight into an object allocated once.
py::bytes decompress_parallel(py::handle data, const Index *index, std::optional<unsigned> threads,
                              std::optional<py::bytes> dictionary, const std::string &format, bool padding) {
    const unsigned count = thread_count(threads);
    // Parsed before the paths part, so an unknown format raises ValueError even with an index,
    // although only the path without one uses the result.
    const OrvZlib::Framing framing = framing_named(format);
    if (index == nullptr) {
        // The output's size is not known before the end. Decoded on a thread of its own, so that
        // the first touch of the growing bytes object's pages is taken here, beside the decoding,
        // not by the thread that joins the chunks in order (a quarter faster at 8 threads).
        ParallelReader reader(data, framing, count, std::move(dictionary), std::nullopt, 0, padding);
        py::bytes output = reader.read_rest();
        reader.next_piece(); // raises the fault that ended the output, if one did
        return output;
    }
    const std::vector<std::uint8_t> dict = copy_of(dictionary);
    InputView view(data);
    // Must come before the sink, whose size is taken from the index: an index made for other bytes
    // is refused before memory is allocated on its word.
    index->check_matches(view.bytes());
    const std::size_t size = size_limit(index->uncompressed_size);
    // The first size and the limit are equal, so this sink never grows. Output beyond what the
    // index promises makes take() throw, and shorter output is trimmed by finish().
    SizedSink sink(size, size);
    {
        py::gil_scoped_release unlocked;
        // The test also keeps a thread count of 0, which thread_count() lets through, away from
        // prefault(), where it would be a division by zero. It has to stand before the decoding,
        // as prefaulting overwrites the room.
        if (count > 1) sink.prefault(count);
        OrvZlib::EndOfStream end = end_of_stream(padding);
        OrvZlib::decompress_parallel(view.bytes(), *index, count,
                                     [&](std::span<const std::uint8_t> piece) { sink.take(piece); }, dict, end);
        refuse_unless_padding(view.bytes(), end);
    }
    return sink.finish();
}

void bind_checkpoint(py::module_ &m) {
    // No constructor is bound, so Python code gets checkpoints from calls such as from_bytes() and
    // Decompressor.checkpoint(). In from_bytes() the temporary InputView lives until parse() has
    // returned, which keeps the buffer held while it is read. Defining __eq__ without __hash__
    // makes pybind11 mark the class unhashable, so a checkpoint cannot be a dictionary key or a
    // set member.
    py::class_<Checkpoint>(m, "Checkpoint",
                           "A decoder as it stood at a block boundary: enough for Decompressor.restore() to go "
                           "on from there.\nbytes(checkpoint) is its serialised form; Checkpoint.from_bytes() "
                           "reads it back.")
        .def_property_readonly("format", [](const Checkpoint &c) { return framing_name(c.framing); })
        .def_property_readonly("input_offset", &Checkpoint::input_offset,
                               "The input byte a restored decoder is fed from.")
        .def_readonly("bit_position", &Checkpoint::bit_position)
        .def_readonly("total_out", &Checkpoint::total_out, "Output before this point.")
        .def_readonly("members", &Checkpoint::members, "Gzip members completed before this point.")
        .def("__bytes__", [](const Checkpoint &c) { return bytes_from(c.serialise()); })
        .def_static(
            "from_bytes", [](py::handle data) { return Checkpoint::parse(InputView(data).bytes()); }, py::arg("data"),
            "Reads a serialised checkpoint; orvzlib.DataError says what is wrong with bytes that are not one.")
        .def("__eq__", [](const Checkpoint &a, const Checkpoint &b) { return a == b; })
        .def("__repr__", [](const Checkpoint &c) {
            // The leading std::string makes the whole chain string concatenation; two character
            // pointers could not be added.
            return "<orvzlib.Checkpoint " + std::string(framing_name(c.framing)) + " input_offset=" +
                   std::to_string(c.input_offset()) + " total_out=" + std::to_string(c.total_out) + ">";
        });
}

void bind_index(py::module_ &m) {
    // `points` is returned by value and converted anew on each access: changing the list in Python
    // leaves the index as it was, and a loop should read the property once. As with Checkpoint,
    // __eq__ without __hash__ makes an Index unhashable.
    py::class_<Index>(m, "Index",
                      "Access points of one compressed file, about every `spacing` bytes of output.\n"
                      "bytes(index) is the index file's contents; Index.from_bytes() and Index.load() read "
                      "one back.")
        .def_property_readonly("format", [](const Index &i) { return framing_name(i.framing); })
        .def_readonly("compressed_size", &Index::compressed_size)
        .def_readonly("uncompressed_size", &Index::uncompressed_size)
        .def_readonly("spacing", &Index::spacing)
        .def("__len__", [](const Index &i) { return i.points.size(); }, "The number of access points.")
        .def_property_readonly("points", [](const Index &i) { return i.points; })
        .def(
            "point_before",
            [](const Index &i, std::uint64_t offset) -> std::optional<Checkpoint> {
                // The pointer leads into the index itself. Null means that no access point lies at
                // or before the offset, and becomes None.
                const Checkpoint *point = i.point_before(offset);
                if (point == nullptr) return std::nullopt;
                // Returned as a copy, so the Checkpoint that Python holds stays valid after the
                // Index is gone.
                return *point;
            },
            py::arg("offset"), "The last access point at or before output offset `offset`; None: the stream's start.")
        .def(
            "check_matches", [](const Index &i, py::handle data) { i.check_matches(InputView(data).bytes()); },
            py::arg("data"), "Raises orvzlib.DataError unless the index was made for these compressed bytes.")
        .def("__bytes__", [](const Index &i) { return bytes_from(i.serialise()); })
        .def_static(
            "from_bytes", [](py::handle data) { return Index::parse(InputView(data).bytes()); }, py::arg("data"),
            "Reads an index file's contents; orvzlib.DataError says what is wrong with bytes that are not one.")
        .def_static(
            "sample_check_of", [](py::handle data) { return Index::sample_check_of(InputView(data).bytes()); },
            py::arg("data"))
        .def("__eq__", [](const Index &a, const Index &b) { return a == b; })
        .def("__repr__", [](const Index &i) {
            return "<orvzlib.Index " + std::string(framing_name(i.framing)) + " " + std::to_string(i.points.size()) +
                   " points, " + std::to_string(i.uncompressed_size) + " bytes of output>";
        });
}

void bind_recorder(py::module_ &m) {
    // The shared_ptr holder lets C++ code own a recorder together with Python, so it can outlive
    // the Python reference. Only the constructor is bound; recorders are otherwise passed to
    // Decompressor._record_into().
    py::class_<IndexRecorder, std::shared_ptr<IndexRecorder>>(m, "_IndexRecorder")
        .def(py::init<std::uint64_t>(), py::arg("spacing"));
}

void bind_decompressor(py::module_ &m) {
    // Nearly all members go straight to StreamDecompressor; only the constructor and restore()
    // convert their arguments first. The default format here is "zlib", while the module's
    // one-shot functions default to "auto".
    py::class_<StreamDecompressor>(m, "Decompressor", R"(Decompressor(format="zlib", dictionary=None)

One stream fed in pieces, as bz2.BZ2Decompressor and lzma.LZMADecompressor are: decompress(data,
max_length=-1) returns what the data decodes to; eof, needs_input and unused_data say where the
stream stands. format is "zlib" (the default), "gzip", "raw" or "auto" (gzip when the data starts
with 1F 8B). A gzip decompressor reads the members that follow one another: eof is true whenever
the data so far ends with a complete member, and data that starts another member goes on with it.

Damage raises orvzlib.DataError (orvzlib.NeedDictionaryError for a missing or wrong preset
dictionary) with the engine's message and the input byte of the fault; the output decoded before
the damage is returned first, and the next call raises. One object is for one thread at a time:
a second thread calling while a call runs gets RuntimeError.)")
        .def(py::init([](const std::string &format, std::optional<py::bytes> dictionary) {
                 // framing_named() raises ValueError for an unknown name before a decoder exists.
                 // The unique_ptr hands ownership to the Python object.
                 return std::make_unique<StreamDecompressor>(framing_named(format), std::move(dictionary));
             }),
             py::arg("format") = "zlib", py::arg("dictionary") = py::none())
        .def("decompress", &StreamDecompressor::decompress, py::arg("data"), py::arg("max_length") = -1,
             R"(Decodes data (any buffer: bytes, bytearray, memoryview, mmap) and returns the output.

With max_length >= 0 at most that many bytes are returned; the input not yet used is kept, and
needs_input is False: the next call, with b"" or more data, goes on. Data after the end of the
stream goes to unused_data; a call after the end raises EOFError. The GIL is released while
decoding.)")
        .def_property_readonly("eof", &StreamDecompressor::eof, "True once the end of the stream has been reached.")
        .def_property_readonly("needs_input", &StreamDecompressor::needs_input,
                               "False while decompress() can return more output before it needs more input.")
        .def_property_readonly("unused_data", &StreamDecompressor::unused_data,
                               "The bytes found after the end of the stream.")
        .def_property_readonly("members", &StreamDecompressor::members, "Gzip members completed.")
        .def_property_readonly("format", &StreamDecompressor::format)
        .def_property_readonly("total_in", &StreamDecompressor::total_in,
                               "Input bytes consumed, counted from the stream's first byte.")
        .def_property_readonly("total_out", &StreamDecompressor::total_out)
        .def_property("stop_at_blocks", &StreamDecompressor::stop_at_blocks, &StreamDecompressor::set_stop_at_blocks,
                      "When True, decompress() also returns where a block ends, so that checkpoint() can be taken.")
        .def_property_readonly("at_block_boundary", &StreamDecompressor::at_block_boundary,
                               "True where the decoder stopped at a block boundary (stop_at_blocks).")
        .def("checkpoint", &StreamDecompressor::checkpoint,
             "A Checkpoint of the decoder where it stands, or None away from a block boundary.")
        .def_static(
            "restore",
            [](py::object checkpoint, std::optional<py::bytes> dictionary) {
                // The type is tested first, so a live Checkpoint is used directly; anything else
                // is taken as a buffer with the serialised form, and an object without the buffer
                // protocol raises TypeError from InputView.
                if (py::isinstance<Checkpoint>(checkpoint)) {
                    // The cast gives a reference to the object Python already holds, not a copy;
                    // the `checkpoint` argument keeps it alive for the call.
                    return StreamDecompressor::restore(checkpoint.cast<const Checkpoint &>(), std::move(dictionary));
                }
                // The view is a temporary that lasts to the end of this statement, so the buffer
                // stays held while parse() reads it.
                return StreamDecompressor::restore(Checkpoint::parse(InputView(checkpoint).bytes()),
                                                   std::move(dictionary));
            },
            py::arg("checkpoint"), py::arg("dictionary") = py::none(),
            R"(A decoder that goes on from a Checkpoint (or its bytes): feed it the input from
checkpoint.input_offset on, and it decodes exactly as the decoder the checkpoint was taken from.)")
        .def("_record_into", &StreamDecompressor::record_into, py::arg("recorder"))
        .def("_recorded_point_before", &StreamDecompressor::recorded_point_before, py::arg("offset"))
        .def("_recorded_index", &StreamDecompressor::recorded_index, py::arg("compressed_size"),
             py::arg("sample_check"));
}

void bind_parallel_reader(py::module_ &m) {
    // Two constructors share one name. pybind11 tries them in the order of registration, and the
    // second argument decides: an Index selects the first and a string the second. The
    // found-chunks form also takes a spacing and a chunk size, which the index form has no use
    // for.
    py::class_<ParallelReader>(m, "_ParallelReader")
        .def(py::init([](py::handle data, const Index &index, unsigned threads, std::optional<py::bytes> dictionary,
                         bool padding) {
                 return std::make_unique<ParallelReader>(data, index, threads, std::move(dictionary), padding);
             }),
             py::arg("data"), py::arg("index"), py::arg("threads"), py::arg("dictionary") = py::none(),
             py::arg("padding") = false)
        .def(py::init([](py::handle data, const std::string &format, unsigned threads,
                         std::optional<py::bytes> dictionary, std::optional<std::uint64_t> spacing, std::size_t chunk_size,
                         bool padding) {
                 // The name becomes a Framing here, so a bad format fails before the reader is
                 // built. The default chunk_size of 0 is the value decompress_parallel() passes
                 // too.
                 return std::make_unique<ParallelReader>(data, framing_named(format), threads, std::move(dictionary),
                                                         spacing, chunk_size, padding);
             }),
             py::arg("data"), py::arg("format"), py::arg("threads"), py::arg("dictionary"), py::arg("spacing"),
             py::arg("chunk_size") = 0, py::arg("padding") = false)
        .def("next_piece", &ParallelReader::next_piece)
        .def("read_rest", &ParallelReader::read_rest)
        .def("found_index", &ParallelReader::found_index);
}

void bind_functions(py::module_ &m) {
    // The argument names and their order must follow the C++ parameters, since pybind11 pairs them
    // by position. max_output=None means no limit.
    m.def("decompress", &decompress_one_shot, py::arg("data"), py::arg("format") = "auto",
          py::arg("dictionary") = py::none(), py::arg("max_output") = py::none(),
          R"(Decompresses one whole stream (for gzip every member) and returns its bytes.

format is "auto" (gzip when the data starts with 1F 8B, zlib otherwise), "zlib", "gzip" or "raw".
Raises orvzlib.DataError for damage and for bytes after the stream's end, orvzlib.TruncatedError
for a stream cut short, orvzlib.NeedDictionaryError when a preset dictionary is missing or wrong,
orvzlib.Error when the output would exceed max_output bytes.)");
    // pybind11 turns default values into Python objects when the function is registered, so the
    // spacing shown in help() is the library's constant.
    m.def("build_index", &build_index, py::arg("data"), py::arg("format") = "auto",
          py::arg("spacing") = OrvZlib::kDefaultSpacing, py::arg("dictionary") = py::none(), py::arg("padding") = false,
          "One pass over compressed bytes, checked as decompress() checks them: an Index with an access "
          "point about every `spacing` bytes of output. With padding, zero bytes after the stream are "
          "allowed, as orvzlib.open() allows them; any other byte there raises DataError.");
    // The index is a pointer parameter, so None from Python arrives as nullptr, the same as
    // leaving it out. `format` still has to be a valid name when an index is given.
    m.def("read_range", &read_range, py::arg("data"), py::arg("start"), py::arg("length"),
          py::arg("index") = nullptr, py::arg("format") = "auto", py::arg("dictionary") = py::none(),
          py::arg("padding") = false,
          "Bytes [start, start + length) of the decompressed data (fewer where the data ends), decoded from "
          "the nearest access point of `index` before start, or from the stream's start without one. With "
          "padding, zero bytes after the stream are allowed, as orvzlib.open() allows them.");
    // threads=None and threads=0 differ: None is replaced by the core count, while 0 is passed on
    // unchanged.
    m.def("decompress_parallel", &decompress_parallel, py::arg("data"), py::arg("index") = nullptr,
          py::arg("threads") = py::none(), py::arg("dictionary") = py::none(), py::arg("format") = "auto",
          py::arg("padding") = false,
          R"(The whole stream decoded on `threads` threads (None: one per core), every check value verified.

With an index, one piece from each of its access points to the next (the index says the format).
Without one, the input is cut into chunks whose blocks are found and decoded side by side, in
`format` as for decompress(); the output and every error are those of decompress(). Bytes after
the stream raise DataError, as in decompress(); with padding=True zero bytes there are allowed,
as orvzlib.open() allows them.)");
}

} // namespace
} // namespace orvzlib_python

PYBIND11_MODULE(_orvzlib, m) {
    m.doc() = "The compiled part of orvzlib; use the orvzlib package.";
    // Registered for the whole module, so that the bindings need no try blocks of their own for
    // OrvZlib::Error.
    orvzlib_python::register_error_translation();
    // Classes are bound before the code that mentions them: Checkpoint before Index, the recorder
    // before Decompressor, Index before the reader and the functions. pybind11 writes signatures
    // at registration, and a type not yet bound would appear in the help text under its C++ name.
    orvzlib_python::bind_checkpoint(m);
    orvzlib_python::bind_index(m);
    orvzlib_python::bind_recorder(m);
    orvzlib_python::bind_decompressor(m);
    orvzlib_python::bind_parallel_reader(m);
    orvzlib_python::bind_functions(m);
    // Gives Python code the same default that build_index() uses, so the number is kept in one
    // place.
    m.attr("default_spacing") = OrvZlib::kDefaultSpacing;
}

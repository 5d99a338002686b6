// The engine's failures as Python exceptions.
#include "errors.h"

#include <algorithm>
#include <new>

namespace orvzlib_python {
namespace {

// The zlib check value and gzip's CRC and length are four bytes each.
constexpr std::uint64_t kTrailerWordSize = 4;

// The library's messages name its C++ call for making an index; a Python user makes one with
// the package's own.
std::string in_python_terms(std::string_view message) {
    static constexpr std::string_view kLibraryCall = "OrvZlib::build_index()";
    std::string text(message);
    // The search goes on from the replaced text. The replacement does not contain the searched
    // name, so the loop ends.
    for (std::size_t at = text.find(kLibraryCall); at != std::string::npos; at = text.find(kLibraryCall, at)) {
        text.replace(at, kLibraryCall.size(), "orvzlib.build_index()");
    }
    return text;
}

// The error classes live in Python (so that they read as any Python exception does); looked up
// once, on first use, with the GIL held.
py::object error_class(OrvZlib::Result result, std::string_view message) {
    const char *name = "Error";
    switch (result) {
    case OrvZlib::Result::DataError:
        name = "DataError";
        break;
    case OrvZlib::Result::NeedDict:
        name = "NeedDictionaryError";
        break;
    case OrvZlib::Result::BufError:
        // A cut stream; the one other BufError, an output limit, is no fault of the data.
        name = message.starts_with("output exceeds") ? "Error" : "TruncatedError";
        break;
    case OrvZlib::Result::StreamEnd:
    case OrvZlib::Result::Ok:
    case OrvZlib::Result::Errno:
    case OrvZlib::Result::StreamError:
    case OrvZlib::Result::MemError:
    case OrvZlib::Result::VersionError:
        break;
    }
    return py::module_::import("orvzlib._errors").attr(name);
}

} // namespace

// Needs the GIL, as it builds Python objects. bad_alloc is left to pybind11, which turns it into
// MemoryError. An empty message is replaced by the result's own text.
void raise_error(OrvZlib::Result result, std::string_view message, std::optional<std::uint64_t> input_offset) {
    if (result == OrvZlib::Result::MemError) throw std::bad_alloc();
    const std::string_view text = message.empty() ? OrvZlib::to_string(result) : message;
    // Both branches are made py::object because the conditional needs one common type; an absent
    // offset reaches Python as None.
    py::object offset = input_offset ? py::object(py::int_(*input_offset)) : py::object(py::none());
    py::object error = error_class(result, text)(py::str(text.data(), text.size()), offset);
    // The error must be set first: error_already_set takes its contents from Python's current
    // error.
    PyErr_SetObject(error.get_type().ptr(), error.ptr());
    throw py::error_already_set();
}

std::uint64_t fault_offset(std::string_view message, std::uint64_t consumed) noexcept {
    // With 100 bytes consumed, a failed check is placed at 96 and other damage at 100. Fewer than
    // 4 consumed bytes are returned as they are, so the subtraction cannot wrap. The match is on
    // the exact text, so these strings must stay equal to the engine's messages.
    const bool trailer_word = message == "incorrect data check" || message == "incorrect length check";
    return trailer_word && consumed >= kTrailerWordSize ? consumed - kTrailerWordSize : consumed;
}

void register_error_translation() {
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            // An exception of another type leaves this function uncaught, and pybind11 then offers
            // it to the next translator.
            if (thrown) std::rethrow_exception(thrown);
        } catch (const OrvZlib::Error &error) {
            try {
                // raise_error() leaves by throwing. Its error_already_set is caught just below; a
                // bad_alloc passes out to pybind11's own translators.
                raise_error(error.result(), in_python_terms(error.what()), error.input_offset());
            } catch (py::error_already_set &set) {
                // Puts the error back as Python's current one, which is how a translator reports
                // its result.
                set.restore();
            }
        }
    });
}

void refuse_unless_padding(std::span<const std::uint8_t> input, const OrvZlib::EndOfStream &end) {
    // Without a recorded end, or with the end at the input's last byte, nothing follows the
    // stream. This test also keeps subspan() within the input.
    if (!end.offset || *end.offset >= input.size()) return;
    const auto rest = input.subspan(static_cast<std::size_t>(*end.offset));
    if (std::any_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b != 0; })) {
        // The offset is the stream's end, not the first nonzero byte: for a stream ending at 20
        // with a nonzero byte at 22, the error says 20.
        throw OrvZlib::Error(OrvZlib::Result::DataError, "bytes after the end of the stream", *end.offset);
    }
}

// The match is exact and case-sensitive, so "GZIP" is refused.
OrvZlib::Framing framing_named(const std::string &name) {
    if (name == "auto") return OrvZlib::Framing::Auto;
    if (name == "zlib") return OrvZlib::Framing::Zlib;
    if (name == "gzip") return OrvZlib::Framing::Gzip;
    if (name == "raw") return OrvZlib::Framing::Raw;
    throw py::value_error("format must be \"auto\", \"zlib\", \"gzip\" or \"raw\", not \"" + name + "\"");
}

const char *framing_name(OrvZlib::Framing framing) noexcept {
    switch (framing) {
    case OrvZlib::Framing::Raw:
        return "raw";
    case OrvZlib::Framing::Zlib:
        return "zlib";
    case OrvZlib::Framing::Gzip:
        return "gzip";
    case OrvZlib::Framing::Auto:
        break;
    }
    return "auto";
}

} // namespace orvzlib_python

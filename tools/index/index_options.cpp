// Reads and checks the access-point options of the orvz command line.
#include "tools/index/index_options.h"

#include <algorithm>
#include <charconv>
#include <system_error>
#include <thread>

#include "tools/options.h"

namespace orvz_tool {

namespace {

// The largest spacing that keeps a piece of the parallel decoder addressable on any machine.
constexpr std::uint64_t kMaxSpacing = std::uint64_t{1} << 30;
// Bounds the count typed after --threads; the per-core count taken for 0 is not held to it.
constexpr unsigned kMaxThreads = 1024;

// Accepts decimal digits alone. from_chars takes no leading blank or sign for an unsigned value
// and stops at the first other character, so "12a" ends before last and is refused; a value past
// 64 bits comes back as an error in ec.
std::optional<std::uint64_t> whole_number(std::string_view text) {
    std::uint64_t value = 0;
    const char *last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(text.data(), last, value);
    if (text.empty() || ec != std::errc{} || end != last) return std::nullopt;
    return value;
}

} // namespace

// "verify" is absent because index_option_takes_value() answers through this function and --verify
// is a plain flag, which apply_index_option() does not set.
bool is_index_option(std::string_view name) {
    return name == "index" || name == "spacing" || name == "range" || name == "index-out" || name == "threads";
}

// A range needs its own flag because 0:0 is a valid one. Threads need none: apply_index_option()
// stores at least 1, even for --threads 0.
bool has_index_option(const IndexOptions &o) {
    return o.index || o.spacing || o.range_given || o.index_out || o.threads != 0 || o.verify;
}

// A refused value leaves `o` untouched, and a repeated option replaces the earlier value. An
// unknown name also returns an empty string, so is_index_option() has to be asked first.
std::string apply_index_option(IndexOptions &o, std::string_view name, const std::string &value) {
    if (name == "index" || name == "index-out") {
        if (value.empty()) return "--" + std::string(name) + ": the file name is empty";
        (name == "index" ? o.index : o.index_out) = value;
    } else if (name == "spacing") {
        const auto size = parse_size(value);
        if (!size || *size > kMaxSpacing) {
            return "--spacing: invalid size '" + value + "' (bytes of output from 1 to 1G, optionally with K or M)";
        }
        o.spacing = *size;
    } else if (name == "range") {
        // The first colon splits the text, so "10:20:30" leaves "20:30" as the length, which
        // whole_number() refuses.
        const std::size_t colon = value.find(':');
        const auto start = whole_number(std::string_view(value).substr(0, colon));
        // npos + 1 wraps to 0, so without this test "4096" would be read as its own length and
        // pass as 4096:4096.
        const auto length =
            colon == std::string::npos ? std::nullopt : whole_number(std::string_view(value).substr(colon + 1));
        if (!start || !length) {
            return "--range: invalid range '" + value + "' (START:LENGTH, two whole numbers of bytes, e.g. 1000000:4096)";
        }
        o.range_given = true;
        o.range_start = *start;
        o.range_length = *length;
    } else if (name == "threads") {
        const auto n = whole_number(value);
        if (!n || *n > kMaxThreads) return "--threads: invalid count '" + value + "' (0 for one per core, or 1 to 1024)";
        // hardware_concurrency() may return 0 when the count is unknown; max() turns that into 1,
        // since a stored 0 means the option was not given.
        o.threads = *n == 0 ? std::max(1u, std::thread::hardware_concurrency()) : static_cast<unsigned>(*n);
    }
    return {};
}

// The refusals that span several options come first, and the mode branches below rely on them.
// `mode` is set only after a branch's own checks, so it stays None whenever an error text is
// returned.
std::string check_index_options(const Options &opt, bool file_given, IndexMode &mode) {
    const IndexOptions &o = opt.access;
    mode = IndexMode::None;
    if (!has_index_option(o)) return {};
    // These decode through the library's Decompressor over a whole file in memory.
    if (opt.resync || opt.explain || opt.binding) {
        return "--index, --index-out, --range and --threads cannot be combined with --resync, --explain or "
               "--binding; drop one of them";
    }
    if (o.range_given && o.threads != 0) return "--range decodes on one thread; drop --threads";
    // From here on index_out excludes both index and a range, so at most one of the two index
    // files is set.
    if (o.index_out && (o.index || o.range_given)) {
        return "--index-out makes an index while decoding a whole file; drop --index and --range";
    }
    // With --index and a range, threads or a FILE, the index is read rather than made, so a
    // spacing would have no effect. --spacing by itself is refused here too.
    if (o.spacing && !o.index_out && (!o.index || o.range_given || o.threads != 0 || file_given)) {
        return "--spacing applies where an index is made: --index FILE alone, or --index-out";
    }
    if (o.verify && !(o.range_given && o.index)) {
        return "--verify checks the access point a range starts from: use it with --range START:LENGTH --index INDEX";
    }
    // Under -t the decompressed bytes go nowhere, so no -o may name a file for them.
    const bool test_with_output = opt.test && opt.output != "-";
    if (o.range_given) {
        if (!file_given) return "--range needs the compressed FILE: orvz --range START:LENGTH FILE [--index INDEX]";
        if (test_with_output) return "-t writes no output, so it cannot be combined with -o; drop one of them";
        mode = IndexMode::Range;
    } else if (o.threads != 0) {
        // Without an index the input may be standard input, read ahead a window at a time; an
        // index, given or made, is checked against the whole file.
        const bool from_stdin = !file_given || opt.inputs.front() == "-";
        // --threads 4 alone may read standard input, but adding either index option brings it
        // here. The two are never set together, so testing o.index is enough to name the right one
        // in the message.
        if (from_stdin && (o.index || o.index_out)) {
            return std::string(o.index ? "--threads with --index" : "--index-out") +
                   " reads the compressed FILE whole, which standard input is not: give the FILE, or drop " +
                   (o.index ? "--index" : "--index-out") + " to decode standard input on several threads";
        }
        if (test_with_output) return "-t writes no output, so it cannot be combined with -o; drop one of them";
        if (o.index_out && opt.test) return "--index-out makes an index and writes the output; drop -t";
        mode = IndexMode::Threads;
    } else if (o.index_out) {
        if (!file_given) return "--index-out needs the compressed FILE: orvz -o OUT --index-out INDEX FILE";
        if (opt.test) {
            return "--index-out writes the decompressed output beside the index; to check FILE and make its "
                   "index without the output, use orvz -t --index FILE [-o INDEX]";
        }
        mode = IndexMode::DecodeAndIndex;
    } else {
        // Only --index can lead here: the other options chose a branch above or were refused
        // without it. Its value is then the file to index, so a separate FILE has no role.
        if (file_given) {
            return "--index INDEX with a FILE is for --range or --threads; to make an index of FILE, give "
                   "--index FILE alone";
        }
        // Making an index checks the whole stream, as -t does; with -t the index is still written.
        mode = IndexMode::MakeIndex;
    }
    return {};
}

} // namespace orvz_tool

// The benchmark stream sets: synthetic data compressed by the test writer, files from a folder,
// and hand-built worst cases; plus the whole-buffer and chunked decode loops.
#include "bench/bench_streams.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <utility>

#include "binding/decompressor.h"

namespace orvz_bench {
namespace {

using orvz_test::CompressOptions;
using orvz_test::StreamWriter;
using orvz_test::Token;

// Caps a byte count at what the record's 32-bit counters hold. A plain cast would keep only the
// low 32 bits, so 4 GiB + 1 would turn into 1.
std::uint32_t clamp32(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, UINT32_MAX));
}

// Uses the largest unit that divides the size exactly, so no label is rounded: 16384 gives "16
// KiB", 65535 gives "65535 B" and 1.5 MiB gives "1536 KiB".
std::string size_text(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " B";
}

// Decodes a whole stream into a growing buffer; the result of the last call and the output.
std::pair<std::int32_t, Bytes> decode_all(std::span<const std::uint8_t> stream, std::int32_t framing,
                                          std::size_t &consumed, std::string &message) {
    // Starts from a guess of four times the compressed size. The 1 MiB floor also keeps the size
    // above zero for an empty stream, as doubling zero would never give room.
    Bytes out(std::max<std::size_t>(stream.size() * 4, 1u << 20));
    Decoder decoder(framing);
    // This exit leaves `consumed` and `message` as the caller set them.
    if (!decoder.ok()) return {RESULT_MEM_ERROR, {}};
    z_stream_s &strm = decoder.record();
    strm.next_in = stream.data();
    strm.avail_in = clamp32(stream.size());
    std::size_t produced = 0;
    std::int32_t result = RESULT_OK;
    for (;;) {
        // Growing may move the buffer, so next_out is worked out again from `produced` on every
        // pass instead of being left to run on.
        if (produced == out.size()) out.resize(out.size() * 2);
        strm.next_out = out.data() + produced;
        strm.avail_out = clamp32(out.size() - produced);
        const std::uint32_t room = strm.avail_out;
        result = kx_unQMXzip(&strm, 0);
        produced += room - strm.avail_out;
        // OK and BUF_ERROR are not final here. The room left decides: none means grow and call
        // again, some means the input ran out. Any other result, stream end included, stops the
        // loop.
        if (result != RESULT_OK && result != RESULT_BUF_ERROR) break;
        if (strm.avail_out != 0) break; // stopped for want of input: the stream is cut short
    }
    consumed = stream.size() - strm.avail_in;
    message = strm.msg != nullptr ? strm.msg : "";
    // Drops the unused tail, so that the size is the true output size and get() can compare the
    // whole vector with the expected data.
    out.resize(produced);
    return {result, std::move(out)};
}

// Only the name and label are put together now; generating and compressing the data wait in the
// lambda until the entry's first get(). With the default size, "text" is labelled "English-like
// text, 4 MiB, dynamic blocks of 16 KiB".
StreamEntry synthetic(std::string name, std::string what, Bytes (*make)(std::size_t, std::uint32_t),
                      CompressOptions options) {
    const std::size_t size = data_size();
    std::string label = what + ", " + size_text(size);
    switch (options.kind) {
    case CompressOptions::Stored: label += ", stored blocks"; break;
    case CompressOptions::Fixed: label += ", fixed blocks"; break;
    case CompressOptions::Dynamic: label += ", dynamic blocks"; break;
    case CompressOptions::Mixed: label += ", mixed blocks"; break;
    }
    label += " of " + size_text(options.block_size);
    if (options.flush_every != 0) label += ", sync flush every " + size_text(options.flush_every);
    if (options.framing == orvz_test::Framing::Gzip) label += ", one gzip member";
    return StreamEntry(std::move(name), std::move(label), [make, options, size] {
        Bytes data = make(size, 1);
        Bytes stream = orvz_test::compress(data, options);
        // The decoder has to be told the same framing the writer used, since the entry carries it
        // as a separate value beside the bytes.
        const std::int32_t framing =
            options.framing == orvz_test::Framing::Gzip ? FRAMING_GZIP : FRAMING_ZLIB;
        return StreamEntry::Made{std::move(stream), std::move(data), true, framing};
    });
}

CompressOptions dynamic_blocks(std::size_t block_size, std::size_t flush_every = 0) {
    CompressOptions options;
    options.kind = CompressOptions::Dynamic;
    options.block_size = block_size;
    options.flush_every = flush_every;
    return options;
}

// Changes its own copy, so the result differs from the options passed in by the framing alone.
CompressOptions in_gzip(CompressOptions options) {
    options.framing = orvz_test::Framing::Gzip;
    return options;
}

CompressOptions blocks_of(CompressOptions::BlockKind kind, std::size_t block_size) {
    CompressOptions options;
    options.kind = kind;
    options.block_size = block_size;
    return options;
}

// Lists the files but does not read them; each is loaded by its entry's first get(). An unset or
// empty variable adds nothing.
void add_folder_streams(std::vector<StreamEntry> &set) {
    const char *dir = std::getenv("ORVZ_BENCH_DIR");
    if (dir == nullptr || *dir == '\0') return;
    // With an error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto &item : std::filesystem::directory_iterator(dir, error)) {
        // The comparison is exact, case included, so a file ending in ".GZ" is passed over.
        const auto extension = item.path().extension();
        if (item.is_regular_file() &&
            (extension == ".zlib" || extension == ".zz" || extension == ".gz")) {
            files.push_back(item.path());
        }
    }
    // Directory order is unspecified; sorting keeps the benchmarks in the same order from run to
    // run.
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        const std::int32_t framing = path.extension() == ".gz" ? FRAMING_GZIP : FRAMING_ZLIB;
        // Path and framing are captured by value because the lambda runs long after this loop and
        // its list of paths are gone.
        set.emplace_back(path.stem().string(), "file " + path.filename().string(), [path, framing] {
            // A file that cannot be opened yields no bytes, which get() turns into an "empty or
            // unreadable stream" error.
            std::ifstream in(path, std::ios::binary);
            Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return StreamEntry::Made{std::move(stream), {}, false, framing};
        });
    }
}

// Empty fixed blocks: ten bits each (block header and the 7-bit end-of-block code), no output.
StreamEntry::Made empty_fixed_blocks(std::size_t count) {
    // Counts from 1 because the last block is written separately with the final flag: a count of 4
    // gives three ordinary blocks and one final one. A count of 0 still gives that final block.
    StreamWriter writer;
    for (std::size_t i = 1; i < count; ++i)
        writer.fixed({});
    writer.fixed({}, true);
    return {writer.finish(), {}, true};
}

// Dynamic blocks of `piece` literal bytes each, so every block pays a header and a table build.
StreamEntry::Made tiny_dynamic_blocks(std::size_t size, std::size_t piece) {
    Bytes data = orvz_test::make_text(size, 1);
    StreamWriter writer;
    for (std::size_t at = 0; at < data.size(); at += piece) {
        // The last piece may be shorter, and the block that reaches the end of the data is the
        // final one: 40 bytes in pieces of 16 make blocks of 16, 16 and 8. `piece` must not be
        // zero, or the loop would not advance.
        const std::size_t n = std::min(piece, data.size() - at);
        writer.dynamic(orvz_test::literals(std::span<const std::uint8_t>(data).subspan(at, n)),
                       at + n == data.size());
    }
    return {writer.finish(), std::move(data), true};
}

// Code lengths in which every symbol marked `used` has 15 bits. The rest of the code space is
// covered by unused symbols with shorter codes (one per set bit of what is left), so the code is
// complete; if too few unused symbols remain for that, more of them get 15 bits too. (With no
// unused symbol left the code stays incomplete, and the stream reports that it does not decode.)
std::vector<std::uint8_t> fifteen_bit_lengths(const std::vector<bool> &used) {
    std::vector<std::uint8_t> lengths(used.size(), 0);
    std::vector<std::size_t> spare;
    // A code of length L fills 2^(15-L) units, so a 15-bit code takes one and a complete code
    // takes all 32768.
    std::uint32_t taken = 0; // code space in units of 2^-15
    for (std::size_t s = 0; s < used.size(); ++s) {
        if (used[s]) {
            lengths[s] = 15;
            ++taken;
        } else {
            spare.push_back(s);
        }
    }
    // Filling the remainder takes one spare symbol per set bit. Each pass moves the highest spare
    // symbol to 15 bits, which changes the remainder as well as the number of spares, so both are
    // tested again.
    while (!spare.empty() &&
           static_cast<std::size_t>(std::popcount(32768u - taken)) > spare.size()) {
        lengths[spare.back()] = 15;
        spare.pop_back();
        ++taken;
    }
    // For the distance code, 16 used symbols leave 32752 units, which is bits 14 down to 4.
    // Symbols 16 to 26 then get lengths 1 to 11, symbols 27 to 29 keep length 0, and the code is
    // exactly full.
    const std::uint32_t left = 32768u - taken;
    std::size_t next = 0;
    for (int bit = 14; bit >= 0 && next < spare.size(); --bit) {
        if ((left >> bit) & 1u) lengths[spare[next++]] = static_cast<std::uint8_t>(15 - bit);
    }
    return lengths;
}

// Text whose every literal/length and distance code is 15 bits long: one explicit code for all
// blocks, matches kept within distance 256 so that 16 distance codes suffice.
StreamEntry::Made fifteen_bit_codes(std::size_t size) {
    Bytes data = orvz_test::make_text(size, 1);
    std::vector<Token> tokens;
    // `at` is the position in `data` where the current token's output begins. It moves on by the
    // token's full length whether or not the token is rewritten.
    std::size_t at = 0;
    for (const Token &t : orvz_test::lz77(data)) {
        // A match from too far back is replaced by the bytes it would have copied, so the stream
        // still decodes to `data`.
        if (t.kind == Token::Match && t.distance > 256) {
            for (std::size_t i = 0; i < t.length; ++i)
                tokens.push_back(Token::lit(data[at + i]));
        } else {
            tokens.push_back(t);
        }
        at += t.kind == Token::Match ? t.length : 1;
    }
    // Literals are gathered over all tokens, not block by block, because one code serves every
    // block and must have an entry for anything that occurs in any of them.
    std::vector<bool> lit_used(286, false);
    for (const Token &t : tokens) {
        if (t.kind == Token::Literal) lit_used[t.literal] = true;
    }
    for (std::size_t s = 256; s < 286; ++s)
        lit_used[s] = true; // end of block and every length
    std::vector<bool> dist_used(30, false);
    for (std::size_t s = 0; s < 16; ++s)
        dist_used[s] = true; // distances 1..256
    orvz_test::DynamicCode code;
    code.lit_lengths = fifteen_bit_lengths(lit_used);
    code.dist_lengths = fifteen_bit_lengths(dist_used);

    StreamWriter writer;
    std::vector<Token> block;
    std::size_t block_bytes = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        block.push_back(tokens[i]);
        block_bytes += tokens[i].kind == Token::Match ? tokens[i].length : 1;
        const bool last = i + 1 == tokens.size();
        // A block closes after the token that reaches 64 KiB, so a match can carry it past: 65535
        // bytes plus a match of 258 makes 65793. The last token closes its block at any size, and
        // that block carries the final flag.
        if (block_bytes >= 65536 || last) {
            writer.dynamic(block, code, last);
            block.clear();
            block_bytes = 0;
        }
    }
    return {writer.finish(), std::move(data), true};
}

} // namespace

std::size_t data_size() {
    // The variable is read once, so every stream and label in a run uses the same size.
    static const std::size_t size = [] {
        const char *text = std::getenv("ORVZ_BENCH_SIZE");
        if (text == nullptr || *text == '\0') return std::size_t{4} << 20;
        char *end = nullptr;
        std::size_t n = std::strtoull(text, &end, 10);
        // strtoull leaves `end` at the first character after the digits, so "256k" becomes 262144.
        // Text without digits gives 0 and is raised to the 1024 minimum.
        if (*end == 'k' || *end == 'K') n <<= 10;
        if (*end == 'm' || *end == 'M') n <<= 20;
        return std::max<std::size_t>(n, 1024);
    }();
    return size;
}

// Worked out anew on each call, unlike data_size(). The suffix here is a capital letter: "2G"
// gives 2147483648.
std::size_t big_size() {
    if (const char *text = std::getenv("ORVZ_BENCH_BIG_SIZE"); text != nullptr && *text != '\0') {
        char *end = nullptr;
        std::size_t n = std::strtoull(text, &end, 10);
        if (*end == 'K') n <<= 10;
        if (*end == 'M') n <<= 20;
        if (*end == 'G') n <<= 30;
        return std::max<std::size_t>(n, std::size_t{1} << 20);
    }
    // The floor matters for small runs: a data_size() of 1024 would give only 128 KiB and is
    // raised to 1 MiB.
    return std::max<std::size_t>(128 * data_size(), std::size_t{1} << 20);
}

// Reads and decodes the whole folder on every call and keeps nothing, so a caller that needs the
// data again should hold on to it. Files ending in .zz or .gz are not taken.
std::vector<Bytes> corpus_data() {
    std::vector<Bytes> data;
    const char *dir = std::getenv("ORVZ_BENCH_DIR");
    if (dir == nullptr || *dir == '\0') return data;
    std::error_code error;
    std::vector<std::filesystem::path> files;
    for (const auto &item : std::filesystem::directory_iterator(dir, error)) {
        if (item.is_regular_file() && item.path().extension() == ".zlib") files.push_back(item.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto &path : files) {
        std::ifstream in(path, std::ios::binary);
        const Bytes stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        try {
            data.push_back(OrvZlib::decompress(stream, std::size_t{1} << 30));
        } catch (const OrvZlib::Error &) {
            // A stream that does not decode adds nothing.
        }
    }
    return data;
}

StreamEntry::StreamEntry(std::string name, std::string label, std::function<Made()> make)
    : name_(std::move(name)), label_(std::move(label)), make_(std::move(make)) {}

// Later calls return the same object without decoding again. The reference points into the entry,
// so it is valid only while the entry stays where it is.
const BenchStream &StreamEntry::get() {
    if (made_) return stream_;
    made_ = true;
    Made made = make_();
    stream_.stream = std::move(made.stream);
    stream_.framing = made.framing;
    std::string message;
    // One untimed decode measures the stream: it fills in input_size directly, and the output
    // gives output_size and the bytes to check.
    auto [result, output] = decode_all(stream_.stream, stream_.framing, stream_.input_size, message);
    stream_.output_size = output.size();
    // Tested first, so that a missing file gets its own message and not whatever decoding no bytes
    // would report.
    if (stream_.stream.empty()) {
        stream_.error = "empty or unreadable stream";
    } else if (result == RESULT_OK || result == RESULT_BUF_ERROR) {
        // OK counts as a failure here too: decode_all stops on it only when the input ran out
        // before the stream's end.
        stream_.error = "stream is cut short after " + std::to_string(output.size()) + " bytes";
    } else if (result != RESULT_STREAM_END) {
        stream_.error = "does not decode: result " + std::to_string(result) +
                        (message.empty() ? "" : " (" + message + ")");
    } else if (made.check_expected && output != made.expected) {
        stream_.error = "decodes to the wrong bytes";
    }
    return stream_;
}

std::vector<StreamEntry> &throughput_streams() {
    static std::vector<StreamEntry> set = [] {
        std::vector<StreamEntry> s;
        s.push_back(
            synthetic("text", "English-like text", orvz_test::make_text, dynamic_blocks(16384)));
        s.push_back(
            synthetic("source", "program source", orvz_test::make_source, dynamic_blocks(16384)));
        s.push_back(synthetic("binary", "executable-like mix", orvz_test::make_binary,
                              dynamic_blocks(16384)));
        s.push_back(synthetic("pixels", "screen-pixel rows", orvz_test::make_pixels,
                              dynamic_blocks(16384)));
        s.push_back(synthetic("runs", "long runs of one byte", orvz_test::make_runs,
                              dynamic_blocks(16384)));
        // 65535 is the most a stored block can hold, its length field being 16 bits wide.
        s.push_back(synthetic("random", "incompressible bytes", orvz_test::make_random,
                              blocks_of(CompressOptions::Stored, 65535)));
        // The same bytes as "text" in blocks a sixteenth of the size, so a difference between the
        // two figures comes from the cost per block.
        s.push_back(synthetic("small-blocks", "English-like text", orvz_test::make_text,
                              dynamic_blocks(1024)));
        s.push_back(synthetic("fixed", "English-like text", orvz_test::make_text,
                              blocks_of(CompressOptions::Fixed, 16384)));
        // The same data and blocks as "text", in gzip framing: the CRC-32 instead of the Adler-32.
        s.push_back(synthetic("gzip-text", "English-like text", orvz_test::make_text,
                              in_gzip(dynamic_blocks(16384))));
        add_folder_streams(s);
        return s;
    }();
    return set;
}

std::vector<StreamEntry> &viewer_streams() {
    static std::vector<StreamEntry> set = [] {
        // All four entries share these options, so their figures differ by the data alone.
        const CompressOptions options = dynamic_blocks(16384, kRectangleBytes);
        std::vector<StreamEntry> s;
        s.push_back(synthetic("text", "English-like text", orvz_test::make_text, options));
        s.push_back(synthetic("source", "program source", orvz_test::make_source, options));
        s.push_back(synthetic("binary", "executable-like mix", orvz_test::make_binary, options));
        s.push_back(synthetic("pixels", "screen-pixel rows", orvz_test::make_pixels, options));
        return s;
    }();
    return set;
}

std::vector<StreamEntry> &worst_case_streams() {
    static std::vector<StreamEntry> set = [] {
        const std::size_t size = data_size();
        std::vector<StreamEntry> s;
        // At the default 4 MiB this makes 1048576 blocks of ten bits, about 1.25 MiB of input that
        // produces no output.
        const std::size_t empty_blocks = size / 4;
        s.emplace_back("empty-fixed", std::to_string(empty_blocks) + " empty fixed blocks",
                       [empty_blocks] { return empty_fixed_blocks(empty_blocks); });
        // At the default size, 1 MiB of text in pieces of 16 makes 65536 blocks, each with its own
        // code tables.
        s.emplace_back("tiny-dynamic",
                       "English-like text, " + size_text(size / 4) +
                           ", dynamic blocks of 16 literals",
                       [size] { return tiny_dynamic_blocks(size / 4, 16); });
        s.emplace_back("15-bit-codes",
                       "English-like text, " + size_text(size) +
                           ", every literal/length and distance code 15 bits",
                       [size] { return fifteen_bit_codes(size); });
        return s;
    }();
    return set;
}

DecodeRun decode_whole(z_stream_s &strm, std::span<const std::uint8_t> stream,
                       std::span<std::uint8_t> out) {
    kx_unQMXzipReset(&strm);
    strm.next_in = stream.data();
    strm.avail_in = clamp32(stream.size());
    strm.next_out = out.data();
    strm.avail_out = clamp32(out.size());
    DecodeRun run;
    // There is no second call: if `out` is too small, the result is not stream end and complete()
    // rejects the run.
    run.result = kx_unQMXzip(&strm, 0);
    run.calls = 1;
    run.consumed = stream.size() - strm.avail_in;
    run.produced = out.size() - strm.avail_out;
    return run;
}

DecodeRun decode_chunked(z_stream_s &strm, std::span<const std::uint8_t> stream,
                         std::span<std::uint8_t> out, std::size_t chunk) {
    kx_unQMXzipReset(&strm);
    // Limited by the size of `out` as well, so a chunk larger than the area cannot make the
    // decoder write past it.
    const std::uint32_t room = clamp32(std::min(chunk, out.size()));
    std::size_t offered = 0; // offset of the first byte not yet offered
    // Zero input makes the first pass of the loop load the first chunk.
    strm.avail_in = 0;
    DecodeRun run;
    for (;;) {
        // A new chunk is offered only when the last one is used up, so no input is skipped. A
        // stream of 10000 bytes in chunks of 4096 goes in as 4096, 4096 and 1808.
        if (strm.avail_in == 0 && offered < stream.size()) {
            const std::size_t n = std::min(chunk, stream.size() - offered);
            strm.next_in = stream.data() + offered;
            strm.avail_in = clamp32(n);
            offered += n;
        }
        // Each call writes from the start of `out` again, so afterwards the area holds only recent
        // output while run.produced counts all of it.
        strm.next_out = out.data();
        strm.avail_out = room;
        const std::uint32_t in_before = strm.avail_in;
        run.result = kx_unQMXzip(&strm, 0);
        ++run.calls;
        run.consumed += in_before - strm.avail_in;
        run.produced += room - strm.avail_out;
        // A call is only made without input once everything has been offered, so no progress
        // (RESULT_BUF_ERROR) means the stream is cut short.
        if (run.result != RESULT_OK) break;
    }
    return run;
}

namespace {
// Shared by the allocation and the release, which must name the same alignment.
constexpr std::align_val_t kPage{4096};
} // namespace

// Allocates at least one byte even for size 0, while size() still reports the size asked for.
PageBuffer::PageBuffer(std::size_t size)
    : bytes_(static_cast<std::uint8_t *>(::operator new[](std::max<std::size_t>(size, 1), kPage))),
      size_(size) {
    // Touching the pages here keeps the faults of first use out of the timed loops.
    std::memset(bytes_.get(), 0, std::max<std::size_t>(size, 1)); // also maps every page
}

PageBuffer::PageBuffer(std::span<const std::uint8_t> bytes) : PageBuffer(bytes.size()) {
    // An empty span may have a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(bytes_.get(), bytes.data(), bytes.size());
}

// Memory from the aligned new[] has to go back through the aligned delete[]; unique_ptr's default
// deleter would call the wrong one for a byte array.
void PageBuffer::Release::operator()(std::uint8_t *p) const { ::operator delete[](p, kPage); }

// A failed initialisation does not throw. The result is kept, and callers must check ok() before
// using the record.
Decoder::Decoder(std::int32_t framing) {
    init_result_ = kx_unQMXzipInit2_(&strm_, framing, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE);
}

Decoder::~Decoder() {
    // End is called only for a record whose initialisation succeeded.
    if (ok()) kx_unQMXzipEnd(&strm_);
}

} // namespace orvz_bench

// The access-point modes of orvz over the library's index, range and parallel decoding API: the
// compressed file is mapped whole (standard input, for --threads without an index, is read a
// window ahead instead), outputs go in place only once complete.
#include "tools/index/index_mode.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "access/access_index.h"
#include "access/parallel_decode.h"
#include "tools/index/mapped_file.h"
#include "tools/index/safe_output.h"
#include "tools/framing_hint.h"
#include "tools/index/same_file.h"
#include "tools/input_run.h"
#include "tools/io.h"
#include "tools/log.h"
#include "tools/options.h"
#include "tools/quoting.h"

namespace orvz_tool {

namespace {

constexpr char kDamaged[] = "as the input is damaged or incomplete";
constexpr char kPastTheEnd[] = "as the range runs past the end of the data";

// A plain cast without a check: the option's numbers have to match the enumerators of Framing.
OrvZlib::Framing framing_of(std::int32_t framing) { return static_cast<OrvZlib::Framing>(framing); }

// The library's texts tell a program to call OrvZlib::build_index(); a user of this tool makes
// an index with the tool's own command instead.
std::string in_tool_terms(std::string text) {
    static constexpr std::string_view kLibraryCall = "OrvZlib::build_index()";
    for (std::size_t at = text.find(kLibraryCall); at != std::string::npos; at = text.find(kLibraryCall, at)) {
        text.replace(at, kLibraryCall.size(), "orvz --index FILE");
    }
    return text;
}

class IndexJob {
public:
    IndexJob(const Options &options, IndexMode mode)
        : opt_(options), mode_(mode), file_(mode == IndexMode::MakeIndex ? *options.access.index : options.inputs.front()),
          from_stdin_(mode == IndexMode::Threads && file_ == "-"), name_(from_stdin_ ? "stdin" : file_),
          log_(options.quiet) {}

    int run() {
        // Every output is open before any work, so that a mistake in naming them costs nothing.
        if (const int rc = open_outputs(); rc != kExitOk) return rc;
        if (from_stdin_) {
            if (const int rc = open_stdin(); rc != kExitOk) return rc;
        } else if (std::string e = input_.open(file_); !e.empty()) {
            return trouble(e);
        }
        if (opt_.dictionary) {
            if (std::string e = dictionary_.open(*opt_.dictionary); !e.empty()) return trouble(e);
        }
        if (mode_ == IndexMode::Range || mode_ == IndexMode::Threads) {
            if (opt_.access.index) {
                if (const int rc = read_index(); rc != kExitOk) return rc;
            }
        }
        int status = kExitOk;
        try {
            decode();
            // The stream's end, as plain decoding reports it: what follows it is told of.
            if (end_.offset) status = ignored_bytes(*end_.offset);
            if (mode_ == IndexMode::Range) status = worse_exit(status, check_range_length());
        } catch (const WriteFailed &) {
            log_.error(write_error_);
            status = kExitTrouble;
        } catch (const ReadFailed &e) {
            flush_before_message();
            status = trouble(message_name(name_) + ": read error: " + std::strerror(e.error));
        } catch (const OrvZlib::Error &e) {
            status = data_trouble(e);
        } catch (const std::bad_alloc &) {
            flush_before_message();
            status = trouble(message_name(name_) + ": out of memory");
        }
        return finish(status);
    }

private:
    struct WriteFailed {};
    struct ReadFailed {
        int error;
    };

    int open_stdin() {
        if (const int err = stdin_.open("-"); err != 0) return trouble(std::string("stdin: cannot open: ") + std::strerror(err));
        if (stdin_.is_terminal()) return trouble("compressed data is not read from a terminal; give a FILE (orvz --help)");
        return kExitOk;
    }

    // Standard input for the parallel decoder, its first bytes kept for the framing hint, and
    // where its last non-zero byte so far ends, for telling padding after the stream from other
    // bytes once the pieces are the decoder's.
    std::size_t read_stdin(std::span<std::uint8_t> room) {
        if (stdin_.buffered() == 0) {
            if (const int err = stdin_.fill(); err != 0) throw ReadFailed{err};
        }
        const std::span<const std::uint8_t> piece = stdin_.take(room.size());
        std::memcpy(room.data(), piece.data(), piece.size());
        const std::size_t keep = std::min(piece.size(), kFramingHintBytes - start_.size());
        start_.insert(start_.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(keep));
        const auto last = std::find_if(piece.rbegin(), piece.rend(), [](std::uint8_t b) { return b != 0; });
        if (last != piece.rend()) stdin_nonzero_end_ = stdin_taken_ + static_cast<std::uint64_t>(piece.rend() - last);
        stdin_taken_ += piece.size();
        return piece.size();
    }

    // The bytes from input byte `end` on (where the stream ended), counted and told zero or not
    // as plain decoding does: a warning, and status 3 unless they are zeros. Standard input is
    // read to its end for it.
    int ignored_bytes(std::uint64_t end) {
        std::uint64_t count = 0;
        bool zeros = true;
        if (from_stdin_) {
            if (const int err = stdin_.count_rest(count, zeros); err != 0) {
                return trouble(message_name(name_) + ": read error: " + std::strerror(err));
            }
            count += stdin_taken_ - end;
            zeros = zeros && stdin_nonzero_end_ <= end;
        } else {
            const auto rest = input_.bytes().subspan(end);
            count = rest.size();
            zeros = std::all_of(rest.begin(), rest.end(), [](std::uint8_t b) { return b == 0; });
        }
        if (count == 0) return kExitOk;
        flush_before_message();
        log_.warning(ignored_bytes_warning(message_name(name_), count, end, zeros));
        return ignored_bytes_status(count, zeros);
    }

    // The input's first bytes, for the framing hint.
    std::span<const std::uint8_t> data_start() const {
        if (from_stdin_) return start_;
        const auto data = input_.bytes();
        return data.first(std::min(data.size(), kFramingHintBytes));
    }

    int trouble(const std::string &text) {
        log_.error(text);
        return kExitTrouble;
    }

    // The library's errors, worded as plain decoding words them: damage and incomplete data are
    // 1, the rest 2. The output before the fault goes out before the message.
    int data_trouble(const OrvZlib::Error &e) {
        flush_before_message();
        const bool damaged = e.result() == OrvZlib::Result::DataError || e.result() == OrvZlib::Result::BufError;
        std::string text = message_name(name_) + ": ";
        if (e.result() == OrvZlib::Result::DataError) text += "data error: ";
        text += in_tool_terms(e.what());
        if (e.input_offset()) text += " (at input byte " + std::to_string(*e.input_offset()) + ")";
        if (e.result() == OrvZlib::Result::DataError && fault_at_the_start(e)) {
            const std::string hint = framing_hint(data_start(), opt_.framing, false);
            if (!hint.empty()) text += "; " + hint;
        }
        log_.error(text);
        return damaged ? kExitDamaged : kExitTrouble;
    }

    // A fault among the data's first bytes, before anything was decoded, in the framing the user
    // chose (an index records a framing that once decoded): the data may be in another framing.
    bool fault_at_the_start(const OrvZlib::Error &e) const {
        constexpr std::uint64_t kStart = 64; // past any header a wrong framing stumbles over
        const bool framing_chosen = mode_ == IndexMode::MakeIndex || !opt_.access.index.has_value();
        return framing_chosen && handed_ == 0 && e.input_offset().value_or(kStart) < kStart;
    }

    void flush_before_message() {
        if (std::string e = output_.flush(); !e.empty()) {
            if (output_.reader_gone()) reader_gone();
            log_.error(e);
        }
    }

    // Standard output's reader went away: no file of this run is kept.
    [[noreturn]] void reader_gone() {
        output_.discard();
        index_out_.reset();
        end_for_a_gone_reader();
    }

    // The stream decoded whole: ignored bytes after it, as in plain decoding, change nothing of
    // what is kept.
    static bool decoded_whole(int status) { return status == kExitOk || status == kExitIgnoredBytes; }

    // The decoded output keeps what the run produced as -o's rules say; an index is kept only
    // when complete.
    int finish(int status) {
        // The index goes out first, so that a reader of it that went away leaves no -o file.
        if (index_out_ && decoded_whole(status)) {
            if (std::string e = index_out_->flush(); !e.empty()) {
                if (index_out_->reader_gone()) reader_gone();
                log_.error(e);
                status = kExitTrouble;
            }
        }
        const bool range_short = range_short_ && status == kExitTrouble;
        Ending ending = Ending::Nothing;
        if (decoded_whole(status)) {
            ending = Ending::Complete;
        } else if ((status == kExitDamaged || range_short) && mode_ != IndexMode::MakeIndex) {
            ending = Ending::Partial; // never for an index, which is whole or not at all
        }
        const int added = output_.finish(ending, range_short ? kPastTheEnd : kDamaged, log_);
        if (output_.reader_gone()) reader_gone();
        status = worse_exit(status, added);
        if (index_out_) {
            status = worse_exit(status,
                                index_out_->finish(decoded_whole(status) ? Ending::Complete : Ending::Nothing, {}, log_));
        }
        return status;
    }

    int read_index() {
        const std::string &path = *opt_.access.index;
        // A range reads the index in place, only the points it needs; --threads reads it whole.
        MappedFile whole;
        MappedFile &bytes = mode_ == IndexMode::Range ? index_file_ : whole;
        if (std::string e = bytes.open(path); !e.empty()) return trouble(e);
        try {
            if (mode_ == IndexMode::Range) {
                index_view_.emplace(bytes.bytes());
                index_view_->check_matches(input_.bytes());
            } else {
                index_ = OrvZlib::Index::parse(bytes.bytes());
                index_.check_matches(input_.bytes());
            }
        } catch (const OrvZlib::Error &e) {
            // A fault inside the index is placed in the index's own bytes.
            const std::string at = e.input_offset() ? " (at byte " + std::to_string(*e.input_offset()) + ")" : "";
            return trouble(message_name(path) + ": " + in_tool_terms(e.what()) + at);
        }
        has_index_ = true;
        return kExitOk;
    }

    // Names the outputs, refuses two that reach one file, and opens them.
    int open_outputs() {
        const std::vector<struct stat> inputs = input_status();
        if (mode_ == IndexMode::MakeIndex) {
            const std::string name = opt_.output_given ? opt_.output : file_ + ".idx";
            if (std::string e = output_.open(name, opt_.force, inputs); !e.empty()) return trouble(e);
            return kExitOk;
        }
        if (opt_.test) {
            output_.open_discard();
            return kExitOk;
        }
        if (mode_ == IndexMode::DecodeAndIndex || (mode_ == IndexMode::Threads && opt_.access.index_out)) {
            const std::string &index = *opt_.access.index_out;
            if (names_same_file(opt_.output, index)) {
                const std::string name = opt_.output == "-" ? "stdout" : message_name(opt_.output);
                return trouble(name + ": named for both the output and the index (-o and --index-out); name two "
                                      "different files");
            }
            index_out_.emplace();
            if (std::string e = index_out_->open(index, opt_.force, inputs); !e.empty()) return trouble(e);
        }
        if (std::string e = output_.open(opt_.output, opt_.force, inputs); !e.empty()) return trouble(e);
        return kExitOk;
    }

    // The files this run reads, which no output may replace.
    std::vector<struct stat> input_status() const {
        std::vector<struct stat> status;
        for (const std::optional<std::string> &path : {std::optional<std::string>(file_), opt_.access.index, opt_.dictionary}) {
            struct stat st {};
            if (path && ::stat(path->c_str(), &st) == 0) status.push_back(st);
        }
        return status;
    }

    void put(std::span<const std::uint8_t> bytes) {
        handed_ += bytes.size();
        if (std::string e = output_.write(bytes); !e.empty()) {
            if (output_.reader_gone()) reader_gone();
            write_error_ = e;
            throw WriteFailed{};
        }
    }

    // A range that starts or runs past the end of the data is a mistake in asking: the bytes that
    // exist are out, and the message says how long the data is and what to ask instead.
    int check_range_length() {
        const std::uint64_t start = opt_.access.range_start;
        const std::uint64_t length = opt_.access.range_length;
        if (handed_ >= length) return kExitOk;
        range_short_ = true;
        flush_before_message();
        const std::string asked = message_name(file_) + ": the range " + std::to_string(start) + ":" +
                                  std::to_string(length);
        if (handed_ > 0) {
            const std::uint64_t size = start + handed_;
            return trouble(asked + " runs past the end of the data, which is " + std::to_string(size) +
                           " bytes long; ask for at most " + std::to_string(start) + ":" + std::to_string(handed_));
        }
        const std::uint64_t size = data_size();
        const std::string what = size == 0 ? "; the data is empty"
                                           : "; ask for a START below " + std::to_string(size);
        return trouble(asked + " starts at or past the end of the data, which is " + std::to_string(size) +
                       " bytes long" + what);
    }

    // The decompressed size: the index's (the range, which went to the end, found it true), or
    // without one a pass over the whole stream, which only a range that found no byte of its own
    // needs.
    std::uint64_t data_size() const {
        if (index_view_) return index_view_->uncompressed_size();
        if (has_index_) return index_.uncompressed_size;
        OrvZlib::EndOfStream end{OrvZlib::AfterStream::Stop, {}};
        return OrvZlib::build_index(input_.bytes(), framing_of(opt_.framing), UINT64_MAX, dictionary_.bytes(), {}, end)
            .uncompressed_size;
    }

    void decode() {
        const auto data = input_.bytes();
        const auto dictionary = dictionary_.bytes();
        const auto sink = [this](std::span<const std::uint8_t> piece) { put(piece); };
        const std::uint64_t spacing = opt_.access.spacing.value_or(OrvZlib::kDefaultSpacing);
        switch (mode_) {
        case IndexMode::MakeIndex: {
            const OrvZlib::Index index = OrvZlib::build_index(data, framing_of(opt_.framing), spacing, dictionary, {}, end_);
            put(index.serialise());
            if (opt_.stats) {
                log_.error(message_name(file_) + ": " + std::to_string(index.points.size()) + " access points for " +
                           std::to_string(index.uncompressed_size) + " bytes of output");
            }
            break;
        }
        case IndexMode::Range:
            if (index_view_) {
                OrvZlib::decompress_range(data, opt_.access.range_start, opt_.access.range_length, *index_view_, sink,
                                          dictionary,
                                          opt_.access.verify ? OrvZlib::RangeCheck::ToNextPoint
                                                             : OrvZlib::RangeCheck::PassedPoints,
                                          end_);
            } else {
                OrvZlib::decompress_range(data, opt_.access.range_start, opt_.access.range_length, nullptr,
                                          framing_of(opt_.framing), sink, dictionary,
                                          OrvZlib::RangeCheck::PassedPoints, end_);
            }
            break;
        case IndexMode::Threads:
            if (has_index_) {
                OrvZlib::decompress_parallel(data, index_, opt_.access.threads, sink, dictionary, end_);
            } else {
                // No index: the chunks' block starts are found as it goes.
                OrvZlib::ParallelOptions parallel;
                parallel.framing = framing_of(opt_.framing);
                parallel.dictionary = dictionary;
                parallel.end_of_stream = &end_;
                OrvZlib::Index made; // the access points the run confirmed, for --index-out
                if (index_out_) {
                    parallel.index_out = &made;
                    parallel.index_spacing = spacing;
                }
                // The file's pages behind the decoding leave memory, which then stays bounded.
                parallel.input_done = [this](std::uint64_t offset) { input_.release_before(offset); };
                if (from_stdin_) {
                    OrvZlib::decompress_parallel([this](std::span<std::uint8_t> room) { return read_stdin(room); },
                                                 opt_.access.threads, sink, parallel);
                } else {
                    OrvZlib::decompress_parallel(data, opt_.access.threads, sink, parallel);
                }
                if (index_out_) {
                    if (std::string e = index_out_->write(made.serialise()); !e.empty()) {
                        write_error_ = e;
                        throw WriteFailed{};
                    }
                }
            }
            break;
        case IndexMode::DecodeAndIndex: {
            const OrvZlib::Index index =
                OrvZlib::build_index(data, framing_of(opt_.framing), spacing, dictionary, sink, end_);
            if (std::string e = index_out_->write(index.serialise()); !e.empty()) {
                if (index_out_->reader_gone()) reader_gone();
                write_error_ = e;
                throw WriteFailed{};
            }
            break;
        }
        case IndexMode::None:
            break;
        }
    }

    const Options &opt_;
    IndexMode mode_;
    const std::string &file_; // the compressed file
    bool from_stdin_;         // --threads without an index reading standard input
    std::string name_;        // the input's name in messages
    Log log_;
    MappedFile input_;
    Input stdin_;                     // standard input, when from_stdin_
    std::vector<std::uint8_t> start_; // its first bytes
    std::uint64_t stdin_taken_ = 0;       // bytes of it handed to the decoder
    std::uint64_t stdin_nonzero_end_ = 0; // where the last non-zero byte of those ends
    MappedFile dictionary_;
    OrvZlib::Index index_;
    MappedFile index_file_; // --range: the index, read in place through index_view_
    std::optional<OrvZlib::IndexView> index_view_;
    bool has_index_ = false;
    SafeOutput output_; // the decompressed bytes, or the index that --index FILE makes
    std::optional<SafeOutput> index_out_;
    // Every mode stops at the stream's end, as plain decoding does, and learns where it was.
    OrvZlib::EndOfStream end_{OrvZlib::AfterStream::Stop, {}};
    std::uint64_t handed_ = 0; // bytes the library handed on
    bool range_short_ = false; // the range ran past the end of the data
    std::string write_error_;
};

} // namespace

int run_index_mode(const Options &options, IndexMode mode) {
    IndexJob job(options, mode);
    return job.run();
}

} // namespace orvz_tool

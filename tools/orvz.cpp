// orvz: decompresses, tests and recovers zlib streams, gzip files and raw deflate data from a file
// or standard input.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/orvzlib.h"
#include "tools/decoder.h"
#include "tools/explain/explain.h"
#include "tools/index/index_mode.h"
#include "tools/io.h"
#include "tools/log.h"
#include "tools/options.h"

namespace orvz_tool {
namespace {

enum ExitCode : int {
    kExitOk = 0,      // a complete, valid stream
    kExitDamaged = 1, // damaged or incomplete data
    kExitTrouble = 2, // usage, dictionary, open, read or write error
};

// The engine's text for a trailer that disagrees with the output. After skipping damage the
// output has a gap, so this mismatch is expected rather than news.
constexpr char kDataCheckMessage[] = "incorrect data check";
// The engine's text for bytes that do not start a gzip member. Right after a member, such bytes
// are no member at all but something appended to the file.
constexpr char kGzipMagicMessage[] = "incorrect header check";
constexpr std::uint64_t kGzipMagicSize = 2;

// Progress lines are for inputs that take a noticeable time.
constexpr std::uint64_t kProgressMinInput = 1024 * 1024;

std::string errno_text(int err) { return std::strerror(err); }

// A name from a file's header, safe to print: bytes outside printable ASCII, the quote and the
// backslash become \xNN, so a hostile header cannot drive the terminal.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", c);
            out += escape;
        }
    }
    return out + "\"";
}

// A gzip modification time as UTC.
std::string utc_time(std::uint32_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[32] = "?";
    if (::gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// Reads a whole dictionary file. Dictionaries are small (only the last 32 KiB can be referred
// to), but the identifier covers every byte, so all of it is needed.
int read_file(const std::string &path, std::vector<std::uint8_t> &bytes) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno;
    std::uint8_t chunk[64 * 1024];
    int err = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            bytes.insert(bytes.end(), chunk, chunk + n);
            if (bytes.size() > UINT32_MAX) {
                err = EFBIG;
                break;
            }
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            err = errno;
            break;
        }
    }
    ::close(fd);
    return err;
}

class Run {
public:
    explicit Run(const Options &options) : opt_(options), log_(options.quiet) {}

    int main() {
        if (const int rc = prepare(); rc != kExitOk) return rc;
        int rc = decode_stream();
        log_.clear_progress();
        if (explainer_ && finish_report(rc == kExitOk) != 0) rc = kExitTrouble;
        if (!write_failed_) {
            if (const int err = output_.close(); err != 0) {
                write_failed_ = true;
                log_.error(output_.name() + ": write error: " + errno_text(err));
            }
        }
        if (write_failed_) rc = kExitTrouble;
        if (opt_.stats) report_stats();
        return rc;
    }

private:
    // Opens everything before decoding, so that a mistake costs no output.
    int prepare() {
        if (const int err = input_.open(opt_.input); err != 0) {
            log_.error((opt_.input == "-" ? std::string("stdin") : opt_.input) +
                       ": cannot open: " + errno_text(err));
            return kExitTrouble;
        }
        if (opt_.input == "-" && input_.is_terminal()) {
            log_.error("compressed data is not read from a terminal; give a FILE (orvz --help)");
            return kExitTrouble;
        }
        input_.set_slice_size(opt_.in_chunk);
        if (opt_.dictionary) {
            if (const int err = read_file(*opt_.dictionary, dictionary_); err != 0) {
                log_.error(*opt_.dictionary + ": cannot read the dictionary: " + errno_text(err));
                return kExitTrouble;
            }
        }
        // The report has standard output to itself; the bytes go only to a named file.
        if (opt_.test || (opt_.explain && opt_.output == "-")) {
            output_.open_discard();
        } else {
            const int err = output_.open(opt_.output, &input_.status());
            if (err == Output::kSameAsInput) {
                log_.error(opt_.output + ": is the input file; it is not overwritten");
                return kExitTrouble;
            }
            if (err != 0) {
                log_.error(opt_.output + ": cannot open for writing: " + errno_text(err));
                return kExitTrouble;
            }
        }
        decoder_ = opt_.binding ? make_binding_decoder(opt_.in_chunk, opt_.out_chunk)
                                : make_engine_decoder(opt_.out_chunk);
        if (opt_.explain) {
            report_.open("-", nullptr);
            explainer_ = std::make_unique<Explainer>(
                report_, opt_.json ? ExplainFormat::Json : ExplainFormat::Text, opt_.blocks);
            decoder_ = make_explaining_decoder(std::move(decoder_), *explainer_);
        }
        if (const std::int32_t rc = decoder_->init(opt_.framing); rc != RESULT_OK) {
            log_.error(std::string("cannot start the decoder: ") + kx_unQMXzipErrorText(rc));
            return kExitTrouble;
        }
        // Raw deflate data carries no request for its dictionary: it goes in before the data.
        if (opt_.framing == FRAMING_RAW && opt_.dictionary) {
            if (const std::int32_t rc = decoder_->set_dictionary(dictionary_); rc != RESULT_OK) {
                log_.error(*opt_.dictionary + ": cannot install the dictionary: " + kx_unQMXzipErrorText(rc));
                return kExitTrouble;
            }
            dictionary_used_ = true;
        }
        if (::isatty(STDERR_FILENO) == 1 && input_.regular_size() >= kProgressMinInput) {
            log_.enable_progress(input_.name(), input_.regular_size());
        }
        return kExitOk;
    }

    // The decoding loop: one engine call per turn, each offered at most one input chunk and one
    // output area; its output goes out before anything else happens.
    int decode_stream() {
        for (;;) {
            if (pending_.empty() && !input_.at_eof()) {
                if (!refill()) return kExitTrouble;
            }
            const StepResult step = decoder_->decode(pending_);
            consume(step.consumed);
            if (!emit(step.produced)) return kExitTrouble;
            log_.progress(in_done_, out_done_);

            switch (step.result) {
            case RESULT_OK:
            case RESULT_BUF_ERROR:
                if (step.consumed > 0 || step.produced > 0) continue;
                // No progress with room to write: the decoder wants input, and refill() offers
                // more unless the input has ended.
                if (pending_.empty()) {
                    // A lone 1F after a member is one byte appended to the file, not a member.
                    if (members_ > 0 && in_done_ - member_start_ < kGzipMagicSize) {
                        return finish_stream(member_start_, in_done_ - member_start_);
                    }
                    log_.error(input_.name() + ": unexpected end of input (at input byte " +
                               std::to_string(in_done_) + ")");
                    return kExitDamaged;
                }
                log_.error(input_.name() + ": the decoder made no progress (at input byte " +
                           std::to_string(in_done_) + ")");
                return kExitTrouble;
            case RESULT_STREAM_END:
                if (const int rc = end_of_stream(); rc != kContinue) return rc;
                continue;
            case RESULT_NEED_DICT:
                if (!install_dictionary()) return kExitTrouble;
                continue;
            case RESULT_DATA_ERROR:
                if (const int rc = data_error(); rc != kContinue) return rc;
                continue;
            case RESULT_MEM_ERROR:
                log_.error(input_.name() + ": out of memory (at input byte " +
                           std::to_string(in_done_) + ")");
                return kExitTrouble;
            default:
                log_.error(input_.name() +
                           ": decoder failure: " + kx_unQMXzipErrorText(step.result) + " (result " +
                           std::to_string(step.result) + ")");
                return kExitTrouble;
            }
        }
    }

    static constexpr int kContinue = -1;

    // The end of a zlib or raw stream, or of a gzip member: a gzip file goes on with the next
    // member while input follows.
    int end_of_stream() {
        const gzip_header_s *head = decoder_->gzip_header();
        if (head == nullptr || head->done != 1) return finish_stream(in_done_, 0);
        note_member(*head);
        if (pending_.empty() && !input_.at_eof()) {
            if (!refill()) return kExitTrouble;
        }
        if (pending_.empty()) return finish_stream(in_done_, 0);
        if (const std::int32_t rc = decoder_->next_member(); rc != RESULT_OK) {
            log_.error(input_.name() + ": cannot go on with the next member: " + kx_unQMXzipErrorText(rc));
            return kExitTrouble;
        }
        member_start_ = in_done_;
        return kContinue;
    }

    void note_member(const gzip_header_s &head) {
        if (members_++ == 0) {
            first_has_name_ = (head.flags & 0x08) != 0;
            first_name_.assign(reinterpret_cast<const char *>(head.name));
            first_mtime_ = head.time;
        }
    }

    // Reports a data error; with --resync, skips to the next full-flush point.
    int data_error() {
        const char *message = decoder_->message();
        // Bytes after a member that do not start another are not the file's: as after a zlib
        // stream, a warning, not damage.
        if (members_ > 0 && message != nullptr && std::strcmp(message, kGzipMagicMessage) == 0 &&
            in_done_ - member_start_ <= kGzipMagicSize) {
            return finish_stream(member_start_, in_done_ - member_start_);
        }
        damaged_ = true;
        const bool at_trailer = message != nullptr && std::strcmp(message, kDataCheckMessage) == 0;
        if (at_trailer && resynced_) {
            log_.error(input_.name() + ": end of stream at input byte " + std::to_string(in_done_) +
                       "; its check value was not verified, as output was skipped with the damage");
            return kExitDamaged;
        }
        std::string text = input_.name() + ": data error";
        if (message != nullptr) text += std::string(": ") + message;
        log_.error(text + " (at input byte " + std::to_string(in_done_) + ")");
        // The trailer has been read: the stream is over and there is nothing to resume.
        if (!opt_.resync || at_trailer) return kExitDamaged;
        return resync();
    }

    int resync() {
        const std::uint64_t from = in_done_;
        for (;;) {
            const StepResult step = decoder_->sync(pending_);
            consume(step.consumed);
            if (step.result == RESULT_OK) {
                resynced_ = true;
                log_.error(input_.name() + ": skipped damaged input from byte " +
                           std::to_string(from) + " to byte " + std::to_string(in_done_) + " (" +
                           std::to_string(in_done_ - from) +
                           " bytes); decoding resumes after a full-flush point at output byte " +
                           std::to_string(out_done_));
                return kContinue;
            }
            if ((step.result != RESULT_DATA_ERROR && step.result != RESULT_BUF_ERROR) ||
                !pending_.empty()) {
                log_.error(input_.name() +
                           ": resynchronisation failed: " + kx_unQMXzipErrorText(step.result));
                return kExitTrouble;
            }
            if (input_.at_eof()) {
                log_.error(input_.name() + ": no full-flush point after input byte " +
                           std::to_string(from) + "; the remaining " +
                           std::to_string(in_done_ - from) + " bytes were skipped");
                return kExitDamaged;
            }
            if (!refill()) return kExitTrouble;
            log_.progress(in_done_, out_done_);
        }
    }

    bool install_dictionary() {
        const std::string id = hex32(decoder_->dictionary_id());
        if (!decoder_->has_extended_operations()) {
            log_.error(input_.name() + ": the stream needs a preset dictionary (identifier " + id +
                       "), which the binding cannot install; use --dict FILE without --binding");
            return false;
        }
        if (!opt_.dictionary) {
            log_.error(input_.name() + ": the stream needs a preset dictionary (identifier " + id +
                       "); give it with --dict FILE");
            return false;
        }
        if (dictionary_used_) {
            log_.error(input_.name() + ": the decoder asked for a second dictionary");
            return false;
        }
        const std::int32_t rc = decoder_->set_dictionary(dictionary_);
        if (rc == RESULT_DATA_ERROR) {
            log_.error(*opt_.dictionary + ": wrong dictionary: the stream asks for identifier " +
                       id);
            return false;
        }
        if (rc != RESULT_OK) {
            log_.error(*opt_.dictionary +
                       ": cannot install the dictionary: " + kx_unQMXzipErrorText(rc));
            return false;
        }
        dictionary_used_ = true;
        return true;
    }

    // The data ended at input byte `end`; `taken` bytes after it were already consumed.
    int finish_stream(std::uint64_t end, std::uint64_t taken) {
        if (opt_.dictionary && !dictionary_used_) {
            log_.warning(input_.name() + ": the stream has no preset dictionary; " +
                         *opt_.dictionary + " was not used");
        }
        // Out before a possibly long wait for the rest of a pipe.
        if (!flush()) return kExitTrouble;
        std::uint64_t rest = 0;
        if (const int err = input_.count_rest(rest); err != 0) {
            log_.error(input_.name() + ": read error: " + errno_text(err));
            return kExitTrouble;
        }
        rest += pending_.size() + taken;
        pending_ = {};
        if (rest > 0) {
            log_.warning(input_.name() + ": ignored " + std::to_string(rest) +
                         (rest == 1 ? " byte" : " bytes") +
                         " after the end of the stream (at input byte " + std::to_string(end) + ")");
        }
        return damaged_ ? kExitDamaged : kExitOk;
    }

    // Offers the next input chunk. Output waiting in the buffer goes out first, since reading a
    // pipe may block for as long as the sender likes.
    bool refill() {
        if (input_.buffered() == 0) {
            if (!flush()) return false;
            if (const int err = input_.fill(); err != 0) {
                log_.error(input_.name() + ": read error: " + errno_text(err));
                return false;
            }
        }
        pending_ = input_.take(opt_.in_chunk);
        return true;
    }

    void consume(std::size_t n) {
        pending_ = pending_.subspan(n);
        in_done_ += n;
    }

    bool emit(std::size_t produced) {
        out_done_ += produced;
        if (produced == 0) return true;
        return check_write(output_.write(decoder_->output_area().first(produced)));
    }

    bool flush() { return check_write(output_.flush()); }

    bool check_write(int err) {
        if (err == 0) return true;
        write_failed_ = true;
        log_.error(output_.name() + ": write error: " + errno_text(err));
        return false;
    }

    // The rest of the explanation and its summary. Returns 0 or the errno of a failed write.
    int finish_report(bool valid) {
        int err = explainer_->finish(in_done_, valid);
        if (const int closed = report_.close(); err == 0) err = closed;
        if (err != 0) log_.error(report_.name() + ": write error: " + errno_text(err));
        return err;
    }

    void report_stats() {
        const double seconds = log_.elapsed();
        char ratio[32] = "-";
        if (in_done_ > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2f:1",
                          static_cast<double>(out_done_) / static_cast<double>(in_done_));
        }
        char time[32];
        std::snprintf(time, sizeof time, "%.3f s", seconds);
        std::string gzip;
        if (members_ > 0) {
            gzip = ", gzip: " + std::to_string(members_) + (members_ == 1 ? " member" : " members");
            if (first_has_name_) gzip += ", name " + quoted(first_name_);
            if (first_mtime_ != 0) gzip += ", modified " + utc_time(first_mtime_);
        }
        log_.error(input_.name() + ": " + std::to_string(in_done_) + " bytes compressed, " +
                   std::to_string(out_done_) + " bytes decompressed, ratio " + ratio + ", " + time +
                   ", " + format_rate(static_cast<double>(out_done_), seconds) + gzip);
    }

    const Options &opt_;
    Log log_;
    Input input_;
    Output output_;
    Output report_;                       // --explain's report
    std::unique_ptr<Explainer> explainer_; // listens to decoder_, so it outlives it
    std::unique_ptr<Decoder> decoder_;
    std::vector<std::uint8_t> dictionary_;
    std::span<const std::uint8_t> pending_; // offered to the engine, not yet consumed
    std::uint64_t in_done_ = 0;             // input bytes consumed by the engine
    std::uint64_t out_done_ = 0;            // bytes produced
    bool damaged_ = false;
    bool resynced_ = false;
    bool dictionary_used_ = false;
    bool write_failed_ = false;
    std::uint64_t members_ = 0;      // gzip members completed
    std::uint64_t member_start_ = 0; // input byte where the member after the last one starts
    bool first_has_name_ = false;    // the first member's name and time, for --stats
    std::string first_name_;
    std::uint32_t first_mtime_ = 0;
};

int print(std::FILE *to, const std::string &text) {
    if (std::fputs(text.c_str(), to) < 0 || std::fflush(to) != 0) {
        std::fprintf(stderr, "orvz: stdout: write error: %s\n", std::strerror(errno));
        return kExitTrouble;
    }
    return kExitOk;
}

int run(int argc, char **argv) {
    // A reader that goes away is a write error to report, not a reason to die.
    std::signal(SIGPIPE, SIG_IGN);

    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const ParseResult parsed = parse_options(args);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "orvz: %s\nTry 'orvz --help' for more information.\n",
                     parsed.error.c_str());
        return kExitTrouble;
    }
    const Options &opt = parsed.options;
    if (opt.help) return print(stdout, usage_text());
    if (opt.version) return print(stdout, std::string("orvz ") + kx_unQMXzipVersion() + "\n");
    if (opt.access_mode != IndexMode::None) return run_index_mode(opt, opt.access_mode);
    Run job(opt);
    return job.main();
}

} // namespace
} // namespace orvz_tool

int main(int argc, char **argv) {
    try {
        return orvz_tool::run(argc, argv);
    } catch (const std::bad_alloc &) {
        std::fputs("orvz: out of memory\n", stderr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "orvz: %s\n", e.what());
    }
    return orvz_tool::kExitTrouble;
}

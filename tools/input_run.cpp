// Decoding one input of orvz into the output every input shares: the engine loop, its messages,
// resynchronisation, gzip members, --explain's report and --stats.
#include "tools/input_run.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/orvzlib.h"
#include "tools/decoder.h"
#include "tools/explain/explain.h"
#include "tools/framing_hint.h"
#include "tools/log.h"
#include "tools/quoting.h"

namespace orvz_tool {
namespace {

// The engine's text for a trailer that disagrees with the output. After skipping damage the
// output has a gap, so this mismatch is expected rather than news.
constexpr char kDataCheckMessage[] = "incorrect data check";
// A gzip member's ISIZE that disagrees with its output's length.
constexpr char kLengthCheckMessage[] = "incorrect length check";
// Both trailer words are 4 bytes, and the engine stops right after the word it refused: the
// message names the word's first byte, the place --explain gives the fault.
constexpr std::uint64_t kTrailerWordSize = 4;
// The engine's text for bytes that do not start a gzip member. Right after a member, such bytes
// are no member at all but something appended to the file.
constexpr char kGzipMagicMessage[] = "incorrect header check";
constexpr std::uint64_t kGzipMagicSize = 2;
// The first bytes of the data, or after a member those the engine took to look for another one,
// are kept: the framing hint and the check for zero padding read them.
constexpr std::size_t kStartBytes = kFramingHintBytes;
static_assert(kStartBytes >= kGzipMagicSize, "the bytes after a member are all kept");

// Progress lines are for inputs that take a noticeable time.
constexpr std::uint64_t kProgressMinInput = 1024 * 1024;

std::string errno_text(int err) { return std::strerror(err); }

// A gzip modification time as UTC.
std::string utc_time(std::uint32_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    char text[32] = "?";
    if (::gmtime_r(&t, &tm) != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return text;
}

// What to do when the decoder cannot start: only memory is the user's to mend; a library of
// another version than orvz was built with, or any other refusal, is the installation's.
std::string start_advice(std::int32_t rc) {
    switch (rc) {
    case RESULT_MEM_ERROR:
        return "free some memory and run orvz again";
    case RESULT_VERSION_ERROR:
        return "the orvzlib library installed is not the one orvz was built with; install them together";
    default:
        return "this is a fault in orvz; please report it";
    }
}

class Run {
public:
    Run(const Options &options, const std::string &path, Output &output,
        const std::vector<std::uint8_t> &dictionary)
        : opt_(options), path_(path), name_(message_name(path == "-" ? "stdin" : path)),
          dictionary_name_(options.dictionary ? message_name(*options.dictionary) : std::string()),
          log_(options.quiet), output_(output), dictionary_(dictionary) {}

    InputOutcome main() {
        InputOutcome outcome;
        outcome.exit_code = prepare();
        if (outcome.exit_code == kExitOk) {
            outcome.exit_code = decode_stream();
            log_.clear_progress();
            const bool complete =
                outcome.exit_code == kExitOk || outcome.exit_code == kExitIgnoredBytes;
            if (explainer_ && finish_report(complete) != 0) outcome.exit_code = kExitTrouble;
            // What this input gave is out before the next one is read.
            if (!write_failed_ && !reader_gone_) flush();
            if (write_failed_) outcome.exit_code = kExitTrouble;
            if (opt_.stats && !reader_gone_) report_stats();
        }
        if (outcome.exit_code == kExitTrouble) {
            outcome.trouble = trouble_.empty() ? name_ + " could not be decoded" : trouble_;
        }
        outcome.output_failed = write_failed_;
        outcome.reader_gone = reader_gone_;
        outcome.produced = out_done_;
        return outcome;
    }

private:
    // Opens everything before decoding, so that a mistake costs no output.
    int prepare() {
        if (const int err = input_.open(path_); err != 0) {
            log_.error(name_ + ": cannot open: " + errno_text(err));
            trouble_ = name_ + " could not be read";
            return kExitTrouble;
        }
        if (path_ == "-" && input_.is_terminal()) {
            log_.error("compressed data is not read from a terminal; give a FILE (orvz --help)");
            trouble_ = "stdin is a terminal";
            return kExitTrouble;
        }
        input_.set_slice_size(opt_.in_chunk);
        decoder_ = opt_.binding ? make_binding_decoder(opt_.in_chunk, opt_.out_chunk)
                                : make_engine_decoder(opt_.out_chunk);
        if (opt_.explain) {
            report_.attach(STDOUT_FILENO, "stdout", false);
            explainer_ = std::make_unique<Explainer>(
                report_, opt_.json ? ExplainFormat::Json : ExplainFormat::Text, opt_.blocks);
            decoder_ = make_explaining_decoder(std::move(decoder_), *explainer_);
        }
        if (const std::int32_t rc = decoder_->init(opt_.framing); rc != RESULT_OK) {
            log_.error(name_ + ": cannot start the decoder: " + kx_unQMXzipErrorText(rc) + "; " + start_advice(rc));
            trouble_ = name_ + " could not be decoded";
            return kExitTrouble;
        }
        // Raw deflate data carries no request for its dictionary: it goes in before the data.
        if (opt_.framing == FRAMING_RAW && opt_.dictionary) {
            if (const std::int32_t rc = decoder_->set_dictionary(dictionary_); rc != RESULT_OK) {
                log_.error(dictionary_name_ + ": cannot install the dictionary: " +
                           kx_unQMXzipErrorText(rc));
                return kExitTrouble;
            }
            dictionary_used_ = true;
        }
        if (::isatty(STDERR_FILENO) == 1 && input_.regular_size() >= kProgressMinInput) {
            log_.enable_progress(name_, input_.regular_size());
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
            // finish_report() tells why the report could not be written.
            if (explainer_ && explainer_->write_error() != 0) return kExitTrouble;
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
                    log_.error(name_ + ": unexpected end of input (at input byte " +
                               std::to_string(in_done_) + ")");
                    return kExitDamaged;
                }
                log_.error(name_ + ": the decoder made no progress (at input byte " +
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
                log_.error(name_ + ": out of memory (at input byte " +
                           std::to_string(in_done_) + ")");
                return kExitTrouble;
            default:
                log_.error(name_ +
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
            log_.error(name_ + ": cannot go on with the next member: " + kx_unQMXzipErrorText(rc));
            return kExitTrouble;
        }
        member_start_ = in_done_;
        start_kept_ = 0;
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
            log_.error(name_ + ": end of stream at input byte " + std::to_string(in_done_) +
                       "; its check value was not verified, as output was skipped with the damage");
            return kExitDamaged;
        }
        std::string text = name_ + ": data error";
        if (message != nullptr) text += std::string(": ") + message;
        const bool trailer_word =
            at_trailer || (message != nullptr && std::strcmp(message, kLengthCheckMessage) == 0);
        const std::uint64_t at = trailer_word ? in_done_ - kTrailerWordSize : in_done_;
        text += " (at input byte " + std::to_string(at) + ")";
        // Nothing decoded yet: the data may be in another framing than the one it is read in.
        if (members_ == 0 && out_done_ == 0 && !resynced_) {
            if (const std::string hint = framing_hint(first_bytes(), opt_.framing, opt_.binding);
                !hint.empty()) {
                text += "; " + hint;
            }
        }
        log_.error(text);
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
                log_.error(name_ + ": skipped damaged input from byte " +
                           std::to_string(from) + " to byte " + std::to_string(in_done_) + " (" +
                           std::to_string(in_done_ - from) +
                           " bytes); decoding resumes after a full-flush point at output byte " +
                           std::to_string(out_done_));
                return kContinue;
            }
            if ((step.result != RESULT_DATA_ERROR && step.result != RESULT_BUF_ERROR) ||
                !pending_.empty()) {
                log_.error(name_ +
                           ": resynchronisation failed: " + kx_unQMXzipErrorText(step.result));
                return kExitTrouble;
            }
            if (input_.at_eof()) {
                log_.error(name_ + ": no full-flush point after input byte " +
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
            log_.error(name_ + ": the stream needs a preset dictionary (identifier " + id +
                       "), which the binding cannot install; use --dict FILE without --binding");
            trouble_ = name_ + " needs a preset dictionary";
            return false;
        }
        if (!opt_.dictionary) {
            log_.error(name_ + ": the stream needs a preset dictionary (identifier " + id +
                       "); give it with --dict FILE");
            trouble_ = name_ + " needs a preset dictionary";
            return false;
        }
        if (dictionary_used_) {
            log_.error(name_ + ": the decoder asked for a second dictionary");
            return false;
        }
        const std::int32_t rc = decoder_->set_dictionary(dictionary_);
        if (rc == RESULT_DATA_ERROR) {
            log_.error(dictionary_name_ + ": wrong dictionary: the stream asks for identifier " +
                       id);
            trouble_ = name_ + " needs another dictionary than " + dictionary_name_;
            return false;
        }
        if (rc != RESULT_OK) {
            log_.error(dictionary_name_ +
                       ": cannot install the dictionary: " + kx_unQMXzipErrorText(rc));
            return false;
        }
        dictionary_used_ = true;
        return true;
    }

    // The data ended at input byte `end`; `taken` bytes after it were already consumed.
    int finish_stream(std::uint64_t end, std::uint64_t taken) {
        stream_end_ = end;
        if (opt_.dictionary && !dictionary_used_) {
            log_.warning(name_ + ": the stream has no preset dictionary; " +
                         dictionary_name_ + " was not used");
        }
        // Out before a possibly long wait for the rest of a pipe.
        if (!flush()) return kExitTrouble;
        // The bytes the engine took after a member are the first ones kept since its end.
        const std::size_t waiting = pending_.size();
        const std::span<const std::uint8_t> taken_bytes(start_bytes_.data(),
                                                        static_cast<std::size_t>(taken));
        bool zeros = all_zero(taken_bytes) && all_zero(pending_);
        pending_ = {};
        std::uint64_t rest = 0;
        bool rest_zeros = true;
        if (const int err = input_.count_rest(rest, rest_zeros); err != 0) {
            log_.error(name_ + ": read error: " + errno_text(err));
            trouble_ = name_ + " could not be read";
            return kExitTrouble;
        }
        rest += taken + waiting;
        zeros = zeros && rest_zeros;
        if (rest > 0) log_.warning(ignored_bytes_warning(name_, rest, end, zeros));
        if (damaged_) return kExitDamaged;
        return ignored_bytes_status(rest, zeros);
    }

    // Offers the next input chunk. Output waiting in the buffer goes out first, since reading a
    // pipe may block for as long as the sender likes.
    bool refill() {
        if (input_.buffered() == 0) {
            if (!flush()) return false;
            if (const int err = input_.fill(); err != 0) {
                log_.error(name_ + ": read error: " + errno_text(err));
                trouble_ = name_ + " could not be read";
                return false;
            }
        }
        pending_ = input_.take(opt_.in_chunk);
        return true;
    }

    void consume(std::size_t n) {
        const std::size_t keep = std::min(n, kStartBytes - start_kept_);
        std::copy_n(pending_.begin(), keep, start_bytes_.begin() + start_kept_);
        start_kept_ += keep;
        pending_ = pending_.subspan(n);
        in_done_ += n;
    }

    // The data's first bytes, for the framing hint: those consumed, then those still waiting.
    std::vector<std::uint8_t> first_bytes() const {
        std::vector<std::uint8_t> bytes(start_bytes_.begin(), start_bytes_.begin() + start_kept_);
        for (const std::span<const std::uint8_t> more : {pending_, input_.peek()}) {
            const std::size_t n = std::min(more.size(), kStartBytes - bytes.size());
            bytes.insert(bytes.end(), more.begin(), more.begin() + n);
        }
        return bytes;
    }

    bool emit(std::size_t produced) {
        out_done_ += produced;
        if (produced == 0) return true;
        return check_write(output_.write(decoder_->output_area().first(produced)));
    }

    bool flush() { return check_write(output_.flush()); }

    bool check_write(int err) {
        if (err == 0) return true;
        // The reader went away (orvz ... | head): nothing is wrong, there is just no one to
        // write for any more.
        if (err == EPIPE) {
            reader_gone_ = true;
            return false;
        }
        write_failed_ = true;
        log_.error(output_.name() + ": write error: " + errno_text(err));
        return false;
    }

    // The rest of the explanation and its summary. Returns 0 or the errno of a failed write.
    int finish_report(bool valid) {
        int err = explainer_->finish(stream_bytes(), valid);
        if (const int closed = report_.close(); err == 0) err = closed;
        if (err == EPIPE) {
            reader_gone_ = true;
        } else if (err != 0) {
            log_.error(report_.name() + ": write error: " + errno_text(err));
            trouble_ = "the report could not be written to " + report_.name();
        }
        return err;
    }

    // Input bytes that belong to the stream: bytes after a gzip file's last member that the
    // engine looked at to see they start no member are not counted.
    std::uint64_t stream_bytes() const { return stream_end_.value_or(in_done_); }

    void report_stats() {
        const double seconds = log_.elapsed();
        const std::uint64_t in = stream_bytes();
        char ratio[32] = "-";
        if (in > 0) {
            std::snprintf(ratio, sizeof ratio, "%.2f:1",
                          static_cast<double>(out_done_) / static_cast<double>(in));
        }
        std::string time = format_duration(seconds);
        if (seconds >= kShortestRatedTime) {
            time += ", " + format_rate(static_cast<double>(out_done_), seconds);
        }
        std::string gzip;
        if (members_ > 0) {
            gzip = ", gzip: " + std::to_string(members_) + (members_ == 1 ? " member" : " members");
            if (first_has_name_) gzip += ", name " + terminal_quoted(first_name_);
            if (first_mtime_ != 0) gzip += ", modified " + utc_time(first_mtime_);
        }
        log_.error(name_ + ": " + std::to_string(in) + " bytes compressed, " +
                   std::to_string(out_done_) + " bytes decompressed, ratio " + ratio + ", " + time +
                   gzip);
    }

    const Options &opt_;
    const std::string &path_; // of the input, "-" for standard input
    const std::string name_;  // the input as messages show it
    const std::string dictionary_name_; // --dict's file as messages show it
    std::string trouble_;     // why the input could not be decoded, when that is not damage
    Log log_;
    Input input_;
    Output &output_;                      // shared by every input, in order
    Output report_;                       // --explain's report
    std::unique_ptr<Explainer> explainer_; // listens to decoder_, so it outlives it
    std::unique_ptr<Decoder> decoder_;
    const std::vector<std::uint8_t> &dictionary_; // --dict's bytes
    std::span<const std::uint8_t> pending_; // offered to the engine, not yet consumed
    std::uint64_t in_done_ = 0;             // input bytes consumed by the engine
    std::uint64_t out_done_ = 0;            // bytes produced
    std::optional<std::uint64_t> stream_end_; // where the data ended, when it ended well
    bool damaged_ = false;
    bool resynced_ = false;
    bool dictionary_used_ = false;
    bool write_failed_ = false;
    bool reader_gone_ = false; // standard output's reader closed it
    std::uint64_t members_ = 0;      // gzip members completed
    std::uint64_t member_start_ = 0; // input byte where the member after the last one starts
    std::array<std::uint8_t, kStartBytes> start_bytes_{}; // consumed from member_start_ on
    std::size_t start_kept_ = 0;                          // ... of them kept
    bool first_has_name_ = false;    // the first member's name and time, for --stats
    std::string first_name_;
    std::uint32_t first_mtime_ = 0;
};

} // namespace

std::string ignored_bytes_warning(const std::string &name, std::uint64_t count, std::uint64_t end, bool zeros) {
    std::string text = name + ": ignored " + std::to_string(count) + (count == 1 ? " byte" : " bytes") +
                       " after the end of the stream (at input byte " + std::to_string(end) + ")";
    // Zeros are the padding of tapes and block devices; anything else may be data that was meant
    // to be read, so the exit status says so, even under -q.
    if (!zeros) text += "; they are not zero padding, so the exit status is 3";
    return text;
}

int worse_exit(int a, int b) {
    // Trouble, then damage, then ignored bytes, then success.
    const auto rank = [](int code) {
        switch (code) {
        case kExitOk:
            return 0;
        case kExitIgnoredBytes:
            return 1;
        case kExitDamaged:
            return 2;
        default:
            return 3;
        }
    };
    return rank(a) >= rank(b) ? a : b;
}

InputOutcome decode_input(const Options &options, const std::string &path, Output &output,
                          const std::vector<std::uint8_t> &dictionary) {
    Run run(options, path, output, dictionary);
    return run.main();
}

} // namespace orvz_tool

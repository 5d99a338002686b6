// orvz: decompresses, tests and recovers zlib streams, gzip files and raw deflate data from files
// or standard input, one input after another into one output.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "engine/orvzlib.h"
#include "tools/index/index_mode.h"
#include "tools/input_run.h"
#include "tools/io.h"
#include "tools/log.h"
#include "tools/options.h"
#include "tools/output_ending.h"
#include "tools/output_file.h"
#include "tools/quoting.h"

namespace orvz_tool {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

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

class Command {
public:
    explicit Command(const Options &options)
        : opt_(options), log_(options.quiet), output_name_(message_name(options.output)) {}

    int main() {
        if (opt_.dictionary) {
            if (const int err = read_file(*opt_.dictionary, dictionary_); err != 0) {
                log_.error(message_name(*opt_.dictionary) +
                           ": cannot read the dictionary: " + errno_text(err));
                return kExitTrouble;
            }
        }
        if (!open_output()) return kExitTrouble;

        int worst = kExitOk;
        bool output_failed = false;
        std::uint64_t produced = 0;
        for (const std::string &path : opt_.inputs) {
            const InputOutcome outcome = decode_input(opt_, path, output_, dictionary_);
            if (outcome.reader_gone) return reader_gone();
            worst = worse_exit(worst, outcome.exit_code);
            produced += outcome.produced;
            // Later inputs have nowhere to go; the message has been given.
            if (outcome.output_failed) {
                output_failed = true;
                break;
            }
            if (outcome.exit_code == kExitTrouble) {
                if (troubles_++ == 0) first_trouble_ = outcome.trouble;
            }
        }
        if (!output_failed) {
            if (const int err = output_.close(); err == EPIPE) {
                return reader_gone();
            } else if (err != 0) {
                log_.error(output_.name() + ": write error: " + errno_text(err));
                output_failed = true;
                worst = kExitTrouble;
            }
        }
        if (file_mode_) worst = worse_exit(worst, finish_file(worst, output_failed, produced));
        return worst;
    }

private:
    // Standard output, nothing (-t, or --explain's report alone on standard output) or the -o
    // file, before any input is read, so that a mistake costs no work.
    bool open_output() {
        if (opt_.test || (opt_.explain && opt_.output == "-")) {
            output_.open_discard();
            return true;
        }
        if (opt_.output == "-") {
            output_.attach(STDOUT_FILENO, "stdout", false);
            return true;
        }
        const int err = file_.create(opt_.output, opt_.force, input_status());
        if (err == OutputFile::kSameAsInput) {
            const char *what = is_the_dictionary(opt_.output) ? "the dictionary (--dict)"
                                                              : "an input file";
            log_.error(output_name_ + ": is " + what +
                       "; it is not overwritten (name another file with -o)");
            return false;
        }
        if (err == OutputFile::kExists) {
            log_.error(output_name_ + ": already exists; add -f (--force) to replace it, or name "
                                      "another file with -o");
            return false;
        }
        if (err != 0) {
            log_.error(output_name_ + ": cannot open for writing: " + errno_text(err));
            return false;
        }
        output_.attach(file_.fd(), output_name_, false);
        file_mode_ = true;
        return true;
    }

    // What the files the run reads are (the inputs and the dictionary), to tell whether -o names
    // one of them.
    std::vector<struct stat> input_status() const {
        std::vector<struct stat> status;
        for (const std::string &path : opt_.inputs) {
            struct stat st {};
            const int rc = path == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(path.c_str(), &st);
            if (rc == 0) status.push_back(st);
        }
        struct stat st {};
        if (opt_.dictionary && ::stat(opt_.dictionary->c_str(), &st) == 0) status.push_back(st);
        return status;
    }

    bool is_the_dictionary(const std::string &path) const {
        struct stat out {}, dict {};
        return opt_.dictionary && ::stat(path.c_str(), &out) == 0 &&
               ::stat(opt_.dictionary->c_str(), &dict) == 0 && out.st_dev == dict.st_dev &&
               out.st_ino == dict.st_ino;
    }

    int reader_gone() {
        file_.discard();
        end_for_a_gone_reader();
    }

    // The -o file takes its name only if every input decoded completely; damaged or cut output
    // is kept under a marked name; after any other failure nothing is left. Returns the exit
    // status this adds.
    int finish_file(int worst, bool output_failed, std::uint64_t produced) {
        const Ending ending = output_failed || worst == kExitTrouble ? Ending::Nothing
                              : worst == kExitDamaged                ? Ending::Partial
                                                                     : Ending::Complete;
        const int status = finish_output_file(file_, opt_.output, ending,
                                              "as the input is damaged or incomplete", produced, log_);
        // A write error has said what happened to the file; an input's failure has not.
        if (ending == Ending::Nothing && !output_failed && troubles_ > 0 && !file_.direct()) {
            report_not_written();
        }
        return status;
    }

    // The -o file holds every input's output or none, so one input that could not be decoded at
    // all keeps it from being written: say so, and which input it was.
    void report_not_written() {
        std::string text = output_name_ + ": not written, as " + first_trouble_;
        if (troubles_ > 1) {
            text += " (and " + std::to_string(troubles_ - 1) +
                    (troubles_ == 2 ? " other input" : " other inputs") + " failed too)";
        }
        if (opt_.inputs.size() > 1) {
            text += "; it would hold every FILE's output in order, so run again once that is "
                    "mended, or without the inputs that failed";
        } else {
            text += "; run again once that is mended";
        }
        log_.error(text);
    }

    const Options &opt_;
    Log log_;
    const std::string output_name_;        // -o's file as messages show it
    std::size_t troubles_ = 0;             // inputs that could not be decoded (not damage)
    std::string first_trouble_;            // why the first of them could not be
    std::vector<std::uint8_t> dictionary_; // --dict's bytes, for every input
    Output output_;
    OutputFile file_;
    bool file_mode_ = false; // output_ writes to file_
};

int print(std::FILE *to, const std::string &text) {
    if (std::fputs(text.c_str(), to) < 0 || std::fflush(to) != 0) {
        if (errno == EPIPE) end_for_a_gone_reader();
        std::fprintf(stderr, "orvz: stdout: write error: %s\n", std::strerror(errno));
        return kExitTrouble;
    }
    return kExitOk;
}

int run(int argc, char **argv) {
    // A reader that goes away shows as EPIPE, so that the run can clean up before it ends.
    std::signal(SIGPIPE, SIG_IGN);
    remove_temporary_file_on_signals();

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
    Command command(opt);
    return command.main();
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

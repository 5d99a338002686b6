// orvz's access-point modes as a user runs them: --index FILE, --range, --threads with an
// index or without, -o OUT --index-out INDEX; what they refuse, what they keep of damaged input,
// and how they report it.
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "access/access_index.h"
#include "tests/support/checkpoint_kinds.h"
#include "tests/tool/tool_runner.h"

namespace {

using namespace orvz_tool_test;
using orvz_test::CheckpointKind;

const char *format_of(OrvZlib::Framing framing) {
    return framing == OrvZlib::Framing::Raw ? "raw" : framing == OrvZlib::Framing::Gzip ? "gzip" : "zlib";
}

// The lines of a message text.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t nl; (nl = text.find('\n', from)) != std::string::npos; from = nl + 1)
        lines.push_back(text.substr(from, nl - from));
    if (from < text.size()) lines.push_back(text.substr(from));
    return lines;
}

Bytes prefix(const Bytes &bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(n, bytes.size())));
}

bool starts_with(const Bytes &bytes, const Bytes &head) {
    return head.size() <= bytes.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

class OrvzIndex : public OrvzTool {
protected:
    // Every entry of the scratch directory but the tool's standard streams, hidden ones too.
    std::set<std::string> entries() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name != "stdin.bin" && name != "stdout.bin" && name != "stderr.txt") names.insert(name);
        }
        return names;
    }
    // The arguments every run over this kind needs: its format and its dictionary.
    std::vector<std::string> kind_args(const CheckpointKind &kind) {
        std::vector<std::string> args{"--format", format_of(kind.framing)};
        const Bytes &dictionary = kind.raw_dictionary.empty() ? kind.zlib_dictionary : kind.raw_dictionary;
        if (!dictionary.empty()) {
            args.push_back("--dict");
            args.push_back(put("dict.bin", dictionary).string());
        }
        return args;
    }
    Outcome run_with(const CheckpointKind &kind, std::vector<std::string> args) {
        const std::vector<std::string> common = kind_args(kind);
        args.insert(args.begin(), common.begin(), common.end());
        return run(args);
    }
    // orvz run with `args`, `input` written to its standard input through a pipe by another
    // process, so that the input can be neither mapped nor measured.
    Outcome run_piped(const std::vector<std::string> &args, const Bytes &input) const {
        int fds[2];
        if (::pipe(fds) != 0) return {};
        const pid_t writer = ::fork();
        if (writer == 0) {
            ::close(fds[0]);
            ::signal(SIGPIPE, SIG_DFL);
            for (std::size_t at = 0; at < input.size();) {
                const ssize_t n = ::write(fds[1], input.data() + at, std::min<std::size_t>(input.size() - at, 4096));
                if (n <= 0) ::_exit(1);
                at += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        }
        const fs::path out = path("stdout.bin");
        const fs::path err = path("stderr.txt");
        const pid_t tool = ::fork();
        if (tool == 0) {
            ::close(fds[1]);
            const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out_fd < 0 || err_fd < 0) ::_exit(126);
            ::dup2(fds[0], 0);
            ::dup2(out_fd, 1);
            ::dup2(err_fd, 2);
            exec_tool(args);
        }
        ::close(fds[0]);
        ::close(fds[1]);
        Outcome outcome;
        int status = 0;
        if (tool < 0 || ::waitpid(tool, &status, 0) != tool) return outcome;
        if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
        int writer_status = 0;
        if (writer > 0) ::waitpid(writer, &writer_status, 0);
        outcome.out = read_file(out);
        outcome.err = to_string(read_file(err));
        return outcome;
    }
};

// What a run over standard input reports, its input named as a run over `file` names it.
std::string as_file(std::string err, const std::string &file) {
    for (std::size_t at = err.find("stdin"); at != std::string::npos; at = err.find("stdin", at + file.size())) {
        err.replace(at, 5, file);
    }
    return err;
}

// --threads without an index reads standard input through a pipe, ahead a window at a time: the
// same bytes, exit status and messages as for the file, for sound, damaged and cut streams;
// with an index to use or to make, which needs the whole file, it says to give the FILE.
TEST_F(OrvzIndex, ThreadsWithoutAnIndexReadStandardInputAsTheFile) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        Bytes damaged = kind.stream;
        damaged[damaged.size() / 2] ^= 0x55;
        const Bytes cut = prefix(kind.stream, kind.stream.size() * 2 / 3);
        for (const Bytes &input : {kind.stream, damaged, cut}) {
            const std::string file = put("data.z", input).string();
            for (const std::vector<std::string> &mode : {std::vector<std::string>{"--threads", "3"},
                                                         std::vector<std::string>{"-t", "--threads", "2"}}) {
                std::vector<std::string> args = kind_args(kind);
                args.insert(args.end(), mode.begin(), mode.end());
                std::vector<std::string> with_file = args;
                with_file.push_back(file);
                const Outcome expected = run(with_file);
                std::vector<std::string> with_dash = args;
                with_dash.push_back("-");
                for (const Outcome &got : {run_piped(args, input), run_piped(with_dash, input)}) {
                    EXPECT_EQ(got.exit_code, expected.exit_code) << got.err;
                    EXPECT_TRUE(got.out == expected.out);
                    EXPECT_EQ(as_file(got.err, file), expected.err);
                }
            }
        }
    }
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const std::string index = put("data.idx", Bytes{}).string();
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--threads", "2", "--index", index}, std::vector<std::string>{"--threads", "2", "-", "--index", index},
          std::vector<std::string>{"--threads", "2", "-o", path("out.bin").string(), "--index-out", path("made.idx").string()}}) {
        const Outcome r = run_piped(args, kind.stream);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_NE(r.err.find("reads the compressed FILE whole, which standard input is not: give the FILE"),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(path("out.bin")));
    }
}


// Bytes after the stream, read on many threads without an index (a file, or standard input):
// as plain decoding, zero padding is a warning with status 0 and anything else status 3, the
// output kept whole under its own name.
TEST_F(OrvzIndex, ThreadsWithoutAnIndexWarnOfBytesAfterTheStreamAsPlainDecoding) {
    const Bytes junk = to_bytes("junk");
    Bytes zeros_then_x(300, 0);
    zeros_then_x.push_back('x');
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        for (const Bytes &tail : {Bytes(100, 0), junk, zeros_then_x}) {
            Bytes input = kind.stream;
            input.insert(input.end(), tail.begin(), tail.end());
            const std::string file = put("data.z", input).string();
            std::vector<std::string> plain = kind_args(kind);
            plain.insert(plain.end(), {"-f", "-o", path("plain.out").string(), file});
            const Outcome expected = run(plain);
            ASSERT_EQ(expected.exit_code, tail == Bytes(100, 0) ? 0 : 3) << expected.err;
            std::vector<std::string> threads = kind_args(kind);
            threads.insert(threads.end(), {"-f", "--threads", "3", "-o", path("threads.out").string()});
            std::vector<std::string> with_file = threads;
            with_file.push_back(file);
            for (const bool piped : {false, true}) {
                const Outcome got = piped ? run_piped(threads, input) : run(with_file);
                EXPECT_EQ(got.exit_code, expected.exit_code) << got.err;
                EXPECT_EQ(as_file(got.err, file), expected.err);
                EXPECT_TRUE(read_file(path("threads.out")) == kind.data);
            }
        }
    }
}

// What follows a stream in its file, in every access-point mode, against plain decoding of the
// same file: the same exit status (zero padding 0, other bytes 3) and messages, the output kept
// whole under its own name, and an index written that holds the stream and identifies the file.
// A lone 1F after a gzip member is no member, as plain decoding decides.
TEST_F(OrvzIndex, EveryModeTreatsBytesAfterTheStreamAsPlainDecoding) {
    Bytes zeros_then_x(300, 0);
    zeros_then_x.push_back('x');
    struct Tail {
        const char *name;
        Bytes bytes;
    };
    const std::vector<Tail> tails{
        {"zero padding", Bytes(100, 0)}, {"junk", to_bytes("junk")}, {"300 zeros then x", zeros_then_x}, {"1F", {0x1f}}};
    // FILE: the compressed file; OUT: the decoded output; IDX: the index the first mode makes,
    // which later modes use; MADE: an index made while decoding; END: the output's size.
    struct Mode {
        const char *name;
        std::vector<std::string> args;
        const char *data;  // the file that must hold the decoded output, if any
        const char *index; // the file that must hold an index of the stream, if any
    };
    const std::vector<Mode> modes{
        {"making an index", {"--index", "FILE", "-o", "IDX"}, nullptr, "IDX"},
        {"--index-out", {"-o", "OUT", "--index-out", "MADE", "FILE"}, "OUT", "MADE"},
        {"--range to the end", {"--range", "0:END", "-o", "OUT", "FILE"}, "OUT", nullptr},
        {"--range to the end with an index", {"--range", "0:END", "--index", "IDX", "-o", "OUT", "FILE"}, "OUT", nullptr},
        {"--range -t with an index", {"-t", "--range", "10:END", "--index", "IDX", "FILE"}, nullptr, nullptr},
        {"--threads", {"--threads", "3", "-o", "OUT", "FILE"}, "OUT", nullptr},
        {"--threads --index-out", {"--threads", "3", "-o", "OUT", "--index-out", "MADE", "FILE"}, "OUT", "MADE"},
        {"--threads with an index", {"--threads", "3", "--index", "IDX", "-o", "OUT", "FILE"}, "OUT", nullptr},
        {"-t --threads with an index", {"-t", "--threads", "2", "--index", "IDX", "FILE"}, nullptr, nullptr},
    };
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        if (kind.name != "dynamic" && kind.name != "gzip, three members" && kind.name != "raw") continue;
        for (const Tail &tail : tails) {
            if (tail.bytes == Bytes{0x1f} && kind.framing != OrvZlib::Framing::Gzip) continue;
            SCOPED_TRACE(kind.name + ", " + tail.name);
            Bytes input = kind.stream;
            input.insert(input.end(), tail.bytes.begin(), tail.bytes.end());
            const std::string file = put("data.z", input).string();
            const Outcome plain = run_with(kind, {"-f", "-o", path("plain.out").string(), file});
            ASSERT_EQ(plain.exit_code, tail.bytes == Bytes(100, 0) ? 0 : 3) << plain.err;
            ASSERT_NE(plain.err.find("after the end of the stream (at input byte " + std::to_string(kind.stream.size())),
                      std::string::npos)
                << plain.err;
            for (const Mode &mode : modes) {
                SCOPED_TRACE(mode.name);
                for (const char *name : {"OUT", "MADE"}) fs::remove(path(name));
                std::vector<std::string> args{"-f"};
                for (const std::string &arg : mode.args) {
                    args.push_back(arg == "FILE" ? file
                                   : arg == "0:END" ? "0:" + std::to_string(kind.data.size())
                                   : arg == "10:END" ? "10:" + std::to_string(kind.data.size() - 10)
                                   : arg == "OUT" || arg == "IDX" || arg == "MADE" ? path(arg).string()
                                                                                   : arg);
                }
                const Outcome got = run_with(kind, args);
                EXPECT_EQ(got.exit_code, plain.exit_code) << got.err;
                EXPECT_EQ(got.err, plain.err);
                EXPECT_TRUE(got.out.empty());
                if (mode.data != nullptr) {
                    EXPECT_TRUE(read_file(path(mode.data)) == kind.data);
                }
                if (mode.index != nullptr) {
                    ASSERT_TRUE(fs::exists(path(mode.index)));
                    const OrvZlib::Index index = OrvZlib::Index::parse(read_file(path(mode.index)));
                    EXPECT_EQ(index.compressed_size, input.size());
                    EXPECT_EQ(index.uncompressed_size, kind.data.size());
                    EXPECT_NO_THROW(index.check_matches(input));
                }
                // Nothing else: no OUT.partial, no temporary file left.
                for (const std::string &entry : entries()) {
                    EXPECT_TRUE(entry == "data.z" || entry == "plain.out" || entry == "dict.bin" || entry == "IDX" ||
                                entry == "OUT" || entry == "MADE")
                        << entry;
                }
            }
            fs::remove(path("IDX"));
        }
    }
}

// A range that ends before the stream does reads nothing after it: nothing to tell of.
TEST_F(OrvzIndex, ARangeThatEndsBeforeTheStreamSaysNothingOfWhatFollows) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    Bytes input = kind.stream;
    input.insert(input.end(), {'j', 'u', 'n', 'k'});
    const std::string file = put("data.z", input).string();
    const Outcome r = run_with(kind, {"--range", "100:1000", file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(r.out == Bytes(kind.data.begin() + 100, kind.data.begin() + 1100));
}

TEST_F(OrvzIndex, IndexRangeThreadsAndIndexOutAgreeWithTheData) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        const std::string file = put("data.z", kind.stream).string();
        fs::remove(path("data.z.idx"));
        fs::remove(path("out.bin"));
        fs::remove(path("made.idx"));
        Outcome r = run_with(kind, {"--index", file, "--spacing", "4K"});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out.empty());
        const std::string index = path("data.z.idx").string();
        ASSERT_TRUE(fs::exists(index));

        const std::uint64_t n = kind.data.size();
        for (const std::uint64_t start : {std::uint64_t{0}, n / 3, n - 100}) {
            const std::string range = std::to_string(start) + ":5000";
            const Bytes expected(kind.data.begin() + static_cast<std::ptrdiff_t>(start),
                                 kind.data.begin() + static_cast<std::ptrdiff_t>(std::min(n, start + 5000)));
            // The last range runs past the end: the bytes that exist, then exit 2.
            const int status = start + 5000 > n ? 2 : 0;
            r = run_with(kind, {"--range", range, file, "--index", index});
            EXPECT_EQ(r.exit_code, status) << r.err;
            EXPECT_EQ(r.out, expected);
            r = run_with(kind, {"--range", range, file});
            EXPECT_EQ(r.exit_code, status) << r.err;
            EXPECT_EQ(r.out, expected);
        }

        r = run_with(kind, {"--threads", "4", "--index", index, file});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, kind.data);
        r = run_with(kind, {"-t", "--threads", "3", "--index", index, file});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out.empty());
        // Without an index: block starts are searched for in the file itself.
        r = run_with(kind, {"--threads", "3", file});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, kind.data);
        r = run_with(kind, {"-t", "--threads", "0", file});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out.empty());
        // And the access points it confirms, as an index, in the same run.
        fs::remove(path("out.bin"));
        fs::remove(path("made.idx"));
        r = run_with(kind, {"--threads", "3", "-o", path("out.bin").string(), "--index-out", path("made.idx").string(),
                            "--spacing", "4K", file});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(path("out.bin")), kind.data);
        r = run_with(kind, {"--threads", "2", "--index", path("made.idx").string(), file});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, kind.data);
        fs::remove(path("out.bin"));
        fs::remove(path("made.idx"));

        r = run_with(kind, {"-o", path("out.bin").string(), "--index-out", path("made.idx").string(), "--spacing", "4K", file});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(read_file(path("out.bin")), kind.data);
        r = run_with(kind, {"--threads", "2", "--index", path("made.idx").string(), file});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, kind.data);
    }
}

TEST_F(OrvzIndex, RefusesWhatWouldLoseDataOrCannotFit) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const std::string file = put("data.z", kind.stream).string();
    const std::string other = put("other.z", orvz_test::checkpoint_kinds()[1].stream).string();
    ASSERT_EQ(run({"--index", file, "--spacing", "4K"}).exit_code, 0);
    const std::string index = path("data.z.idx").string();
    const Bytes index_bytes = read_file(index);

    // An existing file is never overwritten without -f, and nothing is left beside it; the
    // compressed file itself is refused even with -f.
    Outcome r = run({"--index", file});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("already exists; add -f (--force) to replace it"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(index), index_bytes);
    std::size_t files = 0;
    for (const auto &entry : fs::directory_iterator(path(""))) files += entry.is_regular_file();
    EXPECT_EQ(files, 6u); // stdin.bin, stdout.bin, stderr.txt, data.z, other.z and the index
    r = run({"--index", file, "-o", file, "-f"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("is an input file; it is not overwritten"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(file), kind.stream);
    // With -f the index is made again in place (here with other spacing, so other bytes).
    r = run({"--index", file, "--spacing", "64K", "-f"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(read_file(index), index_bytes);
    ASSERT_EQ(run({"--index", file, "--spacing", "4K", "-f"}).exit_code, 0);
    EXPECT_EQ(read_file(index), index_bytes);
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char *message;
    };
    Bytes damaged_index = index_bytes;
    damaged_index[damaged_index.size() / 2] ^= 1;
    const std::string damaged = put("damaged.idx", damaged_index).string();
    Bytes damaged_stream = kind.stream;
    damaged_stream[damaged_stream.size() / 2] ^= 0x55;
    const std::string broken = put("broken.z", damaged_stream).string();
    const Case cases[] = {
        {{"--threads", "2", "--index", index, other}, 2, "made for another file"},
        {{"--range", "0:10", "--index", index, other}, 2, "made for another file"},
        // The library's advice names its own call; the tool's names the tool's command.
        {{"--range", "0:10", "--index", index, other}, 2, "make one for this file with orvz --index FILE"},
        {{"--threads", "2", "--index", damaged, file}, 2, "make the index again with orvz --index FILE"},
        {{"--threads", "2", "--index", damaged, file}, 2, "damaged"},
        {{"--range", "10", file}, 2, "START:LENGTH"},
        {{"--range", "0:10"}, 2, "needs the compressed FILE"},
        {{"--index", index, file}, 2, "give --index FILE alone"},
        {{"--threads", "2", "--range", "0:1", "--index", index, file}, 2, "drop --threads"},
        {{"--threads", "1025", file}, 2, "0 for one per core, or 1 to 1024"},
        {{"--index", file, "--resync"}, 2, "cannot be combined"},
        {{"--spacing", "4K"}, 2, "--spacing applies where an index is made"},
        {{"--verify", "--range", "0:10", file}, 2, "--verify checks the access point a range starts from"},
        {{"--range", "0:100", "/nonexistent/file"}, 2, "cannot open"},
        {{"--range", "0:10000000", broken}, 1, "data error"},
        {{"--threads", "4", broken}, 1, "data error"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.message);
        r = run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

} // namespace

// A reader that goes away ends the access-point modes quietly too, by SIGPIPE, and leaves no
// --index-out file (nor its temporary name) behind.
TEST_F(OrvzIndex, AReaderThatGoesAwayEndsTheRunQuietly) {
    const Bytes data = orvz_test::make_text(600000, 7);
    orvz_test::CompressOptions options;
    options.block_size = 4096;
    const std::string file = put("big.z", orvz_test::compress(data, options)).string();
    const std::string index = path("big.idx").string();
    ASSERT_EQ(run({"--index", file, "--spacing", "64K", "-o", index}).exit_code, 0);
    const std::vector<std::string> cases[] = {{"--range", "1000:500000", file, "--index", index},
                                              {"--range", "1000:500000", file},
                                              {"--threads", "2", "--index", index, file},
                                              {"--index-out", path("made.idx").string(), file},
                                              {"-o", path("made.out").string(), "--index-out", "-", file},
                                              {"--index", file, "-o", "-"}};
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        const Outcome r = run(args, {}, /*closed_pipe=*/true);
        EXPECT_EQ(r.signal, SIGPIPE);
        EXPECT_EQ(r.err, "");
    }
    for (const auto &entry : fs::directory_iterator(path(""))) {
        EXPECT_EQ(entry.path().filename().string().find("made"), std::string::npos) << entry.path();
    }
}

namespace {

// A stream cut in the middle, and one whose Adler-32 is wrong.
Bytes cut_in_half(const Bytes &stream) { return prefix(stream, stream.size() / 2); }
Bytes with_wrong_check(Bytes stream) {
    stream.back() ^= 1;
    return stream;
}

TEST_F(OrvzIndex, TwoOutputsThatReachOneFileAreRefusedBeforeAnyWork) {
    const std::string file = put("data.z", orvz_test::checkpoint_kinds()[2].stream).string();
    fs::create_directory(path("sub"));
    const std::string out = path("out.bin").string();
    const Bytes existing = to_bytes("a file of the user's\n");
    struct Case {
        const char *label;
        std::vector<std::string> args;
        bool out_exists; // out.bin is there, with a link and a hard link to it
    };
    const Case cases[] = {
        {"one name", {"-o", out, "--index-out", out}, false},
        {"one name, -f", {"-f", "-o", out, "--index-out", out}, false},
        {"one existing name, -f", {"-f", "-o", out, "--index-out", out}, true},
        {"two spellings of a new name", {"-o", out, "--index-out", path("sub/../out.bin").string()}, false},
        {"a link to it, -f", {"-f", "-o", path("link").string(), "--index-out", out}, true},
        {"a hard link to it, -f", {"-f", "--index-out", path("hard").string(), "-o", out}, true},
        {"standard output twice", {"--index-out", "-"}, false},
        {"standard output twice, named", {"-o", "-", "--index-out", "-", "-f"}, false},
        {"the file standard output writes", {"-f", "--index-out", path("stdout.bin").string()}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        for (const char *name : {"out.bin", "link", "hard"})
            fs::remove(path(name));
        std::set<std::string> before{"data.z", "sub"};
        if (c.out_exists) {
            put("out.bin", existing);
            fs::create_symlink(out, path("link"));
            fs::create_hard_link(out, path("hard"));
            before.insert({"out.bin", "link", "hard"});
        }
        std::vector<std::string> args = c.args;
        args.push_back(file);
        const Outcome r = run(args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find("named for both the output and the index (-o and --index-out); name two different files"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.out.empty());
        // Nothing made, not even a hidden temporary file, and the user's file as it was.
        EXPECT_EQ(entries(), before);
        if (c.out_exists) {
            EXPECT_EQ(read_file(out), existing);
        }
    }
}

// The compressed file, the dictionary and an index that --range or --threads reads are inputs:
// no output replaces one, in any mode, even with -f, whichever name reaches it.
TEST_F(OrvzIndex, NoOutputReplacesAFileTheRunReads) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[5]; // raw, with a dictionary
    ASSERT_FALSE(kind.raw_dictionary.empty());
    const std::string file = put("data.z", kind.stream).string();
    const std::vector<std::string> common = kind_args(kind); // writes dict.bin
    const std::string dict = path("dict.bin").string();
    const std::string index = path("data.idx").string();
    ASSERT_EQ(run_with(kind, {"--index", file, "--spacing", "4K", "-o", index}).exit_code, 0);
    fs::create_symlink(dict, path("dict.link"));
    const std::string dict_link = path("dict.link").string();
    const std::string new_out = path("new.out").string();
    const std::string new_index = path("new.idx").string();
    const std::set<std::string> before = entries();
    const Bytes file_bytes = read_file(file), dict_bytes = read_file(dict), index_bytes = read_file(index);

    const std::vector<std::string> cases[] = {
        {"--index", file, "-o", file},
        {"--index", file, "-o", dict},
        {"--index", file, "-o", dict_link},
        {"--range", "10:1000", file, "-o", file},
        {"--range", "10:1000", file, "-o", dict},
        {"--range", "10:1000", file, "--index", index, "-o", index},
        {"--range", "10:1000", file, "--index", index, "-o", dict_link},
        {"--threads", "2", "--index", index, file, "-o", file},
        {"--threads", "2", "--index", index, file, "-o", dict},
        {"--threads", "2", "--index", index, file, "-o", index},
        {"-o", file, "--index-out", new_index, file},
        {"-o", dict_link, "--index-out", new_index, file},
        {"-o", new_out, "--index-out", file, file},
        {"-o", new_out, "--index-out", dict, file},
    };
    for (const std::vector<std::string> &c : cases) {
        std::string label;
        for (const std::string &a : c)
            label += a.substr(a.rfind('/') + 1) + " ";
        SCOPED_TRACE(label);
        std::vector<std::string> args = common;
        args.insert(args.end(), c.begin(), c.end());
        args.push_back("-f");
        const Outcome r = run(args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find("is an input file; it is not overwritten"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(file), file_bytes);
        EXPECT_EQ(read_file(dict), dict_bytes);
        EXPECT_EQ(read_file(index), index_bytes);
        EXPECT_EQ(entries(), before);
    }
}

// On damaged or cut input the -o file of every access-point mode ends as plain -o's does: the
// bytes decoded before the fault in OUT.partial, and a message that says so; no index is kept.
TEST_F(OrvzIndex, DamageKeepsTheDecodedBytesAsPartialAndNoIndex) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const std::string out = path("out.bin").string();
    const std::string index = path("made.idx").string();
    const std::string n = std::to_string(kind.data.size());
    struct Stream {
        const char *label;
        Bytes bytes;
    };
    for (const Stream &s : {Stream{"cut", cut_in_half(kind.stream)}, Stream{"wrong check", with_wrong_check(kind.stream)}}) {
        SCOPED_TRACE(s.label);
        const std::string file = put("bad.z", s.bytes).string();
        const Outcome plain = run({"-o", out, file});
        ASSERT_EQ(plain.exit_code, 1) << plain.err;
        const Bytes decoded = read_file(out + ".partial");
        ASSERT_TRUE(starts_with(kind.data, decoded));
        fs::remove(out + ".partial");
        std::vector<std::vector<std::string>> cases = {{"-o", out, "--index-out", index, file}};
        // (Whether a range that ends where the data ends reads the trailer is the library's
        // matter; a cut stream fails on the way.)
        if (s.bytes.size() < kind.stream.size()) cases.push_back({"--range", "0:" + n, file, "-o", out});
        for (const std::vector<std::string> &args : cases) {
            SCOPED_TRACE(args.front() + " " + args[1]);
            const std::set<std::string> before = entries();
            const Outcome r = run(args);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_FALSE(fs::exists(out));
            EXPECT_FALSE(fs::exists(index));
            EXPECT_EQ(read_file(out + ".partial"), decoded);
            EXPECT_NE(r.err.find("out.bin: not written, as the input is damaged or incomplete; the " +
                                 std::to_string(decoded.size()) + " bytes decoded are in " + out + ".partial"),
                      std::string::npos)
                << r.err;
            fs::remove(out + ".partial");
            EXPECT_EQ(entries(), before);
        }
        // An index of a damaged stream is not made, under its name or a marked one.
        const std::set<std::string> before = entries();
        for (const std::vector<std::string> &args : {std::vector<std::string>{"--index", file},
                                                     std::vector<std::string>{"--index", file, "-o", index}}) {
            const Outcome r = run(args);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(entries(), before);
        }
    }
}

// "-" is standard output for every output name: the index of --index FILE -o -, and of
// --index-out -. Without -o the index stays FILE.idx.
TEST_F(OrvzIndex, DashMeansStandardOutputForEveryOutput) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const std::string file = put("data.z", kind.stream).string();
    ASSERT_EQ(run({"--index", file, "-o", path("ref.idx").string()}).exit_code, 0);
    const Bytes index = read_file(path("ref.idx"));
    // A FILE.idx that is there is neither used nor complained about.
    const Bytes stale = to_bytes("not this one\n");
    put("data.z.idx", stale);

    Outcome r = run({"--index", file, "-o", "-"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, index);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(path("data.z.idx")), stale);

    r = run({"-o", path("out.bin").string(), "--index-out", "-", file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, index);
    EXPECT_EQ(read_file(path("out.bin")), kind.data);

    fs::remove(path("data.z.idx"));
    r = run({"--index", file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(read_file(path("data.z.idx")), index);
}

// A range that starts or runs past the end of the data: the bytes that exist, then an error
// (exit 2) that says how long the data is and what to ask for; with -o they are in OUT.partial.
TEST_F(OrvzIndex, ARangeOutsideTheDataIsAnError) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const std::uint64_t n = kind.data.size();
    const std::string file = put("data.z", kind.stream).string();
    const std::string index = path("data.idx").string();
    ASSERT_EQ(run({"--index", file, "--spacing", "4K", "-o", index}).exit_code, 0);
    const std::string size = std::to_string(n);
    const std::string tail_start = std::to_string(n - 100);
    const Bytes tail(kind.data.end() - 100, kind.data.end());
    const std::string runs_past = "the range " + tail_start + ":5000 runs past the end of the data, which is " + size +
                                  " bytes long; ask for at most " + tail_start + ":100";
    const std::string past = "starts at or past the end of the data, which is " + size +
                             " bytes long; ask for a START below " + size;
    struct Case {
        std::vector<std::string> args;
        Bytes out;
        std::string message;
    };
    const Case cases[] = {
        {{"--range", tail_start + ":5000", file}, tail, runs_past},
        {{"--range", tail_start + ":5000", file, "--index", index}, tail, runs_past},
        {{"-t", "--range", tail_start + ":5000", file}, {}, runs_past},
        {{"--range", size + ":1", file}, {}, "the range " + size + ":1 " + past},
        {{"--range", std::to_string(n + 7000) + ":10", file, "--index", index}, {}, past},
        {{"--range", "18446744073709551615:1", file}, {}, past},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Outcome r = run(c.args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const std::string out = path("out.bin").string();
    const Outcome r = run({"--range", tail_start + ":5000", file, "-o", out});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(read_file(out + ".partial"), tail);
    EXPECT_NE(r.err.find("out.bin: not written, as the range runs past the end of the data; the 100 bytes decoded are in"),
              std::string::npos)
        << r.err;
}

// An index whose access point says another output offset (its check values recomputed, as
// someone making it could): a short range from that point passes no other point, so only
// --verify, which decodes on to the next one, can tell; with it the range fails.
TEST_F(OrvzIndex, VerifyCatchesAStartingPointWithAnotherOutputOffset) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const std::string file = put("data.z", kind.stream).string();
    OrvZlib::Index index = OrvZlib::build_index(kind.stream, kind.framing, 4096);
    ASSERT_GE(index.points.size(), 3u);
    OrvZlib::Checkpoint &point = index.points[index.points.size() / 2];
    point.total_out += 1000;
    const std::string crafted = put("crafted.idx", index.serialise()).string();
    const std::uint64_t start = point.total_out + 10;
    const std::string range = std::to_string(start) + ":100";

    const Outcome trusting = run({"--range", range, file, "--index", crafted});
    EXPECT_EQ(trusting.exit_code, 0) << trusting.err; // the limit --verify is there for
    const Outcome verified = run({"--range", range, file, "--index", crafted, "--verify"});
    EXPECT_EQ(verified.exit_code, 1) << verified.err;
    EXPECT_NE(verified.err.find("the index does not fit the stream"), std::string::npos) << verified.err;

    const std::string good = put("good.idx", OrvZlib::build_index(kind.stream, kind.framing, 4096).serialise()).string();
    const Outcome right = run({"--range", range, file, "--index", good, "--verify"});
    EXPECT_EQ(right.exit_code, 0) << right.err;
    EXPECT_EQ(right.out, Bytes(kind.data.begin() + static_cast<std::ptrdiff_t>(start),
                               kind.data.begin() + static_cast<std::ptrdiff_t>(start + 100)));
}

// -t checks where it means something: an index is made (making one checks the whole stream) and
// a range is decoded and discarded; with --index-out, or -o beside a range, it is refused.
TEST_F(OrvzIndex, TestChecksAnIndexBeingMadeAndARange) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const std::string file = put("data.z", kind.stream).string();
    const std::string cut = put("cut.z", cut_in_half(kind.stream)).string();
    ASSERT_EQ(run({"--index", file, "-o", path("ref.idx").string()}).exit_code, 0);
    const Bytes index = read_file(path("ref.idx"));

    Outcome r = run({"-t", "--index", file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(path("data.z.idx")), index);
    r = run({"-t", "--index", file, "-o", path("t.idx").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(path("t.idx")), index);
    const std::set<std::string> before = entries();
    r = run({"-t", "--index", cut});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(entries(), before);

    r = run({"-t", "--range", "1000:5000", file});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    r = run({"-t", "--range", "1000:5000", file, "--index", path("ref.idx").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    r = run({"-t", "--range", "0:" + std::to_string(kind.data.size()), cut});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(r.out.empty());

    struct Refused {
        std::vector<std::string> args;
        const char *message;
    };
    const Refused refused[] = {
        {{"-t", "--index-out", path("x.idx").string(), file}, "use orvz -t --index FILE [-o INDEX]"},
        {{"-t", "--range", "0:10", file, "-o", path("x.out").string()}, "cannot be combined with -o"},
        {{"-t", "--threads", "2", "--index", path("ref.idx").string(), file, "-o", path("x.out").string()},
         "cannot be combined with -o"},
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.args[1]);
        r = run(c.args);
        EXPECT_EQ(r.exit_code, 2) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(entries(), before);
    }
}

// The access-point modes speak as plain decoding does: the same line for the same fault, at the
// same input byte, after the bytes decoded before it.
TEST_F(OrvzIndex, FaultsAreReportedAsPlainDecodingReportsThem) {
    const Bytes data = orvz_test::make_text(600000, 11);
    orvz_test::CompressOptions options;
    options.block_size = 4096;
    const Bytes stream = orvz_test::compress(data, options);
    ASSERT_GT(stream.size(), 3u * 64 * 1024); // the index's sample check leaves the middle out
    put("good.z", stream);
    const std::string good_index = path("good.idx").string();
    ASSERT_EQ(run({"--index", path("good.z").string(), "--spacing", "64K", "-o", good_index}).exit_code, 0);
    // Damage that decoding itself meets (not only a check value), where the index's sample check
    // does not look, so that --threads takes the index of the good stream.
    Bytes overwritten = stream;
    std::fill_n(overwritten.begin() + static_cast<std::ptrdiff_t>(stream.size() / 2), 8, std::uint8_t{0xff});
    orvz_test::CompressOptions raw_options = options;
    raw_options.framing = orvz_test::Framing::Raw;
    const Bytes raw = orvz_test::compress(orvz_test::make_text(4000, 5), raw_options);
    const std::string all = "0:" + std::to_string(data.size() + 1);
    struct Stream {
        const char *label;
        Bytes bytes;
        bool index_fits; // the index of the good stream passes the sample check
    };
    for (const Stream &s : {Stream{"cut", cut_in_half(stream), false}, Stream{"wrong check", with_wrong_check(stream), false},
                            Stream{"damaged in the middle", overwritten, true},
                            // Plain decoding adds a hint about the framing; so must every mode.
                            Stream{"raw deflate read as auto", raw, false}}) {
        SCOPED_TRACE(s.label);
        const std::string file = put("bad.z", s.bytes).string();
        const Outcome plain = run({file});
        ASSERT_EQ(plain.exit_code, 1);
        const std::vector<std::string> plain_lines = lines_of(plain.err);
        ASSERT_EQ(plain_lines.size(), 1u) << plain.err;
        std::vector<std::vector<std::string>> modes = {{"--range", all, file},
                                                       {"--index", file, "-o", path("bad.idx").string()},
                                                       {"-o", path("out.bin").string(), "--index-out", path("made.idx").string(), file}};
        if (s.index_fits) {
            modes.push_back({"--threads", "4", "--index", good_index, file});
            modes.push_back({"--threads", "4", "--index", good_index, file, "-o", path("out.bin").string()});
        }
        for (const std::vector<std::string> &args : modes) {
            SCOPED_TRACE(args.front());
            const Outcome r = run(args);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            const std::vector<std::string> lines = lines_of(r.err);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.front(), plain_lines.front());
            // What came before the fault is out first (or in OUT.partial), in every mode that
            // writes the output.
            const bool to_file = args.back() == path("out.bin").string() || args[1] == path("out.bin").string();
            const Bytes written = to_file ? read_file(path("out.bin.partial")) : r.out;
            if (args.front() != "--index") {
                EXPECT_EQ(written, plain.out);
            }
            fs::remove(path("out.bin.partial"));
        }
    }
}

// File names reach messages escaped, so that a hostile one cannot forge a line or drive the
// terminal.
TEST_F(OrvzIndex, FileNamesInMessagesAreEscaped) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    const std::string hostile = "e\x1b[2Jvil\nname";
    const std::string quoted = "e\\x1b[2Jvil\\x0aname";
    const std::string file = put(hostile + ".z", kind.stream).string();
    const std::string cut = put(hostile + ".cut", cut_in_half(kind.stream)).string();
    put(hostile + ".z.idx", to_bytes("not an index\n"));
    const std::string index = path(hostile + ".z.idx").string();
    const std::vector<std::string> cases[] = {
        {"--range", "0:1000000", cut},
        {"--range", "0:1000000", file},
        {"--index", file},
        {"--threads", "2", "--index", index, file},
        {"--range", "0:10", path(hostile + ".missing").string()},
        {"-o", path(hostile + ".out").string(), "--index-out", path(hostile + ".out").string(), file},
        {"-o", path(hostile + ".out").string(), "--index-out", path("made.idx").string(), cut},
    };
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args.front() + " " + args[1]);
        const Outcome r = run(args);
        EXPECT_NE(r.exit_code, 0);
        EXPECT_NE(r.err.find(quoted), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        for (const std::string &line : lines_of(r.err))
            EXPECT_EQ(line.rfind("orvz: ", 0), 0u) << line;
    }
}

} // namespace

// A signal that ends a run with two outputs removes both temporary files. The dictionary is a
// FIFO that nobody writes, so the run waits there, after both outputs were opened.
TEST_F(OrvzIndex, ASignalLeavesNeitherOutputsTemporaryFile) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[5]; // raw, with a dictionary
    const std::string file = put("data.z", kind.stream).string();
    const std::string fifo = path("dict.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null_fd = ::open("/dev/null", O_RDWR);
        ::dup2(null_fd, 0);
        ::dup2(null_fd, 1);
        ::dup2(null_fd, 2);
        exec_tool({"--format", "raw", "--dict", fifo, "-o", path("out.bin").string(), "--index-out",
                   path("made.idx").string(), file});
    }
    ASSERT_GT(pid, 0);
    const auto temporary_files = [&] {
        std::size_t n = 0;
        for (const std::string &name : entries())
            n += name.find(".orvz-") != std::string::npos;
        return n;
    };
    for (int wait = 0; wait < 10000 && temporary_files() < 2; ++wait)
        ::usleep(1000);
    EXPECT_EQ(temporary_files(), 2u);
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(entries(), (std::set<std::string>{"data.z", "dict.fifo"}));
}

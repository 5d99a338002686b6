// orvz's access-point modes as a user runs them: --index FILE, --range, --threads with an
// index or without, -o OUT --index-out INDEX; and what they refuse.
#include <string>
#include <vector>

#include "tests/support/checkpoint_kinds.h"
#include "tests/tool/tool_runner.h"

namespace {

using namespace orvz_tool_test;
using orvz_test::CheckpointKind;

const char *format_of(OrvZlib::Framing framing) {
    return framing == OrvZlib::Framing::Raw ? "raw" : framing == OrvZlib::Framing::Gzip ? "gzip" : "zlib";
}

class OrvzIndex : public OrvzTool {
protected:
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
};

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
            r = run_with(kind, {"--range", range, file, "--index", index});
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, expected);
            r = run_with(kind, {"--range", range, file});
            EXPECT_EQ(r.exit_code, 0) << r.err;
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
        {{"--threads", "2", "--index", damaged, file}, 2, "damaged"},
        {{"--range", "10", file}, 2, "START:LENGTH"},
        {{"--range", "0:10"}, 2, "needs the compressed FILE"},
        {{"--index", index, file}, 2, "give --index FILE alone"},
        {{"--threads", "2", "--range", "0:1", "--index", index, file}, 2, "drop --threads"},
        {{"--threads", "1025", file}, 2, "0 for one per core, or 1 to 1024"},
        {{"--index", file, "--resync"}, 2, "cannot be combined"},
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
                                              {"--index-out", path("made.idx").string(), file}};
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

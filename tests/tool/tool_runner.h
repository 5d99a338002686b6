// Runs the built orvz tool as a subprocess in a scratch directory per test, for the tool's tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/stream_writer.h"

namespace orvz_tool_test {

namespace fs = std::filesystem;
using orvz_test::Bytes;

inline Bytes to_bytes(const std::string &text) { return Bytes(text.begin(), text.end()); }
inline std::string to_string(const Bytes &bytes) { return std::string(bytes.begin(), bytes.end()); }

// The form the tool writes identifiers and check values in: 0x and eight hex digits.
inline std::string hex32(std::uint32_t value) {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

inline Bytes read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const fs::path &path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

struct Outcome {
    int exit_code = -1; // -1 when the tool died of a signal
    int signal = 0;
    Bytes out;
    std::string err;
};

// In a child process: becomes orvz run with `args`.
[[noreturn]] inline void exec_tool(const std::vector<std::string> &args) {
    std::vector<std::string> argv_text{ORVZ_TOOL_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// A scratch directory per test; the tool's standard streams are files in it.
class OrvzTool : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "orvz_cli_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    fs::path path(const std::string &name) const { return dir_ / name; }

    fs::path put(const std::string &name, const Bytes &bytes) const {
        write_file(path(name), bytes);
        return path(name);
    }

    // Runs orvz with `args`, `input` on standard input. With `closed_pipe`, standard output is
    // a pipe whose reading end is already closed.
    Outcome run(const std::vector<std::string> &args, const Bytes &input = {},
                bool closed_pipe = false) const {
        const fs::path in = put("stdin.bin", input);
        const fs::path out = path("stdout.bin");
        const fs::path err = path("stderr.txt");
        int pipe_fds[2] = {-1, -1};
        if (closed_pipe) {
            if (::pipe(pipe_fds) != 0) return {};
            ::close(pipe_fds[0]);
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            // The default SIGPIPE action, so that a tool which fails to ignore it would die.
            ::signal(SIGPIPE, SIG_DFL);
            const int in_fd = ::open(in.c_str(), O_RDONLY);
            const int out_fd =
                closed_pipe ? pipe_fds[1] : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
            ::dup2(in_fd, 0);
            ::dup2(out_fd, 1);
            ::dup2(err_fd, 2);
            exec_tool(args);
        }
        if (closed_pipe) ::close(pipe_fds[1]);
        Outcome outcome;
        int status = 0;
        if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return outcome;
        if (WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
        if (!closed_pipe) outcome.out = read_file(out);
        outcome.err = to_string(read_file(err));
        return outcome;
    }

    fs::path dir_;
};

// Writes a Huffman code, most significant bit first, through the writer's raw LSB-first bits.
inline void put_code(orvz_test::StreamWriter &w, std::uint32_t code, int length) {
    for (int i = length - 1; i >= 0; --i)
        w.raw_bits((code >> i) & 1u, 1);
}

} // namespace orvz_tool_test

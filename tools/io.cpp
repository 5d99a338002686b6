// File access for orvz on POSIX descriptors: retries interrupted and would-block calls, keeps
// partial writes going, and reports every other failure by its errno.
#include "tools/io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <utility>

namespace orvz_tool {
namespace {

// The smallest buffer an Input gets; a slice larger than this makes the buffer exactly one slice
// long.
constexpr std::size_t kReadBufferMin = 64 * 1024;
constexpr std::size_t kWriteBuffer = 64 * 1024;

// Waits until a descriptor inherited in non-blocking mode is ready again.
void wait_for(int fd, short events) {
    // There is no timeout, so this blocks until the descriptor is ready. A hang-up or error also
    // ends the wait, and the caller's repeated read or write then reports it.
    pollfd p{fd, events, 0};
    while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
}

} // namespace

Input::~Input() {
    if (owned_) ::close(fd_);
}

int Input::open(const std::string &path) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
        name_ = "stdin";
    } else {
        do {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        } while (fd_ < 0 && errno == EINTR);
        if (fd_ < 0) return errno;
        // Set before fstat() can fail, so that the destructor still closes the descriptor;
        // standard input stays unowned.
        owned_ = true;
        name_ = path;
    }
    if (::fstat(fd_, &stat_) != 0) return errno;
    if (S_ISREG(stat_.st_mode) && stat_.st_size > 0) {
        regular_size_ = static_cast<std::uint64_t>(stat_.st_size);
    }
    if (buffer_.empty()) set_slice_size(kReadBufferMin);
    return 0;
}

void Input::set_slice_size(std::size_t slice) {
    // A whole number of slices per buffer, so that reading a regular file hands the engine
    // slices of exactly the requested size.
    const std::size_t slices = slice >= kReadBufferMin ? 1 : (kReadBufferMin + slice - 1) / slice;
    // Slices of 100 bytes give (65536 + 99) / 100 = 656 slices, a buffer of 65600 bytes. The slice
    // size must not be zero, and bytes still buffered are dropped, so set it before reading.
    buffer_.assign(slices * slice, 0);
    pos_ = end_ = 0;
}

bool Input::is_terminal() const { return ::isatty(fd_) == 1; }

int Input::fill() {
    if (buffered() > 0 || eof_) return 0;
    pos_ = end_ = 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            return 0;
        }
        if (n == 0) {
            eof_ = true;
            return 0;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_for(fd_, POLLIN);
            continue;
        }
        return errno;
    }
}

std::span<const std::uint8_t> Input::take(std::size_t max) {
    const std::size_t n = std::min(max, buffered());
    const std::span<const std::uint8_t> slice(buffer_.data() + pos_, n);
    pos_ += n;
    return slice;
}

std::span<const std::uint8_t> Input::peek() const {
    return {buffer_.data() + pos_, buffered()};
}

int Input::count_rest(std::uint64_t &count, bool &zeros) {
    count = 0;
    zeros = true;
    for (;;) {
        const std::span<const std::uint8_t> rest = take(buffered());
        count += rest.size();
        zeros = zeros && all_zero(rest);
        // The end found by fill() is noticed on the next pass, whose empty slice changes neither
        // result. With nothing left at all, count is 0 and zeros is true.
        if (eof_) return 0;
        if (const int err = fill(); err != 0) return err;
    }
}

Output::~Output() {
    if (owned_) ::close(fd_);
}

void Output::open_discard() {
    discard_ = true;
    name_ = "(none)";
}

void Output::attach(int fd, std::string name, bool owned) {
    fd_ = fd;
    name_ = std::move(name);
    owned_ = owned;
    buffer_.resize(kWriteBuffer);
}

int Output::write_all(const std::uint8_t *data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd_, data + done, size - done);
        if (n >= 0) {
            // A write may take only part of the data: if 3000 of 5000 bytes went out, the next
            // call starts at offset 3000.
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_for(fd_, POLLOUT);
            continue;
        }
        failed_ = errno;
        return failed_;
    }
    return 0;
}

int Output::write(std::span<const std::uint8_t> bytes) {
    if (discard_ || bytes.empty()) return failed_;
    if (failed_ != 0) return failed_;
    // Flushing first keeps the bytes in order: with 60000 held, 10000 more would pass 65536, so
    // the held ones go out and the new ones start the buffer afresh.
    if (used_ + bytes.size() > buffer_.size()) {
        if (const int err = flush(); err != 0) return err;
    }
    // A block at least as large as the buffer skips the copy; by now nothing is held that should
    // precede it.
    if (bytes.size() >= buffer_.size()) return write_all(bytes.data(), bytes.size());
    std::memcpy(buffer_.data() + used_, bytes.data(), bytes.size());
    used_ += bytes.size();
    return 0;
}

int Output::flush() {
    if (discard_ || failed_ != 0) return failed_;
    const std::size_t n = used_;
    used_ = 0;
    return n == 0 ? 0 : write_all(buffer_.data(), n);
}

int Output::close() {
    if (const int err = flush(); err != 0) return err;
    if (!owned_) return 0;
    // Cleared before the call so that the destructor does not close the same number again, even
    // after a failure.
    owned_ = false;
    // A file system may only report a full disk or a lost connection when the file is closed.
    if (::close(fd_) != 0 && errno != EINTR) {
        failed_ = errno;
        return failed_;
    }
    return 0;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

void end_for_a_gone_reader() {
    // An ignored or blocked SIGPIPE would not end the process on raise(), so the default action is
    // restored and the signal unblocked first.
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    ::sigprocmask(SIG_UNBLOCK, &pipe_only, nullptr);
    std::raise(SIGPIPE);
    // Reached only if the signal did not end the process; the status matches what a shell reports
    // for a death by SIGPIPE.
    std::_Exit(128 + SIGPIPE);
}

} // namespace orvz_tool

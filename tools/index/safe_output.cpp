// Writes outputs under a temporary name beside the final one and links them into place, which
// fails rather than replaces when a file of that name appeared meanwhile.
#include "tools/index/safe_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvz_tool {

namespace {

constexpr std::size_t kBuffer = 1 << 20;

std::string exists_text(const std::string &path) {
    return path + ": exists; it is not overwritten: remove it or name another file";
}

} // namespace

SafeOutput::~SafeOutput() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::string SafeOutput::open(const std::string &path) {
    path_ = path;
    buffer_.reserve(kBuffer);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return {};
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return exists_text(path);
    std::string pattern = path + ".orvz-XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) return path + ": cannot create a file beside it: " + std::strerror(errno);
    temporary_ = pattern;
    // mkstemp makes the file private; the output gets the permissions any new file would.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
    return {};
}

std::string SafeOutput::flush() {
    std::size_t done = 0;
    while (failed_.empty() && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            failed_ = (path_ == "-" ? std::string("stdout") : path_) + ": write error: " + std::strerror(errno);
        }
    }
    buffer_.clear();
    return failed_;
}

std::string SafeOutput::write(std::span<const std::uint8_t> bytes) {
    if (discard_ || !failed_.empty()) return failed_;
    while (!bytes.empty()) {
        const std::size_t n = std::min(bytes.size(), kBuffer - buffer_.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (buffer_.size() == kBuffer && !flush().empty()) return failed_;
    }
    return failed_;
}

std::string SafeOutput::commit() {
    if (discard_) return {};
    if (!flush().empty()) return failed_;
    if (fd_ == STDOUT_FILENO) return {};
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return path_ + ": write error: " + std::strerror(errno);
    if (::link(temporary_.c_str(), path_.c_str()) != 0) {
        return errno == EEXIST ? exists_text(path_) : path_ + ": cannot put in place: " + std::strerror(errno);
    }
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return {};
}

} // namespace orvz_tool

// Buffered writes over standard output or an OutputFile, whose rules keep every existing file.
#include "tools/index/safe_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvz_tool {

namespace {

// Collects output in a 1 MiB buffer and passes it to standard output or to the descriptor of an
// OutputFile. open() or open_discard() comes first, then write() calls, then commit(), which sends
// the last partial buffer. The first write error is kept in failed_, and write(), flush() and
// commit() all return it from then on.
constexpr std::size_t kBuffer = 1 << 20;

} // namespace

std::string SafeOutput::open(const std::string &path, bool force, const std::vector<struct stat> &inputs) {
    path_ = path;
    buffer_.reserve(kBuffer);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return {};
    }
    const int err = file_.create(path, force, inputs);
    if (err == OutputFile::kSameAsInput) return path + ": is an input file; it is not overwritten (name another file)";
    if (err == OutputFile::kExists) return path + ": already exists; add -f (--force) to replace it, or name another file";
    if (err != 0) return path + ": cannot open for writing: " + std::strerror(err);
    fd_ = file_.fd();
    return {};
}

// Loops because write() may accept only part of the data; done marks how far it got. The buffer is
// emptied even after a failure, so the bytes that could not be written are not tried again.
std::string SafeOutput::flush() {
    std::size_t done = 0;
    while (failed_.empty() && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            reader_gone_ = errno == EPIPE && fd_ == STDOUT_FILENO;
            failed_ = (path_ == "-" ? std::string("stdout") : path_) + ": write error: " + std::strerror(errno);
        }
    }
    buffer_.clear();
    return failed_;
}

std::string SafeOutput::write(std::span<const std::uint8_t> bytes) {
    if (discard_ || !failed_.empty()) return failed_;
    // Tops the buffer up and flushes it each time it is full: 2.5 MiB into an empty buffer makes
    // two flushes and leaves 0.5 MiB waiting.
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
    // The buffered tail must reach the file before it is put in place, and a failed flush returns
    // without doing so.
    if (!flush().empty()) return failed_;
    if (fd_ == STDOUT_FILENO) return {};
    fd_ = -1;
    const int err = file_.commit();
    if (err == OutputFile::kExists) {
        return path_ + ": appeared while decoding and is left as it is; the output is in " + file_.kept_name() +
               " (rename it, or run again with -f)";
    }
    if (err != 0) {
        std::string text = path_ + ": write error: " + std::strerror(err);
        if (!file_.kept_name().empty()) text += "; the output is in " + file_.kept_name();
        return text;
    }
    return {};
}

} // namespace orvz_tool

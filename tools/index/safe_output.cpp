// Buffered writes over standard output or an OutputFile, whose rules keep every existing file.
#include "tools/index/safe_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/input_run.h"
#include "tools/quoting.h"

namespace orvz_tool {

namespace {

constexpr std::size_t kBuffer = 1 << 20;

} // namespace

std::string SafeOutput::open(const std::string &path, bool force, const std::vector<struct stat> &inputs) {
    path_ = path;
    buffer_.reserve(kBuffer);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return {};
    }
    const std::string name = message_name(path);
    // create() returns 0, one of its own two codes or an errno value; its own codes are tested
    // before strerror() sees the rest.
    const int err = file_.create(path, force, inputs);
    if (err == OutputFile::kSameAsInput) return name + ": is an input file; it is not overwritten (name another file)";
    if (err == OutputFile::kExists) return name + ": already exists; add -f (--force) to replace it, or name another file";
    if (err != 0) return name + ": cannot open for writing: " + std::strerror(err);
    fd_ = file_.fd();
    return {};
}

// write() may take only part of the buffer, so the loop goes on from `done`; an interrupted call
// is retried. The first error stays in failed_, and later calls return it without writing.
std::string SafeOutput::flush() {
    std::size_t done = 0;
    while (failed_.empty() && done < buffer_.size()) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            // EPIPE is seen only where SIGPIPE does not end the process first.
            reader_gone_ = errno == EPIPE && fd_ == STDOUT_FILENO;
            failed_ = (path_ == "-" ? std::string("stdout") : message_name(path_)) + ": write error: " +
                      std::strerror(errno);
        }
    }
    // Cleared after a failure too: the unwritten rest is dropped.
    buffer_.clear();
    return failed_;
}

std::string SafeOutput::write(std::span<const std::uint8_t> bytes) {
    if (discard_ || !failed_.empty()) return failed_;
    written_ += bytes.size();
    while (!bytes.empty()) {
        // The buffer is never full here, so n is at least 1. With 10 bytes of room and 25 to
        // write, 10 go in, the full buffer is flushed and the other 15 wait in it.
        const std::size_t n = std::min(bytes.size(), kBuffer - buffer_.size());
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        bytes = bytes.subspan(n);
        if (buffer_.size() == kBuffer && !flush().empty()) return failed_;
    }
    return failed_;
}

int SafeOutput::finish(Ending ending, const std::string &why, Log &log) {
    if (discard_) return kExitOk;
    // Taken before the flush below, which can set failed_ itself.
    const bool reported = !failed_.empty(); // a failed write() or flush() was the caller's to report
    // A file ending as Nothing skips the flush, leaving its buffered bytes unwritten; standard
    // output is flushed whatever the ending.
    const bool flushed = (ending == Ending::Nothing && fd_ != STDOUT_FILENO) || flush().empty();
    if (!flushed && !reported && !reader_gone_) log.error(failed_);
    // A closed reader is not logged above, yet still gives kExitTrouble.
    if (fd_ == STDOUT_FILENO) return flushed ? kExitOk : kExitTrouble;
    fd_ = -1;
    // After a failed flush the file lacks bytes, so it must not be ended as complete or partial.
    if (!flushed) ending = Ending::Nothing;
    const int added = finish_output_file(file_, path_, ending, why, written_, log);
    return flushed ? added : kExitTrouble;
}

} // namespace orvz_tool

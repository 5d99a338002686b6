// orvz -o: a temporary file beside the asked one, made with O_EXCL, renamed into place at the
// end, and removed on failure or when a signal ends the run.
#include "tools/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvz_tool {
namespace {

// The signals that end a run after removing its temporary files.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The temporary files of this run (an index made beside the output is a second one), for the
// signal handler: fixed buffers and flags, as only async-signal-safe work may happen there.
constexpr int kTemporarySlots = 2;
char g_temporary[kTemporarySlots][4096];
volatile std::sig_atomic_t g_temporary_set[kTemporarySlots] = {};

// Returns the slot that holds `path`, or -1 when none is free or the path is too long.
int note_temporary(const std::string &path) {
    if (path.size() >= sizeof g_temporary[0]) return -1;
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        if (g_temporary_set[slot] != 0) continue;
        std::memcpy(g_temporary[slot], path.c_str(), path.size() + 1);
        g_temporary_set[slot] = 1;
        return slot;
    }
    return -1;
}

void forget_temporary(int &slot) {
    if (slot >= 0) g_temporary_set[slot] = 0;
    slot = -1;
}

extern "C" void remove_temporary_and_end(int signal_number) {
    for (int slot = 0; slot < kTemporarySlots; ++slot) {
        if (g_temporary_set[slot] != 0) ::unlink(g_temporary[slot]);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

std::string folder_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t new_file_mode() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// rename() that never replaces: fails with EEXIST when `to` is taken, atomically.
int rename_no_replace(const char *from, const char *to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without it: a hard link fails atomically when the name is taken.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP) return errno;
    // Neither links: the last resort checks first.
    struct stat st {};
    if (::lstat(to, &st) == 0) return EEXIST;
    return ::rename(from, to) == 0 ? 0 : errno;
}

} // namespace

void remove_temporary_file_on_signals() {
    for (const int s : kEndingSignals) {
        // A signal the caller chose to ignore stays ignored.
        if (std::signal(s, remove_temporary_and_end) == SIG_IGN) std::signal(s, SIG_IGN);
    }
}

OutputFile::~OutputFile() { discard(); }

int OutputFile::create(const std::string &path, bool force,
                       const std::vector<struct stat> &inputs) {
    force_ = force;
    final_ = path;
    mode_t mode = new_file_mode();
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) == 0) {
        struct stat target {};
        const bool resolves = ::stat(path.c_str(), &target) == 0;
        if (resolves) {
            for (const struct stat &in : inputs) {
                if (in.st_dev == target.st_dev && in.st_ino == target.st_ino) return kSameAsInput;
            }
            if (S_ISDIR(target.st_mode)) return EISDIR;
            if (!S_ISREG(target.st_mode)) {
                do {
                    fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
                } while (fd_ < 0 && errno == EINTR);
                if (fd_ < 0) return errno;
                direct_ = true;
                return 0;
            }
            mode = target.st_mode & 07777;
        }
        if (!force) return kExists;
        replaces_ = true;
        if (S_ISLNK(entry.st_mode) && resolves) {
            char *real = ::realpath(path.c_str(), nullptr);
            if (real == nullptr) return errno;
            final_ = real;
            std::free(real);
        }
    } else if (errno != ENOENT) {
        return errno;
    }
    // Hidden, and short enough for any file system that takes the asked name.
    std::string name = folder_of(final_) + "/." + base_of(final_).substr(0, 200) + ".orvz-XXXXXX";
    // A signal between the file's creation and its noting would leave it behind: the signals
    // that remove it wait until it is noted.
    sigset_t ending, before;
    sigemptyset(&ending);
    for (const int s : kEndingSignals) sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    const int err = errno;
    if (fd_ >= 0) {
        temp_ = name;
        slot_ = note_temporary(temp_);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (fd_ < 0) return err;
    if (::fchmod(fd_, mode) != 0) return errno;
    return 0;
}

int OutputFile::close_descriptor() {
    if (fd_ < 0) return 0;
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) != 0 && errno != EINTR ? errno : 0;
}

int OutputFile::put_in_place(const std::string &name, bool replace) {
    const int err =
        replace ? (::rename(temp_.c_str(), name.c_str()) == 0 ? 0 : errno)
                : rename_no_replace(temp_.c_str(), name.c_str());
    // Whether it took the name or not, the file is no longer this run's to remove: on failure
    // the bytes stay where kept_name() says, for the user to see.
    if (err != 0) kept_ = temp_;
    temp_.clear();
    forget_temporary(slot_);
    return err;
}

int OutputFile::commit() {
    if (direct_) return close_descriptor();
    // The old file goes only once the new one is safely on the disk.
    if (replaces_ && fd_ >= 0 && ::fsync(fd_) != 0 && errno != EINVAL) {
        const int err = errno;
        close_descriptor();
        discard();
        return err;
    }
    if (const int err = close_descriptor(); err != 0) {
        discard();
        return err;
    }
    const int err = put_in_place(final_, force_);
    return err == EEXIST ? kExists : err;
}

int OutputFile::keep_partial(bool anything_written) {
    if (direct_) return close_descriptor();
    if (const int err = close_descriptor(); err != 0 || !anything_written) {
        discard();
        return err;
    }
    const int err = put_in_place(partial_name(), force_);
    return err == EEXIST ? kPartialExists : err;
}

void OutputFile::discard() {
    close_descriptor();
    if (temp_.empty()) return;
    forget_temporary(slot_);
    ::unlink(temp_.c_str());
    temp_.clear();
}

} // namespace orvz_tool

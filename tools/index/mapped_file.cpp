// Maps a regular file read-only; pipes and terminals are refused with a way out.
#include "tools/index/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tools/quoting.h"

namespace orvz_tool {

MappedFile::~MappedFile() {
    // mapping_ stays null for an empty file or a failed open(), and then there is nothing to
    // unmap.
    if (mapping_ != nullptr) ::munmap(mapping_, size_);
}

// Call this once per object: a second call would replace mapping_ without unmapping the first.
std::string MappedFile::open(const std::string &path) {
    if (path == "-") return "stdin: access points need a file; give FILE instead of standard input";
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    const std::string name = message_name(path);
    if (fd < 0) return name + ": cannot open: " + std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return name + ": not a regular file; access points need a file that can be read at any offset";
    }
    size_ = static_cast<std::size_t>(st.st_size);
    // mmap() refuses a length of 0, so an empty file succeeds unmapped and bytes() is an empty
    // span.
    if (size_ > 0) {
        void *m = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED) {
            // Saved because close() may change errno.
            const int err = errno;
            ::close(fd);
            // Keeps bytes() from pairing a null pointer with a nonzero length.
            size_ = 0;
            return name + ": cannot map: " + std::strerror(err);
        }
        // The mapping outlives the descriptor, which is closed below.
        mapping_ = m;
        data_ = static_cast<const std::uint8_t *>(m);
    }
    ::close(fd);
    return {};
}

void MappedFile::release_before(std::uint64_t offset) {
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // Rounds down to whole pages: with 4096-byte pages, offset 10000 gives 8192, so the page
    // holding the offset stays.
    const std::uint64_t end = std::min<std::uint64_t>(offset, size_) / page * page;
    // released_ only grows, in page multiples as madvise() requires; a smaller offset does
    // nothing, nor does an empty file.
    if (end > released_) {
        ::madvise(static_cast<std::uint8_t *>(mapping_) + released_, static_cast<std::size_t>(end - released_), MADV_DONTNEED);
        released_ = end;
    }
}

} // namespace orvz_tool

// The file orvz -o writes: decoded under a temporary name beside it and put in place only when
// every input decoded completely, so that no existing file is ever lost or left half written.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvz_tool {

class OutputFile {
public:
    // What create() found in the way; errno values are returned as they are.
    static constexpr int kExists = -1;      // an existing file, and no --force
    static constexpr int kSameAsInput = -2; // the name is one of the inputs
    static constexpr int kPartialExists = -3;

    OutputFile() = default;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    // Removes the temporary file unless it was put in place or kept.
    ~OutputFile();

    // Opens the way to `path`. A device, a FIFO or a socket is written directly (nothing there
    // can be lost by writing). Otherwise an existing entry is refused (kExists) unless `force`,
    // a name that is an input (`inputs`: their status) always (kSameAsInput), and the bytes go
    // to a new temporary file in the same folder, made with O_EXCL (mkostemp); replacing a
    // symbolic link's file keeps the link. Returns 0 or one of the codes above; fd() is the
    // descriptor to write.
    int create(const std::string &path, bool force, const std::vector<struct stat> &inputs);
    int fd() const { return fd_; }
    bool direct() const { return direct_; }

    // The ends of a run, once everything is written through fd(); each closes it (a file system
    // may report a failed write only then) and returns 0, an errno value or a code above.
    // Every input decoded: the file takes the asked name, replacing the old one only with
    // --force (atomically, after its bytes reached the disk); kExists if a file of that name
    // appeared meanwhile. When the rename fails the temporary file is kept (kept_name()).
    int commit();
    // Damage: the bytes decoded take the asked name with ".partial" appended, so the asked name
    // never holds damaged output; kPartialExists when such a file is there and no --force.
    // When the rename fails the temporary file is kept. With nothing decoded nothing is kept.
    int keep_partial(bool anything_written);
    // Anything else: nothing of this run is left behind.
    void discard();
    // Where the bytes are when commit() or keep_partial() could not name them as asked.
    const std::string &kept_name() const { return kept_; }
    std::string partial_name() const { return final_ + ".partial"; }

private:
    int close_descriptor();
    int put_in_place(const std::string &name, bool replace);

    int fd_ = -1;
    bool direct_ = false;
    bool force_ = false;
    bool replaces_ = false; // an existing file is to be replaced
    std::string final_; // where a complete output goes (a link's target when replacing through it)
    std::string temp_;  // empty once nothing is left to remove
    std::string kept_;  // the temporary file, left for the user when it could not be renamed
    int slot_ = -1;     // where the signal handler finds temp_, or -1
};

// Removes the temporary files of a run that a signal ends (SIGINT, SIGTERM, SIGHUP) before the
// signal takes its ordinary course. Installed once.
void remove_temporary_file_on_signals();

} // namespace orvz_tool

// Unbuffered-by-stdio file access for orvz: compressed input read in chunks, decompressed output
// written through one bounded buffer, with every failure kept as an errno for the message.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvz_tool {

// Reads a file or standard input into a buffer and hands it out in slices.
class Input {
public:
    Input() = default;
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    ~Input();

    // Opens `path` ("-" = standard input). Returns 0 or an errno value.
    int open(const std::string &path);
    // Sizes the buffer so that it holds a whole number of slices of `slice` bytes.
    void set_slice_size(std::size_t slice);

    const std::string &name() const { return name_; }
    bool is_terminal() const;
    // Size of a regular file, or 0 for pipes, terminals and other streams.
    std::uint64_t regular_size() const { return regular_size_; }
    const struct stat &status() const { return stat_; }

    // Bytes read but not yet handed out.
    std::size_t buffered() const { return end_ - pos_; }
    bool at_eof() const { return eof_ && buffered() == 0; }
    // Reads more into an empty buffer; may block. Returns 0 (data or end of file) or an errno.
    int fill();
    // Hands out up to `max` buffered bytes; the span stays valid until the next fill().
    std::span<const std::uint8_t> take(std::size_t max);
    // The buffered bytes not yet handed out, left where they are.
    std::span<const std::uint8_t> peek() const;
    // Counts what is left (buffered and unread) by reading to the end, and tells whether every
    // byte of it is zero. Returns 0 or an errno.
    int count_rest(std::uint64_t &count, bool &zeros);

private:
    int fd_ = -1;
    bool owned_ = false;
    bool eof_ = false;
    std::string name_;
    struct stat stat_ {};
    std::uint64_t regular_size_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Writes to a file or standard output through a bounded buffer; or discards everything (-t).
class Output {
public:
    Output() = default;
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output();

    // Discards all output: nothing is opened.
    void open_discard();
    // Writes to `fd` under `name` (for messages); close() closes it only when `owned`.
    void attach(int fd, std::string name, bool owned);

    const std::string &name() const { return name_; }
    // Each returns 0 or the errno of the failed write; after a failure nothing more is written.
    int write(std::span<const std::uint8_t> bytes);
    int flush();
    int close();

private:
    int write_all(const std::uint8_t *data, std::size_t size);
    int fd_ = -1;
    bool owned_ = false;
    bool discard_ = false;
    int failed_ = 0;
    std::string name_;
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
};

// True when every byte is zero (or there is none): padding, not data.
bool all_zero(std::span<const std::uint8_t> bytes);

// The reader of standard output went away (orvz ... | head): ends the process as tools of this
// kind do, by the SIGPIPE that was held off so that the run could clean up first; the shell sees
// the usual status and nothing is printed.
[[noreturn]] void end_for_a_gone_reader();

} // namespace orvz_tool

// An output file written under a temporary name and put in place only when complete, never over
// an existing file; or standard output, or nothing (-t).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orvz_tool {

class SafeOutput {
public:
    SafeOutput() = default;
    SafeOutput(const SafeOutput &) = delete;
    SafeOutput &operator=(const SafeOutput &) = delete;
    // An output never committed leaves nothing behind.
    ~SafeOutput();

    // Discards everything written.
    void open_discard() { discard_ = true; }
    // "-" is standard output. Returns an empty string or what went wrong and what to do next.
    std::string open(const std::string &path);
    // Returns an empty string or the write error; after one, nothing more is written.
    std::string write(std::span<const std::uint8_t> bytes);
    // Flushes, closes and (for a file) puts it in place under its name.
    std::string commit();

private:
    std::string flush();
    int fd_ = -1;
    bool discard_ = false;
    std::string path_;
    std::string temporary_;
    std::string failed_;
    std::vector<std::uint8_t> buffer_;
};

} // namespace orvz_tool

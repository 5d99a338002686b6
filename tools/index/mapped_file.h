// A whole regular file mapped read-only, for the modes that need the compressed file at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvz_tool {

class MappedFile {
public:
    MappedFile() = default;
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;
    ~MappedFile();

    // Maps `path`. Returns an empty string, or what went wrong and what to do about it.
    std::string open(const std::string &path);
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // Lets the pages before byte `offset` leave memory (they are read again from the file if
    // touched again), so that a pass over a big file does not keep all of it resident.
    void release_before(std::uint64_t offset);

private:
    const std::uint8_t *data_ = nullptr;
    std::size_t size_ = 0;
    void *mapping_ = nullptr;
    std::uint64_t released_ = 0; // bytes from the start let go by release_before()
};

} // namespace orvz_tool

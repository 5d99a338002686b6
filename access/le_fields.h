// Little-endian integer fields of the checkpoint and index formats: appended to a byte vector,
// and read from a span that never reads past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace OrvZlib::detail {

// Appends the low `width` bytes of value, least significant first.
inline void put_le(std::vector<std::uint8_t> &out, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads fields one after another; a read beyond the end yields 0 and marks the reader short,
// so a parser reads its whole layout and then asks once whether it fitted.
class FieldReader {
public:
    explicit FieldReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    std::uint64_t le(int width) {
        if (bytes_.size() - pos_ < static_cast<std::size_t>(width)) {
            short_ = true;
            pos_ = bytes_.size();
            return 0;
        }
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) value |= std::uint64_t{bytes_[pos_ + static_cast<std::size_t>(i)]} << (8 * i);
        pos_ += static_cast<std::size_t>(width);
        return value;
    }
    std::span<const std::uint8_t> take(std::size_t n) {
        if (bytes_.size() - pos_ < n) {
            short_ = true;
            pos_ = bytes_.size();
            return {};
        }
        const auto piece = bytes_.subspan(pos_, n);
        pos_ += n;
        return piece;
    }
    bool fitted() const { return !short_; }
    std::size_t position() const { return pos_; }

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
    bool short_ = false;
};

} // namespace OrvZlib::detail

// Check values per chunk, for parallel decoding without an index.
#include "access/chunk_checks.h"

#include <algorithm>

#include "checksum/adler32.h"
#include "checksum/check_combine.h"
#include "checksum/crc32.h"

namespace OrvZlib::detail {

// Settles Auto by the two gzip magic bytes, with shorter input counting as zlib, then computes
// check values for separate runs of output and merges them. All calls for one stream must pass the
// same decided framing, because continue_check leaves the value unchanged for Auto.
Framing decided_framing(std::span<const std::uint8_t> compressed, Framing framing) {
    if (framing != Framing::Auto) return framing;
    return compressed.size() >= 2 && compressed[0] == 0x1f && compressed[1] == 0x8b ? Framing::Gzip : Framing::Zlib;
}

std::uint32_t continue_check(Framing framing, std::uint32_t check, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kStep = std::size_t{1} << 30; // the routines take 32-bit lengths
    // 2.5 GiB takes three steps, each going on from the last value; empty input returns `check` as
    // it came.
    for (std::size_t at = 0; at < bytes.size(); at += kStep) {
        const auto n = static_cast<std::uint32_t>(std::min(kStep, bytes.size() - at));
        if (framing == Framing::Zlib) check = orvz::update_adler32(check, bytes.data() + at, n);
        if (framing == Framing::Gzip) check = orvz::update_crc32(check, bytes.data() + at, n);
    }
    return check;
}

// Needs only the two values and the second run's length, not the bytes.
std::uint32_t combine_check(Framing framing, std::uint32_t first, std::uint32_t second, std::uint64_t length) {
    if (framing == Framing::Zlib) return orvz::combine_adler32(first, second, length);
    if (framing == Framing::Gzip) return orvz::combine_crc32(first, second, length);
    return 0;
}

} // namespace OrvZlib::detail

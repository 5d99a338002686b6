// The check value of two consecutive pieces from the check values of each: Adler-32 and CRC-32.
#pragma once

#include <cstdint>

namespace orvz {

// `first` is the running Adler-32 after the first piece (1 before any byte); `second` the
// Adler-32 of the second piece alone, started from 1, and `second_length` its length in bytes.
// Returns the running value after both, as update_adler32 over them would.
std::uint32_t combine_adler32(std::uint32_t first, std::uint32_t second, std::uint64_t second_length);

// The same for the finished CRC-32 of RFC 1952: `second` is the CRC-32 of the second piece
// alone (started from 0).
std::uint32_t combine_crc32(std::uint32_t first, std::uint32_t second, std::uint64_t second_length);

// combine_crc32 for a second piece of exactly 2^log2_length bytes (log2_length below 64), whose
// power of x comes from a table built at compile time: one product, a few hundred cycles, cheap
// enough for a CRC-32 routine to split its work with on every call.
std::uint32_t combine_crc32_pow2(std::uint32_t first, std::uint32_t second, unsigned log2_length);

} // namespace orvz

// OrvZlib::Checkpoint: a decoder as it stood at a block boundary, enough for a new decoder to
// go on from there, and its serialised form.
#pragma once

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) <= 201703L
#error "<orvzlib/checkpoint.h> needs C++20: compile with -std=c++20 (MSVC: /std:c++20)"
#endif

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <orvzlib/decompressor.h>

namespace OrvZlib {

// The format of serialised checkpoints (all integers little-endian):
//   offset size
//        0    8  "ORVZCKPT"
//        8    1  format version, 1
//        9    1  framing: 0 raw, 1 zlib, 2 gzip
//       10    2  history length h, 0..32768
//       12    4  running check: the Adler-32 of the output so far (zlib), the current gzip
//                member's CRC-32, 0 for raw
//       16    4  gzip: the current member's output so far, modulo 2^32; else 0
//       20    8  position in bits from the input's first bit (gzip: the first member's)
//       28    8  output before the position (gzip: of all members)
//       36    8  gzip members completed before the position; else 0
//       44    h  history: the newest h bytes before the position, oldest first (output, with
//                the preset dictionary before it)
//   44 + h    4  CRC-32 (RFC 1952) of every byte before it
// At most 32816 bytes. Readers refuse another magic, a version they do not know, a length or
// check value that does not fit, and fields out of range.
inline constexpr std::size_t kCheckpointMaxHistory = 32768;
inline constexpr std::size_t kCheckpointFixedBytes = 48; // everything but the history
inline constexpr std::uint8_t kCheckpointVersion = 1;

struct ORVZLIB_API Checkpoint {
    Framing framing = Framing::Zlib; // Raw, Zlib or Gzip: never Auto (that is decided by then)
    std::uint64_t bit_position = 0;  // where the next block header starts in the input, in bits
    std::uint64_t total_out = 0;     // output before it
    std::uint64_t members = 0;       // gzip members completed before it
    std::uint32_t check = 1;         // running Adler-32, or the current member's CRC-32
    std::uint32_t member_size = 0;   // gzip: the current member's output, modulo 2^32
    std::vector<std::uint8_t> history; // at most 32 KiB, oldest first

    // The input byte that holds the first bit: a restored decoder is fed from here.
    std::uint64_t input_offset() const noexcept { return bit_position / 8; }

    // The format above; at most kCheckpointFixedBytes + 32768 bytes.
    std::vector<std::uint8_t> serialise() const;
    // Reads the format back. Throws Error(Result::DataError) saying what is wrong with the
    // bytes: not a checkpoint, a version this library does not read, cut short, damaged.
    static Checkpoint parse(std::span<const std::uint8_t> bytes);

    bool operator==(const Checkpoint &) const = default;
};

} // namespace OrvZlib

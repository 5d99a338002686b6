// Streams of every kind a checkpoint can be taken in, with their data, and a driver that
// decodes a stream (or its rest, from a restored checkpoint) the way an application does:
// member after member, in pieces. Shared by the checkpoint tests, fuzz target and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "access/checkpoint.h"
#include "binding/decompressor.h"
#include "tests/support/stream_writer.h"

namespace orvz_test {

struct CheckpointKind {
    std::string name;
    OrvZlib::Framing framing;
    Bytes stream;
    Bytes data;           // everything the stream decodes to
    Bytes raw_dictionary; // given to a raw stream before it starts
    Bytes zlib_dictionary; // asked for by a zlib stream
    std::vector<std::size_t> member_sizes{}; // gzip: each member's share of `data`
};

// Stored, fixed, dynamic and mixed blocks; a zlib and a raw stream with a preset dictionary;
// three gzip members; raw. Each has many blocks, so that boundaries fall at every alignment.
std::vector<CheckpointKind> checkpoint_kinds();

struct Decoded {
    Bytes output;
    OrvZlib::Result last = OrvZlib::Result::Ok;
    std::uint64_t total_in = 0;
    std::uint64_t total_out = 0;
    std::uint64_t members = 0;
    std::vector<OrvZlib::Checkpoint> checkpoints; // at every boundary, when asked for
};

// Runs `decoder` over input[from..] in pieces of `piece` bytes with `room` bytes of output a call,
// going on to the next gzip member where one follows and giving a zlib stream its dictionary,
// until the stream ends or fails, or more than `max_output` bytes came out. With
// `take_checkpoints`, the decoder stops at block ends and a checkpoint is taken at each.
Decoded decode_rest(OrvZlib::Decompressor &decoder, std::span<const std::uint8_t> input, std::size_t from,
                    const Bytes &zlib_dictionary = {}, bool take_checkpoints = false,
                    std::size_t piece = 4096, std::size_t room = 4096, std::size_t max_output = SIZE_MAX);

} // namespace orvz_test

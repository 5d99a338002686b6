// orvzlib.Decompressor: one stream fed in pieces, with the conventions of the standard library's
// bz2.BZ2Decompressor and lzma.LZMADecompressor (max_length, needs_input, eof, unused_data,
// EOFError after the end), over OrvZlib::Decompressor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include <orvzlib/access_index.h>
#include <orvzlib/checkpoint.h>
#include <orvzlib/decompressor.h>

#include "buffers.h"

namespace orvzlib_python {

// Collects access points from the decoders of one file while they decode (OrvZlib::IndexBuilder),
// across the restores a seeking reader makes.
class IndexRecorder {
public:
    explicit IndexRecorder(std::uint64_t spacing) : builder_(spacing), spacing_(spacing) {}
    void observe(const OrvZlib::Decompressor &decoder);
    // The last point at or before output offset `offset` so far; nullopt: the stream's start.
    std::optional<OrvZlib::Checkpoint> point_before(const OrvZlib::Decompressor &decoder, std::uint64_t offset);
    OrvZlib::Index finish(const OrvZlib::Decompressor &decoder, std::uint64_t compressed_size,
                          std::uint32_t sample_check) const;

private:
    OrvZlib::IndexBuilder builder_;
    std::uint64_t spacing_;
    // The points as of the last look, and the output offset from which the builder may have
    // added one since: it takes a point only `spacing` bytes after the last.
    std::optional<OrvZlib::Index> points_;
    std::uint64_t points_valid_below_ = 0;
    std::uint64_t furthest_ = 0; // the furthest output offset observed
};

class StreamDecompressor {
public:
    StreamDecompressor(OrvZlib::Framing framing, std::optional<py::bytes> dictionary);
    // A decoder placed at a checkpoint; it is fed the input from checkpoint.input_offset() on.
    static std::unique_ptr<StreamDecompressor> restore(const OrvZlib::Checkpoint &checkpoint,
                                                       std::optional<py::bytes> dictionary);

    py::bytes decompress(py::handle data, Py_ssize_t max_length);

    bool eof() const noexcept { return eof_; }
    bool needs_input() const noexcept { return needs_input_; }
    py::bytes unused_data() const;
    // These read what a call in another thread may be changing: they are refused meanwhile.
    std::uint64_t members() const;
    bool at_block_boundary() const;
    bool stop_at_blocks() const noexcept { return stop_at_blocks_; }
    void set_stop_at_blocks(bool on);
    std::optional<OrvZlib::Checkpoint> checkpoint() const;
    std::uint64_t total_in() const;
    std::uint64_t total_out() const;
    const char *format() const noexcept;

    // Access points of every block boundary this decoder passes go to `recorder`.
    void record_into(std::shared_ptr<IndexRecorder> recorder);
    std::optional<OrvZlib::Checkpoint> recorded_point_before(std::uint64_t offset);
    OrvZlib::Index recorded_index(std::uint64_t compressed_size, std::uint32_t sample_check) const;

    // The one-shot orvzlib.decompress(): the whole of `data`, a complete stream (every gzip
    // member), nothing after it, at most `max_output` bytes of output.
    py::bytes decompress_whole(py::handle data, std::size_t max_output);

private:
    enum class Stop : std::uint8_t { NeedRoom, NeedInput, Boundary, End, Fault };
    struct Fault {
        OrvZlib::Result result = OrvZlib::Result::Ok;
        std::string message;
        std::uint64_t input_offset = 0;
    };
    // One call's decoding, without the GIL: from input[pos] into out's room, until one of the
    // Stop reasons. Gzip members that follow one another in the input are decoded on.
    Stop run(std::span<const std::uint8_t> input, std::size_t &pos, BytesOutput &out);
    // run() with the GIL released, again as long as out can grow for more room.
    Stop run_growing(std::span<const std::uint8_t> input, std::size_t &pos, BytesOutput &out);
    Stop fail(OrvZlib::Result result, std::string message, std::uint64_t input_offset);
    [[noreturn]] void raise_fault() const;
    void apply_stop_flags();

    OrvZlib::Decompressor decoder_;
    std::vector<std::uint8_t> dictionary_;
    std::vector<std::uint8_t> held_;   // input given but not consumed yet, fed first next time
    std::vector<std::uint8_t> unused_; // bytes after the stream's end
    std::optional<Fault> fault_;       // sticky; raised once the output before it was returned
    std::shared_ptr<IndexRecorder> recorder_;
    std::uint64_t consumed_ = 0; // input bytes consumed; counted from the stream's first byte
    bool eof_ = false;
    bool needs_input_ = true;
    // Gzip: the data so far ends with a complete member, and another member may still follow.
    bool member_may_follow_ = false;
    bool stop_at_blocks_ = false;
    // Set while a call runs: a second thread calling at once is refused instead of corrupting.
    mutable std::atomic<bool> busy_{false};
};

// Marks an object busy for one call; RuntimeError if another thread holds it.
class Claim {
public:
    explicit Claim(std::atomic<bool> &busy);
    ~Claim() { busy_.store(false, std::memory_order_release); }
    Claim(const Claim &) = delete;
    Claim &operator=(const Claim &) = delete;

private:
    std::atomic<bool> &busy_;
};

} // namespace orvzlib_python

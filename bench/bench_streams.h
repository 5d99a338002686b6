// The streams the benchmarks decode, built once on first use, and the decode loops they time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/orvzlib.h"
#include "tests/support/stream_writer.h"

namespace orvz_bench {

using orvz_test::Bytes;

// Bytes of each synthetic data set: ORVZ_BENCH_SIZE (a number, optionally with a K or M
// suffix), 4 MiB when unset. A smoke run sets it small.
std::size_t data_size();

// Bytes of output of the big streams the access-point and many-core benchmarks decode:
// ORVZ_BENCH_BIG_SIZE (with a K, M or G suffix), else 128 times data_size() (512 MiB by
// default); at least 1 MiB.
std::size_t big_size();

// What every *.zlib stream of ORVZ_BENCH_DIR decodes to, in the order of their names; streams
// that do not decode are left out, and no folder gives nothing.
std::vector<Bytes> corpus_data();

// Bytes starting on a page boundary, for every input and output area a benchmark times.
// memcpy's speed on some processors depends on how source and destination lie relative to each
// other (on this project's AMD test machine, a destination 16 bytes past the source modulo 64
// copies at a twentieth of the speed), so the areas are placed alike in every run.
class PageBuffer {
  public:
    explicit PageBuffer(std::size_t size);                    // zero-filled
    explicit PageBuffer(std::span<const std::uint8_t> bytes); // a copy
    std::uint8_t *data() { return bytes_.get(); }
    std::size_t size() const { return size_; }
    operator std::span<std::uint8_t>() { return {bytes_.get(), size_}; }
    operator std::span<const std::uint8_t>() const { return {bytes_.get(), size_}; }

  private:
    struct Release {
        void operator()(std::uint8_t *p) const;
    };
    std::unique_ptr<std::uint8_t[], Release> bytes_;
    std::size_t size_;
};

// A stream ready to decode. `input_size` and `output_size` are what one complete decode
// consumes and produces (a file may carry bytes after its stream); `error` is non-empty when
// the stream could not be made or does not decode to its data, and then every benchmark of it
// reports that error instead of a figure.
struct BenchStream {
    Bytes stream;
    std::int32_t framing = FRAMING_ZLIB; // what the stream is read as (FRAMING_ZLIB, _GZIP, ...)
    std::size_t input_size = 0;
    std::size_t output_size = 0;
    std::string error;
};

// One entry of a stream set: the name used in benchmark names, a label naming the data, and
// how to make it. The stream itself is made and checked by the first get().
class StreamEntry {
  public:
    struct Made {
        Bytes stream;
        Bytes expected;      // the data the stream must decode to; empty = trust the trailer
        bool check_expected; // compare with `expected` (false for folder streams)
        std::int32_t framing = FRAMING_ZLIB;
    };
    StreamEntry(std::string name, std::string label, std::function<Made()> make);

    const std::string &name() const { return name_; }
    const std::string &label() const { return label_; }
    const BenchStream &get();

  private:
    std::string name_;
    std::string label_;
    std::function<Made()> make_;
    bool made_ = false;
    BenchStream stream_;
};

// Whole-stream throughput: the synthetic kinds (one of them as a gzip member), then every
// *.zlib / *.zz file (read as zlib) and *.gz file (gzip) in ORVZ_BENCH_DIR, sorted by file name,
// when that variable names a folder.
std::vector<StreamEntry> &throughput_streams();
// The viewer's pattern: synthetic streams with a sync flush after every "rectangle".
std::vector<StreamEntry> &viewer_streams();
// Streams that stress per-block and per-symbol costs rather than output.
std::vector<StreamEntry> &worst_case_streams();

// Input bytes fed per "rectangle" of the viewer streams.
inline constexpr std::size_t kRectangleBytes = 4096;

// What a decode loop did: the last result and the bytes it consumed and produced.
struct DecodeRun {
    std::int32_t result = RESULT_OK;
    std::size_t consumed = 0;
    std::size_t produced = 0;
    std::size_t calls = 0;
};

// Restarts the record with Reset, then one call over the whole stream into an output area
// that holds all of it.
DecodeRun decode_whole(z_stream_s &strm, std::span<const std::uint8_t> stream,
                       std::span<std::uint8_t> out);

// Restarts the record with Reset, then the viewer's loop: input offered `chunk` bytes at a
// time, and for each chunk as many calls as it takes, each with an output area of `chunk` bytes
// that the caller empties in between (`out` holds at least `chunk` bytes and is reused).
DecodeRun decode_chunked(z_stream_s &strm, std::span<const std::uint8_t> stream,
                         std::span<std::uint8_t> out, std::size_t chunk);

// A record initialised with the default hooks in the given framing; ends the stream when it goes.
class Decoder {
  public:
    explicit Decoder(std::int32_t framing = FRAMING_ZLIB);
    ~Decoder();
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    bool ok() const { return init_result_ == RESULT_OK; }
    z_stream_s &record() { return strm_; }

  private:
    z_stream_s strm_{};
    std::int32_t init_result_;
};

// True when the run decoded a complete stream of the expected size.
inline bool complete(const DecodeRun &run, const BenchStream &s) {
    return run.result == RESULT_STREAM_END && run.produced == s.output_size &&
           run.consumed == s.input_size;
}

} // namespace orvz_bench

// A stream record initialised through the engine (in any framing), driven one kx_unQMXzip call at
// a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/decoder_state.h"
#include "engine/orvzlib.h"
#include "tests/support/counting_allocator.h"

namespace orvz_test {

// The smallest complete stream with data in it, every byte known.
inline const std::vector<std::uint8_t> kHelloStream = {
    0x78, 0x01,             // CMF: deflate, 32 KiB window; FLG: no dictionary (0x7801 = 31 * 991)
    0x01,                   // BFINAL 1, BTYPE 00: a final stored block
    0x05, 0x00, 0xFA, 0xFF, // LEN 5, NLEN its complement
    'h', 'e', 'l', 'l', 'o', //
    0x06, 0x2C, 0x02, 0x15, // Adler-32 of "hello": s2 = 1580 (0x062C), s1 = 533 (0x0215)
};

// A framing for kx_unQMXzipInit2_ (one of the engine's FRAMING_ values).
struct Framed {
    std::int32_t framing;
};

class EngineStream {
public:
    static constexpr std::size_t kLargeRoom = 1 << 17;

    explicit EngineStream(CountingAllocator *allocator = nullptr) {
        if (allocator != nullptr) allocator->install(strm);
        init_result = kx_unQMXzipInit_(&strm, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE);
    }
    explicit EngineStream(Framed framed, CountingAllocator *allocator = nullptr) {
        if (allocator != nullptr) allocator->install(strm);
        init_result = kx_unQMXzipInit2_(&strm, framed.framing, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE);
    }
    ~EngineStream() {
        if (strm.state != nullptr) kx_unQMXzipEnd(&strm);
    }
    EngineStream(const EngineStream &) = delete;
    EngineStream &operator=(const EngineStream &) = delete;

    // One call with `input` at next_in and an output area of `room` bytes (0 = a valid address
    // with no room). What the call wrote is appended to `output`.
    std::int32_t call(std::span<const std::uint8_t> input, std::size_t room = kLargeRoom,
                      std::int32_t flush = 0) {
        if (area_.size() < room || area_.empty()) area_.resize(room == 0 ? 1 : room);
        strm.next_in = input.data();
        strm.avail_in = static_cast<std::uint32_t>(input.size());
        strm.next_out = area_.data();
        strm.avail_out = static_cast<std::uint32_t>(room);
        const std::int32_t result = kx_unQMXzip(&strm, flush);
        consumed = static_cast<std::size_t>(strm.next_in - input.data());
        written = static_cast<std::size_t>(strm.next_out - area_.data());
        output.insert(output.end(), area_.begin(), area_.begin() + static_cast<std::ptrdiff_t>(written));
        return result;
    }

    // Calls over the unconsumed rest of `stream` from `pos`, at most `in_chunk` input bytes and
    // `room` output bytes a call, while calls return RESULT_OK; returns every result.
    std::vector<std::int32_t> run(std::span<const std::uint8_t> stream, std::size_t &pos,
                                  std::size_t in_chunk = 0, std::size_t room = kLargeRoom) {
        std::vector<std::int32_t> results;
        for (;;) {
            std::size_t n = stream.size() - pos;
            if (in_chunk != 0 && n > in_chunk) n = in_chunk;
            results.push_back(call(stream.subspan(pos, n), room));
            pos += consumed;
            if (results.back() != RESULT_OK) return results;
        }
    }

    orvz::DecoderState &state() { return *orvz::state_of(&strm); }
    std::string message() const { return strm.msg != nullptr ? strm.msg : ""; }
    std::string text() const { return std::string(output.begin(), output.end()); }

    z_stream_s strm{};
    std::int32_t init_result = 0;
    std::vector<std::uint8_t> output; // everything the calls wrote
    std::size_t consumed = 0;         // input bytes the last call consumed
    std::size_t written = 0;          // output bytes the last call wrote

private:
    std::vector<std::uint8_t> area_;
};

} // namespace orvz_test

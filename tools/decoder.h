// The two ways orvz drives the library: the engine's entry points on a record of its own, or the
// caller-facing binding class. Both offer one call's worth of input and output at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/orvzlib.h"

namespace orvz {
class Observer; // engine/observer.h
}

namespace orvz_tool {

struct StepResult {
    std::int32_t result = 0;  // the library's result code
    std::size_t consumed = 0; // input bytes consumed by this call
    std::size_t produced = 0; // bytes written to the front of output_area()
};

class Decoder {
public:
    virtual ~Decoder() = default;

    // Starts a stream in the given framing (FRAMING_ZLIB for the binding). Returns the library's
    // result code.
    virtual std::int32_t init(std::int32_t framing) = 0;
    // One decompression call over `input` (at most the chunk size) into output_area().
    virtual StepResult decode(std::span<const std::uint8_t> input) = 0;
    virtual std::span<const std::uint8_t> output_area() const = 0;
    // The engine's text for the last format error, or null where none reaches the caller.
    virtual const char *message() const = 0;
    // The dictionary identifier the stream asks for, valid after RESULT_NEED_DICT.
    virtual std::uint32_t dictionary_id() const = 0;

    // Operations beyond the binding's four methods; only the engine decoder has them.
    virtual bool has_extended_operations() const = 0;
    virtual std::int32_t set_dictionary(std::span<const std::uint8_t> dictionary) = 0;
    // Searches `input` for the next full-flush marker; `consumed` says how far it read.
    virtual StepResult sync(std::span<const std::uint8_t> input) = 0;
    // Gzip: the header record of the member being read (done is 1 once its header is complete),
    // or null; and going on with the member that follows a member's end.
    virtual const gzip_header_s *gzip_header() const = 0;
    virtual std::int32_t next_member() = 0;
    // Lets `observer` hear the engine's events on this stream (orvz --explain); after init().
    // Only the engine decoder can; others return RESULT_STREAM_ERROR.
    virtual std::int32_t set_observer(orvz::Observer *observer);
};

// Room kept for a gzip member's name, its terminator included; a longer name is cut.
inline constexpr std::uint32_t kGzipNameRoom = 1024;

std::unique_ptr<Decoder> make_engine_decoder(std::size_t out_chunk);
std::unique_ptr<Decoder> make_binding_decoder(std::size_t in_chunk, std::size_t out_chunk);

} // namespace orvz_tool

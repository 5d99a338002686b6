// OrvZlib::Decompressor and the one-shot helper: each object owns its own record, so streams
// are independent of each other and of the binding class's process-wide record.
#include "binding/decompressor.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

namespace OrvZlib {

namespace {

constexpr std::size_t kMaxCall = std::numeric_limits<std::uint32_t>::max();

// The engine's counts are 32 bits wide; a larger span is offered in pieces.
std::uint32_t clamp_count(std::size_t size) {
    return static_cast<std::uint32_t>(std::min(size, kMaxCall));
}

Result to_result(std::int32_t code) { return static_cast<Result>(code); }

} // namespace

Decompressor::Decompressor() : Decompressor(Allocator{}) {}

Decompressor::Decompressor(const Allocator &allocator) {
    if ((allocator.alloc == nullptr) != (allocator.free == nullptr)) {
        // The engine would pair the caller's alloc with its own free, or the other way round.
        throw std::invalid_argument("OrvZlib::Decompressor: give both allocation hooks or neither");
    }
    record_ = std::make_unique<z_stream_s>();
    record_->zalloc = allocator.alloc;
    record_->zfree = allocator.free;
    record_->opaque = allocator.opaque;
    const std::int32_t code = kx_unQMXzipInit_(record_.get(), ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE);
    if (code == RESULT_MEM_ERROR) throw std::bad_alloc();
    if (code != RESULT_OK) {
        throw Error(to_result(code), std::string(to_string(to_result(code))));
    }
}

Decompressor::~Decompressor() { end(); }

Decompressor::Decompressor(Decompressor &&other) noexcept
    : record_(std::move(other.record_)),
      total_in_(std::exchange(other.total_in_, 0)),
      total_out_(std::exchange(other.total_out_, 0)),
      needs_dictionary_(std::exchange(other.needs_dictionary_, false)) {}

Decompressor &Decompressor::operator=(Decompressor &&other) noexcept {
    if (this != &other) {
        end();
        record_ = std::move(other.record_);
        total_in_ = std::exchange(other.total_in_, 0);
        total_out_ = std::exchange(other.total_out_, 0);
        needs_dictionary_ = std::exchange(other.needs_dictionary_, false);
    }
    return *this;
}

void Decompressor::end() noexcept {
    if (record_ != nullptr) {
        kx_unQMXzipEnd(record_.get());
        record_.reset();
    }
}

StreamResult Decompressor::decompress(std::span<const std::uint8_t> input,
                                      std::span<std::uint8_t> output) noexcept {
    if (record_ == nullptr) return {0, 0, Result::StreamError};
    z_stream_s &r = *record_;
    const std::uint32_t in_offered = clamp_count(input.size());
    const std::uint32_t out_offered = clamp_count(output.size());
    r.next_in = input.data();
    r.avail_in = in_offered;
    r.next_out = output.data();
    r.avail_out = out_offered;
    const Result result = to_result(kx_unQMXzip(&r, 0));

    // The deltas of this call, not the record's 32-bit totals, feed the 64-bit ones.
    const std::size_t consumed = in_offered - r.avail_in;
    const std::size_t produced = out_offered - r.avail_out;
    total_in_ += consumed;
    total_out_ += produced;
    // Nothing refers into the caller's spans once the call is over.
    r.next_in = nullptr;
    r.avail_in = 0;
    r.next_out = nullptr;
    r.avail_out = 0;
    needs_dictionary_ = result == Result::NeedDict;
    return {consumed, produced, result};
}

Result Decompressor::reset() noexcept {
    if (record_ == nullptr) return Result::StreamError;
    const Result result = to_result(kx_unQMXzipReset(record_.get()));
    total_in_ = 0;
    total_out_ = 0;
    needs_dictionary_ = false;
    return result;
}

std::uint32_t Decompressor::dictionary_id() const noexcept {
    return needs_dictionary_ ? record_->adler : 0;
}

Result Decompressor::set_dictionary(std::span<const std::uint8_t> dictionary) noexcept {
    if (record_ == nullptr) return Result::StreamError;
    if (dictionary.size() > kMaxCall) {
        // Its Adler-32 could not be that of the whole dictionary; it cannot be the one asked for.
        return Result::DataError;
    }
    const Result result = to_result(kx_unQMXzipSetDictionary(
        record_.get(), dictionary.data(), static_cast<std::uint32_t>(dictionary.size())));
    // Only a mismatch leaves the stream waiting; acceptance or a memory failure ends the wait.
    if (result == Result::Ok || result == Result::MemError) needs_dictionary_ = false;
    return result;
}

SyncResult Decompressor::sync(std::span<const std::uint8_t> input) noexcept {
    if (record_ == nullptr) return {0, Result::StreamError};
    z_stream_s &r = *record_;
    const std::uint32_t offered = clamp_count(input.size());
    r.next_in = input.data();
    r.avail_in = offered;
    const Result result = to_result(kx_unQMXzipSync(&r));
    const std::size_t consumed = offered - r.avail_in;
    total_in_ += consumed;
    r.next_in = nullptr;
    r.avail_in = 0;
    // A found marker restarts decoding at the next block, whatever the stream was waiting for.
    if (result == Result::Ok) needs_dictionary_ = false;
    return {consumed, result};
}

std::string_view Decompressor::message() const noexcept {
    if (record_ == nullptr || record_->msg == nullptr) return {};
    return record_->msg;
}

std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> stream, std::size_t max_output,
                                     std::span<const std::uint8_t> dictionary) {
    Decompressor decoder;
    std::vector<std::uint8_t> out;
    // Room for one byte beyond the limit is how an over-long stream shows itself.
    const std::size_t cap = max_output == std::numeric_limits<std::size_t>::max()
                                ? max_output
                                : max_output + 1;
    std::size_t produced = 0;
    std::size_t pos = 0;
    // Start from a guess that suits typical ratios and grow geometrically, never beyond cap.
    const std::size_t room = std::min(cap, std::max<std::size_t>(std::size_t{1} << 16, stream.size() * 4));
    for (;;) {
        if (produced == out.size()) {
            // produced <= max_output < cap here, so this always adds room.
            out.resize(std::min(cap, std::max(room, out.size() * 2)));
        }
        const StreamResult step = decoder.decompress(
            stream.subspan(pos), std::span<std::uint8_t>(out).subspan(produced));
        pos += step.consumed;
        produced += step.produced;
        if (produced > max_output) {
            throw Error(Result::BufError,
                        "output exceeds the limit of " + std::to_string(max_output) + " bytes");
        }
        switch (step.result) {
        case Result::StreamEnd:
            if (pos != stream.size()) {
                throw Error(Result::DataError, "bytes after the end of the stream");
            }
            out.resize(produced);
            return out;
        case Result::Ok:
            break;
        case Result::NeedDict:
            // An empty dictionary is what the stream asks for only if its identifier is 1, the
            // Adler-32 of nothing; the engine's check decides.
            if (const Result set = decoder.set_dictionary(dictionary); set != Result::Ok) {
                if (set == Result::MemError) throw std::bad_alloc();
                throw Error(Result::NeedDict, dictionary.empty()
                                                  ? "the stream needs a preset dictionary"
                                                  : "the dictionary is not the one the stream needs");
            }
            break;
        case Result::BufError:
            // Output room was offered, so it is the input that ran out.
            throw Error(Result::BufError, "incomplete stream");
        case Result::MemError:
            throw std::bad_alloc();
        case Result::DataError:
        case Result::StreamError:
        case Result::Errno:
        case Result::VersionError: {
            const std::string_view text = decoder.message();
            throw Error(step.result, std::string(text.empty() ? to_string(step.result) : text));
        }
        }
    }
}

} // namespace OrvZlib

// Engine and binding decoders for orvz. Both leave positions to the caller: each call reports how
// many bytes it consumed and produced, and the caller offers the rest next time.
#include "tools/decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "binding/orvzlib_class.h"
#include "engine/observer.h"
#include "engine/orvzlib.h"

namespace orvz_tool {

std::int32_t Decoder::set_observer(orvz::Observer *) { return RESULT_STREAM_ERROR; }

namespace {

class EngineDecoder final : public Decoder {
public:
    explicit EngineDecoder(std::size_t out_chunk) : out_(out_chunk) {}
    EngineDecoder(const EngineDecoder &) = delete;
    EngineDecoder &operator=(const EngineDecoder &) = delete;
    ~EngineDecoder() override {
        if (started_) kx_unQMXzipEnd(&strm_);
    }

    std::int32_t init(std::int32_t framing) override {
        std::memset(&strm_, 0, sizeof strm_);
        const std::int32_t rc =
            framing == FRAMING_ZLIB
                ? kx_unQMXzipInit_(&strm_, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE)
                : kx_unQMXzipInit2_(&strm_, framing, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE);
        started_ = rc == RESULT_OK;
        if (started_ && (framing == FRAMING_GZIP || framing == FRAMING_AUTO)) {
            // Only the name is shown; the comment and extra field are read past.
            head_.name = name_.data();
            head_.name_max = kGzipNameRoom;
            gzip_ = kx_unQMXzipGetHeader(&strm_, &head_) == RESULT_OK;
        }
        return rc;
    }

    StepResult decode(std::span<const std::uint8_t> input) override {
        strm_.next_in = input.data();
        strm_.avail_in = static_cast<std::uint32_t>(input.size());
        strm_.next_out = out_.data();
        strm_.avail_out = static_cast<std::uint32_t>(out_.size());
        StepResult step;
        step.result = kx_unQMXzip(&strm_, 0);
        step.consumed = input.size() - strm_.avail_in;
        step.produced = out_.size() - strm_.avail_out;
        return step;
    }

    std::span<const std::uint8_t> output_area() const override { return out_; }
    const char *message() const override { return strm_.msg; }
    std::uint32_t dictionary_id() const override { return strm_.adler; }
    bool has_extended_operations() const override { return true; }

    std::int32_t set_dictionary(std::span<const std::uint8_t> dictionary) override {
        return kx_unQMXzipSetDictionary(&strm_, dictionary.data(),
                                        static_cast<std::uint32_t>(dictionary.size()));
    }

    StepResult sync(std::span<const std::uint8_t> input) override {
        strm_.next_in = input.data();
        strm_.avail_in = static_cast<std::uint32_t>(input.size());
        StepResult step;
        step.result = kx_unQMXzipSync(&strm_);
        step.consumed = input.size() - strm_.avail_in;
        return step;
    }

    const gzip_header_s *gzip_header() const override { return gzip_ ? &head_ : nullptr; }
    std::int32_t next_member() override { return kx_unQMXzipNextMember(&strm_); }

    std::int32_t set_observer(orvz::Observer *observer) override {
        return kx_unQMXzipObserve(&strm_, observer);
    }

private:
    z_stream_s strm_{};
    bool started_ = false;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> name_ = std::vector<std::uint8_t>(kGzipNameRoom);
    gzip_header_s head_{};
    bool gzip_ = false;
};

// Drives OrvZlibClass as its callers do: the input the caller offers is placed at element 0 of
// next_in on every call, and the output is taken from element 0 of next_out.
class BindingDecoder final : public Decoder {
public:
    BindingDecoder(std::size_t in_chunk, std::size_t out_chunk) {
        // The binding needs both arrays to have an element 0 even when nothing is offered.
        z_.next_in.assign(in_chunk, 0);
        z_.next_out.assign(out_chunk, 0);
    }
    BindingDecoder(const BindingDecoder &) = delete;
    BindingDecoder &operator=(const BindingDecoder &) = delete;
    ~BindingDecoder() override {
        if (started_) binding_.unQMXzipEnd_CS(z_);
    }

    std::int32_t init(std::int32_t) override {
        // The binding reads zlib only; the options see to that.
        const std::int32_t rc = binding_.unQMXzipInit_CS(z_);
        started_ = rc == RESULT_OK;
        return rc;
    }

    StepResult decode(std::span<const std::uint8_t> input) override {
        // The caller offers at most in_chunk bytes: what the last call left, then new input.
        const std::size_t n = std::min(input.size(), z_.next_in.size());
        std::copy_n(input.begin(), n, z_.next_in.begin());
        z_.avail_in = static_cast<std::uint32_t>(n);
        z_.avail_out = static_cast<std::uint32_t>(z_.next_out.size());
        StepResult step;
        step.result = binding_.unQMXzip_CS(z_, 0);
        step.consumed = n - z_.avail_in;
        step.produced = z_.next_out.size() - z_.avail_out;
        return step;
    }

    std::span<const std::uint8_t> output_area() const override { return z_.next_out; }
    // The binding never hands the engine's message text back to its caller.
    const char *message() const override { return nullptr; }
    std::uint32_t dictionary_id() const override { return z_.adler; }
    bool has_extended_operations() const override { return false; }
    std::int32_t set_dictionary(std::span<const std::uint8_t>) override {
        return RESULT_STREAM_ERROR;
    }
    StepResult sync(std::span<const std::uint8_t>) override { return {RESULT_STREAM_ERROR, 0, 0}; }
    const gzip_header_s *gzip_header() const override { return nullptr; }
    std::int32_t next_member() override { return RESULT_STREAM_ERROR; }

private:
    OrvZlib::OrvZlibClass binding_;
    OrvZlib::Z_stream z_;
    bool started_ = false;
};

} // namespace

std::unique_ptr<Decoder> make_engine_decoder(std::size_t out_chunk) {
    return std::make_unique<EngineDecoder>(out_chunk);
}

std::unique_ptr<Decoder> make_binding_decoder(std::size_t in_chunk, std::size_t out_chunk) {
    return std::make_unique<BindingDecoder>(in_chunk, out_chunk);
}

} // namespace orvz_tool

// orvzlib.Decompressor over OrvZlib::Decompressor.
#include "stream_decompressor.h"

#include <algorithm>
#include <limits>
#include <new>
#include <utility>

#include "errors.h"

namespace orvzlib_python {
namespace {

constexpr std::uint8_t kGzipId1 = 0x1f;
constexpr std::uint8_t kGzipId2 = 0x8b;

// The standard library's decompressors' error for data after the end.
[[noreturn]] void raise_end_reached() {
    PyErr_SetString(PyExc_EOFError, "End of stream already reached");
    throw py::error_already_set();
}

// A copy first: `rest` may lie inside `into`.
void keep(std::vector<std::uint8_t> &into, std::span<const std::uint8_t> rest) {
    std::vector<std::uint8_t> kept(rest.begin(), rest.end());
    into.swap(kept);
}

// Goes by the two magic bytes alone; the rest of the member's header is left to the decoder.
bool starts_a_member(std::span<const std::uint8_t> rest) noexcept {
    return rest.size() >= 2 && rest[0] == kGzipId1 && rest[1] == kGzipId2;
}

// Too short to tell yet: nothing, or the first magic byte alone.
bool may_start_a_member(std::span<const std::uint8_t> rest) noexcept {
    return rest.empty() || (rest.size() == 1 && rest[0] == kGzipId1);
}

std::vector<std::uint8_t> bytes_of(const std::optional<py::bytes> &bytes) {
    if (!bytes) return {};
    InputView view(*bytes);
    return {view.bytes().begin(), view.bytes().end()};
}

} // namespace

Claim::Claim(std::atomic<bool> &busy) : busy_(busy) {
    // exchange() gives back the old value, so of two threads arriving together just one sees
    // false. A refused claim throws from the constructor, its destructor never runs, and the
    // holder's flag stays set. The claim is not recursive: a method holding one must not call
    // another that claims, even on the same thread, which is why decompress() works on the fields
    // directly.
    if (busy_.exchange(true, std::memory_order_acquire)) {
        throw std::runtime_error("this object is in use by another thread: give each thread its own");
    }
}

void IndexRecorder::observe(const OrvZlib::Decompressor &decoder) {
    builder_.observe(decoder);
    // A seek restores a decoder at an earlier offset, where total_out() is smaller; the maximum
    // keeps furthest_ from falling back with it.
    furthest_ = std::max(furthest_, decoder.total_out());
}

std::optional<OrvZlib::Checkpoint> IndexRecorder::point_before(const OrvZlib::Decompressor &decoder,
                                                               std::uint64_t offset) {
    // finish() on a copy hands the points over; a copy per seek would cost as much as the points
    // themselves, so it is made again only when the builder may have a new one.
    if (!points_ || furthest_ >= points_valid_below_) {
        // The zeros stand in for the file's size and check value, as this index is kept only for
        // looking up its points.
        points_ = finish(decoder, 0, 0);
        points_valid_below_ = (points_->points.empty() ? 0 : points_->points.back().total_out) + spacing_;
    }
    const OrvZlib::Checkpoint *point = points_->point_before(offset);
    if (point == nullptr) return std::nullopt;
    // Returned as a copy, because the next refresh replaces points_ and would leave a pointer into
    // it dangling.
    return *point;
}

OrvZlib::Index IndexRecorder::finish(const OrvZlib::Decompressor &decoder, std::uint64_t compressed_size,
                                     std::uint32_t sample_check) const {
    // builder_ itself is left unfinished, so recording can go on after an index has been taken,
    // and the method can be const.
    OrvZlib::IndexBuilder copy = builder_;
    return copy.finish(decoder, compressed_size, sample_check);
}

StreamDecompressor::StreamDecompressor(OrvZlib::Framing framing, std::optional<py::bytes> dictionary)
    : decoder_(framing), dictionary_(bytes_of(dictionary)) {
    // A raw stream names no dictionary: it is given one before it starts, or never.
    if (framing == OrvZlib::Framing::Raw && !dictionary_.empty()) {
        // For the other framings the dictionary just waits in dictionary_ until run() meets
        // NeedDict.
        const OrvZlib::Result set = decoder_.set_dictionary(dictionary_);
        if (set != OrvZlib::Result::Ok) raise_error(set, "the dictionary cannot be set", std::nullopt);
    }
}

std::unique_ptr<StreamDecompressor> StreamDecompressor::restore(const OrvZlib::Checkpoint &checkpoint,
                                                                std::optional<py::bytes> dictionary) {
    // The dictionary is withheld from the constructor, which for a raw stream would set it on the
    // decoder ahead of restore(). Stored afterwards, it is there only for run() to answer
    // NeedDict.
    auto restored = std::make_unique<StreamDecompressor>(checkpoint.framing, std::nullopt);
    restored->dictionary_ = bytes_of(dictionary);
    const OrvZlib::Result result = restored->decoder_.restore(checkpoint);
    if (result == OrvZlib::Result::MemError) throw std::bad_alloc();
    if (result != OrvZlib::Result::Ok) throw py::value_error("the checkpoint cannot be restored: " + std::string(OrvZlib::to_string(result)));
    // Keeps total_in() and fault offsets counted from the start of the stream: restored at input
    // offset 4096 and having consumed 100 bytes more, the decoder reports 4196.
    restored->consumed_ = checkpoint.input_offset();
    return restored;
}

py::bytes StreamDecompressor::unused_data() const {
    return py::bytes(reinterpret_cast<const char *>(unused_.data()), unused_.size());
}

std::uint64_t StreamDecompressor::members() const {
    Claim claim(busy_);
    return decoder_.members();
}

std::uint64_t StreamDecompressor::total_in() const {
    Claim claim(busy_);
    // Bytes waiting in held_ are not included; consumed_ moves only as run() passes input through
    // the decoder.
    return consumed_;
}

std::uint64_t StreamDecompressor::total_out() const {
    Claim claim(busy_);
    return decoder_.total_out();
}

bool StreamDecompressor::at_block_boundary() const {
    Claim claim(busy_);
    return decoder_.at_block_boundary();
}

void StreamDecompressor::set_stop_at_blocks(bool on) {
    Claim claim(busy_);
    stop_at_blocks_ = on;
    apply_stop_flags();
}

std::optional<OrvZlib::Checkpoint> StreamDecompressor::checkpoint() const {
    Claim claim(busy_);
    return decoder_.checkpoint();
}

const char *StreamDecompressor::format() const noexcept { return framing_name(decoder_.framing()); }

void StreamDecompressor::record_into(std::shared_ptr<IndexRecorder> recorder) {
    Claim claim(busy_);
    recorder_ = std::move(recorder);
    // A null recorder ends the recording, so the flag has to be worked out again in both
    // directions.
    apply_stop_flags();
}

std::optional<OrvZlib::Checkpoint> StreamDecompressor::recorded_point_before(std::uint64_t offset) {
    Claim claim(busy_);
    if (!recorder_) throw std::logic_error("no access points are recorded for this decoder");
    return recorder_->point_before(decoder_, offset);
}

OrvZlib::Index StreamDecompressor::recorded_index(std::uint64_t compressed_size, std::uint32_t sample_check) const {
    Claim claim(busy_);
    if (!recorder_) throw std::logic_error("no access points are recorded for this decoder");
    return recorder_->finish(decoder_, compressed_size, sample_check);
}

// Recording needs the decoder to pause at every block boundary; only the caller's own choice
// makes decompress() return there.
void StreamDecompressor::apply_stop_flags() { decoder_.stop_at_blocks(stop_at_blocks_ || recorder_ != nullptr); }

StreamDecompressor::Stop StreamDecompressor::fail(OrvZlib::Result result, std::string message,
                                                  std::uint64_t input_offset) {
    // Only notes the error, because run() calls this without the GIL, when no Python exception may
    // be raised. raise_fault() turns it into one later, and must not be called while fault_ is
    // empty.
    fault_ = Fault{result, std::move(message), input_offset};
    return Stop::Fault;
}

void StreamDecompressor::raise_fault() const { raise_error(fault_->result, fault_->message, fault_->input_offset); }

StreamDecompressor::Stop StreamDecompressor::run(std::span<const std::uint8_t> input, std::size_t &pos,
                                                 BytesOutput &out) {
    for (;;) {
        // Tested before each step so that the decoder is never called without room; the reading of
        // BufError below depends on it.
        if (out.room().empty()) return Stop::NeedRoom;
        const OrvZlib::StreamResult step = decoder_.decompress(input.subspan(pos), out.room());
        pos += step.consumed;
        consumed_ += step.consumed;
        out.advance(step.produced);
        // The recorder sees the decoder after each step, before next_member() or another step
        // moves it on from the boundary where it paused.
        if (recorder_) recorder_->observe(decoder_);
        switch (step.result) {
        case OrvZlib::Result::Ok:
            if (stop_at_blocks_ && decoder_.at_block_boundary()) return Stop::Boundary;
            break;
        case OrvZlib::Result::StreamEnd:
            // Both magic bytes must be in this input. If it ends right after the member, or after
            // a lone 0x1f, the answer is End and decompress() keeps the question open for the next
            // call.
            if (decoder_.member_ended() && starts_a_member(input.subspan(pos))) {
                decoder_.next_member(); // cannot fail: a member has just ended
                break;
            }
            return Stop::End;
        case OrvZlib::Result::NeedDict:
            if (dictionary_.empty()) return fail(step.result, "the stream needs a preset dictionary", consumed_);
            if (const OrvZlib::Result set = decoder_.set_dictionary(dictionary_); set != OrvZlib::Result::Ok) {
                // Running out of memory is reported as such; any other refusal is reported as
                // NeedDict, the result that asked for the dictionary.
                if (set == OrvZlib::Result::MemError) return fail(set, "", consumed_);
                return fail(step.result, "the dictionary is not the one the stream needs", consumed_);
            }
            break;
        case OrvZlib::Result::BufError:
            // Room was offered, so the input ran out.
            return Stop::NeedInput;
        case OrvZlib::Result::DataError:
        case OrvZlib::Result::MemError:
        case OrvZlib::Result::StreamError:
        case OrvZlib::Result::Errno:
        case OrvZlib::Result::VersionError: {
            const std::string message(decoder_.message());
            return fail(step.result, message, fault_offset(message, consumed_));
        }
        }
    }
}

py::bytes StreamDecompressor::decompress(py::handle data, Py_ssize_t max_length) {
    Claim claim(busy_);
    InputView view(data);
    // Comes before the end-of-stream handling and leaves fault_ set, so every call after a fault
    // raises the same error, whatever data it brings.
    if (fault_) raise_fault();
    if (eof_) {
        // A gzip file may go on with another member; anything else after the end is an error,
        // as in the standard library.
        if (!member_may_follow_ || view.bytes().empty()) raise_end_reached();
    }
    // In the common case nothing is held and the caller's buffer is decoded in place. After the
    // end, the new bytes are collected even if held_ is empty, since they may be too few to judge:
    // a call with only 0x1f returns b"" and keeps the byte, and a next call starting with 0x8b
    // then completes the magic.
    if (!held_.empty() || eof_) held_.insert(held_.end(), view.bytes().begin(), view.bytes().end());
    const std::span<const std::uint8_t> input = held_.empty() && !eof_ ? view.bytes() : std::span<const std::uint8_t>(held_);
    if (eof_) {
        if (may_start_a_member(input)) return py::bytes("", 0);
        if (!starts_a_member(input)) {
            held_.clear();
            raise_end_reached();
        }
        decoder_.next_member();
        eof_ = false;
        member_may_follow_ = false;
    }

    // A negative max_length means no limit.
    const std::size_t limit = max_length < 0 ? std::numeric_limits<std::size_t>::max() : static_cast<std::size_t>(max_length);
    BytesOutput out(first_output_size(input.size(), limit), limit);
    std::size_t pos = 0;
    const Stop stop = run_growing(input, pos, out);

    // May point into held_, so held_ must not be changed until these bytes have been copied out.
    const std::span<const std::uint8_t> rest = input.subspan(pos);
    switch (stop) {
    case Stop::End:
        eof_ = true;
        needs_input_ = false;
        if (decoder_.member_ended() && may_start_a_member(rest)) {
            member_may_follow_ = true;
            keep(held_, rest);
        } else {
            unused_.insert(unused_.end(), rest.begin(), rest.end());
            held_.clear();
        }
        break;
    case Stop::NeedInput:
        held_.clear();
        needs_input_ = true;
        break;
    case Stop::NeedRoom:
    case Stop::Boundary:
        // Held back: the rest of the input waits for the next call, and there may be output
        // to come even without more input (lzma's rule: out of input with no room left).
        keep(held_, rest);
        needs_input_ = false;
        break;
    case Stop::Fault:
        // The output before the damage is handed over first; the next call raises.
        held_.clear();
        needs_input_ = false;
        // Returning b"" here would hide the damage, so with no output to hand over the error is
        // raised at once.
        if (out.filled() == 0) raise_fault();
        break;
    }
    return out.finish();
}

StreamDecompressor::Stop StreamDecompressor::run_growing(std::span<const std::uint8_t> input, std::size_t &pos,
                                                        BytesOutput &out) {
    for (;;) {
        Stop stop;
        {
            py::gil_scoped_release unlocked;
            stop = run(input, pos, out);
        }
        // The GIL is held again by the time grow() is called. pos and out carry the progress, so
        // the next run() goes on where the last one stopped; a refused growth means the limit is
        // reached, and NeedRoom goes to the caller.
        if (stop != Stop::NeedRoom || !out.grow()) return stop;
    }
}

py::bytes StreamDecompressor::decompress_whole(py::handle data, std::size_t max_output) {
    InputView view(data);
    // One byte more than allowed tells a full output from one too large. With max_output 10 the
    // limit is 11: a stream of 10 bytes still has room in which to reach its end, while one of 11
    // fills it and is refused below. At the largest size_t the addition would wrap to 0, so it is
    // left out.
    const std::size_t limit = max_output == std::numeric_limits<std::size_t>::max() ? max_output : max_output + 1;
    const std::span<const std::uint8_t> input = view.bytes();
    BytesOutput out(first_output_size(input.size(), limit), limit);
    std::size_t pos = 0;
    const Stop stop = run_growing(input, pos, out);
    // Looked at before the stop reason, so output over the limit is reported as that even if the
    // same run also met damage or the end of the input.
    if (out.filled() > max_output) {
        raise_error(OrvZlib::Result::BufError, "output exceeds the limit of " + std::to_string(max_output) + " bytes",
                    std::nullopt);
    }
    switch (stop) {
    case Stop::End:
        // run() has already gone through the gzip members that follow one another, so pos is where
        // the first byte belonging to none of them lies.
        if (pos != input.size()) raise_error(OrvZlib::Result::DataError, "bytes after the end of the stream", pos);
        break;
    case Stop::NeedInput:
        raise_error(OrvZlib::Result::BufError, "unexpected end of input", input.size());
    case Stop::Fault:
        raise_fault();
    case Stop::NeedRoom:
    case Stop::Boundary:
        break;
    }
    return out.finish();
}

} // namespace orvzlib_python

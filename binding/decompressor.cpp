// OrvZlib::Decompressor and the one-shot helper: each object owns its own record, so streams
// are independent of each other and of the binding class's process-wide record.
#include "binding/decompressor.h"

#include <algorithm>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "binding/decompressor_record.h"
#include "binding/engine_error.h"
#include "binding/framing_hint.h"
#include "engine/orvzlib.h"

namespace OrvZlib {

// The header spells the engine's codes and hook types out, so that it needs nothing of the
// engine's C interface; these keep the two in step.
static_assert(static_cast<std::int32_t>(Result::NeedDict) == RESULT_NEED_DICT &&
              static_cast<std::int32_t>(Result::StreamEnd) == RESULT_STREAM_END &&
              static_cast<std::int32_t>(Result::Ok) == RESULT_OK &&
              static_cast<std::int32_t>(Result::Errno) == RESULT_ERRNO &&
              static_cast<std::int32_t>(Result::StreamError) == RESULT_STREAM_ERROR &&
              static_cast<std::int32_t>(Result::DataError) == RESULT_DATA_ERROR &&
              static_cast<std::int32_t>(Result::MemError) == RESULT_MEM_ERROR &&
              static_cast<std::int32_t>(Result::BufError) == RESULT_BUF_ERROR &&
              static_cast<std::int32_t>(Result::VersionError) == RESULT_VERSION_ERROR);
static_assert(static_cast<std::int32_t>(Framing::Raw) == FRAMING_RAW &&
              static_cast<std::int32_t>(Framing::Zlib) == FRAMING_ZLIB &&
              static_cast<std::int32_t>(Framing::Gzip) == FRAMING_GZIP &&
              static_cast<std::int32_t>(Framing::Auto) == FRAMING_AUTO);
static_assert(std::is_same_v<AllocFunction, alloc_func> && std::is_same_v<FreeFunction, free_func>);

std::string_view to_string(Result result) noexcept {
    return kx_unQMXzipErrorText(static_cast<std::int32_t>(result));
}

namespace {

constexpr std::size_t kMaxCall = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kWindowBytes = 32768; // the most history any reference reaches

// The engine's counts are 32 bits wide; a larger span is offered in pieces.
std::uint32_t clamp_count(std::size_t size) {
    return static_cast<std::uint32_t>(std::min(size, kMaxCall));
}

Result to_result(std::int32_t code) { return static_cast<Result>(code); }

// The engine counts a field's room in 32 bits, terminator included for the texts.
std::uint32_t room_of(std::size_t limit, std::size_t terminator) {
    return static_cast<std::uint32_t>(std::min(limit, kMaxCall - terminator) + terminator);
}

} // namespace

// The areas the engine writes a header into, sized once from the limits, and the header handed
// out, whose strings are reserved to the limits as well, so that taking a header over never
// allocates on the streaming path.
struct Decompressor::GzipStore {
    gzip_header_s record{};
    std::vector<std::uint8_t> name, comment, extra;
    GzipHeader header;
    bool header_taken = false; // header describes the current member

    explicit GzipStore(const GzipLimits &limits)
        : name(room_of(limits.name, 1)), comment(room_of(limits.comment, 1)), extra(room_of(limits.extra, 0)) {
        header.name.reserve(name.size());
        header.comment.reserve(comment.size());
        header.extra.reserve(extra.size());
        record.name = name.data();
        record.name_max = static_cast<std::uint32_t>(name.size());
        record.comment = comment.data();
        record.comment_max = static_cast<std::uint32_t>(comment.size());
        record.extra = extra.empty() ? nullptr : extra.data();
        record.extra_max = static_cast<std::uint32_t>(extra.size());
    }
};

Decompressor::Decompressor() : Decompressor(Allocator{}) {}

Decompressor::Decompressor(const Allocator &allocator) : Decompressor(Framing::Zlib, allocator) {}

Decompressor::Decompressor(Framing framing, const Allocator &allocator, const GzipLimits &limits)
    : framing_(framing) {
    if ((allocator.alloc == nullptr) != (allocator.free == nullptr)) {
        // The engine would pair the caller's alloc with its own free, or the other way round.
        throw std::invalid_argument("OrvZlib::Decompressor: give both allocation hooks or neither");
    }
    record_ = std::make_unique<Record>();
    record_->zalloc = allocator.alloc;
    record_->zfree = allocator.free;
    record_->opaque = allocator.opaque;
    const std::int32_t code =
        framing == Framing::Zlib
            ? kx_unQMXzipInit_(record_.get(), ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE)
            : kx_unQMXzipInit2_(record_.get(), static_cast<std::int32_t>(framing), ORVZLIB_VERSION,
                                ORVZLIB_STREAM_SIZE);
    if (code == RESULT_MEM_ERROR) throw std::bad_alloc();
    if (code != RESULT_OK) {
        throw Error(to_result(code), std::string(to_string(to_result(code))));
    }
    if (framing == Framing::Gzip || framing == Framing::Auto) {
        try {
            gzip_ = std::make_unique<GzipStore>(limits);
        } catch (...) {
            end();
            throw;
        }
        kx_unQMXzipGetHeader(record_.get(), &gzip_->record);
    }
}

Decompressor::~Decompressor() { end(); }

Decompressor::Decompressor(Decompressor &&other) noexcept
    : record_(std::move(other.record_)),
      gzip_(std::move(other.gzip_)),
      framing_(other.framing_),
      total_in_(std::exchange(other.total_in_, 0)),
      total_out_(std::exchange(other.total_out_, 0)),
      members_(std::exchange(other.members_, 0)),
      needs_dictionary_(std::exchange(other.needs_dictionary_, false)),
      member_ended_(std::exchange(other.member_ended_, false)),
      stop_at_blocks_(std::exchange(other.stop_at_blocks_, false)),
      history_(std::exchange(other.history_, 0)),
      skip_bits_(std::exchange(other.skip_bits_, 0)),
      member_resumed_(std::exchange(other.member_resumed_, false)) {}

Decompressor &Decompressor::operator=(Decompressor &&other) noexcept {
    if (this != &other) {
        end();
        record_ = std::move(other.record_);
        gzip_ = std::move(other.gzip_);
        framing_ = other.framing_;
        total_in_ = std::exchange(other.total_in_, 0);
        total_out_ = std::exchange(other.total_out_, 0);
        members_ = std::exchange(other.members_, 0);
        needs_dictionary_ = std::exchange(other.needs_dictionary_, false);
        member_ended_ = std::exchange(other.member_ended_, false);
        stop_at_blocks_ = std::exchange(other.stop_at_blocks_, false);
        history_ = std::exchange(other.history_, 0);
        skip_bits_ = std::exchange(other.skip_bits_, 0);
        member_resumed_ = std::exchange(other.member_resumed_, false);
    }
    return *this;
}

// The engine's state goes first; the header store it pointed into goes with the object.
void Decompressor::end() noexcept {
    if (record_ != nullptr) {
        kx_unQMXzipEnd(record_.get());
        record_.reset();
    }
}

// Once the engine has read a member's header, it is copied out for gzip_header(): within the
// capacity reserved at construction, so this cannot throw.
void Decompressor::take_header() noexcept {
    GzipStore &g = *gzip_;
    if (g.header_taken || g.record.done != 1) return;
    const gzip_header_s &r = g.record;
    GzipHeader &h = g.header;
    h.text = r.text != 0;
    h.mtime = r.time;
    h.xflags = static_cast<std::uint8_t>(r.xflags);
    h.os = static_cast<std::uint8_t>(r.os);
    h.header_crc = r.hcrc != 0;
    h.has_name = (r.flags & 0x08) != 0;
    h.name.assign(reinterpret_cast<const char *>(g.name.data()), std::min<std::size_t>(r.name_len, r.name_max - 1));
    h.name_cut = r.name_len > r.name_max - 1;
    h.has_comment = (r.flags & 0x10) != 0;
    h.comment.assign(reinterpret_cast<const char *>(g.comment.data()),
                     std::min<std::size_t>(r.comment_len, r.comment_max - 1));
    h.comment_cut = r.comment_len > r.comment_max - 1;
    h.has_extra = (r.flags & 0x04) != 0;
    h.extra.assign(g.extra.begin(), g.extra.begin() + std::min(r.extra_len, r.extra_max));
    h.extra_cut = r.extra_len > r.extra_max;
    g.header_taken = true;
}

StreamResult Decompressor::decompress(std::span<const std::uint8_t> input,
                                      std::span<std::uint8_t> output) noexcept {
    if (record_ == nullptr) return {0, 0, Result::StreamError};
    z_stream_s &r = *record_;
    // After a restore at a position inside a byte, that byte's bits from the position on go into
    // the bit buffer, as if the engine had read them; the byte counts as consumed.
    std::size_t primed = 0;
    if (skip_bits_ != 0 && !input.empty()) {
        kx_unQMXzipPrime(&r, 8 - skip_bits_, input[0] >> skip_bits_);
        skip_bits_ = 0;
        primed = 1;
        input = input.subspan(1);
        ++total_in_;
        r.total_in += 1;
    }
    const std::uint32_t in_offered = clamp_count(input.size());
    const std::uint32_t out_offered = clamp_count(output.size());
    r.next_in = input.data();
    r.avail_in = in_offered;
    r.next_out = output.data();
    r.avail_out = out_offered;
    const Result result = to_result(kx_unQMXzip(&r, stop_at_blocks_ ? FLUSH_BLOCK : 0));

    // The deltas of this call, not the record's 32-bit totals, feed the 64-bit ones.
    const std::size_t consumed = in_offered - r.avail_in + primed;
    const std::size_t produced = out_offered - r.avail_out;
    total_in_ += consumed - primed;
    total_out_ += produced;
    history_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{history_} + produced, kWindowBytes));
    // Nothing refers into the caller's spans once the call is over.
    r.next_in = nullptr;
    r.avail_in = 0;
    r.next_out = nullptr;
    r.avail_out = 0;
    needs_dictionary_ = result == Result::NeedDict;
    if (gzip_ != nullptr) {
        take_header();
        // A lasting StreamEnd is reported again by later calls: count the member once.
        if (result == Result::StreamEnd && (gzip_->record.done == 1 || member_resumed_) && !member_ended_) {
            member_ended_ = true;
            ++members_;
        }
    }
    return {consumed, produced, result};
}

Result Decompressor::reset() noexcept {
    if (record_ == nullptr) return Result::StreamError;
    const Result result = to_result(kx_unQMXzipReset(record_.get()));
    total_in_ = 0;
    total_out_ = 0;
    members_ = 0;
    needs_dictionary_ = false;
    member_ended_ = false;
    history_ = 0;
    skip_bits_ = 0;
    member_resumed_ = false;
    if (gzip_ != nullptr) {
        // The engine forgets a header record at a reset; the new stream gets it again.
        gzip_->header_taken = false;
        kx_unQMXzipGetHeader(record_.get(), &gzip_->record);
    }
    return result;
}

Result Decompressor::next_member() noexcept {
    if (record_ == nullptr || !member_ended_) return Result::StreamError;
    const Result result = to_result(kx_unQMXzipNextMember(record_.get()));
    if (result == Result::Ok) {
        member_ended_ = false;
        member_resumed_ = false;
        gzip_->header_taken = false;
        // A member's distances reach only into its own output, so a checkpoint taken in the new
        // member holds none of the last one's, and a decoder restored from it refuses what the
        // straight decoder refuses.
        history_ = 0;
    }
    return result;
}

const GzipHeader *Decompressor::gzip_header() const noexcept {
    return gzip_ != nullptr && gzip_->header_taken ? &gzip_->header : nullptr;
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
    if (result == Result::Ok) history_ = static_cast<std::uint32_t>(std::min<std::size_t>(dictionary.size(), kWindowBytes));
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
                                     std::span<const std::uint8_t> dictionary, Framing framing) {
    Decompressor decoder(framing);
    if (framing == Framing::Raw && !dictionary.empty()) {
        if (const Result set = decoder.set_dictionary(dictionary); set != Result::Ok) {
            if (set == Result::MemError) throw std::bad_alloc();
            throw Error(set, "the dictionary cannot be set");
        }
    }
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
            if (pos != stream.size() && decoder.member_ended() && starts_a_member(stream.subspan(pos))) {
                decoder.next_member(); // cannot fail: a member has just ended
                break;
            }
            if (pos != stream.size()) {
                throw Error(Result::DataError, "bytes after the end of the stream", pos);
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
            throw Error(Result::BufError, "unexpected end of input", stream.size());
        case Result::MemError:
            throw std::bad_alloc();
        case Result::DataError:
        case Result::StreamError:
        case Result::Errno:
        case Result::VersionError: {
            const std::string_view message = decoder.message();
            const std::string_view text = message.empty() ? to_string(step.result) : message;
            throw Error(step.result, with_framing_hint(text, framing, stream), detail::fault_offset(message, pos));
        }
        }
    }
}

} // namespace OrvZlib

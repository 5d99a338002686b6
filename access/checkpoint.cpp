// Checkpoints: the serialised form and its reader, and the Decompressor's steps that take a
// checkpoint at a block boundary and restore one into a new decoder.
#include "access/checkpoint.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "binding/decompressor_record.h"
#include "access/le_fields.h"
#include "checksum/crc32.h"
#include "engine/orvzlib.h"

namespace OrvZlib {

namespace {

// Turns a decoder's state at a block boundary into a Checkpoint and bytes, and back again.
// checkpoint() gathers position, check values and window from the engine, and serialise() writes
// them with a closing CRC. parse() tests magic, version, size, CRC and field values in that order,
// so the error names the first thing wrong. restore() needs a live record and applies the same
// plausible() test as parse(), because a caller can also fill in a Checkpoint by hand.
constexpr char kMagic[8] = {'O', 'R', 'V', 'Z', 'C', 'K', 'P', 'T'};

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
    return orvz::update_crc32(0, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

[[noreturn]] void refuse(const std::string &why) { throw Error(Result::DataError, "checkpoint " + why); }

// Auto gives false, and so does a number outside the enumerators that was cast to Framing.
bool framing_decided(Framing framing) {
    return framing == Framing::Raw || framing == Framing::Zlib || framing == Framing::Gzip;
}

// What no decoder can have reported: the fields a framing does not use must be 0.
bool plausible(const Checkpoint &c) {
    if (!framing_decided(c.framing) || c.history.size() > kCheckpointMaxHistory) return false;
    if (c.framing != Framing::Gzip && (c.member_size != 0 || c.members != 0)) return false;
    if (c.framing == Framing::Raw && c.check != 0) return false;
    return true;
}

} // namespace

std::vector<std::uint8_t> Checkpoint::serialise() const {
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    out.reserve(kCheckpointFixedBytes + history.size());
    detail::put_le(out, kCheckpointVersion, 1);
    detail::put_le(out, static_cast<std::uint64_t>(framing), 1);
    // 32768 still fits the two bytes. A longer history is cut here and at the copy below by the
    // same limit, so the length field matches the bytes that follow.
    detail::put_le(out, std::min(history.size(), kCheckpointMaxHistory), 2);
    detail::put_le(out, check, 4);
    detail::put_le(out, member_size, 4);
    detail::put_le(out, bit_position, 8);
    detail::put_le(out, total_out, 8);
    detail::put_le(out, members, 8);
    // Only the newest 32 KiB can ever be referred to.
    const std::size_t kept = std::min(history.size(), kCheckpointMaxHistory);
    out.insert(out.end(), history.end() - static_cast<std::ptrdiff_t>(kept), history.end());
    // The CRC is computed before put_le appends to the buffer, so it covers everything from the
    // magic to the last history byte but not itself.
    detail::put_le(out, crc_of(out), 4);
    return out;
}

Checkpoint Checkpoint::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        refuse("not recognised: the data does not start with ORVZCKPT");
    }
    detail::FieldReader in(bytes.subspan(sizeof kMagic));
    const auto version = in.le(1);
    // The version counts only if its byte was there: input of just the 8 magic bytes goes on to
    // the size message instead.
    if (in.fitted() && version != kCheckpointVersion) {
        refuse("format version " + std::to_string(version) + " is not one this library reads (it reads version " +
               std::to_string(kCheckpointVersion) + "); take the checkpoint again with this library");
    }
    Checkpoint c;
    const auto framing = in.le(1);
    const auto history_length = in.le(2);
    c.check = static_cast<std::uint32_t>(in.le(4));
    c.member_size = static_cast<std::uint32_t>(in.le(4));
    c.bit_position = in.le(8);
    c.total_out = in.le(8);
    c.members = in.le(8);
    // The length field has two bytes, so this sum cannot overflow. A history length of 100 makes
    // 148 bytes, of which the CRC covers the first 144. Lengths above 32768 get past this test and
    // are refused by plausible().
    const std::size_t expected = kCheckpointFixedBytes + history_length;
    if (!in.fitted() || bytes.size() != expected) {
        refuse("cut short or run on: " + std::to_string(bytes.size()) + " bytes where its history length makes " +
               std::to_string(in.fitted() ? expected : kCheckpointFixedBytes) + "; use the whole checkpoint as it was saved");
    }
    const auto history = in.take(history_length);
    const auto stored_crc = static_cast<std::uint32_t>(in.le(4));
    if (stored_crc != crc_of(bytes.first(expected - 4))) {
        refuse("damaged: its check value does not match its bytes; take the checkpoint again");
    }
    c.framing = static_cast<Framing>(framing);
    c.history.assign(history.begin(), history.end());
    // The number as read is tested too, since it was cast to Framing unchecked. Coming after the
    // CRC test, this refuses only bytes that are intact but hold impossible values.
    if (framing > 2 || !plausible(c)) refuse("holds values no decoder reports; take the checkpoint again");
    return c;
}

bool Decompressor::at_block_boundary() const noexcept {
    return record_ != nullptr && kx_unQMXzipBlockBoundary(record_.get(), nullptr) == 1;
}

std::optional<Checkpoint> Decompressor::checkpoint() const {
    if (record_ == nullptr) return std::nullopt;
    std::int32_t bits = 0;
    if (kx_unQMXzipBlockBoundary(record_.get(), &bits) != 1) return std::nullopt;
    Checkpoint c;
    std::int32_t framing = FRAMING_ZLIB;
    kx_unQMXzipGetCheck(record_.get(), &framing, &c.check, &c.member_size);
    c.framing = static_cast<Framing>(framing);
    // plausible() refuses a raw checkpoint with a non-zero check, so it is cleared here.
    if (c.framing == Framing::Raw) c.check = 0;
    // A byte whose leading bits a restore skips is not yet consumed, but its position is known.
    c.bit_position = total_in_ * 8 + skip_bits_ - static_cast<std::uint64_t>(bits);
    c.total_out = total_out_;
    c.members = c.framing == Framing::Gzip ? members_ : 0;
    c.history.resize(history_);
    // Starts as the buffer's size and is read back after the call, which decides how much history
    // is kept.
    std::uint32_t length = history_;
    kx_unQMXzipGetWindow(record_.get(), c.history.data(), &length);
    c.history.resize(length);
    return c;
}

Result Decompressor::restore(const Checkpoint &c) noexcept {
    if (record_ == nullptr || !plausible(c)) return Result::StreamError;
    z_stream_s &r = *record_;
    const std::int32_t resumed = kx_unQMXzipResumeAtBlock(&r, static_cast<std::int32_t>(c.framing), c.check,
                                                          c.member_size);
    // The counters below change only once the engine has accepted the resume.
    if (resumed != RESULT_OK) return static_cast<Result>(resumed);
    kx_unQMXzipSetWindow(&r, c.history.data(), static_cast<std::uint32_t>(c.history.size()));
    history_ = static_cast<std::uint32_t>(c.history.size());
    // The caller must feed input from this byte on, even when the block starts in the middle of
    // it.
    total_in_ = c.input_offset();
    total_out_ = c.total_out;
    members_ = c.members;
    skip_bits_ = static_cast<std::uint8_t>(c.bit_position % 8);
    // The record's counters keep only the low 32 bits; the full totals stay in total_in_ and
    // total_out_.
    r.total_in = static_cast<std::uint32_t>(total_in_);
    r.total_out = static_cast<std::uint32_t>(total_out_);
    member_resumed_ = c.framing == Framing::Gzip;
    return Result::Ok;
}

} // namespace OrvZlib

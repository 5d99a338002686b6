// Access-point indexes: the serialised form, the file identification, building one while
// decoding, and ranges decoded from the nearest point.
#include "access/access_index.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "access/le_fields.h"
#include "access/stream_walk.h"
#include "checksum/crc32.h"

namespace OrvZlib {

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'Z', 'I', 'N', 'D', 'X'};
constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kSampleBytes = 64 * 1024; // at each end of the file
constexpr std::size_t kWalkArea = 256 * 1024;   // output room of one call where output is handed on

std::uint32_t crc_of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
    return orvz::update_crc32(crc, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

[[noreturn]] void refuse(const std::string &why) { throw Error(Result::DataError, "index " + why); }

// The walk's decoder at the stream's start, given a raw stream's dictionary before it begins.
Decompressor start_decoder(Framing framing, std::span<const std::uint8_t> dictionary) {
    Decompressor decoder(framing);
    if (framing == Framing::Raw && !dictionary.empty() && decoder.set_dictionary(dictionary) != Result::Ok) {
        throw Error(Result::DataError, "the dictionary cannot be set");
    }
    return decoder;
}

} // namespace

std::vector<std::uint8_t> Index::serialise() const {
    std::vector<std::uint8_t> out(std::begin(kMagic), std::end(kMagic));
    detail::put_le(out, kIndexVersion, 1);
    detail::put_le(out, static_cast<std::uint64_t>(framing), 1);
    detail::put_le(out, 0, 2);
    detail::put_le(out, sample_check, 4);
    detail::put_le(out, compressed_size, 8);
    detail::put_le(out, uncompressed_size, 8);
    detail::put_le(out, spacing, 8);
    detail::put_le(out, points.size(), 8);
    for (const Checkpoint &point : points) {
        const std::vector<std::uint8_t> bytes = point.serialise();
        detail::put_le(out, bytes.size(), 4);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    detail::put_le(out, crc_of(out), 4);
    return out;
}

Index Index::parse(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        refuse("not recognised: the file does not start with ORVZINDX; give an index orvz --index wrote");
    }
    detail::FieldReader in(bytes.subspan(sizeof kMagic));
    const auto version = in.le(1);
    if (in.fitted() && version != kIndexVersion) {
        refuse("format version " + std::to_string(version) + " is not one this library reads (it reads version " +
               std::to_string(kIndexVersion) + "); make the index again with orvz --index");
    }
    // The check value first: every later field is then as it was written.
    if (bytes.size() < kHeaderBytes + 4) refuse("cut short; make the index again with orvz --index");
    const auto body = bytes.first(bytes.size() - 4);
    detail::FieldReader tail(bytes.last(4));
    if (tail.le(4) != crc_of(body)) refuse("damaged: its check value does not match its bytes; make it again");

    Index index;
    const auto framing = in.le(1);
    const auto reserved = in.le(2);
    index.sample_check = static_cast<std::uint32_t>(in.le(4));
    index.compressed_size = in.le(8);
    index.uncompressed_size = in.le(8);
    index.spacing = in.le(8);
    const auto count = in.le(8);
    if (framing > 2 || reserved != 0) refuse("names no framing this library knows; make the index again");
    index.framing = static_cast<Framing>(framing);
    // Each point takes at least its length field and a checkpoint's fixed part.
    if (count > (body.size() - kHeaderBytes) / (4 + kCheckpointFixedBytes)) refuse("cut short: fewer points than it counts");
    index.points.reserve(static_cast<std::size_t>(count));
    detail::FieldReader points(body.subspan(kHeaderBytes));
    for (std::uint64_t i = 0; i < count; ++i) {
        const auto length = points.le(4);
        const auto piece = points.take(static_cast<std::size_t>(length));
        if (!points.fitted()) refuse("cut short: fewer points than it counts");
        Checkpoint point = Checkpoint::parse(piece); // throws with the checkpoint's own error
        const Checkpoint *before = index.points.empty() ? nullptr : &index.points.back();
        if (point.framing != index.framing || point.total_out > index.uncompressed_size ||
            point.input_offset() >= index.compressed_size ||
            (before != nullptr && (point.bit_position <= before->bit_position || point.total_out <= before->total_out))) {
            refuse("holds access points out of order or beyond the file; make it again");
        }
        index.points.push_back(std::move(point));
    }
    if (points.position() != body.size() - kHeaderBytes) refuse("has bytes after its last point; make it again");
    return index;
}

std::uint32_t Index::sample_check_of(std::span<const std::uint8_t> compressed) {
    if (compressed.size() <= 2 * kSampleBytes) return crc_of(compressed);
    return crc_of(compressed.last(kSampleBytes), crc_of(compressed.first(kSampleBytes)));
}

void Index::check_matches(std::span<const std::uint8_t> compressed) const {
    if (compressed.size() != compressed_size || sample_check_of(compressed) != sample_check) {
        throw Error(Result::DataError, "the index was made for another file (" + std::to_string(compressed_size) +
                                           " bytes); make one for this file with orvz --index");
    }
}

const Checkpoint *Index::point_before(std::uint64_t offset) const noexcept {
    const auto after = std::upper_bound(points.begin(), points.end(), offset,
                                        [](std::uint64_t o, const Checkpoint &p) { return o < p.total_out; });
    return after == points.begin() ? nullptr : &*(after - 1);
}

IndexBuilder::IndexBuilder(std::uint64_t spacing) : spacing_(std::max<std::uint64_t>(spacing, 1)), next_at_(spacing_) {}

void IndexBuilder::observe(const Decompressor &decoder) {
    // The framing an automatic decoder found, from its first boundary, for an index with no points.
    if (!framing_known_ && decoder.at_block_boundary()) {
        if (const std::optional<Checkpoint> first = decoder.checkpoint(); first.has_value()) {
            framing_ = first->framing;
            framing_known_ = true;
        }
    }
    if (decoder.total_out() < next_at_ || !decoder.at_block_boundary()) return;
    std::optional<Checkpoint> point = decoder.checkpoint();
    if (!point.has_value() || (!points_.empty() && point->total_out == points_.back().total_out)) return;
    points_.push_back(std::move(*point));
    next_at_ = points_.back().total_out + spacing_;
}

Index IndexBuilder::finish(const Decompressor &decoder, std::uint64_t compressed_size, std::uint32_t sample_check) {
    Index index;
    index.framing = framing_known_ ? framing_ : decoder.framing() == Framing::Auto ? Framing::Zlib : decoder.framing();
    index.compressed_size = compressed_size;
    index.uncompressed_size = decoder.total_out();
    index.sample_check = sample_check;
    index.spacing = spacing_;
    index.points = std::move(points_);
    points_.clear();
    next_at_ = spacing_;
    framing_known_ = false;
    return index;
}

Index build_index(std::span<const std::uint8_t> compressed, Framing framing, std::uint64_t spacing,
                  std::span<const std::uint8_t> dictionary,
                  const std::function<void(std::span<const std::uint8_t>)> &sink) {
    Decompressor decoder = start_decoder(framing, dictionary);
    decoder.stop_at_blocks(true);
    IndexBuilder builder(spacing);
    std::vector<std::uint8_t> area(kWalkArea);
    detail::walk_stream(decoder, compressed, dictionary, area, detail::AreaUse::Reuse,
                        [&](std::span<const std::uint8_t> out) {
                            if (sink && !out.empty()) sink(out);
                            builder.observe(decoder);
                            return true;
                        });
    return builder.finish(decoder, compressed.size(), Index::sample_check_of(compressed));
}

void decompress_range(std::span<const std::uint8_t> compressed, std::uint64_t start, std::uint64_t length,
                      const Index *index, Framing framing,
                      const std::function<void(std::span<const std::uint8_t>)> &sink,
                      std::span<const std::uint8_t> dictionary) {
    if (index != nullptr) index->check_matches(compressed);
    const Checkpoint *point = index != nullptr ? index->point_before(start) : nullptr;
    Decompressor decoder = point == nullptr ? start_decoder(index != nullptr ? index->framing : framing, dictionary)
                                            : Decompressor(point->framing);
    std::size_t from = 0;
    if (point != nullptr) {
        if (const Result r = decoder.restore(*point); r != Result::Ok) throw Error(r, "the access point cannot be restored");
        from = static_cast<std::size_t>(point->input_offset());
    }
    const std::uint64_t end = length > UINT64_MAX - start ? UINT64_MAX : start + length;
    std::uint64_t at = decoder.total_out(); // output offset of the next byte produced
    std::vector<std::uint8_t> area(kWalkArea);
    detail::walk_stream(decoder, compressed.subspan(from), dictionary, area, detail::AreaUse::Reuse,
                        [&](std::span<const std::uint8_t> out) {
                            const std::uint64_t out_end = at + out.size();
                            const std::uint64_t lo = std::max(at, start);
                            const std::uint64_t hi = std::min(out_end, end);
                            if (lo < hi) sink(out.subspan(static_cast<std::size_t>(lo - at), static_cast<std::size_t>(hi - lo)));
                            at = out_end;
                            return at < end;
                        });
}

} // namespace OrvZlib

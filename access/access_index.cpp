// Access-point indexes: the serialised form, read whole or used in place, the file
// identification, building one while decoding, and ranges decoded from the nearest point.
#include "access/access_index.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "access/index_fit.h"
#include "access/le_fields.h"
#include "access/point_watch.h"
#include "access/stream_walk.h"
#include "checksum/crc32.h"

namespace OrvZlib {

namespace {

constexpr char kMagic[8] = {'O', 'R', 'V', 'Z', 'I', 'N', 'D', 'X'};
constexpr std::size_t kHeaderBytes = 48;
constexpr std::size_t kTrailerBytes = 4;
constexpr std::size_t kSampleBytes = 64 * 1024; // at each end of the file
// A point's fields read on a walk over the points: offsets within its serialised checkpoint.
constexpr std::size_t kPointBitField = 20;
constexpr std::size_t kPointOutputField = 28;
// A point's record with a full history: its length field and the longest checkpoint.
constexpr std::size_t kFullRecord = 4 + kCheckpointFixedBytes + kCheckpointMaxHistory;

std::uint32_t crc_of(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0) {
    return orvz::update_crc32(crc, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
}

[[noreturn]] void refuse(const std::string &why) { throw Error(Result::DataError, "index " + why); }
// The same for faults that a new index mends.
[[noreturn]] void refuse_made(const std::string &why) {
    refuse(why + "; make the index again with OrvZlib::build_index()");
}

// An access point's checkpoint; its own error, without its advice, as the index's.
Checkpoint point_of(std::span<const std::uint8_t> bytes) {
    try {
        return Checkpoint::parse(bytes);
    } catch (const Error &e) {
        const std::string what = e.what();
        refuse_made("holds a damaged access point (" + what.substr(0, what.find("; ")) + ")");
    }
}

[[noreturn]] void another_file(std::uint64_t compressed_size) {
    throw Error(Result::DataError, "the index was made for another file (" + std::to_string(compressed_size) +
                                       " bytes); make one for this file with OrvZlib::build_index()");
}

bool matches(std::span<const std::uint8_t> compressed, std::uint64_t size, std::uint32_t sample_check) {
    return compressed.size() == size && Index::sample_check_of(compressed) == sample_check;
}

detail::IndexSizes sizes_of(const Index &index) {
    return {index.framing, index.compressed_size, index.uncompressed_size};
}

std::uint64_t le_at(std::span<const std::uint8_t> bytes, std::size_t offset, int width) {
    detail::FieldReader in(bytes.subspan(offset));
    return in.le(width);
}

// The walk's decoder at the stream's start, given a raw stream's dictionary before it begins.
Decompressor start_decoder(Framing framing, std::span<const std::uint8_t> dictionary) {
    Decompressor decoder(framing);
    if (framing == Framing::Raw && !dictionary.empty() && decoder.set_dictionary(dictionary) != Result::Ok) {
        throw Error(Result::DataError, "the dictionary cannot be set", 0);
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
    const IndexView header(bytes); // the header's own checks, and the points' room
    // The check value first: every later field is then as it was written.
    const auto body = bytes.first(bytes.size() - 4);
    detail::FieldReader tail(bytes.last(4));
    if (tail.le(4) != crc_of(body)) refuse_made("damaged: its check value does not match its bytes");

    Index index;
    index.framing = header.framing();
    index.sample_check = header.sample_check();
    index.compressed_size = header.compressed_size();
    index.uncompressed_size = header.uncompressed_size();
    index.spacing = header.spacing();
    index.points.reserve(static_cast<std::size_t>(header.point_count()));
    const detail::IndexSizes sizes = sizes_of(index);
    detail::FieldReader points(body.subspan(kHeaderBytes));
    for (std::uint64_t i = 0; i < header.point_count(); ++i) {
        const auto length = points.le(4);
        const auto piece = points.take(static_cast<std::size_t>(length));
        if (!points.fitted()) refuse_made("cut short: fewer points than it counts");
        Checkpoint point = point_of(piece);
        if (const std::string why = detail::misfit_of(sizes, point, index.points.empty() ? nullptr : &index.points.back());
            !why.empty()) {
            refuse_made(why);
        }
        index.points.push_back(std::move(point));
    }
    if (points.position() != body.size() - kHeaderBytes) refuse_made("has bytes after its last point");
    return index;
}

IndexView::IndexView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
    if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        refuse("not recognised: the data does not start with ORVZINDX; give an index that "
               "OrvZlib::build_index() made");
    }
    detail::FieldReader in(bytes.subspan(sizeof kMagic));
    const auto version = in.le(1);
    if (in.fitted() && version != kIndexVersion) {
        refuse_made("format version " + std::to_string(version) + " is not one this library reads (it reads version " +
                    std::to_string(kIndexVersion) + ")");
    }
    if (bytes.size() < kHeaderBytes + kTrailerBytes) refuse_made("cut short");
    const auto framing = in.le(1);
    const auto reserved = in.le(2);
    sample_check_ = static_cast<std::uint32_t>(in.le(4));
    compressed_size_ = in.le(8);
    uncompressed_size_ = in.le(8);
    spacing_ = in.le(8);
    count_ = in.le(8);
    if (framing > 2 || reserved != 0) refuse_made("names no framing this library knows");
    framing_ = static_cast<Framing>(framing);
    if (const std::string why = detail::misfit_of({framing_, compressed_size_, uncompressed_size_}); !why.empty()) {
        refuse_made(why);
    }
    // Each point takes at least its length field and a checkpoint's fixed part.
    if (count_ > (bytes.size() - kHeaderBytes - kTrailerBytes) / (4 + kCheckpointFixedBytes)) {
        refuse_made("cut short: fewer points than it counts");
    }
}

void IndexView::check_matches(std::span<const std::uint8_t> compressed) const {
    if (!matches(compressed, compressed_size_, sample_check_)) another_file(compressed_size_);
}

IndexView::Place IndexView::after(const Place &place) const {
    if (place.number + 1 >= count_) return {count_, bytes_.size()};
    const std::size_t length = static_cast<std::size_t>(le_at(bytes_, place.offset, 4));
    const std::size_t next = place.offset + 4 + length;
    if (next + 4 + kCheckpointFixedBytes > bytes_.size() - kTrailerBytes) refuse_made("cut short: fewer points than it counts");
    return {place.number + 1, next};
}

IndexView::Place IndexView::place_before(std::uint64_t offset) const {
    Place found{count_, 0};
    if (count_ == 0) return found;
    // No record is longer than a point with a full history, so only an index whose every point
    // has one is this long: then the points lie at a fixed stride and a binary search reads a
    // few of them (the common case: every point after the first 32 KiB of output).
    if (bytes_.size() == kHeaderBytes + count_ * kFullRecord + kTrailerBytes) {
        const auto output_of = [&](std::uint64_t number) {
            const std::size_t at = kHeaderBytes + static_cast<std::size_t>(number) * kFullRecord;
            if (le_at(bytes_, at, 4) != kFullRecord - 4) refuse_made("damaged: a point's length does not fit its bytes");
            return le_at(bytes_, at + 4 + kPointOutputField, 8);
        };
        std::uint64_t lo = 0;
        std::uint64_t hi = count_; // points [0, lo) are at or before offset, [hi, count_) after it
        while (lo < hi) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (output_of(mid) <= offset) {
                lo = mid + 1;
            } else {
                hi = mid;
            }
        }
        if (lo == 0) return found;
        return {lo - 1, kHeaderBytes + static_cast<std::size_t>(lo - 1) * kFullRecord};
    }
    // Over the length fields and two fields of each point only; the point chosen is checked
    // whole when it is parsed.
    std::uint64_t last_bit = 0;
    std::uint64_t last_out = 0;
    for (Place p{0, kHeaderBytes}; p.number < count_; p = after(p)) {
        const std::size_t length = static_cast<std::size_t>(le_at(bytes_, p.offset, 4));
        if (length < kCheckpointFixedBytes || length > kCheckpointFixedBytes + kCheckpointMaxHistory ||
            p.offset + 4 + length > bytes_.size() - kTrailerBytes) {
            refuse_made("damaged: a point's length does not fit its bytes");
        }
        const std::uint64_t bit = le_at(bytes_, p.offset + 4 + kPointBitField, 8);
        const std::uint64_t out = le_at(bytes_, p.offset + 4 + kPointOutputField, 8);
        if (p.number > 0 && (bit <= last_bit || out <= last_out)) refuse_made("holds access points out of order");
        if (out > offset) break;
        found = p;
        last_bit = bit;
        last_out = out;
    }
    return found;
}

Checkpoint IndexView::point_at(const Place &place, const Checkpoint *before) const {
    const std::size_t length = static_cast<std::size_t>(le_at(bytes_, place.offset, 4));
    if (place.offset + 4 + length > bytes_.size() - kTrailerBytes) refuse_made("cut short: fewer points than it counts");
    Checkpoint point = point_of(bytes_.subspan(place.offset + 4, length));
    if (const std::string why = detail::misfit_of({framing_, compressed_size_, uncompressed_size_}, point, before);
        !why.empty()) {
        refuse_made(why);
    }
    return point;
}

std::optional<Checkpoint> IndexView::point_before(std::uint64_t offset) const {
    const Place place = place_before(offset);
    if (place.number == count_) return std::nullopt;
    return point_at(place, nullptr);
}

std::uint32_t Index::sample_check_of(std::span<const std::uint8_t> compressed) {
    if (compressed.size() <= 2 * kSampleBytes) return crc_of(compressed);
    return crc_of(compressed.last(kSampleBytes), crc_of(compressed.first(kSampleBytes)));
}

void Index::check_matches(std::span<const std::uint8_t> compressed) const {
    if (!matches(compressed, compressed_size, sample_check)) another_file(compressed_size);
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
    EndOfStream end;
    return build_index(compressed, framing, spacing, dictionary, sink, end);
}

Index build_index(std::span<const std::uint8_t> compressed, Framing framing, std::uint64_t spacing,
                  std::span<const std::uint8_t> dictionary,
                  const std::function<void(std::span<const std::uint8_t>)> &sink, EndOfStream &end) {
    Decompressor decoder = start_decoder(framing, dictionary);
    decoder.stop_at_blocks(true);
    IndexBuilder builder(spacing);
    std::vector<std::uint8_t> area(detail::kHandOnArea);
    end.offset = detail::walk_stream(
        decoder, compressed, 0, dictionary, area, detail::AreaUse::Reuse,
        [&](std::span<const std::uint8_t> out) {
            if (sink && !out.empty()) sink(out);
            builder.observe(decoder);
            return detail::kAllRoom;
        },
        nullptr, detail::kAllRoom, end.after);
    // The file's identification covers every byte given, those after the stream too.
    return builder.finish(decoder, compressed.size(), Index::sample_check_of(compressed));
}

// The points of an index used in place after the one a range starts from, each parsed when the
// decode comes to it and checked against the one before.
class IndexViewPoints final : public detail::PointSource {
public:
    // The points after the last one at or before output offset `offset`; that one goes to
    // `start` (nullopt: the stream's start, and every point comes after it).
    IndexViewPoints(const IndexView &view, std::uint64_t offset, std::optional<Checkpoint> &start)
        : view_(view), place_{0, kHeaderBytes} {
        const IndexView::Place place = view.place_before(offset);
        if (place.number == view.count_) return;
        start = view.point_at(place, nullptr);
        before_ = start;
        place_ = view.after(place);
    }

    std::uint64_t next_output() override {
        if (place_.number >= view_.count_) return UINT64_MAX;
        return le_at(view_.bytes_, place_.offset + 4 + kPointOutputField, 8);
    }
    const Checkpoint &next() override {
        if (!current_.has_value()) current_ = view_.point_at(place_, before_.has_value() ? &*before_ : nullptr);
        return *current_;
    }
    void advance() override {
        if (current_.has_value()) before_ = std::move(current_);
        current_.reset();
        place_ = view_.after(place_);
    }

private:
    const IndexView &view_;
    IndexView::Place place_;
    std::optional<Checkpoint> before_; // the point before place_, if read
    std::optional<Checkpoint> current_; // the point at place_, once read
};

namespace {

// A decoder placed at an access point (null: at the stream's start), and the input byte it is
// fed from.
struct RangeStart {
    Decompressor decoder;
    std::uint64_t from = 0;
};

RangeStart range_start(const Checkpoint *point, Framing framing, std::span<const std::uint8_t> dictionary) {
    if (point == nullptr) return {start_decoder(framing, dictionary), 0};
    RangeStart start{Decompressor(point->framing), point->input_offset()};
    if (start.decoder.restore(*point) != Result::Ok) {
        detail::index_mismatch(point->input_offset(), "holds an access point no decoder can resume at");
    }
    return start;
}

// The output room of the next call of a range that ends at `end`, the decoder at `at`: up to the
// range's end exactly, then one byte more. A byte there shows that the stream goes on; its end
// instead means that the trailer has been read and checked.
std::size_t room_after(std::uint64_t at, std::uint64_t end) {
    if (at > end) return detail::kStop;
    return at < end ? static_cast<std::size_t>(std::min<std::uint64_t>(end - at, detail::kHandOnArea)) : 1;
}

// The range from where `start` stands. `later` (null without an index) are the points after it,
// each compared with the decoder as it passes; `indexed_output` the output size the index gives.
std::uint64_t decode_range(std::span<const std::uint8_t> compressed, std::uint64_t first, std::uint64_t length,
                           RangeStart start, detail::PointSource *later, std::uint64_t indexed_output,
                           const std::function<void(std::span<const std::uint8_t>)> &sink,
                           std::span<const std::uint8_t> dictionary, RangeCheck check, EndOfStream &stream_end) {
    if (length == 0) return 0;
    Decompressor &decoder = start.decoder;
    const std::uint64_t end = length > UINT64_MAX - first ? UINT64_MAX : first + length;
    std::optional<detail::PointWatch> watch;
    if (later != nullptr) watch.emplace(*later, indexed_output);
    // Asked to, a range from an access point goes on past its end to the next point (or the
    // stream's end), handing on nothing more: nothing before it can tell whether the point it
    // started from holds the right output offset, history and check value.
    const bool check_start = check == RangeCheck::ToNextPoint && watch.has_value() && start.from != 0;
    const auto confirming = [&] { return check_start && !watch->arrived(); };
    // Stopping at every block end costs a little: only while a point lies where the decode may go.
    const auto watching = [&] {
        return watch.has_value() && (watch->in_doubt() || watch->next_output() <= end || confirming());
    };
    decoder.stop_at_blocks(watching());
    std::uint64_t at = decoder.total_out(); // output offset of the next byte produced
    std::uint64_t handed = 0;
    bool ended = false;
    std::vector<std::uint8_t> area(detail::kHandOnArea);
    const auto from = static_cast<std::size_t>(start.from);
    const std::size_t consumed = detail::walk_stream(
        decoder, compressed.subspan(from), from, dictionary, area, detail::AreaUse::Reuse,
        [&](std::span<const std::uint8_t> out) {
            const std::uint64_t out_end = at + out.size();
            const std::uint64_t lo = std::max(at, first);
            const std::uint64_t hi = std::min(out_end, end);
            if (lo < hi) {
                sink(out.subspan(static_cast<std::size_t>(lo - at), static_cast<std::size_t>(hi - lo)));
                handed += hi - lo;
            }
            at = out_end;
            if (!watch.has_value()) return room_after(at, end);
            watch->observe(decoder);
            decoder.stop_at_blocks(watching());
            // In doubt, the decode goes on to find out whether the stream or the index is at fault.
            return watch->in_doubt() || confirming() ? detail::kHandOnArea : room_after(at, end);
        },
        &ended, room_after(at, end), stream_end.after);
    if (ended && watch.has_value()) watch->at_end(decoder);
    if (ended) stream_end.offset = from + consumed;
    return handed;
}

} // namespace

std::uint64_t decompress_range(std::span<const std::uint8_t> compressed, std::uint64_t start, std::uint64_t length,
                               const Index *index, Framing framing,
                               const std::function<void(std::span<const std::uint8_t>)> &sink,
                               std::span<const std::uint8_t> dictionary, RangeCheck check) {
    EndOfStream end;
    return decompress_range(compressed, start, length, index, framing, sink, dictionary, check, end);
}

std::uint64_t decompress_range(std::span<const std::uint8_t> compressed, std::uint64_t start, std::uint64_t length,
                               const Index *index, Framing framing,
                               const std::function<void(std::span<const std::uint8_t>)> &sink,
                               std::span<const std::uint8_t> dictionary, RangeCheck check, EndOfStream &end) {
    if (index == nullptr) return decode_range(compressed, start, length, range_start(nullptr, framing, dictionary),
                                              nullptr, 0, sink, dictionary, check, end);
    index->check_matches(compressed);
    const detail::IndexSizes sizes = sizes_of(*index);
    if (const std::string why = detail::misfit_of(sizes); !why.empty()) detail::index_mismatch(std::nullopt, why);
    const Checkpoint *point = index->point_before(start);
    const std::size_t next = point == nullptr ? 0 : static_cast<std::size_t>(point - index->points.data()) + 1;
    if (point != nullptr) {
        if (const std::string why = detail::misfit_of(sizes, *point, next >= 2 ? point - 1 : nullptr); !why.empty()) {
            detail::index_mismatch(point->input_offset(), why);
        }
    }
    detail::VectorPoints later(index->points, next);
    return decode_range(compressed, start, length, range_start(point, index->framing, dictionary), &later,
                        index->uncompressed_size, sink, dictionary, check, end);
}

std::uint64_t decompress_range(std::span<const std::uint8_t> compressed, std::uint64_t start, std::uint64_t length,
                               const IndexView &index, const std::function<void(std::span<const std::uint8_t>)> &sink,
                               std::span<const std::uint8_t> dictionary, RangeCheck check) {
    EndOfStream end;
    return decompress_range(compressed, start, length, index, sink, dictionary, check, end);
}

std::uint64_t decompress_range(std::span<const std::uint8_t> compressed, std::uint64_t start, std::uint64_t length,
                               const IndexView &index, const std::function<void(std::span<const std::uint8_t>)> &sink,
                               std::span<const std::uint8_t> dictionary, RangeCheck check, EndOfStream &end) {
    index.check_matches(compressed);
    std::optional<Checkpoint> point;
    IndexViewPoints later(index, start, point);
    return decode_range(compressed, start, length, range_start(point.has_value() ? &*point : nullptr, index.framing(),
                                                               dictionary),
                        &later, index.uncompressed_size(), sink, dictionary, check, end);
}

} // namespace OrvZlib

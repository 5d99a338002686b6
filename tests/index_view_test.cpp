// An index used in place: the same points and ranges as the index read whole, the header
// checked at once, and only the points a range needs read, each by its own check value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "access/access_index.h"
#include "tests/support/access_calls.h"
#include "tests/support/checkpoint_kinds.h"

namespace {

using OrvZlib::Index;
using OrvZlib::IndexView;
using orvz_test::Bytes;
using orvz_test::CheckpointKind;
using orvz_test::dictionary_of;
using orvz_test::error_of;

Bytes range_in_place(const CheckpointKind &kind, const Bytes &index_bytes, std::uint64_t start, std::uint64_t length) {
    Bytes out;
    OrvZlib::decompress_range(
        kind.stream, start, length, IndexView(index_bytes),
        [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); },
        dictionary_of(kind));
    return out;
}

// Where point `i` starts in a serialised index: after the 48-byte header and the points before.
std::size_t offset_of_point(const Index &index, std::size_t i) {
    std::size_t at = 48;
    for (std::size_t k = 0; k < i; ++k) at += 4 + index.points[k].serialise().size();
    return at;
}

TEST(IndexView, HasTheFieldsAndPointsOfTheIndexReadWhole) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        SCOPED_TRACE(kind.name);
        const Index index = OrvZlib::build_index(kind.stream, kind.framing, 4000, dictionary_of(kind));
        const Bytes bytes = index.serialise();
        const IndexView view(bytes);
        EXPECT_EQ(view.framing(), index.framing);
        EXPECT_EQ(view.compressed_size(), index.compressed_size);
        EXPECT_EQ(view.uncompressed_size(), index.uncompressed_size);
        EXPECT_EQ(view.sample_check(), index.sample_check);
        EXPECT_EQ(view.spacing(), index.spacing);
        EXPECT_EQ(view.point_count(), index.points.size());
        for (const std::uint64_t offset : {std::uint64_t{0}, index.points.front().total_out - 1,
                                           index.points.front().total_out, index.points[index.points.size() / 2].total_out + 7,
                                           index.points.back().total_out, index.uncompressed_size + 5}) {
            SCOPED_TRACE(offset);
            const OrvZlib::Checkpoint *whole = index.point_before(offset);
            const std::optional<OrvZlib::Checkpoint> in_place = view.point_before(offset);
            ASSERT_EQ(in_place.has_value(), whole != nullptr);
            if (whole != nullptr) {
                EXPECT_EQ(*in_place, *whole);
            }
        }
        const std::uint64_t n = kind.data.size();
        for (const std::uint64_t start : {std::uint64_t{0}, n / 3, index.points.back().total_out - 3, n - 5}) {
            EXPECT_EQ(range_in_place(kind, bytes, start, 9000),
                      Bytes(kind.data.begin() + static_cast<std::ptrdiff_t>(start),
                            kind.data.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(start + 9000, n))));
        }
    }
}

TEST(IndexView, FindsPointsOfFullHistoryByTheirStride) {
    const auto kinds = orvz_test::checkpoint_kinds();
    const CheckpointKind &kind = kinds[2];
    // Points every 33 KiB or more of output: each has a full history, so a fixed stride.
    const Index index = OrvZlib::build_index(kind.stream, kind.framing, 33 * 1024);
    const Bytes bytes = index.serialise();
    ASSERT_GE(index.points.size(), 2u);
    ASSERT_EQ(bytes.size(), 48 + index.points.size() * (4 + 48 + 32768) + 4);
    const IndexView view(bytes);
    for (const auto &p : index.points) {
        for (const std::uint64_t offset : {p.total_out - 1, p.total_out, p.total_out + 1}) {
            SCOPED_TRACE(offset);
            const OrvZlib::Checkpoint *whole = index.point_before(offset);
            const std::optional<OrvZlib::Checkpoint> in_place = view.point_before(offset);
            ASSERT_EQ(in_place.has_value(), whole != nullptr);
            if (whole != nullptr) {
                EXPECT_EQ(*in_place, *whole);
            }
        }
    }
    EXPECT_EQ(range_in_place(kind, bytes, kind.data.size() / 2, 50000),
              Bytes(kind.data.begin() + static_cast<std::ptrdiff_t>(kind.data.size() / 2),
                    kind.data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(kind.data.size() / 2 + 50000,
                                                                                         kind.data.size()))));
    // A length field the search lands on that does not say so is damage.
    Bytes astray = bytes;
    astray[offset_of_point(index, index.points.size() / 2)] ^= 0x01;
    const std::string error = error_of([&] { IndexView(astray).point_before(index.uncompressed_size); });
    EXPECT_NE(error.find("length does not fit"), std::string::npos) << error;
}

TEST(IndexView, ReadsOnlyThePointsARangeNeeds) {
    const auto kinds = orvz_test::checkpoint_kinds();
    const CheckpointKind &kind = kinds[2];
    const Index index = OrvZlib::build_index(kind.stream, kind.framing, 3000);
    ASSERT_GE(index.points.size(), 8u);
    // A byte of the history of the last point but one: its own check value no longer fits, and
    // the index's either.
    Bytes bytes = index.serialise();
    const std::size_t last = index.points.size() - 2;
    bytes[offset_of_point(index, last) + 4 + 44 + 100] ^= 1;
    EXPECT_NE(error_of([&] { Index::parse(bytes); }).find("damaged"), std::string::npos);
    // A range near the start never reads it.
    EXPECT_EQ(range_in_place(kind, bytes, 100, 4000), Bytes(kind.data.begin() + 100, kind.data.begin() + 4100));
    // A range that starts from it, or passes it, does.
    const std::string from_it = error_of([&] { range_in_place(kind, bytes, index.points[last].total_out + 1, 10); });
    EXPECT_NE(from_it.find("checkpoint damaged"), std::string::npos) << from_it;
    EXPECT_NE(from_it.find("make the index again with OrvZlib::build_index()"), std::string::npos) << from_it;
    const std::string across = error_of([&] { 
        range_in_place(kind, bytes, index.points[last - 1].total_out,
                       index.points[last].total_out - index.points[last - 1].total_out + 10);
    });
    EXPECT_NE(across.find("checkpoint damaged"), std::string::npos) << across;
}

TEST(IndexView, RefusesABadHeaderAtOnce) {
    const auto kinds = orvz_test::checkpoint_kinds();
    const Index index = OrvZlib::build_index(kinds[2].stream, kinds[2].framing, 3000);
    const Bytes good = index.serialise();
    struct Case {
        const char *what;
        std::size_t at; // the byte changed, or SIZE_MAX to cut the index to 40 bytes
        std::uint8_t value;
        const char *expected;
    };
    const Case cases[] = {
        {"magic", 0, 'X', "not recognised"},
        {"version", 8, 9, "format version 9"},
        {"framing", 9, 7, "names no framing"},
        {"point count", 47, 1, "fewer points than it counts"},
        {"output size", 31, 0x40, "more than"},
        {"cut", SIZE_MAX, 0, "cut short"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes = good;
        if (c.at == SIZE_MAX) {
            bytes.resize(40);
        } else {
            bytes[c.at] = c.value;
        }
        const std::string error = error_of([&] { IndexView view(bytes); });
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_NE(error.find("OrvZlib::build_index()"), std::string::npos) << error;
    }
    // A length field that leads the walk astray.
    Bytes astray = good;
    astray[offset_of_point(index, 1)] ^= 0x10;
    const std::string error = error_of([&] { IndexView(astray).point_before(index.uncompressed_size); });
    EXPECT_NE(error, "no error");
}

} // namespace

// What ranges and the parallel decoder check beyond the bytes they hand on: the trailer of a
// range that reaches the end, the access points a decode passes, index sizes the compressed
// size cannot produce, and faults reported as a straight decode reports them, at their input
// byte, after the bytes before them went to the sink.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "access/access_index.h"
#include "access/parallel_decode.h"
#include "tests/support/access_calls.h"
#include "tests/support/checkpoint_kinds.h"

namespace {

using OrvZlib::Framing;
using OrvZlib::Index;
using OrvZlib::Result;
using orvz_test::Bytes;
using orvz_test::CheckpointKind;
using orvz_test::dictionary_of;

constexpr std::uint64_t kSpacing = 5000;
const std::string kMismatch = "the index does not fit the stream";

// An error that puts the fault in the index and says how to make one that fits: found while
// decoding ("the index does not fit the stream ...") or while reading the index's points.
bool blames_index(const std::string &what) {
    return (what.find(kMismatch) != std::string::npos || what.rfind("index ", 0) == 0) &&
           what.find("OrvZlib::build_index()") != std::string::npos;
}

Index index_of(const CheckpointKind &kind, std::uint64_t spacing = kSpacing) {
    return OrvZlib::build_index(kind.stream, kind.framing, spacing, dictionary_of(kind));
}

// An index made to fit a changed file as far as the file's identification goes.
Index fitted_to(Index index, const Bytes &stream) {
    index.compressed_size = stream.size();
    index.sample_check = Index::sample_check_of(stream);
    return index;
}

// What a call did: the bytes it handed on and the error it ended with, if any.
struct Outcome {
    Bytes out;
    bool failed = false;
    Result result = Result::Ok;
    std::string what;
    std::optional<std::uint64_t> at;
    std::uint64_t returned = 0;
};

template <typename Call> Outcome outcome_of(Call call) {
    Outcome o;
    const auto sink = [&](std::span<const std::uint8_t> piece) { o.out.insert(o.out.end(), piece.begin(), piece.end()); };
    try {
        o.returned = call(sink);
    } catch (const OrvZlib::Error &e) {
        o.failed = true;
        o.result = e.result();
        o.what = e.what();
        o.at = e.input_offset();
    }
    return o;
}

// A straight decode, as the plain tool reads a file: the output before the fault, its message
// and its input byte (a wrong check value at the trailer word's first byte).
Outcome straight(const Bytes &stream, Framing framing, const Bytes &raw_dictionary, const Bytes &zlib_dictionary) {
    OrvZlib::Decompressor d(framing);
    if (!raw_dictionary.empty()) d.set_dictionary(raw_dictionary);
    const orvz_test::Decoded run = orvz_test::decode_rest(d, stream, 0, zlib_dictionary);
    Outcome o;
    o.out = run.output;
    if (run.last == Result::StreamEnd && run.total_in == stream.size()) return o;
    o.failed = true;
    o.result = run.last == Result::BufError || run.last == Result::Ok ? Result::BufError : run.last;
    o.what = o.result == Result::BufError ? "unexpected end of input" : std::string(d.message());
    const bool trailer_word = o.what == "incorrect data check" || o.what == "incorrect length check";
    o.at = o.result == Result::BufError ? stream.size() : run.total_in - (trailer_word ? 4 : 0);
    return o;
}

Outcome straight(const CheckpointKind &kind, const Bytes &stream) {
    return straight(stream, kind.framing, kind.raw_dictionary, kind.zlib_dictionary);
}

Bytes slice(const Bytes &data, std::uint64_t start, std::uint64_t length) {
    const std::uint64_t lo = std::min<std::uint64_t>(start, data.size());
    const std::uint64_t hi = std::min<std::uint64_t>(start + length, data.size());
    return Bytes(data.begin() + static_cast<std::ptrdiff_t>(lo), data.begin() + static_cast<std::ptrdiff_t>(hi));
}

// The three ways to read a range: without an index, with one in memory, with one in place.
enum class Way { NoIndex, Index, InPlace };
constexpr Way kWays[] = {Way::NoIndex, Way::Index, Way::InPlace};
const char *name_of(Way way) { return way == Way::NoIndex ? "no index" : way == Way::Index ? "index" : "in place"; }

Outcome range(const CheckpointKind &kind, const Bytes &stream, const Index &index, Way way, std::uint64_t start,
              std::uint64_t length, OrvZlib::RangeCheck check = OrvZlib::RangeCheck::PassedPoints) {
    const Bytes serialised = index.serialise();
    return outcome_of([&](const auto &sink) -> std::uint64_t {
        switch (way) {
        case Way::NoIndex:
            return OrvZlib::decompress_range(stream, start, length, nullptr, kind.framing, sink, dictionary_of(kind),
                                             check);
        case Way::Index:
            return OrvZlib::decompress_range(stream, start, length, &index, kind.framing, sink, dictionary_of(kind),
                                             check);
        case Way::InPlace:
            return OrvZlib::decompress_range(stream, start, length, OrvZlib::IndexView(serialised), sink,
                                             dictionary_of(kind), check);
        }
        return 0;
    });
}

void expect_same_fault(const Outcome &got, const Outcome &expected) {
    ASSERT_TRUE(expected.failed);
    EXPECT_TRUE(got.failed);
    EXPECT_EQ(got.what, expected.what);
    EXPECT_EQ(got.result, expected.result);
    EXPECT_EQ(got.at, expected.at);
}

const CheckpointKind &kind_named(const std::vector<CheckpointKind> &kinds, const std::string &name) {
    for (const CheckpointKind &k : kinds) {
        if (k.name == name) return k;
    }
    throw std::runtime_error("no stream kind " + name);
}

TEST(RangeTrailer, ARangeReachingTheEndChecksTheTrailerAndACutStream) {
    const auto kinds = orvz_test::checkpoint_kinds();
    struct Damage {
        const char *kind;
        const char *what;
        std::size_t from_end; // the byte changed, counted back from the end; 0: cut 3 bytes
    };
    const Damage damages[] = {
        {"dynamic", "Adler-32", 1},
        {"zlib with dictionary", "Adler-32", 4},
        {"gzip, three members", "CRC-32", 6},
        {"gzip, three members", "length", 2},
        {"dynamic", "cut", 0},
        {"gzip, three members", "cut", 0},
    };
    for (const Damage &damage : damages) {
        const CheckpointKind &kind = kind_named(kinds, damage.kind);
        SCOPED_TRACE(std::string(damage.kind) + ", " + damage.what);
        Bytes stream = kind.stream;
        if (damage.from_end == 0) {
            stream.resize(stream.size() - 3);
        } else {
            stream[stream.size() - damage.from_end] ^= 0x40;
        }
        const Outcome expected = straight(kind, stream);
        const Index index = fitted_to(index_of(kind), stream);
        const std::uint64_t n = kind.data.size();
        struct Case {
            std::uint64_t start, length;
        };
        for (const Case c : {Case{0, n}, Case{n - 1000, 1000}, Case{n - 1, 1}, Case{n - 1000, 5000}, Case{n, 7}}) {
            for (const Way way : kWays) {
                SCOPED_TRACE(testing::Message() << c.start << " + " << c.length << ", " << name_of(way));
                const Outcome got = range(kind, stream, index, way, c.start, c.length);
                expect_same_fault(got, expected);
                // Everything of the range went to the sink before the fault.
                EXPECT_EQ(got.out, slice(kind.data, c.start, c.length));
            }
        }
        // A range that stops one byte short of the end is whole without the trailer.
        for (const Way way : kWays) {
            SCOPED_TRACE(name_of(way));
            const Outcome got = range(kind, stream, index, way, n - 1000, 999);
            EXPECT_FALSE(got.failed) << got.what;
            EXPECT_EQ(got.returned, 999u);
            EXPECT_EQ(got.out, slice(kind.data, n - 1000, 999));
        }
    }
}

TEST(RangeTrailer, AGzipRangeEndingWithAMemberChecksThatMembersTrailer) {
    const auto kinds = orvz_test::checkpoint_kinds();
    const CheckpointKind &kind = kind_named(kinds, "gzip, three members");
    const Index index = index_of(kind);
    // The first member's end: where the members count steps up.
    const OrvZlib::Checkpoint *in_second = nullptr;
    for (const auto &p : index.points) {
        if (p.members == 1) {
            in_second = &p;
            break;
        }
    }
    ASSERT_NE(in_second, nullptr);
    // The first member is 20000 bytes of output; its trailer is its last 8 bytes.
    OrvZlib::Decompressor d(Framing::Gzip);
    const orvz_test::Decoded first = orvz_test::decode_rest(d, kind.stream, 0);
    ASSERT_EQ(first.members, 3u);
    Bytes stream = kind.stream;
    OrvZlib::Decompressor one(Framing::Gzip);
    Bytes area(1 << 20);
    const auto step = one.decompress(stream, area);
    ASSERT_EQ(step.result, Result::StreamEnd);
    const std::size_t member_end = step.consumed;
    stream[member_end - 5] ^= 1; // the first member's CRC-32
    const Outcome expected = straight(kind, stream);
    const Index fitted = fitted_to(index, stream);
    for (const Way way : kWays) {
        SCOPED_TRACE(name_of(way));
        const Outcome got = range(kind, stream, fitted, way, step.produced - 100, 100);
        expect_same_fault(got, expected);
        EXPECT_EQ(got.out, slice(kind.data, step.produced - 100, 100));
    }
}

TEST(RangeReturns, TheNumberOfBytesHandedOn) {
    const auto kinds = orvz_test::checkpoint_kinds();
    const CheckpointKind &kind = kinds[2];
    const Index index = index_of(kind);
    const std::uint64_t n = kind.data.size();
    for (const Way way : kWays) {
        EXPECT_EQ(range(kind, kind.stream, index, way, 100, 5000).returned, 5000u);
        EXPECT_EQ(range(kind, kind.stream, index, way, n - 10, 5000).returned, 10u);
        EXPECT_EQ(range(kind, kind.stream, index, way, n + 10, 5000).returned, 0u);
        EXPECT_EQ(range(kind, kind.stream, index, way, 0, 0).returned, 0u);
    }
}

// Changes to one access point that keep every check value of the index's format good.
struct PointChange {
    const char *what;
    void (*apply)(OrvZlib::Checkpoint &);
};
const PointChange kPointChanges[] = {
    {"output offset + 1000", [](OrvZlib::Checkpoint &p) { p.total_out += 1000; }},
    {"check value", [](OrvZlib::Checkpoint &p) { p.check ^= 1; }},
    {"history", [](OrvZlib::Checkpoint &p) { p.history.back() ^= 0x20; }},
    {"bit position", [](OrvZlib::Checkpoint &p) { p.bit_position += 8; }},
};

TEST(RangeAccessPoints, ARangePassingAPointThatDoesNotFitIsAnError) {
    const auto kinds = orvz_test::checkpoint_kinds();
    for (const char *name : {"dynamic", "mixed", "gzip, three members"}) {
        const CheckpointKind &kind = kind_named(kinds, name);
        const Index good = index_of(kind);
        ASSERT_GE(good.points.size(), 4u);
        const std::size_t mid = good.points.size() / 2;
        for (const PointChange &change : kPointChanges) {
            SCOPED_TRACE(std::string(name) + ", " + change.what);
            Index bad = good;
            change.apply(bad.points[mid]);
            // From the point before, across the changed one.
            const std::uint64_t start = good.points[mid - 1].total_out + 10;
            const std::uint64_t length = good.points[mid].total_out - start + 2000;
            for (const Way way : {Way::Index, Way::InPlace}) {
                SCOPED_TRACE(name_of(way));
                const Outcome got = range(kind, kind.stream, bad, way, start, length);
                EXPECT_TRUE(got.failed);
                EXPECT_TRUE(blames_index(got.what)) << got.what;
                EXPECT_TRUE(std::equal(got.out.begin(), got.out.end(), kind.data.begin() + static_cast<std::ptrdiff_t>(start)));
            }
            // A short range from the changed point, ending well before the next one, checked to
            // the next point: the decode goes on there, so a start that does not fit fails, or
            // gives the right bytes (a changed history byte nothing refers to changes nothing),
            // never other bytes without an error. A wrong output offset is the index's fault; a
            // wrong check value or history may show only in the trailer, which damaged data would
            // fail alike, so the stream's error stands.
            {
                const std::uint64_t from = std::max(good.points[mid].total_out, bad.points[mid].total_out) + 5;
                for (const Way way : {Way::Index, Way::InPlace}) {
                    SCOPED_TRACE(std::string("short range from it, ") + name_of(way));
                    const Outcome got = range(kind, kind.stream, bad, way, from, 100, OrvZlib::RangeCheck::ToNextPoint);
                    EXPECT_TRUE(got.failed || got.out == slice(kind.data, from, 100));
                    if (std::string(change.what) == "output offset + 1000") {
                        EXPECT_TRUE(blames_index(got.what)) << got.what;
                    }
                }
            }
            // A range from the changed point across the next one.
            if (std::string(change.what) == "output offset + 1000") {
                const std::uint64_t from = bad.points[mid].total_out + 5;
                for (const Way way : {Way::Index, Way::InPlace}) {
                    const Outcome got = range(kind, kind.stream, bad, way, from, good.points[mid + 1].total_out);
                    EXPECT_TRUE(blames_index(got.what)) << got.what;
                }
            }
        }
        // The stream's end is where the index says too.
        Index longer = good;
        longer.uncompressed_size += 1;
        for (const Way way : {Way::Index, Way::InPlace}) {
            const Outcome got = range(kind, kind.stream, longer, way, kind.data.size() - 100, 100);
            EXPECT_NE(got.what.find(kMismatch), std::string::npos) << got.what;
        }
        // A good index passes every check, also checked to the next point from anywhere.
        for (const Way way : {Way::Index, Way::InPlace}) {
            const Outcome got = range(kind, kind.stream, good, way, 0, kind.data.size());
            EXPECT_FALSE(got.failed) << got.what;
            EXPECT_EQ(got.out, kind.data);
            for (std::size_t p = 0; p < good.points.size(); ++p) {
                const std::uint64_t from = good.points[p].total_out + 7;
                const Outcome checked = range(kind, kind.stream, good, way, from, 50, OrvZlib::RangeCheck::ToNextPoint);
                EXPECT_FALSE(checked.failed) << checked.what;
                EXPECT_EQ(checked.out, slice(kind.data, from, 50));
            }
        }
    }
}

TEST(IndexSizes, SizesTheCompressedSizeCannotProduceAreRefusedBeforeAnyOutput) {
    const auto kinds = orvz_test::checkpoint_kinds();
    const CheckpointKind &kind = kinds[2];
    const Index good = index_of(kind);
    struct Case {
        const char *what;
        void (*apply)(Index &);
    };
    const Case cases[] = {
        {"2^63 bytes", [](Index &i) { i.uncompressed_size = std::uint64_t{1} << 63; }},
        {"just past 1032:1", [](Index &i) { i.uncompressed_size = i.compressed_size * 1032 + 1; }},
        {"a point far out",
         [](Index &i) {
             i.points[1].total_out = i.points[0].total_out + (i.points[1].bit_position - i.points[0].bit_position) * 129 + 1;
             i.points.resize(2);
             i.uncompressed_size = i.points[1].total_out + 1000;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Index bad = good;
        c.apply(bad);
        // Read from its bytes, whole or in place.
        const Bytes bytes = bad.serialise();
        const Outcome parsed = outcome_of([&](const auto &) { return Index::parse(bytes).points.size(); });
        EXPECT_TRUE(parsed.failed);
        EXPECT_NE(parsed.what.find("OrvZlib::build_index()"), std::string::npos) << parsed.what;
        if (std::string(c.what) != "a point far out") {
            EXPECT_THROW(OrvZlib::IndexView{bytes}, OrvZlib::Error);
        }
        // Given in memory.
        const Outcome parallel = outcome_of([&](const auto &sink) {
            OrvZlib::decompress_parallel(kind.stream, bad, 4, sink);
            return std::uint64_t{0};
        });
        EXPECT_TRUE(parallel.failed);
        EXPECT_NE(parallel.what.find(kMismatch), std::string::npos) << parallel.what;
        EXPECT_TRUE(parallel.out.empty());
        EXPECT_THROW(OrvZlib::decompress_parallel(kind.stream, bad, 4), OrvZlib::Error);
        // A range checks the sizes, and the points it starts from or passes.
        const Outcome ranged = range(kind, kind.stream, bad, Way::Index, 0, kind.data.size());
        EXPECT_NE(ranged.what.find(kMismatch), std::string::npos) << ranged.what;
    }
}

TEST(IndexSizes, AGzipPointOfTheFirstMemberHasItsOutputAsMemberLength) {
    const auto kinds = orvz_test::checkpoint_kinds();
    const Index good = index_of(kind_named(kinds, "gzip, three members"));
    ASSERT_EQ(good.points.front().members, 0u);
    Index bad = good;
    bad.points.front().member_size += 1;
    const std::string error = outcome_of([&](const auto &) { return Index::parse(bad.serialise()).points.size(); }).what;
    EXPECT_NE(error.find("member length"), std::string::npos) << error;
}

TEST(ParallelFaults, DamageInTheStreamIsReportedAsAStraightDecodeReportsIt) {
    const auto kinds = orvz_test::checkpoint_kinds();
    for (const CheckpointKind &kind : kinds) {
        SCOPED_TRACE(kind.name);
        const Index index = index_of(kind, 2000);
        ASSERT_GE(index.points.size(), 4u);
        const std::size_t mid = index.points.size() / 2;
        const std::size_t at = static_cast<std::size_t>(index.points[mid].input_offset());
        struct Damage {
            const char *what;
            std::size_t offset;
            std::size_t bytes;
            std::uint8_t value;
        };
        for (const Damage &damage : {Damage{"a flipped bit", at + 40, 1, 0x10}, Damage{"overwritten", at + 30, 40, 0xff},
                                     Damage{"trailer", kind.stream.size() - 2, 1, 0x01}}) {
            SCOPED_TRACE(damage.what);
            Bytes stream = kind.stream;
            for (std::size_t i = 0; i < damage.bytes; ++i) stream[damage.offset + i] ^= damage.value;
            const Outcome expected = straight(kind, stream);
            if (!expected.failed) continue; // raw data may decode to other bytes without a fault
            const Index fitted = fitted_to(index, stream);
            for (const unsigned threads : {1u, 4u}) {
                SCOPED_TRACE(threads);
                const Outcome got = outcome_of([&](const auto &sink) {
                    OrvZlib::decompress_parallel(stream, fitted, threads, sink, dictionary_of(kind));
                    return std::uint64_t{0};
                });
                expect_same_fault(got, expected);
                EXPECT_EQ(got.out, expected.out);
            }
            // A range from an access point places the fault in the whole file too.
            const std::uint64_t start = index.points[mid - 1].total_out + 1;
            for (const Way way : kWays) {
                SCOPED_TRACE(name_of(way));
                const Outcome got = range(kind, stream, fitted, way, start, kind.data.size());
                expect_same_fault(got, expected);
            }
            const Outcome built = outcome_of([&](const auto &sink) {
                return OrvZlib::build_index(stream, kind.framing, kSpacing, dictionary_of(kind), sink).uncompressed_size;
            });
            expect_same_fault(built, expected);
            EXPECT_EQ(built.out, expected.out);
        }
    }
}

TEST(ParallelFaults, AnIndexThatDoesNotFitASoundStreamIsBlamedAfterTheTrueOutput) {
    const auto kinds = orvz_test::checkpoint_kinds();
    for (const char *name : {"dynamic", "gzip, three members", "raw"}) {
        const CheckpointKind &kind = kind_named(kinds, name);
        const Index good = index_of(kind, 2000);
        const std::size_t mid = good.points.size() / 2;
        for (const PointChange &change : kPointChanges) {
            SCOPED_TRACE(std::string(name) + ", " + change.what);
            Index bad = good;
            change.apply(bad.points[mid]);
            if (kind.framing == Framing::Raw && std::string(change.what) == "check value") continue;
            const Outcome got = outcome_of([&](const auto &sink) {
                OrvZlib::decompress_parallel(kind.stream, bad, 4, sink, dictionary_of(kind));
                return std::uint64_t{0};
            });
            EXPECT_TRUE(got.failed);
            EXPECT_NE(got.what.find(kMismatch), std::string::npos) << got.what;
            EXPECT_NE(got.what.find("OrvZlib::build_index()"), std::string::npos) << got.what;
            EXPECT_TRUE(got.at.has_value());
            EXPECT_TRUE(std::equal(got.out.begin(), got.out.end(), kind.data.begin()));
            // A gzip point's member length says where it should be: refused before any output.
            if (kind.framing == Framing::Gzip && std::string(change.what) == "output offset + 1000") {
                EXPECT_TRUE(got.out.empty());
            } else {
                EXPECT_GE(got.out.size(), good.points[mid - 1].total_out);
            }
        }
    }
}

TEST(AccessMessages, NameTheLibraryCallNeverTheTool) {
    const auto kinds = orvz_test::checkpoint_kinds();
    const CheckpointKind &kind = kinds[2];
    const Index index = index_of(kind);
    const Bytes good = index.serialise();
    Bytes newer = good;
    newer[8] = 9;
    Bytes flipped = good;
    flipped[good.size() / 2] ^= 4;
    Bytes other = kind.stream;
    other[other.size() / 2] ^= 1;
    const std::vector<std::string> errors = {
        outcome_of([&](const auto &) { return Index::parse(Bytes(10, 0)).points.size(); }).what,
        outcome_of([&](const auto &) { return Index::parse(newer).points.size(); }).what,
        outcome_of([&](const auto &) { return Index::parse(flipped).points.size(); }).what,
        outcome_of([&](const auto &) { return Index::parse(Bytes(good.begin(), good.begin() + 40)).points.size(); }).what,
        range(kind, other, index, Way::Index, 0, 1).what,
        range(kind, other, index, Way::InPlace, 0, 1).what,
    };
    for (const std::string &error : errors) {
        EXPECT_EQ(error.find("orvz "), std::string::npos) << error;
        EXPECT_NE(error.find("OrvZlib::build_index()"), std::string::npos) << error;
    }
}

} // namespace

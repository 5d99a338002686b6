// Input after the stream's end in the calls that decode a whole stream from a span: refused by
// default, and with AfterStream::Stop the end of the call, reported where it is; for every
// stream kind, in every call, with and without an index, for an index made of such a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "access/access_index.h"
#include "access/parallel_decode.h"
#include "tests/support/access_calls.h"
#include "tests/support/checkpoint_kinds.h"

namespace {

using OrvZlib::AfterStream;
using OrvZlib::EndOfStream;
using OrvZlib::Index;
using orvz_test::Bytes;
using orvz_test::CheckpointKind;
using orvz_test::dictionary_of;

constexpr std::uint64_t kSpacing = 5000;
constexpr std::size_t kChunk = 4096; // small, so that the streams are cut into many chunks

using Sink = std::function<void(std::span<const std::uint8_t>)>;

// One whole-stream call over `input` (a kind's stream and what follows it), its output to
// `sink`. `index` is an index made of `input` with AfterStream::Stop.
struct Call {
    const char *name;
    std::function<void(const CheckpointKind &, const Bytes &input, const Index &index, const Sink &, EndOfStream &)> run;
};

OrvZlib::ParallelOptions options_of(const CheckpointKind &kind, EndOfStream &end) {
    OrvZlib::ParallelOptions options;
    options.framing = kind.framing;
    options.dictionary = dictionary_of(kind);
    options.chunk_size = kChunk;
    options.end_of_stream = &end;
    return options;
}

std::vector<Call> calls() {
    return {
        {"build_index",
         [](const CheckpointKind &kind, const Bytes &input, const Index &, const Sink &sink, EndOfStream &end) {
             OrvZlib::build_index(input, kind.framing, kSpacing, dictionary_of(kind), sink, end);
         }},
        {"decompress_range without an index",
         [](const CheckpointKind &kind, const Bytes &input, const Index &, const Sink &sink, EndOfStream &end) {
             OrvZlib::decompress_range(input, 0, kind.data.size(), nullptr, kind.framing, sink, dictionary_of(kind),
                                       OrvZlib::RangeCheck::PassedPoints, end);
         }},
        {"decompress_range with an index, from a point",
         [](const CheckpointKind &kind, const Bytes &input, const Index &index, const Sink &sink, EndOfStream &end) {
             // The output before the range is handed on by the sink of the test instead.
             const std::uint64_t start = index.points.empty() ? 0 : index.points.back().total_out;
             sink(std::span(kind.data).first(static_cast<std::size_t>(start)));
             OrvZlib::decompress_range(input, start, UINT64_MAX, &index, kind.framing, sink, dictionary_of(kind),
                                       OrvZlib::RangeCheck::ToNextPoint, end);
         }},
        {"decompress_range with an IndexView",
         [](const CheckpointKind &kind, const Bytes &input, const Index &index, const Sink &sink, EndOfStream &end) {
             const std::vector<std::uint8_t> bytes = index.serialise();
             const OrvZlib::IndexView view(bytes);
             OrvZlib::decompress_range(input, 0, kind.data.size(), view, sink, dictionary_of(kind),
                                       OrvZlib::RangeCheck::PassedPoints, end);
         }},
        {"decompress_parallel with an index",
         [](const CheckpointKind &kind, const Bytes &input, const Index &index, const Sink &sink, EndOfStream &end) {
             OrvZlib::decompress_parallel(input, index, 3, sink, dictionary_of(kind), end);
         }},
        {"decompress_parallel without an index, one thread",
         [](const CheckpointKind &kind, const Bytes &input, const Index &, const Sink &sink, EndOfStream &end) {
             OrvZlib::decompress_parallel(input, 1, sink, options_of(kind, end));
         }},
        {"decompress_parallel without an index, making one",
         [](const CheckpointKind &kind, const Bytes &input, const Index &index, const Sink &sink, EndOfStream &end) {
             Index made;
             OrvZlib::ParallelOptions options = options_of(kind, end);
             options.index_out = &made;
             options.index_spacing = kSpacing;
             OrvZlib::decompress_parallel(input, 3, sink, options);
             // An index of the file, its sizes those of the one build_index() makes.
             EXPECT_EQ(made.compressed_size, index.compressed_size);
             EXPECT_EQ(made.uncompressed_size, index.uncompressed_size);
             EXPECT_EQ(made.sample_check, index.sample_check);
         }},
        {"decompress_parallel without an index, from a source",
         [](const CheckpointKind &kind, const Bytes &input, const Index &, const Sink &sink, EndOfStream &end) {
             std::size_t at = 0;
             const OrvZlib::ParallelSource source = [&](std::span<std::uint8_t> room) {
                 const std::size_t n = std::min({room.size(), input.size() - at, std::size_t{1000}});
                 std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
                 at += n;
                 return n;
             };
             OrvZlib::decompress_parallel(source, 3, sink, options_of(kind, end));
         }},
    };
}

struct Tail {
    const char *name;
    Bytes bytes;
};

std::vector<Tail> tails() {
    Bytes zeros_then_x(300, 0);
    zeros_then_x.push_back('x');
    // 1F alone is no gzip member (a member starts with 1F 8B).
    return {{"nothing", {}}, {"zero padding", Bytes(100, 0)}, {"junk", {'j', 'u', 'n', 'k'}},
            {"300 zeros then x", zeros_then_x}, {"1F", {0x1f}}};
}

// With AfterStream::Stop every call hands on the stream's output and ends at its end, reported
// where the bytes after it begin; the index made of such a file identifies the file and holds the
// points of the stream alone.
TEST(StreamEnd, StopEndsEveryCallAtTheStreamsEndAndSaysWhere) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        const Index alone = OrvZlib::build_index(kind.stream, kind.framing, kSpacing, dictionary_of(kind));
        for (const Tail &tail : tails()) {
            Bytes input = kind.stream;
            input.insert(input.end(), tail.bytes.begin(), tail.bytes.end());
            EndOfStream made{AfterStream::Stop, {}};
            const Index index = OrvZlib::build_index(input, kind.framing, kSpacing, dictionary_of(kind), {}, made);
            EXPECT_EQ(made.offset, kind.stream.size());
            EXPECT_EQ(index.compressed_size, input.size());
            EXPECT_EQ(index.sample_check, Index::sample_check_of(input));
            EXPECT_EQ(index.uncompressed_size, kind.data.size());
            EXPECT_EQ(index.points, alone.points);
            for (const Call &call : calls()) {
                SCOPED_TRACE(kind.name + ", " + tail.name + ", " + call.name);
                Bytes out;
                EndOfStream end{AfterStream::Stop, {}};
                call.run(kind, input, index, [&](std::span<const std::uint8_t> p) { out.insert(out.end(), p.begin(), p.end()); },
                         end);
                EXPECT_TRUE(out == kind.data);
                EXPECT_EQ(end.offset, kind.stream.size());
            }
        }
    }
}

// By default (AfterStream::Refuse) every call refuses bytes after the stream at the first of
// them, once every byte of output went to the sink, and reports no end.
TEST(StreamEnd, RefuseThrowsAtTheFirstByteAfterTheStream) {
    for (const CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        for (const Tail &tail : tails()) {
            if (tail.bytes.empty()) continue;
            Bytes input = kind.stream;
            input.insert(input.end(), tail.bytes.begin(), tail.bytes.end());
            EndOfStream made{AfterStream::Stop, {}};
            const Index index = OrvZlib::build_index(input, kind.framing, kSpacing, dictionary_of(kind), {}, made);
            for (const Call &call : calls()) {
                SCOPED_TRACE(kind.name + ", " + tail.name + ", " + call.name);
                Bytes out;
                EndOfStream end;
                try {
                    call.run(kind, input, index,
                             [&](std::span<const std::uint8_t> p) { out.insert(out.end(), p.begin(), p.end()); }, end);
                    ADD_FAILURE() << "no error";
                } catch (const OrvZlib::Error &e) {
                    EXPECT_EQ(e.result(), OrvZlib::Result::DataError);
                    EXPECT_EQ(std::string(e.what()), "bytes after the end of the stream");
                    EXPECT_EQ(e.input_offset(), kind.stream.size());
                }
                EXPECT_TRUE(out == kind.data);
                EXPECT_FALSE(end.offset.has_value());
            }
        }
    }
}

// A range that ends before the stream's end reads nothing after it: no error, and no end to
// report; one that reaches the end of the data checks the trailer and finds what follows.
TEST(StreamEnd, ARangeReportsTheEndOnlyWhenItReachesIt) {
    const CheckpointKind kind = orvz_test::checkpoint_kinds()[2];
    Bytes input = kind.stream;
    input.insert(input.end(), {'j', 'u', 'n', 'k'});
    const Sink ignore = [](std::span<const std::uint8_t>) {};
    for (const AfterStream after : {AfterStream::Refuse, AfterStream::Stop}) {
        EndOfStream end{after, {}};
        EXPECT_EQ(OrvZlib::decompress_range(input, 100, 1000, nullptr, kind.framing, ignore, {},
                                            OrvZlib::RangeCheck::PassedPoints, end),
                  1000u);
        EXPECT_FALSE(end.offset.has_value());
    }
    EndOfStream end{AfterStream::Stop, {}};
    EXPECT_EQ(OrvZlib::decompress_range(input, kind.data.size() - 1, 1, nullptr, kind.framing, ignore, {},
                                        OrvZlib::RangeCheck::PassedPoints, end),
              1u);
    EXPECT_EQ(end.offset, kind.stream.size());
}

} // namespace

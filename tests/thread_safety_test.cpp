// Many streams on many threads: each thread decodes its own streams through its own
// Decompressor, with its own data and chunking, all starting at once so that the first uses of
// the shared constants (CPU features, the Adler-32 choice, the fixed tables) race too.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "binding/decompressor.h"
#include "tests/support/seeded_random.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::CompressOptions;

constexpr int kThreads = 12;
constexpr int kStreamsPerThread = 6;

struct Job {
    Bytes data;
    Bytes stream;
    Bytes dictionary; // empty: none
};

// The k-th stream of thread t: a data kind, block kind, block size and flush pattern of its
// own, some with a preset dictionary.
Job make_job(int t, int k) {
    using Maker = Bytes (*)(std::size_t, std::uint32_t);
    constexpr Maker kMakers[] = {orvz_test::make_text, orvz_test::make_source, orvz_test::make_binary,
                                 orvz_test::make_pixels, orvz_test::make_runs, orvz_test::make_random};
    constexpr CompressOptions::BlockKind kKinds[] = {CompressOptions::Dynamic, CompressOptions::Fixed,
                                                     CompressOptions::Stored, CompressOptions::Mixed};
    const auto seed = static_cast<std::uint32_t>(1000 * t + k + 1);
    orvz_test::SeededRandom pick(seed);
    Job job;
    job.data = kMakers[(t + k) % std::size(kMakers)](pick.between(1, 200000), seed);
    if ((t + k) % 5 == 4) {
        // A dictionary stream: the writer's own blocks after a preset dictionary.
        job.dictionary = orvz_test::make_text(pick.between(100, 40000), seed + 7);
        orvz_test::StreamWriter writer;
        writer.preset_dictionary(job.dictionary).dynamic(orvz_test::lz77(job.data), true);
        job.stream = writer.finish();
        return job;
    }
    CompressOptions options;
    options.kind = kKinds[(t * 3 + k) % std::size(kKinds)];
    options.block_size = pick.between(1000, 70000);
    options.flush_every = pick.percent(50) ? pick.between(500, 20000) : 0;
    options.seed = seed;
    job.stream = orvz_test::compress(job.data, options);
    return job;
}

// Decodes the job through `d` in random chunks of input and output; "" or what went wrong.
std::string decode(OrvZlib::Decompressor &d, const Job &job, orvz_test::SeededRandom &pick) {
    Bytes out;
    Bytes room(pick.between(1, 70000));
    std::span<const std::uint8_t> rest = job.stream;
    for (int calls = 0; calls < 10000000; ++calls) {
        const std::size_t offer = std::min<std::size_t>(rest.size(), pick.between(1, 20000));
        const std::size_t space = pick.between(1, static_cast<std::uint32_t>(room.size()));
        const auto r = d.decompress(rest.first(offer), std::span(room).first(space));
        out.insert(out.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(r.produced));
        rest = rest.subspan(r.consumed);
        if (r.result == OrvZlib::Result::NeedDict) {
            if (d.set_dictionary(job.dictionary) != OrvZlib::Result::Ok) return "dictionary refused";
            continue;
        }
        if (r.result == OrvZlib::Result::StreamEnd) {
            if (out != job.data) return "wrong output";
            if (!rest.empty()) return "stream end before the stream's last byte";
            if (d.total_out() != job.data.size()) return "wrong total_out";
            return "";
        }
        if (!OrvZlib::is_ok(r.result) && r.result != OrvZlib::Result::BufError) {
            return std::string("decode failed: ") + std::string(d.message());
        }
    }
    return "no end";
}

TEST(ThreadSafety, ManyThreadsDecodeTheirOwnStreamsAtOnce) {
    // The streams are made first, so that the threads spend their time decoding, side by side.
    std::vector<std::vector<Job>> jobs(kThreads);
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kStreamsPerThread; ++k) jobs[t].push_back(make_job(t, k));

    std::vector<std::string> failures(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            orvz_test::SeededRandom pick(static_cast<std::uint64_t>(t) + 99);
            start.arrive_and_wait();
            // One Decompressor for all of this thread's streams (reset in between), and a fresh
            // one for the last stream, so construction and destruction run concurrently too.
            OrvZlib::Decompressor d;
            for (int k = 0; k < kStreamsPerThread && failures[t].empty(); ++k) {
                if (k == kStreamsPerThread - 1) {
                    OrvZlib::Decompressor fresh;
                    failures[t] = decode(fresh, jobs[t][k], pick);
                } else {
                    if (k > 0 && d.reset() != OrvZlib::Result::Ok) failures[t] = "reset failed";
                    if (failures[t].empty()) failures[t] = decode(d, jobs[t][k], pick);
                }
                if (!failures[t].empty()) failures[t] = "stream " + std::to_string(k) + ": " + failures[t];
            }
        });
    }
    for (auto &thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

} // namespace

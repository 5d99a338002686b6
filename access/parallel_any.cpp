// Parallel decoding without an index: workers guess where blocks start in chunks of the input
// and decode from there with markers for the unknown window; the calling thread joins their
// output in order wherever a chunk starts exactly where the decoding before it ended, and
// decodes normally, from the last point it confirmed, wherever that is not so.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "access/block_finder.h"
#include "access/checkpoint.h"
#include "access/marker_decoder.h"
#include "access/parallel_decode.h"
#include "binding/engine_error.h"
#include "binding/framing_hint.h"
#include "checksum/adler32.h"
#include "checksum/check_combine.h"
#include "checksum/crc32.h"

namespace OrvZlib {

namespace {

using orvz::speculative::MarkedChunk;
using orvz::speculative::StopReason;

using Sink = std::function<void(std::span<const std::uint8_t>)>;

constexpr std::size_t kStraightArea = std::size_t{256} << 10; // output per call of the straight decoder

// The engine's own rule for Auto, decided before any thread starts so that workers know which
// check value to compute.
Framing decided_framing(std::span<const std::uint8_t> compressed, Framing framing) {
    if (framing != Framing::Auto) return framing;
    return compressed.size() >= 2 && compressed[0] == 0x1f && compressed[1] == 0x8b ? Framing::Gzip : Framing::Zlib;
}

// The running check after `bytes`: Adler-32 (zlib), CRC-32 (gzip), nothing (raw).
std::uint32_t continue_check(Framing framing, std::uint32_t check, std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kStep = std::size_t{1} << 30; // the routines take 32-bit lengths
    for (std::size_t at = 0; at < bytes.size(); at += kStep) {
        const auto n = static_cast<std::uint32_t>(std::min(kStep, bytes.size() - at));
        if (framing == Framing::Zlib) check = orvz::update_adler32(check, bytes.data() + at, n);
        if (framing == Framing::Gzip) check = orvz::update_crc32(check, bytes.data() + at, n);
    }
    return check;
}

std::uint32_t neutral_check(Framing framing) { return framing == Framing::Zlib ? 1u : 0u; }

std::uint32_t combine_check(Framing framing, std::uint32_t first, std::uint32_t second, std::uint64_t length) {
    if (framing == Framing::Zlib) return orvz::combine_adler32(first, second, length);
    if (framing == Framing::Gzip) return orvz::combine_crc32(first, second, length);
    return 0;
}


// The access points of options.index_out, taken at confirmed block boundaries as the run goes.
class PointCollector {
public:
    explicit PointCollector(const ParallelOptions &options)
        : on_(options.index_out != nullptr), spacing_(options.index_spacing),
          next_at_(options.index_spacing) {}

    bool due(std::uint64_t total_out) const { return on_ && total_out >= next_at_; }
    void add(const Checkpoint &c) {
        if (!due(c.total_out) || (!points_.empty() && c.bit_position <= points_.back().bit_position)) return;
        points_.push_back(c);
        next_at_ = c.total_out + spacing_;
    }
    void finish(const ParallelOptions &options, std::span<const std::uint8_t> compressed, Framing framing,
                std::uint64_t output_size) {
        if (!on_) return;
        Index &index = *options.index_out;
        index.framing = framing;
        index.compressed_size = compressed.size();
        index.uncompressed_size = output_size;
        index.sample_check = Index::sample_check_of(compressed);
        index.spacing = spacing_;
        index.points = std::move(points_);
    }

private:
    bool on_;
    std::uint64_t spacing_;
    std::uint64_t next_at_;
    std::vector<Checkpoint> points_;
};

// A worker's result for one chunk: where it started and what it decoded, with the check value
// of the plain part (computed by the worker, so the calling thread only does the marked part).
struct Speculation {
    MarkedChunk chunk;
    std::uint32_t plain_check = 0;
};

// The straight decoder: a Decompressor from the stream's start, or restored at a point the
// chain confirmed, decoding normally with its output going straight to the sink. It stops at
// block boundaries when asked, and throws exactly what a straight decode of the whole stream
// throws, with the fault's input byte.
class Straight {
public:
    // From the stream's start; `boundaries`: stopping at block boundaries, for the chain.
    Straight(std::span<const std::uint8_t> compressed, const ParallelOptions &options, Framing framing, bool boundaries,
             std::span<std::uint8_t> area)
        : input_(compressed), dictionary_(options.dictionary), decoder_(framing), area_(area) {
        decoder_.stop_at_blocks(boundaries);
        if (framing == Framing::Raw && !dictionary_.empty()) check(decoder_.set_dictionary(dictionary_));
    }
    Straight(std::span<const std::uint8_t> compressed, const ParallelOptions &options, const Checkpoint &at,
             std::span<std::uint8_t> area)
        : input_(compressed), dictionary_(options.dictionary), decoder_(at.framing), area_(area) {
        decoder_.stop_at_blocks(true);
        check(decoder_.restore(at));
        // The history restored is all of the member's that the window holds.
        member_start_out_ = at.total_out - at.history.size();
    }

    // Decodes until the stream ends (false) or the decoder stands at a block boundary that
    // `wanted` takes, given its bit position (true; `at` is then the decoder there). `near` is
    // the earliest position `wanted` may take: boundaries well before it are not asked about.
    // Access points due on the way go to `points`.
    template <typename Wanted>
    bool run(const Sink &sink, std::optional<std::uint64_t> near, Wanted &&wanted, std::optional<Checkpoint> &at,
             PointCollector &points) {
        for (;;) {
            const std::size_t from = static_cast<std::size_t>(decoder_.total_in());
            const StreamResult r = decoder_.decompress(input_.subspan(from), area_);
            if (r.produced > 0) sink(area_.first(r.produced));
            switch (r.result) {
            case Result::Ok:
                if (points.due(decoder_.total_out()) && decoder_.at_block_boundary()) {
                    std::optional<Checkpoint> here = decoder_.checkpoint();
                    trim_history(*here);
                    points.add(*here);
                }
                // A boundary lies at most 64 bits before the bytes consumed: one more byte covers
                // a stored block's header that shares its byte with a wanted position.
                if (near && decoder_.at_block_boundary() && decoder_.total_in() * 8 + 8 > *near) {
                    std::optional<Checkpoint> here = decoder_.checkpoint();
                    trim_history(*here);
                    if (wanted(here->bit_position)) {
                        at = std::move(here);
                        return true;
                    }
                    near = wanted.next_near();
                }
                if (r.consumed == 0 && r.produced == 0 && from == input_.size()) cut();
                break;
            case Result::StreamEnd: {
                const std::size_t end = static_cast<std::size_t>(decoder_.total_in());
                if (end == input_.size()) return false;
                if (decoder_.member_ended() && starts_a_member(input_.subspan(end))) {
                    check(decoder_.next_member());
                    member_start_out_ = decoder_.total_out();
                    break;
                }
                throw Error(Result::DataError, "bytes after the end of the stream", end);
            }
            case Result::NeedDict:
                if (decoder_.set_dictionary(dictionary_) != Result::Ok) {
                    throw Error(Result::NeedDict,
                                dictionary_.empty() ? "the stream needs a preset dictionary"
                                                    : "the dictionary is not the one the stream needs",
                                decoder_.total_in());
                }
                break;
            case Result::BufError:
                cut();
            case Result::MemError:
                throw std::bad_alloc();
            case Result::DataError:
            case Result::StreamError:
            case Result::Errno:
            case Result::VersionError:
                detail::throw_engine_error(decoder_, r.result, decoder_.total_in());
            }
        }
    }

private:
    [[noreturn]] void cut() const { throw Error(Result::BufError, "unexpected end of input", input_.size()); }

    static void check(Result result) {
        if (result == Result::MemError) throw std::bad_alloc();
        if (result != Result::Ok) throw Error(result, std::string(to_string(result)));
    }

    // A gzip member refers to nothing before its own first byte, but the window still holds
    // the members before it: a chunk's markers may only be resolved from the member's bytes.
    void trim_history(Checkpoint &c) const {
        if (c.framing != Framing::Gzip) return;
        const std::uint64_t own = c.total_out - member_start_out_;
        if (c.history.size() > own) c.history.erase(c.history.begin(), c.history.end() - static_cast<std::ptrdiff_t>(own));
    }

    std::span<const std::uint8_t> input_;
    std::span<const std::uint8_t> dictionary_;
    Decompressor decoder_;
    std::span<std::uint8_t> area_; // the output of one call, handed on at once
    std::uint64_t member_start_out_ = 0; // output before the current gzip member
};

// The chunks' speculative decoding on worker threads, at most `in_flight` chunks ahead of the
// one the calling thread takes next.
class Workers {
public:
    Workers(std::span<const std::uint8_t> compressed, const ParallelOptions &options, Framing framing,
            std::size_t chunks, unsigned threads)
        : input_(compressed), options_(options), framing_(framing), slots_(chunks), in_flight_(2 * std::size_t{threads}) {
        for (unsigned t = 0; t < threads; ++t) pool_.emplace_back([this] { work(); });
    }
    ~Workers() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        room_.notify_all();
        for (std::thread &t : pool_) t.join();
    }
    Workers(const Workers &) = delete;
    Workers &operator=(const Workers &) = delete;

    // The next chunk's speculation that has output (null when none is left), in chunk order.
    std::unique_ptr<Speculation> next() {
        for (;;) {
            while (!ready_.empty()) {
                std::unique_ptr<Speculation> s = std::move(ready_.front());
                ready_.erase(ready_.begin());
                if (s && s->chunk.size() > 0) return s;
            }
            if (taken_ == slots_.size()) return nullptr;
            {
                std::unique_lock<std::mutex> guard(lock_);
                done_.wait(guard, [&] { return slots_[taken_].done; });
                ready_ = std::move(slots_[taken_].results);
                ++taken_;
            }
            room_.notify_one(); // one more chunk may be taken
        }
    }

private:
    // A chunk's speculations in order: one, and one more after each gzip member that ends in it.
    using Results = std::vector<std::unique_ptr<Speculation>>;
    struct Slot {
        Results results;
        bool done = false;
    };

    void work() {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> guard(lock_);
                room_.wait(guard, [&] { return stop_ || next_ == slots_.size() || next_ < taken_ + in_flight_; });
                if (stop_ || next_ == slots_.size()) return;
                i = next_++;
            }
            Results result;
            try {
                result = speculate_chunk(i);
            } catch (...) {
                // Out of memory, say: the chunk is decoded normally instead.
                result.clear();
            }
            bool awaited;
            {
                std::lock_guard<std::mutex> guard(lock_);
                slots_[i].results = std::move(result);
                slots_[i].done = true;
                awaited = i == taken_;
            }
            if (awaited) done_.notify_one();
        }
    }

    // Chunk 0 is the straight decoder's; chunk i > 0 starts at the first plausible block start
    // in its bytes and ends at the first block starting in the next chunk.
    // Chunk 0 is the straight decoder's. In the others: a speculation from the first plausible
    // block start; and where it runs into the end of a gzip member followed by another, one
    // more from that member's first block (its header read here; the straight decoder checks
    // it all), so that small members need not be decoded straight.
    Results speculate_chunk(std::size_t i) const {
        Results results;
        if (i == 0) return results;
        const std::uint64_t from = std::uint64_t{i} * options_.chunk_size * 8;
        const std::uint64_t until = std::min<std::uint64_t>(std::uint64_t{i + 1} * options_.chunk_size, input_.size()) * 8;
        std::unique_ptr<Speculation> s = speculate(from, until, true);
        while (s) {
            const MarkedChunk &c = s->chunk;
            std::optional<std::uint64_t> next;
            if (framing_ == Framing::Gzip && c.stop == StopReason::FinalBlock && trailer_may_follow(c.after_final_bit)) {
                next = first_block_of_member((c.after_final_bit + 7) / 8 + 8);
            }
            results.push_back(std::move(s));
            if (!next || *next >= until) break;
            s = speculate(*next, until, false);
        }
        return results;
    }

    // The first block's bit position of the gzip member whose header starts at byte `at`
    // (RFC 1952), if the header is complete and plausible.
    std::optional<std::uint64_t> first_block_of_member(std::size_t at) const {
        const std::span<const std::uint8_t> in = input_;
        if (at + 10 > in.size() || in[at] != 0x1f || in[at + 1] != 0x8b || in[at + 2] != 8 || (in[at + 3] & 0xe0) != 0) {
            return std::nullopt;
        }
        const std::uint8_t flags = in[at + 3];
        std::size_t p = at + 10;
        if (flags & 0x04) {
            if (p + 2 > in.size()) return std::nullopt;
            p += 2 + (in[p] | std::size_t{in[p + 1]} << 8);
        }
        for (const std::uint8_t field : {std::uint8_t{0x08}, std::uint8_t{0x10}}) {
            if (!(flags & field)) continue;
            while (p < in.size() && in[p] != 0) ++p;
            ++p;
        }
        if (flags & 0x02) p += 2;
        if (p >= in.size()) return std::nullopt;
        return std::uint64_t{p} * 8;
    }

    // A start whose decoding fails, or runs into a final block that no trailer could follow,
    // was most likely false: the search goes on after it, a few times, and the first result is
    // kept if none is better (damage makes a true start fail too). `search`: from a plausible
    // start at or after `from`; otherwise from exactly `from`.
    std::unique_ptr<Speculation> speculate(std::uint64_t from, std::uint64_t until, bool search_for_it) const {
        if (!search_for_it) {
            auto s = std::make_unique<Speculation>();
            s->chunk = orvz::speculative::decode_marked(input_, from, until, options_.chunk_output);
            s->plain_check = continue_check(framing_, neutral_check(framing_), s->chunk.plain());
            return s;
        }
        constexpr int kTries = 8;
        std::unique_ptr<Speculation> first;
        std::uint64_t search = from;
        for (int attempt = 0; attempt < kTries; ++attempt) {
            const std::optional<std::uint64_t> start = orvz::speculative::find_block_start(input_, search, until);
            if (!start) break;
            auto s = std::make_unique<Speculation>();
            s->chunk = orvz::speculative::decode_marked(input_, *start, until, options_.chunk_output);
            const bool plausible = s->chunk.stop == StopReason::Bound || s->chunk.stop == StopReason::Full ||
                                   (s->chunk.stop == StopReason::FinalBlock && trailer_may_follow(s->chunk.after_final_bit));
            if (plausible || !first) {
                s->plain_check = continue_check(framing_, neutral_check(framing_), s->chunk.plain());
                if (plausible) return s;
                first = std::move(s);
            }
            search = *start + 1;
        }
        return first;
    }

    // Whether the framing's end can follow a final block that ends at bit `end`: the input's
    // end (raw: or anything), a zlib trailer and the end, a gzip trailer and the end or the next
    // member's magic.
    bool trailer_may_follow(std::uint64_t end) const {
        if (end == 0) return false;
        const std::uint64_t at = (end + 7) / 8;
        switch (framing_) {
        case Framing::Raw:
            return at <= input_.size();
        case Framing::Zlib:
            return at + 4 == input_.size();
        case Framing::Gzip:
            return at + 8 == input_.size() || (at + 10 <= input_.size() && starts_a_member(input_.subspan(at + 8)));
        case Framing::Auto:
            break;
        }
        return false;
    }

    std::span<const std::uint8_t> input_;
    const ParallelOptions &options_;
    Framing framing_;
    std::vector<Slot> slots_;
    std::size_t in_flight_;
    std::mutex lock_;
    std::condition_variable room_; // workers wait for a chunk they may take
    std::condition_variable done_; // the calling thread waits for the chunk it takes next
    std::size_t next_ = 0;  // the next chunk a worker takes
    std::size_t taken_ = 0; // chunks the calling thread has taken
    bool stop_ = false;
    Results ready_; // the calling thread's: the rest of the chunk it took last
    std::vector<std::thread> pool_;
};

// Hands a speculation on from the confirmed point `at` (the decoder at its start), and moves
// `at` to its end; false, with nothing handed on, when a marker reaches further back than the
// window `at` holds (the straight decoder would refuse that distance).
// The marked part as bytes, and its check value from nothing: in slices on up to `threads`
// threads when it is long (markers can last a whole chunk in data that repeats itself from
// far back, and this is the one part of a chunk that waits for the chunk before).
std::uint32_t resolve_and_check(const MarkedChunk &c, std::span<const std::uint8_t> window, Framing framing,
                                std::uint8_t *out, unsigned threads) {
    constexpr std::size_t kSlice = std::size_t{256} << 10;
    const std::span<const std::uint16_t> marked = c.marked();
    const std::size_t slices = std::clamp<std::size_t>(marked.size() / kSlice, 1, threads);
    const std::size_t per = (marked.size() + slices - 1) / slices;
    std::vector<std::uint32_t> checks(slices, neutral_check(framing));
    const auto slice = [&](std::size_t k) {
        const std::size_t from = std::min(marked.size(), k * per);
        const std::size_t n = std::min(per, marked.size() - from);
        orvz::speculative::resolve_symbols(marked.subspan(from, n), window, out + from);
        checks[k] = continue_check(framing, neutral_check(framing), {out + from, n});
    };
    std::vector<std::thread> helpers;
    for (std::size_t k = 1; k < slices; ++k) helpers.emplace_back(slice, k);
    slice(0);
    for (std::thread &t : helpers) t.join();
    std::uint32_t check = checks[0];
    for (std::size_t k = 1; k < slices; ++k) {
        check = combine_check(framing, check, checks[k], std::min(per, marked.size() - std::min(marked.size(), k * per)));
    }
    return check;
}

bool join(const Speculation &s, Checkpoint &at, const Sink &sink, std::vector<std::uint8_t> &resolved, unsigned threads) {
    const MarkedChunk &c = s.chunk;
    if (!orvz::speculative::resolvable(c, at.history, at.framing == Framing::Zlib)) return false;
    resolved.resize(c.marked_size);
    const std::uint32_t marked_check = resolve_and_check(c, at.history, at.framing, resolved.data(), threads);
    if (!resolved.empty()) sink(resolved);
    if (!c.plain().empty()) sink(c.plain());
    const std::uint32_t check = combine_check(at.framing, at.check, marked_check, c.marked_size);
    at.check = combine_check(at.framing, check, s.plain_check, c.plain_size);
    if (at.framing == Framing::Gzip) at.member_size += static_cast<std::uint32_t>(c.size());
    if (at.framing == Framing::Raw) at.check = 0;
    at.total_out += c.size();
    at.bit_position = c.end_bit;
    // The newest 32 KiB of the history, the resolved part and the plain part.
    std::vector<std::uint8_t> &h = at.history;
    const auto keep_tail = [&h](std::span<const std::uint8_t> bytes) {
        if (bytes.size() >= orvz::speculative::kWindowBytes) {
            h.assign(bytes.end() - static_cast<std::ptrdiff_t>(orvz::speculative::kWindowBytes), bytes.end());
            return;
        }
        h.insert(h.end(), bytes.begin(), bytes.end());
        if (h.size() > orvz::speculative::kWindowBytes) {
            h.erase(h.begin(), h.end() - static_cast<std::ptrdiff_t>(orvz::speculative::kWindowBytes));
        }
    };
    keep_tail(resolved);
    keep_tail(c.plain());
    return true;
}

// What the straight decoder looks for: the start of the next speculation. Speculations that
// start before the boundary it reached are false starts or overtaken, and are dropped.
struct Candidates {
    Workers &workers;
    std::span<const std::uint8_t> input;
    std::unique_ptr<Speculation> current;

    std::optional<std::uint64_t> next_near() const {
        if (!current) return std::nullopt;
        return current->chunk.start_bit;
    }
    bool operator()(std::uint64_t boundary) {
        while (current && current->chunk.start_bit < boundary &&
               !orvz::speculative::same_block_start(input, current->chunk.start_bit, boundary)) {
            current = workers.next();
        }
        return current && orvz::speculative::same_block_start(input, current->chunk.start_bit, boundary);
    }
};

void decode_chain(std::span<const std::uint8_t> compressed, unsigned threads, const Sink &sink,
                  const ParallelOptions &options, Framing framing) {
    const std::size_t chunks = compressed.size() / options.chunk_size + 1;
    Workers workers(compressed, options, framing, chunks, threads);
    Candidates candidates{workers, compressed, workers.next()};
    const std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[kStraightArea]);
    auto straight = std::make_unique<Straight>(compressed, options, framing, true, std::span(area.get(), kStraightArea));
    std::vector<std::uint8_t> resolved;
    std::optional<Checkpoint> at;
    PointCollector points(options);
    std::uint64_t output_size = 0;
    const Sink counted = [&](std::span<const std::uint8_t> piece) {
        output_size += piece.size();
        sink(piece);
    };
    ParallelStats stats;
    stats.chunks = chunks;
    const auto count = [&] {
        ++stats.joined;
        stats.joined_output += candidates.current->chunk.size();
        stats.marked_output += candidates.current->chunk.marked_size;
        if (options.stats != nullptr) *options.stats = stats;
    };
    if (options.stats != nullptr) *options.stats = stats;
    for (;;) {
        if (!straight->run(counted, candidates.next_near(), candidates, at, points)) {
            points.finish(options, compressed, framing, output_size);
            return;
        }
        // The straight decoder stands where the current speculation starts: join speculations
        // for as long as each one starts where the last ended.
        if (!join(*candidates.current, *at, counted, resolved, threads)) {
            candidates.current = workers.next();
            continue; // the straight decoder goes on from where it stands
        }
        count();
        points.add(*at);
        for (;;) {
            const StopReason stop = candidates.current->chunk.stop;
            candidates.current = workers.next();
            if (stop != StopReason::Bound || !candidates.current ||
                !orvz::speculative::same_block_start(compressed, candidates.current->chunk.start_bit, at->bit_position) ||
                !join(*candidates.current, *at, counted, resolved, threads)) {
                break;
            }
            count();
            points.add(*at);
        }
        straight.reset(); // its area is the next one's
        straight = std::make_unique<Straight>(compressed, options, *at, std::span(area.get(), kStraightArea));
    }
}

} // namespace

void decompress_parallel(std::span<const std::uint8_t> compressed, unsigned threads, const Sink &sink,
                         const ParallelOptions &options) {
    if (options.chunk_size == 0 || options.chunk_output == 0) {
        throw Error(Result::StreamError, "the chunk size and the output per chunk must be at least 1");
    }
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    const Framing framing = decided_framing(compressed, options.framing);
    if (options.stats != nullptr) *options.stats = ParallelStats{1, 0, 0, 0};
    if (threads == 1 || compressed.size() <= options.chunk_size) {
        // An index asked for needs the block boundaries; a plain decode runs without stops.
        const std::unique_ptr<std::uint8_t[]> area(new std::uint8_t[kStraightArea]);
        Straight straight(compressed, options, framing, options.index_out != nullptr, std::span(area.get(), kStraightArea));
        std::optional<Checkpoint> unused;
        struct Nothing {
            bool operator()(std::uint64_t) const { return false; }
            std::optional<std::uint64_t> next_near() const { return std::nullopt; }
        } nothing;
        PointCollector points(options);
        std::uint64_t output_size = 0;
        straight.run(
            [&](std::span<const std::uint8_t> piece) {
                output_size += piece.size();
                        sink(piece);
            },
            std::nullopt, nothing, unused, points);
        points.finish(options, compressed, framing, output_size);
        return;
    }
    decode_chain(compressed, threads, sink, options, framing);
}

std::vector<std::uint8_t> decompress_parallel(std::span<const std::uint8_t> compressed, unsigned threads,
                                              const ParallelOptions &options) {
    std::vector<std::uint8_t> out;
    decompress_parallel(
        compressed, threads, [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); },
        options);
    return out;
}

} // namespace OrvZlib

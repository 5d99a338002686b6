// The parallel decoder: workers decode pieces between access points into their own buffers; the
// calling thread verifies them in order, combining their check values, and hands them on.
#include "access/parallel_decode.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "access/index_fit.h"
#include "access/point_watch.h"
#include "access/stream_walk.h"
#include "checksum/check_combine.h"

namespace OrvZlib {

namespace {


// The check value of no bytes: where a piece without a trailer in it starts counting.
std::uint32_t neutral_check(Framing framing) { return framing == Framing::Zlib ? 1u : 0u; }

// A piece that does not end as the index says. The calling thread then finds out whether the
// stream or the index is at fault, so this error never reaches the caller.
[[noreturn]] void mismatch() { detail::index_mismatch(std::nullopt); }

// Before any output: the index is for this file, and its sizes and points are ones the file's
// compressed bytes can produce, so that no piece's area is larger than its input can fill.
void check_fits(std::span<const std::uint8_t> compressed, const Index &index) {
    index.check_matches(compressed);
    const detail::IndexSizes sizes{index.framing, index.compressed_size, index.uncompressed_size};
    if (const std::string why = detail::misfit_of(sizes); !why.empty()) detail::index_mismatch(std::nullopt, why);
    const Checkpoint *before = nullptr;
    for (const Checkpoint &point : index.points) {
        if (const std::string why = detail::misfit_of(sizes, point, before); !why.empty()) {
            detail::index_mismatch(point.input_offset(), why);
        }
        before = &point;
    }
}

// Piece i runs from access point i - 1 (the stream's start for piece 0) to access point i (the
// stream's end for the last piece).
struct Piece {
    const Checkpoint *from = nullptr; // null: the stream's start
    const Checkpoint *to = nullptr;   // null: the stream's end
    std::uint64_t size = 0;           // output bytes
    // A piece that reads a trailer needs the true running check at its start, from the index
    // (verified before its output is used); the others count their own bytes from nothing and
    // are combined with what came before.
    bool reads_trailer = false;
};

// A piece's output area: not zero-filled (the decoder writes every byte handed on), and passed
// back to the workers once handed on, so that pieces do not pay for fresh pages each time.
struct Area {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;

    void reserve(std::size_t n) {
        if (capacity >= n) return;
        bytes.reset(new std::uint8_t[n]);
        capacity = n;
    }
    std::span<std::uint8_t> room() { return {bytes.get(), capacity}; }
    std::span<const std::uint8_t> used() const { return {bytes.get(), size}; }
};

struct Decoded {
    Area output;
    std::optional<Checkpoint> end; // the decoder at the piece's end (null for the last piece)
    std::uint64_t stream_end = 0;  // the last piece: the input offset where the stream ended
    std::exception_ptr error;
    bool done = false;
};

std::vector<Piece> pieces_of(const Index &index) {
    std::vector<Piece> pieces(index.points.size() + 1);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        Piece &p = pieces[i];
        p.from = i == 0 ? nullptr : &index.points[i - 1];
        p.to = i < index.points.size() ? &index.points[i] : nullptr;
        const std::uint64_t begin = p.from == nullptr ? 0 : p.from->total_out;
        const std::uint64_t end = p.to == nullptr ? index.uncompressed_size : p.to->total_out;
        p.size = end - begin; // check_fits() saw to it that end >= begin
        const std::uint64_t members_before = p.from == nullptr ? 0 : p.from->members;
        p.reads_trailer = index.framing != Framing::Raw && (p.to == nullptr || p.to->members > members_before);
    }
    return pieces;
}

void decode_piece(std::span<const std::uint8_t> compressed, const Index &index, const Piece &piece,
                  std::span<const std::uint8_t> dictionary, AfterStream after_stream, Decoded &out) {
    Decompressor decoder(index.framing);
    std::uint64_t from = 0;
    if (piece.from == nullptr) {
        if (index.framing == Framing::Raw && !dictionary.empty()) decoder.set_dictionary(dictionary);
    } else {
        Checkpoint start = *piece.from;
        if (!piece.reads_trailer && index.framing != Framing::Raw) {
            start.check = neutral_check(index.framing);
            start.member_size = 0;
        }
        if (decoder.restore(start) != Result::Ok) mismatch();
        from = start.input_offset();
    }
    decoder.stop_at_blocks(piece.to != nullptr);
    // One byte of room beyond the piece: the decoder needs room to go on to the end-of-block
    // code, and a longer piece shows itself in that byte.
    out.output.reserve(static_cast<std::size_t>(piece.size) + 1);
    const std::uint64_t target = piece.to == nullptr ? 0 : piece.to->total_out;
    bool reached = false;
    const std::size_t consumed = detail::walk_stream(
        decoder, compressed.subspan(static_cast<std::size_t>(from)), from, dictionary,
        out.output.room().first(static_cast<std::size_t>(piece.size) + 1), detail::AreaUse::Fill,
        [&](std::span<const std::uint8_t>) {
            if (piece.to == nullptr) return detail::kAllRoom;
            if (decoder.total_out() > target) mismatch();
            if (decoder.total_out() < target || !decoder.at_block_boundary()) return detail::kAllRoom;
            // Empty blocks may put several boundaries at the same output.
            const std::uint64_t at = decoder.checkpoint()->bit_position;
            if (at > piece.to->bit_position) mismatch();
            reached = at == piece.to->bit_position;
            return reached ? detail::kStop : detail::kAllRoom;
        },
        nullptr, detail::kAllRoom, after_stream);
    out.stream_end = from + consumed;
    const std::uint64_t produced = decoder.total_out() - (piece.from == nullptr ? 0 : piece.from->total_out);
    if (produced != piece.size || (piece.to != nullptr && !reached)) mismatch();
    out.output.size = static_cast<std::size_t>(piece.size);
    if (piece.to != nullptr) out.end = decoder.checkpoint();
}

// The running check after the pieces so far, and the current member's length: what a straight
// decoder would hold.
struct Running {
    std::uint32_t check;
    std::uint32_t member_size = 0;
};

// Whether a decoded piece fits the running values and the access point it ends at; advances
// them. The piece's end checkpoint counted from nothing unless the piece read a trailer, in
// which case it counted from the index's (verified) values or restarted at a member.
bool verify(const Index &index, const Piece &piece, const Decoded &decoded, Running &running) {
    if (piece.to == nullptr) return true; // the stream's own trailer checked the last piece
    const Checkpoint &end = *decoded.end;
    const Checkpoint &to = *piece.to;
    if (end.bit_position != to.bit_position || end.members != to.members || end.history != to.history) return false;
    if (index.framing == Framing::Raw) return true;
    if (piece.reads_trailer || piece.from == nullptr) {
        running = {end.check, end.member_size};
    } else if (index.framing == Framing::Zlib) {
        running.check = orvz::combine_adler32(running.check, end.check, piece.size);
    } else {
        running.check = orvz::combine_crc32(running.check, end.check, piece.size);
        running.member_size += static_cast<std::uint32_t>(piece.size);
    }
    return running.check == to.check && running.member_size == to.member_size;
}

// Piece `failed` did not decode, or did not end as the index says. From its start, the last
// point verified, the rest is decoded as a straight decoder decodes it, every byte handed on,
// so that damage in the stream shows as the stream's own error at its own input byte; the
// index is blamed only where the stream decodes soundly without it (see PointWatch).
void decode_rest_straight(std::span<const std::uint8_t> compressed, const Index &index, const Piece &piece,
                          std::size_t failed, std::span<const std::uint8_t> dictionary,
                          const std::function<void(std::span<const std::uint8_t>)> &sink, EndOfStream &end) {
    Decompressor decoder(index.framing);
    std::uint64_t from = 0;
    if (piece.from == nullptr) {
        if (index.framing == Framing::Raw && !dictionary.empty()) decoder.set_dictionary(dictionary);
    } else {
        if (decoder.restore(*piece.from) != Result::Ok) detail::index_mismatch(piece.from->input_offset());
        from = piece.from->input_offset();
    }
    decoder.stop_at_blocks(true);
    detail::VectorPoints later(index.points, failed); // the failed piece's end first
    detail::PointWatch watch(later, index.uncompressed_size);
    std::vector<std::uint8_t> area(detail::kHandOnArea);
    const std::size_t consumed = detail::walk_stream(
        decoder, compressed.subspan(static_cast<std::size_t>(from)), from, dictionary, area, detail::AreaUse::Reuse,
        [&](std::span<const std::uint8_t> out) {
            if (!out.empty()) sink(out);
            watch.observe(decoder);
            return detail::kAllRoom;
        },
        nullptr, detail::kAllRoom, end.after);
    watch.at_end(decoder);
    end.offset = from + consumed;
}

} // namespace

void decompress_parallel(std::span<const std::uint8_t> compressed, const Index &index, unsigned threads,
                         const std::function<void(std::span<const std::uint8_t>)> &sink,
                         std::span<const std::uint8_t> dictionary) {
    EndOfStream end;
    decompress_parallel(compressed, index, threads, sink, dictionary, end);
}

void decompress_parallel(std::span<const std::uint8_t> compressed, const Index &index, unsigned threads,
                         const std::function<void(std::span<const std::uint8_t>)> &sink,
                         std::span<const std::uint8_t> dictionary, EndOfStream &end) {
    check_fits(compressed, index);
    const std::vector<Piece> pieces = pieces_of(index);
    const std::size_t workers = std::clamp<std::size_t>(threads, 1, pieces.size());
    const std::size_t in_flight = 2 * workers;

    std::vector<Decoded> decoded(pieces.size());
    std::mutex lock;
    std::condition_variable changed;
    std::size_t next_piece = 0; // the next piece a worker takes
    std::size_t handed_on = 0;  // pieces the calling thread has finished with
    bool stop = false;
    std::vector<Area> spare;    // areas of pieces handed on, for the next pieces

    auto work = [&] {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return stop || next_piece == pieces.size() || next_piece < handed_on + in_flight; });
                if (stop || next_piece == pieces.size()) return;
                i = next_piece++;
            }
            Decoded result;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (!spare.empty()) {
                    result.output = std::move(spare.back());
                    spare.pop_back();
                }
            }
            try {
                decode_piece(compressed, index, pieces[i], dictionary, end.after, result);
            } catch (...) {
                result.error = std::current_exception();
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                result.done = true;
                decoded[i] = std::move(result);
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> pool;
    auto stop_all = [&] {
        {
            std::lock_guard<std::mutex> guard(lock);
            stop = true;
        }
        changed.notify_all();
        for (std::thread &t : pool) t.join();
        pool.clear();
    };
    try {
        for (std::size_t w = 0; w < workers; ++w) pool.emplace_back(work);
        Running running{neutral_check(index.framing)};
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            Decoded piece;
            {
                std::unique_lock<std::mutex> guard(lock);
                changed.wait(guard, [&] { return decoded[i].done; });
                piece = std::move(decoded[i]);
                decoded[i] = Decoded{};
            }
            if (piece.error || !verify(index, pieces[i], piece, running)) {
                stop_all();
                decode_rest_straight(compressed, index, pieces[i], i, dictionary, sink, end);
                return;
            }
            if (piece.output.size > 0) sink(piece.output.used());
            if (i + 1 == pieces.size()) end.offset = piece.stream_end;
            {
                std::lock_guard<std::mutex> guard(lock);
                handed_on = i + 1;
                spare.push_back(std::move(piece.output));
            }
            changed.notify_all();
        }
    } catch (...) {
        stop_all();
        throw;
    }
    stop_all();
}

std::vector<std::uint8_t> decompress_parallel(std::span<const std::uint8_t> compressed, const Index &index,
                                              unsigned threads, std::span<const std::uint8_t> dictionary) {
    check_fits(compressed, index); // before the room is reserved
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(index.uncompressed_size));
    decompress_parallel(compressed, index, threads,
                        [&](std::span<const std::uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); },
                        dictionary);
    return out;
}

} // namespace OrvZlib

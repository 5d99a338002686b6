// The marker decoder: RFC 1951 blocks decoded into 16-bit symbols while matches may reach
// before the chunk, then into bytes at full speed.
#include "access/marker_decoder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "access/deflate_bits.h"
#include "access/engine_tail.h"
#include "huffman/packed_table.h"

namespace orvz::speculative {

namespace {

constexpr std::size_t kLongestMatch = 258;
// Room past the output's limit: a match may start just below it (258 bytes), and the
// moves of a match write up to 15 symbols past its end.
constexpr std::size_t kSlack = kLongestMatch + 16;

// The first room of an area: most chunks need far less than their limit, and fresh pages for
// the whole limit would cost more than growing now and then.
constexpr std::size_t kFirstRoom = std::size_t{16} << 10;

enum class BlockEnd { EndOfBlock, Damaged, Full, Unmarked };

// An area of `count` elements (and the slack), uninitialised.
template <typename T> AreaPtr<T> new_area(std::size_t count) {
    void *area = std::malloc((count + kSlack) * sizeof(T));
    if (area == nullptr) throw std::bad_alloc();
    return AreaPtr<T>(static_cast<T *>(area));
}

// Makes `area` hold at least `need` elements beside the slack, growing it to at most `limit`;
// `room` is its size without the slack.
template <typename T> void make_room(AreaPtr<T> &area, std::size_t &room, std::size_t need, std::size_t limit) {
    if (need <= room) return;
    const std::size_t bigger = std::max(need, std::min(2 * room, limit));
    void *grown = std::realloc(area.get(), (bigger + kSlack) * sizeof(T));
    if (grown == nullptr) throw std::bad_alloc();
    (void)area.release();
    area.reset(static_cast<T *>(grown));
    room = bigger;
}

// A block's codes as the engine's packed tables: one entry gives a literal, or a length or
// distance with its extra bits, or end of block, so that a symbol costs a lookup or two.
struct Codes {
    const std::uint32_t *lit = nullptr;
    const std::uint32_t *dist = nullptr;
    unsigned lit_bits = 0;
    unsigned dist_bits = 0;
};

// A dynamic block's tables, in storage of the size the builders need at most.
struct DynamicCodes : Codes {
    std::uint32_t storage[kPackedLitEnough + kPackedDistEnough];

    void build(const BlockCodes &lengths) {
        lit = storage;
        dist = storage + kPackedLitEnough;
        lit_bits = static_cast<unsigned>(
            build_packed_lit_table(storage, lengths.lengths.data(), static_cast<std::int32_t>(lengths.nlen)));
        dist_bits = static_cast<unsigned>(build_packed_dist_table(storage + kPackedLitEnough,
                                                                  lengths.lengths.data() + kMaxLitLen,
                                                                  static_cast<std::int32_t>(lengths.ndist)));
    }
};

constexpr Codes kFixedCodes{fixed_packed_tables.data(), fixed_packed_tables.data() + kPackedDistOffset,
                            kFixedPackedLitBits, kFixedPackedDistBits};

inline std::uint64_t low_bits(std::uint64_t v, unsigned n) { return v & ((std::uint64_t{1} << n) - 1); }

// The entry of the code at the bottom of `hold` in a table whose first level has `bits` bits,
// past a link (sub-table entries are never links).
[[gnu::always_inline]] inline std::uint32_t entry(const std::uint32_t *table, unsigned bits, std::uint64_t hold) {
    std::uint32_t e = table[low_bits(hold, bits)];
    if ((e & kPackedLink) != 0) [[unlikely]] {
        e = table[packed_value(e) + low_bits(hold >> bits, packed_code_length(e))];
    }
    return e;
}

// A length or distance entry's value: its base and the extra bits after its code.
[[gnu::always_inline]] inline unsigned match_field(std::uint32_t e, std::uint64_t hold) {
    return packed_match_value(e) + static_cast<unsigned>(low_bits(hold, packed_total(e)) >> packed_match_code_length(e));
}

// One symbol's length and distance, or false for a code the format does not allow. Needs the
// reader refilled (one refill covers a literal/length code, its extra bits, a distance code
// and its extra bits: 15 + 5 + 15 + 13 = 48 of the 56 bits).
struct Symbol {
    unsigned value; // literal, 256 end of block, or 257 a match
    unsigned length;
    unsigned distance;
};

[[gnu::always_inline]] inline bool next_symbol(BitReader &in, const Codes &c, Symbol &s) {
    const std::uint32_t e = entry(c.lit, c.lit_bits, in.hold());
    if ((e & kPackedLiteral) != 0) [[likely]] {
        in.drop(packed_total(e));
        s.value = static_cast<std::uint8_t>(e >> 16);
        return true;
    }
    if ((e & kPackedExceptional) != 0) {
        // 286 and 287 have no length, and some bit strings no code.
        if ((e & kPackedEndOfBlock) == 0) return false;
        in.drop(packed_total(e));
        s.value = 256;
        return true;
    }
    s.value = 257;
    s.length = match_field(e, in.hold());
    in.drop(packed_total(e));
    const std::uint32_t d = entry(c.dist, c.dist_bits, in.hold());
    if ((d & kPackedExceptional) != 0) return false; // 30 and 31 have no distance, nor some strings a code
    s.distance = match_field(d, in.hold());
    in.drop(packed_total(d));
    return true;
}

// Up to two more literals from the same refill, each while the first level holds one: after
// a code of at most 15 bits, 41 or more of the 56 are left, and a first-level code has at most
// 10. Literals come in runs.
template <typename T> [[gnu::always_inline]] inline void more_literals(BitReader &in, const Codes &c, T *out, std::size_t &n) {
    std::uint32_t e = c.lit[low_bits(in.hold(), c.lit_bits)];
    if ((e & kPackedLiteral) == 0) return;
    in.drop(packed_total(e));
    out[n++] = static_cast<std::uint8_t>(e >> 16);
    e = c.lit[low_bits(in.hold(), c.lit_bits)];
    if ((e & kPackedLiteral) == 0) return;
    in.drop(packed_total(e));
    out[n++] = static_cast<std::uint8_t>(e >> 16);
}

class Decoder {
public:
    Decoder(std::span<const std::uint8_t> input, std::uint64_t start_bit, std::size_t max_output, AtFinalBlock at_final,
            std::span<const std::uint8_t> window, MarkedChunk &out)
        : input_(input), in_(input, start_bit), max_output_(max_output), at_final_(at_final), out_(out) {
        marked_room_ = std::min(max_output, kFirstRoom);
        out_.marked_area = new_area<std::uint16_t>(marked_room_);
        // A known window: no marker can come, and the engine decodes from the first block.
        if (window.size() == kWindowBytes) std::memcpy(new_plain_area(), window.data(), kWindowBytes);
    }

    void run(std::uint64_t start_bit, std::uint64_t stop_bit) {
        out_.start_bit = start_bit;
        boundary_ = {start_bit, 0, 0};
        DynamicCodes dynamic;
        for (;;) {
            // A block boundary: the output so far is good.
            const std::uint64_t at = in_.position();
            if (in_.overrun()) return stop(StopReason::Failed);
            mark_boundary(at);
            if (at >= stop_bit && at != start_bit && !final_block_at(at)) return stop(StopReason::Bound);
            if (size() >= max_output_) return stop(StopReason::Full);
            if (plain_ && !tail_done_) {
                // The window is known from here on: the engine decodes the rest, in an area
                // it cannot grow, so given all the room there may be.
                tail_done_ = true;
                make_room(out_.plain_area, plain_room_, plain_limit(), plain_limit());
                const TailEnd t = decode_tail(input_, at, stop_bit, out_.plain_area.get(), plain_, plain_limit());
                boundary_ = {t.end_bit, marked_, t.end_output};
                switch (t.kind) {
                case TailEnd::Bound:
                    if (!final_block_at(t.end_bit)) return stop(StopReason::Bound);
                    plain_ = t.end_output;
                    in_.seek(t.end_bit);
                    continue;
                case TailEnd::Full:
                    return stop(StopReason::Full);
                case TailEnd::Failed:
                    return stop(StopReason::Failed);
                case TailEnd::FinalBlock:
                    // Decoded here again, to find where it ends.
                    plain_ = t.end_output;
                    in_.seek(t.end_bit);
                    continue;
                }
            }
            in_.refill();
            const unsigned header = in_.take(3);
            const BlockEnd end = block(header >> 1, dynamic);
            if (header & 1) {
                // Decoded to see where it ends; the trailer after it is the caller's.
                if (end == BlockEnd::EndOfBlock && !in_.overrun()) {
                    out_.after_final_bit = in_.position();
                    if (at_final_ == AtFinalBlock::DecodeIt) {
                        mark_boundary(in_.position());
                        return stop(StopReason::Ended);
                    }
                }
                return stop(StopReason::FinalBlock);
            }
            if (end == BlockEnd::Damaged) return stop(StopReason::Failed);
            if (end == BlockEnd::Full) return stop(StopReason::Full);
        }
    }

private:
    // The block after its three header bits, of the given type.
    BlockEnd block(unsigned type, DynamicCodes &dynamic) {
        switch (type) {
        case 0:
            return stored();
        case 1:
            return codes(kFixedCodes);
        case 2: {
            BlockCodes lengths;
            if (!read_dynamic_header(in_, lengths)) return BlockEnd::Damaged;
            dynamic.build(lengths);
            return codes(dynamic);
        }
        default:
            return BlockEnd::Damaged;
        }
    }

    // Whether the block at bit `at` is a final one that is to be decoded: then it is, whatever
    // the stop position, as no other decoding can find it (block starts are searched for
    // among blocks that are not final).
    bool final_block_at(std::uint64_t at) const {
        return at_final_ == AtFinalBlock::DecodeIt && at / 8 < input_.size() && ((input_[at / 8] >> (at % 8)) & 1) != 0;
    }

    std::size_t size() const { return plain_ ? marked_ + (plain_ - kWindowBytes) : marked_; }

    void mark_boundary(std::uint64_t at) {
        boundary_ = {at, marked_, plain_};
    }

    // Ends the output at the last boundary.
    void stop(StopReason reason) {
        out_.end_bit = boundary_.bit;
        out_.stop = reason;
        out_.marked_size = boundary_.marked;
        out_.plain_size = boundary_.plain == 0 ? 0 : boundary_.plain - kWindowBytes;
        if (out_.plain_size == 0) out_.plain_area.reset();
    }

    BlockEnd stored() {
        in_.align();
        const unsigned len = in_.take(16);
        const unsigned nlen = in_.take(16);
        if ((len ^ nlen) != 0xffff) return BlockEnd::Damaged;
        const std::uint64_t from = in_.position();
        if (from / 8 + len > in_.size()) return BlockEnd::Damaged;
        if (size() + len > max_output_) return BlockEnd::Full;
        const std::uint8_t *bytes = in_.data() + from / 8;
        if (plain_) {
            make_room(out_.plain_area, plain_room_, plain_ + len, plain_limit());
            std::memcpy(out_.plain_area.get() + plain_, bytes, len);
            plain_ += len;
        } else {
            make_room(out_.marked_area, marked_room_, marked_ + len, max_output_);
            std::copy(bytes, bytes + len, out_.marked_area.get() + marked_);
            marked_ += len;
            if (marked_ >= last_marker_end_ + kWindowBytes && clean_window(marked_)) unmark();
        }
        in_.seek(from + std::uint64_t{len} * 8);
        return BlockEnd::EndOfBlock;
    }

    BlockEnd codes(const Codes &c) {
        if (!plain_) {
            const BlockEnd end = marked_codes(c);
            if (end != BlockEnd::Unmarked) return end;
            unmark();
        }
        return plain_codes(c);
    }

    // Symbols into the marked part until the block ends or 32 KiB have passed without a marker.
    // The reader and the counts live in locals for the loop, so that they stay in registers.
    // Where the last marker is, is found only when it matters: once 32 KiB have passed since
    // the last one known, the symbols after it are searched, from their end back.
    BlockEnd marked_codes(const Codes &c) {
        std::uint16_t *out = out_.marked_area.get();
        std::size_t n = marked_;
        std::size_t check_at = last_marker_end_ + kWindowBytes;
        std::uint32_t farthest = out_.farthest;
        BitReader in = in_;
        BlockEnd end = BlockEnd::Unmarked;
        Symbol s{};
        for (;;) {
            // Zeros past the input's end would decode as symbols until the output is full: the
            // step that read them is undone with its block.
            if (in.overrun()) [[unlikely]] {
                end = BlockEnd::Damaged;
                break;
            }
            if (n >= check_at) [[unlikely]] {
                if (clean_window(n)) break;
                check_at = last_marker_end_ + kWindowBytes;
            }
            // One test per step: a step writes at most one match or three literals.
            if (n + kLongestMatch > marked_room_) [[unlikely]] {
                if (n + kLongestMatch > max_output_) {
                    end = BlockEnd::Full;
                    break;
                }
                make_room(out_.marked_area, marked_room_, n + kLongestMatch, max_output_);
                out = out_.marked_area.get();
            }
            in.refill();
            if (!next_symbol(in, c, s)) [[unlikely]] {
                end = BlockEnd::Damaged;
                break;
            }
            if (s.value < 256) [[likely]] {
                out[n++] = static_cast<std::uint16_t>(s.value);
                more_literals(in, c, out, n);
            } else if (s.value == 256) {
                end = in.overrun() ? BlockEnd::Damaged : BlockEnd::EndOfBlock;
                break;
            } else if (s.distance > n) [[unlikely]] {
                // Reaching before the chunk: markers for the bytes there.
                for (unsigned k = 0; k < s.length; ++k, ++n) {
                    if (s.distance <= n) {
                        out[n] = out[n - s.distance];
                    } else {
                        const auto d = static_cast<std::uint32_t>(s.distance - n);
                        farthest = std::max(farthest, d);
                        out[n] = static_cast<std::uint16_t>(kFirstMarker - 1 + d);
                    }
                }
            } else {
                copy_symbols(out + n, s.distance, s.length);
                n += s.length;
            }
        }
        in_ = in;
        marked_ = n;
        out_.farthest = farthest;
        return end;
    }

    // Whether the marked part's last kWindowBytes before `n` hold no marker, the last marker's
    // end found among the symbols not searched before (each symbol is searched once).
    bool clean_window(std::size_t n) {
        const std::size_t k = last_marker_end(out_.marked_area.get(), searched_, n);
        if (k != searched_) last_marker_end_ = k;
        searched_ = n;
        return n - last_marker_end_ >= kWindowBytes;
    }

    // The position after the last marker among symbols[from, to), `from` when none is there:
    // sixteen symbols at a time, a marker being a symbol with a high byte.
    static std::size_t last_marker_end(const std::uint16_t *symbols, std::size_t from, std::size_t to) {
        constexpr std::uint64_t kHighBytes = 0xff00ff00ff00ff00u;
        std::size_t k = to;
        while (k - from >= 16) {
            std::uint64_t w[4];
            std::memcpy(w, symbols + k - 16, sizeof w);
            if (((w[0] | w[1] | w[2] | w[3]) & kHighBytes) != 0) break;
            k -= 16;
        }
        while (k != from && symbols[k - 1] < kFirstMarker) --k;
        return k;
    }

    // A match within the marked part: length symbols from distance symbols back, in moves of 16
    // or 8 symbols where the distance allows (writing up to 15 past the end, into the slack).
    static void copy_symbols(std::uint16_t *dst, unsigned distance, unsigned length) {
        const std::uint16_t *src = dst - distance;
        if (distance >= 16) {
            for (unsigned k = 0; k < length; k += 16) std::memcpy(dst + k, src + k, 16 * sizeof(std::uint16_t));
        } else if (distance >= 8) {
            for (unsigned k = 0; k < length; k += 8) std::memcpy(dst + k, src + k, 8 * sizeof(std::uint16_t));
        } else if (distance == 1) {
            std::fill_n(dst, length, *src);
        } else {
            // The first eight one by one, then moves of eight from the least multiple of the
            // distance that is at least 8 back, which repeat the same pattern.
            const unsigned first = std::min(length, 8u);
            for (unsigned k = 0; k < first; ++k) dst[k] = src[k];
            const unsigned period = (8 + distance - 1) / distance * distance;
            for (unsigned k = 8; k < length; k += 8) std::memcpy(dst + k, dst + k - period, 8 * sizeof(std::uint16_t));
        }
    }

    // The marked part's last 32 KiB, free of markers, become the plain area's window.
    void unmark() {
        const std::uint16_t *tail = out_.marked_area.get() + marked_ - kWindowBytes;
        std::uint8_t *window = new_plain_area();
        for (std::size_t i = 0; i < kWindowBytes; ++i) window[i] = static_cast<std::uint8_t>(tail[i]);
    }

    // The plain area, its first kWindowBytes to be filled with the window before its bytes.
    std::uint8_t *new_plain_area() {
        plain_room_ = std::min(plain_limit(), kWindowBytes + kFirstRoom);
        out_.plain_area = new_area<std::uint8_t>(plain_room_);
        plain_ = kWindowBytes;
        return out_.plain_area.get();
    }

    BlockEnd plain_codes(const Codes &c) {
        std::uint8_t *out = out_.plain_area.get();
        std::size_t w = plain_;
        const std::size_t limit = plain_limit();
        BitReader in = in_;
        BlockEnd end;
        Symbol s{};
        for (;;) {
            // Zeros past the input's end would decode as symbols until the output is full.
            if (in.overrun()) [[unlikely]] {
                end = BlockEnd::Damaged;
                break;
            }
            if (w + kLongestMatch > plain_room_) [[unlikely]] {
                if (w + kLongestMatch > limit) {
                    end = BlockEnd::Full;
                    break;
                }
                make_room(out_.plain_area, plain_room_, w + kLongestMatch, limit);
                out = out_.plain_area.get();
            }
            in.refill();
            if (!next_symbol(in, c, s)) [[unlikely]] {
                end = BlockEnd::Damaged;
                break;
            }
            if (s.value < 256) [[likely]] {
                out[w++] = static_cast<std::uint8_t>(s.value);
                more_literals(in, c, out, w);
                continue;
            }
            if (s.value == 256) {
                end = in.overrun() ? BlockEnd::Damaged : BlockEnd::EndOfBlock;
                break;
            }
            // At least kWindowBytes lie before w, so every distance stays inside the area.
            std::uint8_t *dst = out + w;
            const std::uint8_t *src = dst - s.distance;
            if (s.distance >= 16) {
                for (unsigned k = 0; k < s.length; k += 16) std::memcpy(dst + k, src + k, 16);
            } else if (s.distance >= 8) {
                for (unsigned k = 0; k < s.length; k += 8) std::memcpy(dst + k, src + k, 8);
            } else {
                for (unsigned k = 0; k < s.length; ++k) dst[k] = src[k];
            }
            w += s.length;
        }
        in_ = in;
        plain_ = w;
        return end;
    }

    struct Boundary {
        std::uint64_t bit = 0;
        std::size_t marked = 0;
        std::size_t plain = 0;
    };

    // The output's limit as a position in the plain area.
    std::size_t plain_limit() const { return max_output_ - marked_ + kWindowBytes; }

    std::span<const std::uint8_t> input_;
    BitReader in_;
    std::size_t max_output_;
    AtFinalBlock at_final_;
    bool tail_done_ = false;          // the engine has had its turn
    std::size_t marked_room_ = 0;     // symbols the marked area holds beside its slack
    std::size_t plain_room_ = 0;      // positions the plain area holds beside its slack
    MarkedChunk &out_;
    std::size_t marked_ = 0;          // symbols in the marked part
    std::size_t last_marker_end_ = 0; // the end of the last marker known in the marked part
    std::size_t searched_ = 0;        // the marked part's length when it was last searched for markers
    std::size_t plain_ = 0;           // position in the plain area; 0 until it exists
    Boundary boundary_;
};

} // namespace

MarkedChunk decode_marked(std::span<const std::uint8_t> input, std::uint64_t start_bit, std::uint64_t stop_bit,
                          std::size_t max_output, AtFinalBlock at_final, std::span<const std::uint8_t> window) {
    MarkedChunk chunk;
    Decoder decoder(input, start_bit, max_output, at_final, window, chunk);
    decoder.run(start_bit, stop_bit);
    return chunk;
}

std::span<const std::uint8_t> known_window(const MarkedChunk &chunk) {
    if (chunk.plain_size == 0) return {};
    return {chunk.plain_area.get() + chunk.plain_size, kWindowBytes};
}

void resolve_symbols(std::span<const std::uint16_t> marked, std::span<const std::uint8_t> window, std::uint8_t *out) {
    // Every symbol's byte in one table (the bytes themselves, then the window newest first and
    // zeros past it), so that each symbol is one load whatever it is: markers come too often
    // in some data, and too irregularly, for a test per symbol to be predicted.
    std::uint8_t byte_of[kFirstMarker + kWindowBytes];
    for (std::size_t v = 0; v < kFirstMarker; ++v) byte_of[v] = static_cast<std::uint8_t>(v);
    const std::size_t h = std::min(window.size(), kWindowBytes);
    std::uint8_t *far = byte_of + kFirstMarker;
    for (std::size_t d = 1; d <= h; ++d) far[d - 1] = window[window.size() - d];
    std::memset(far + h, 0, kWindowBytes - h);
    for (std::size_t i = 0; i < marked.size(); ++i) out[i] = byte_of[marked[i]];
}

bool resolve_markers(const MarkedChunk &chunk, std::span<const std::uint8_t> window, bool zeros_before,
                     std::uint8_t *out) {
    if (!resolvable(chunk, window, zeros_before)) return false;
    resolve_symbols(chunk.marked(), window, out);
    return true;
}

} // namespace orvz::speculative

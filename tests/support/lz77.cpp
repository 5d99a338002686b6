// The test writer's LZ77 matcher and whole-stream compression of real data.
#include <algorithm>
#include <cstdint>

#include "tests/support/seeded_random.h"
#include "tests/support/stream_writer.h"

namespace orvz_test {
namespace {

constexpr std::size_t kWindow = 32768; // the farthest a distance reaches
constexpr std::size_t kMinMatch = 3;
constexpr std::size_t kMaxMatch = 258;
constexpr int kHashBits = 15;

std::uint32_t hash3(const std::uint8_t *p) {
    const std::uint32_t v = p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
    return (v * 2654435761u) >> (32 - kHashBits);
}

std::size_t token_size(const Token &token) {
    switch (token.kind) {
    case Token::Literal: return 1;
    case Token::Match: return token.length;
    case Token::EndOfBlock:
    case Token::RawCode:
    case Token::RawDistance: return 0;
    }
    return 0;
}

// A run of tokens (or, for stored blocks, of bytes) that becomes one block.
struct Segment {
    std::size_t byte_begin, byte_end;
    std::size_t token_begin, token_end;
    bool flush_after;
};

} // namespace

// Greedy matching: at each position the longest match among the last max_chain positions
// with the same three-byte hash, within 32 KiB; every position covered is entered into the
// chains, so later matches find the data inside earlier matches too.
std::vector<Token> lz77(std::span<const std::uint8_t> data, int max_chain) {
    const std::size_t n = data.size();
    std::vector<std::int32_t> head(std::size_t{1} << kHashBits, -1);
    std::vector<std::int32_t> prev(kWindow, -1); // by position mod the window
    std::vector<Token> tokens;
    tokens.reserve(n / 4 + 16);
    const std::uint8_t *bytes = data.data();

    auto insert = [&](std::size_t pos) {
        if (pos + kMinMatch > n) return;
        const std::uint32_t h = hash3(bytes + pos);
        prev[pos % kWindow] = head[h];
        head[h] = static_cast<std::int32_t>(pos);
    };

    std::size_t pos = 0;
    while (pos < n) {
        std::size_t best_len = 0;
        std::size_t best_dist = 0;
        if (pos + kMinMatch <= n) {
            const std::size_t limit = std::min(kMaxMatch, n - pos);
            std::int32_t candidate = head[hash3(bytes + pos)];
            for (int chain = max_chain; candidate >= 0 && chain > 0; --chain) {
                const auto cand = static_cast<std::size_t>(candidate);
                const std::size_t dist = pos - cand;
                // Entries older than the window may have been overwritten: stop there.
                if (dist > kWindow) break;
                if (bytes[cand + best_len] == bytes[pos + best_len]) {
                    std::size_t len = 0;
                    while (len < limit && bytes[cand + len] == bytes[pos + len]) ++len;
                    if (len > best_len) {
                        best_len = len;
                        best_dist = dist;
                        if (len == limit) break;
                    }
                }
                const std::int32_t next = prev[cand % kWindow];
                if (next >= candidate) break;
                candidate = next;
            }
        }
        if (best_len >= kMinMatch) {
            tokens.push_back(Token::match(static_cast<int>(best_len), static_cast<int>(best_dist)));
            for (std::size_t k = 0; k < best_len; ++k) insert(pos + k);
            pos += best_len;
        } else {
            tokens.push_back(Token::lit(bytes[pos]));
            insert(pos);
            ++pos;
        }
    }
    return tokens;
}

// Block boundaries fall on token boundaries once a block has at least block_size bytes, so a
// block may run up to 257 bytes over; a sync flush follows the block in which flush_every
// more bytes have been reached. Matches reach across block and flush boundaries, as they may.
Bytes compress(std::span<const std::uint8_t> data, const CompressOptions &options) {
    const std::size_t block_size = std::max<std::size_t>(1, options.block_size);
    const std::size_t flush_every = options.flush_every;
    std::vector<Token> tokens;
    std::vector<Segment> segments;

    if (options.kind == CompressOptions::Stored) {
        std::size_t begin = 0;
        std::size_t since_flush = 0;
        do {
            std::size_t size = std::min(block_size, data.size() - begin);
            if (flush_every != 0) size = std::min(size, flush_every - since_flush);
            since_flush += size;
            const bool flush = flush_every != 0 && since_flush == flush_every;
            if (flush) since_flush = 0;
            segments.push_back({begin, begin + size, 0, 0, flush});
            begin += size;
        } while (begin < data.size());
    } else {
        tokens = lz77(data);
        std::size_t pos = 0;
        std::size_t since_flush = 0;
        std::size_t byte_begin = 0;
        std::size_t token_begin = 0;
        for (std::size_t t = 0; t < tokens.size(); ++t) {
            const std::size_t size = token_size(tokens[t]);
            pos += size;
            since_flush += size;
            const bool flush = flush_every != 0 && since_flush >= flush_every;
            if (pos - byte_begin >= block_size || flush) {
                segments.push_back({byte_begin, pos, token_begin, t + 1, flush});
                byte_begin = pos;
                token_begin = t + 1;
                if (flush) since_flush = 0;
            }
        }
        if (token_begin < tokens.size() || segments.empty()) {
            segments.push_back({byte_begin, pos, token_begin, tokens.size(), false});
        }
    }

    SeededRandom random(options.seed);
    StreamWriter writer = options.framing == Framing::Raw    ? StreamWriter::raw()
                          : options.framing == Framing::Gzip ? StreamWriter::gzip(options.gzip)
                                                             : StreamWriter();
    std::vector<Token> block;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment &seg = segments[i];
        const bool last = i + 1 == segments.size();
        CompressOptions::BlockKind kind = options.kind;
        if (kind == CompressOptions::Mixed) kind = static_cast<CompressOptions::BlockKind>(random.below(3));
        if (kind == CompressOptions::Stored) {
            writer.stored(data.subspan(seg.byte_begin, seg.byte_end - seg.byte_begin), last);
        } else {
            block.assign(tokens.begin() + static_cast<std::ptrdiff_t>(seg.token_begin),
                         tokens.begin() + static_cast<std::ptrdiff_t>(seg.token_end));
            if (kind == CompressOptions::Fixed) {
                writer.fixed(block, last);
            } else {
                writer.dynamic(block, last);
            }
        }
        if (seg.flush_after && !last) writer.sync_flush();
    }
    return writer.finish();
}

} // namespace orvz_test

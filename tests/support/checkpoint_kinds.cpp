// The stream kinds checkpoints are tested over, and the application-like driver.
#include "tests/support/checkpoint_kinds.h"

#include <algorithm>

namespace orvz_test {

namespace {

// Data whose matches reach into the dictionary: the dictionary's own words again.
std::vector<Token> tokens_using(const Bytes &dictionary, const Bytes &text) {
    // Appends 40 rounds, each a 20-byte match followed by the tokens of the next 200 bytes of
    // text, so the text must hold at least 40 * 200 = 8000 bytes.
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < 40; ++i) {
        // The distance starts at the dictionary's full length, so the very first match copies its
        // first bytes. With 3000 bytes, round i copies from offset 227 * i counted from the
        // dictionary's start: round 13 still reads at 2951, while round 14, at 3178, already lands
        // in earlier output.
        tokens.push_back(Token::match(20, static_cast<int>(dictionary.size() - 7 * i)));
        // Each slice is matched on its own, so its distances stay inside the slice and the match
        // put in front of it can't shift them.
        for (const Token &t : lz77(std::span(text).subspan(i * 200, 200))) tokens.push_back(t);
    }
    return tokens;
}

// Builds the same tokens for either framing; only the writer and the field that carries the
// dictionary differ.
CheckpointKind with_dictionary(Framing framing) {
    const Bytes dictionary = make_text(3000, 41);
    const Bytes text = make_text(8000, 42);
    StreamWriter w = framing == Framing::Raw ? StreamWriter::raw() : StreamWriter();
    w.preset_dictionary(dictionary);
    const std::vector<Token> tokens = tokens_using(dictionary, text);
    // Blocks of 50 tokens alternate between fixed and dynamic codes, and only the one that reaches
    // the end is marked final. With 120 tokens: 0-49 fixed, 50-99 dynamic, 100-119 fixed and
    // final.
    for (std::size_t i = 0; i < tokens.size(); i += 50) {
        const std::size_t end = std::min(tokens.size(), i + 50);
        const std::vector<Token> part(tokens.begin() + static_cast<std::ptrdiff_t>(i),
                                      tokens.begin() + static_cast<std::ptrdiff_t>(end));
        if ((i / 50) % 2 == 0) {
            w.fixed(part, end == tokens.size());
        } else {
            w.dynamic(part, end == tokens.size());
        }
    }
    CheckpointKind k;
    k.stream = w.finish();
    k.data = w.data();
    // Just one of the two dictionary fields is filled, because dictionary_of() takes the raw one
    // unless it is empty.
    if (framing == Framing::Raw) {
        k.name = "raw with dictionary";
        k.framing = OrvZlib::Framing::Raw;
        k.raw_dictionary = dictionary;
    } else {
        k.name = "zlib with dictionary";
        k.framing = OrvZlib::Framing::Zlib;
        k.zlib_dictionary = dictionary;
    }
    return k;
}

} // namespace

std::vector<CheckpointKind> checkpoint_kinds() {
    std::vector<CheckpointKind> kinds;
    const Bytes text = make_text(90000, 7);
    const Bytes source = make_source(60000, 8);
    struct Plain {
        const char *name;
        CompressOptions::BlockKind kind;
        // Points at a local of the enclosing function; the data is copied only when the kind is
        // stored.
        const Bytes *data;
        std::size_t block;
    };
    for (const Plain &p : {Plain{"stored", CompressOptions::Stored, &source, 7001},
                           Plain{"fixed", CompressOptions::Fixed, &text, 5000},
                           Plain{"dynamic", CompressOptions::Dynamic, &text, 6000},
                           Plain{"mixed", CompressOptions::Mixed, &source, 3000}}) {
        CompressOptions options;
        options.kind = p.kind;
        options.block_size = p.block;
        kinds.push_back({p.name, OrvZlib::Framing::Zlib, compress(*p.data, options), *p.data, {}, {}});
    }
    kinds.push_back(with_dictionary(Framing::Zlib));
    kinds.push_back(with_dictionary(Framing::Raw));

    // Members of 20000, 25000 and 30000 bytes are laid end to end, so the data is 75000 bytes and
    // member_sizes adds up to it.
    CheckpointKind gzip{"gzip, three members", OrvZlib::Framing::Gzip, {}, {}, {}, {}};
    for (std::uint32_t m = 0; m < 3; ++m) {
        const Bytes part = make_binary(20000 + 5000 * m, 20 + m);
        CompressOptions options;
        options.kind = CompressOptions::Mixed;
        options.block_size = 4000;
        options.seed = m + 3;
        options.framing = Framing::Gzip;
        const Bytes member = compress(part, options);
        gzip.stream.insert(gzip.stream.end(), member.begin(), member.end());
        gzip.data.insert(gzip.data.end(), part.begin(), part.end());
        gzip.member_sizes.push_back(part.size());
    }
    kinds.push_back(gzip);

    CompressOptions raw;
    raw.kind = CompressOptions::Mixed;
    raw.block_size = 2500;
    raw.framing = Framing::Raw;
    raw.seed = 9;
    kinds.push_back({"raw", OrvZlib::Framing::Raw, compress(source, raw), source, {}, {}});
    return kinds;
}

// `from` must not exceed input.size(), or the subtraction that sizes each piece wraps around.
Decoded decode_rest(OrvZlib::Decompressor &decoder, std::span<const std::uint8_t> input, std::size_t from,
                    const Bytes &zlib_dictionary, bool take_checkpoints, std::size_t piece, std::size_t room,
                    std::size_t max_output) {
    using OrvZlib::Result;
    Decoded d;
    decoder.stop_at_blocks(take_checkpoints);
    Bytes area(room);
    std::size_t pos = from;
    for (;;) {
        // At the end of the input this is 0, and the decoder is still called, so output it holds
        // back can come out.
        const std::size_t n = std::min(piece, input.size() - pos);
        const OrvZlib::StreamResult step = decoder.decompress(input.subspan(pos, n), area);
        pos += step.consumed;
        d.output.insert(d.output.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(step.produced));
        d.last = step.result;
        // Tested after the append, so the output can pass the limit by up to `room` bytes: with a
        // limit of 10000 and full areas of 4096, the run stops at 12288.
        if (d.output.size() > max_output) break;
        if (take_checkpoints && decoder.at_block_boundary() && step.result == Result::Ok) {
            auto c = decoder.checkpoint();
            // A boundary reported again at the same bit position is recorded once.
            if (c.has_value() && (d.checkpoints.empty() || d.checkpoints.back().bit_position != c->bit_position)) {
                d.checkpoints.push_back(std::move(*c));
            }
        }
        // After the last member no input is left, so StreamEnd falls through to the final break
        // and stays in d.last.
        if (step.result == Result::StreamEnd && decoder.member_ended() && pos < input.size()) {
            decoder.next_member();
            continue;
        }
        if (step.result == Result::NeedDict) {
            // A refused dictionary ends the run with d.last still NeedDict.
            if (decoder.set_dictionary(zlib_dictionary) != Result::Ok) break;
            continue;
        }
        if (step.result == Result::Ok) continue;
        // A stop for want of input with input left is no stop; anything else ends the run.
        if (step.result == Result::BufError && pos < input.size() && step.consumed + step.produced > 0) continue;
        break;
    }
    d.total_in = decoder.total_in();
    d.total_out = decoder.total_out();
    d.members = decoder.members();
    return d;
}

} // namespace orvz_test

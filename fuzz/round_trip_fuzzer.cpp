// Fuzz bytes as data, written by the test stream writer with choices from the input, decoded in
// random splits: the output must be the data, and the stream must end cleanly. Either the
// writer's own compressor chooses the tokens, or the input spells them (literals, matches of
// any length and distance up to 32768, block ends and types, flushes).
#include <algorithm>

#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::Token;

// Blocks spelt token by token: 0xDF ends the block and picks the next one's type (and maybe a
// flush), 0xE0 and above start a match, every other byte is a literal.
Bytes spelt_stream(orvz_fuzz::FuzzInput &in, orvz_test::StreamWriter &w) {
    std::vector<Token> tokens;
    Bytes stored_bytes;
    int type = in.byte() % 3;
    std::size_t produced = 0;
    const auto end_block = [&](bool final) {
        if (type == 0) {
            w.stored(stored_bytes, final);
        } else if (type == 1) {
            w.fixed(tokens, final);
        } else {
            w.dynamic(tokens, final);
        }
        tokens.clear();
        stored_bytes.clear();
    };
    while (!in.rest().empty()) {
        const std::uint8_t b = in.byte();
        if (b == 0xDF) {
            end_block(false);
            const std::uint8_t next = in.byte();
            if ((next & 0x30) == 0x30) w.sync_flush();
            if ((next & 0x30) == 0x20) w.full_flush();
            type = next % 3;
        } else if (b >= 0xE0 && type != 0) {
            const int length = 3 + in.byte() % 256;
            // Mostly within the data written so far; sometimes before its start, where a fresh
            // window reads zeros.
            const std::size_t reach = (b & 1) != 0 ? 32768 : std::min<std::size_t>(produced, 32768);
            if (reach == 0) continue;
            tokens.push_back(Token::match(length, 1 + static_cast<int>(in.u16() % reach)));
            produced += static_cast<std::size_t>(length);
        } else {
            tokens.push_back(Token::lit(b));
            stored_bytes.push_back(b);
            ++produced;
        }
    }
    end_block(true);
    return w.finish();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    orvz_fuzz::SplitRng rng(in.u16() | 0x10000u);
    Bytes stream, expected;
    if ((mode & 4) != 0) {
        orvz_test::StreamWriter w;
        stream = spelt_stream(in, w);
        expected = w.data();
    } else {
        orvz_test::CompressOptions options;
        options.kind = static_cast<orvz_test::CompressOptions::BlockKind>(mode % 4);
        options.block_size = in.in_range(1, 70000);
        options.flush_every = in.flag() ? in.in_range(1, 5000) : 0;
        options.seed = in.u16();
        const auto payload = in.rest();
        expected.assign(payload.begin(), payload.end());
        stream = orvz_test::compress(payload, options);
    }

    const orvz_fuzz::CallPlan plan{[&] { return rng.chunk(); }, [&] { return rng.area(); }, [] { return false; }};
    const auto d = orvz_fuzz::decode_fresh(stream, plan, expected.size() + 1);
    orvz_fuzz::require(d.result == RESULT_STREAM_END, "a writer-made stream did not end cleanly");
    orvz_fuzz::require(d.output == expected, "round trip changed the data");
    orvz_fuzz::require(d.consumed == stream.size(), "the stream was not consumed to its last byte");
    orvz_fuzz::require_true_end(d, stream);
    return 0;
}

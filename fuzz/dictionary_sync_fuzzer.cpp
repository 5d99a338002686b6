// Streams that ask for a preset dictionary (dictionaries of any size, wrong ones first), and
// resynchronisation over damaged streams with full-flush points.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/decoder_state.h"
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::Token;

using orvz_fuzz::require;

// Tokens over `payload` that also reach back into the dictionary and earlier output.
std::vector<Token> tokens_reaching_back(orvz_fuzz::FuzzInput &in, std::span<const std::uint8_t> payload,
                                        std::size_t dict_size) {
    // A payload byte with both top bits set becomes a match, the others literals. The payload has
    // been taken already, so lengths and distances come from the bytes behind it; once the input
    // runs out they read as 0, giving length 3 and distance 1.
    std::vector<Token> tokens;
    std::size_t produced = 0;
    for (std::uint8_t b : payload) {
        // A match may reach past earlier output into the dictionary, up to deflate's window of
        // 32768. With a dictionary of 300 and 10 bytes produced the reach is 310, and distances 11
        // to 310 start in the dictionary.
        const std::size_t reach = std::min<std::size_t>(dict_size + produced, 32768);
        // With no dictionary and no output yet, the modulo below would divide by zero, so such a
        // byte stays a literal.
        if (reach > 0 && (b & 0xC0) == 0xC0) {
            const int length = 3 + in.byte() % 256;
            const int distance = 1 + static_cast<int>(in.u16() % reach);
            tokens.push_back(Token::match(length, distance));
            produced += static_cast<std::size_t>(length);
        } else {
            tokens.push_back(Token::lit(b));
            ++produced;
        }
    }
    return tokens;
}

// Takes one record through the whole exchange: request, wrong dictionary, right one, right one
// again, then the data. The order matters, since each check relies on the state the call before it
// left in s.
void dictionary_case(orvz_fuzz::FuzzInput &in) {
    const std::size_t dict_size = in.flag() ? in.in_range(0, 40000) : in.in_range(0, 300);
    Bytes dict(dict_size);
    const auto seed_bytes = in.take(64);
    for (std::size_t i = 0; i < dict_size; ++i)
        dict[i] = seed_bytes.empty() ? static_cast<std::uint8_t>(i) : seed_bytes[i % seed_bytes.size()];
    const bool dynamic = in.flag();
    orvz_fuzz::SplitRng rng(in.u16() | 0x20000u);
    const auto payload = in.take(4096);
    const auto tokens = tokens_reaching_back(in, payload, dict_size);

    orvz_test::StreamWriter w;
    w.preset_dictionary(dict);
    if (dynamic) {
        w.dynamic(tokens, true);
    } else {
        w.fixed(tokens, true);
    }
    const Bytes stream = w.finish();

    z_stream_s s;
    orvz_fuzz::init_record(s);
    const orvz_fuzz::CallPlan plan{[&] { return rng.chunk(); }, [&] { return rng.area(); }, [] { return false; }};
    auto first = orvz_fuzz::checked_decode(s, stream, plan);
    require(first.result == RESULT_NEED_DICT, "dictionary stream did not ask for its dictionary");
    // While the request is pending, adler holds the Adler-32 of the wanted dictionary; for an
    // empty one that is 1.
    require(s.adler == orvz_test::reference_adler32(dict), "identifier not in adler");
    // Two bytes of zlib header and four of identifier; the body decoded later starts at this
    // offset.
    require(first.consumed == 6 && s.total_in == 6, "a dictionary request after other than header and identifier");
    const std::size_t header = first.consumed;

    // An empty dictionary has no byte to alter. One flipped bit changes the Adler-32, and the
    // refusal must leave the stream still waiting, or the right dictionary would fail next.
    if (!dict.empty()) {
        Bytes wrong = dict;
        wrong[wrong.size() / 2] ^= 0x01;
        orvz_fuzz::require(kx_unQMXzipSetDictionary(&s, wrong.data(), static_cast<std::uint32_t>(wrong.size())) ==
                               RESULT_DATA_ERROR,
                           "wrong dictionary accepted");
    }
    orvz_fuzz::require(kx_unQMXzipSetDictionary(&s, dict.data(), static_cast<std::uint32_t>(dict.size())) == RESULT_OK,
                       "right dictionary refused");
    orvz_fuzz::require(kx_unQMXzipSetDictionary(&s, dict.data(), static_cast<std::uint32_t>(dict.size())) ==
                           RESULT_STREAM_ERROR,
                       "dictionary accepted twice");
    // The identifier has to give way to 1, the Adler-32 of no output, from which the check over
    // the decoded data starts.
    require(s.adler == 1, "adler is not 1 once the dictionary is in");
    const auto body = std::span(stream).subspan(header);
    const auto rest = orvz_fuzz::checked_decode(s, body, plan, w.data().size() + 1);
    require(rest.result == RESULT_STREAM_END, "dictionary stream did not end");
    require(rest.output == w.data(), "dictionary stream decoded wrongly");
    orvz_fuzz::require_true_end(rest, body);
    require(kx_unQMXzipEnd(&s) == RESULT_OK, "End failed");
}

// Alternates decoding and searching: a data error leads to a search, and a marker found leads to a
// decode behind it. The expected outcome of a search comes from a plain std::search over the same
// bytes.
void resync_case(orvz_fuzz::FuzzInput &in) {
    const auto payload = in.take(8192);
    orvz_test::CompressOptions options;
    options.kind = static_cast<orvz_test::CompressOptions::BlockKind>(in.byte() % 4);
    options.block_size = in.in_range(1, 2000);
    options.flush_every = in.in_range(1, 2000);
    Bytes stream = orvz_test::compress(payload, options);
    // Damage a stretch, or splice raw fuzz bytes in.
    const std::size_t at = stream.empty() ? 0 : in.u16() % stream.size();
    const auto damage = in.take(in.in_range(0, 64));
    for (std::size_t i = 0; i < damage.size() && at + i < stream.size(); ++i) stream[at + i] ^= damage[i];
    const bool sync_first = in.flag(); // a search right after Init, before any header

    orvz_fuzz::SplitRng rng(in.u16() | 0x30000u);
    z_stream_s s;
    orvz_fuzz::init_record(s);
    std::size_t pos = 0;
    const orvz_fuzz::CallPlan plan{[&] { return rng.chunk(); }, [&] { return rng.area(); }, [] { return false; }};
    for (int round = 0; round < 64 && pos <= stream.size(); ++round) {
        if (!(sync_first && round == 0)) {
            const auto d = orvz_fuzz::checked_decode(s, std::span(stream).subspan(pos), plan);
            pos += d.consumed;
            if (d.result != RESULT_DATA_ERROR) break;
        }
        // Where the next full-flush marker must be found: the whole bytes left in the bit
        // buffer, then the input. The search carries no progress over, since it starts afresh.
        const auto *state = orvz::state_of(&s);
        require(state->mode != orvz::MODE_SYNC, "a search continued that was never started");
        // Input taken but not yet decoded sits in hold, lowest bits first. With 19 bits held, the
        // 3 left of a partly used byte are shifted out and the other 16 give 2 bytes, low byte
        // first as they came in.
        const int held = state->bits / 8;
        std::uint32_t hold = state->hold >> (state->bits % 8);
        Bytes haystack;
        for (int i = 0; i < held; ++i, hold >>= 8) haystack.push_back(static_cast<std::uint8_t>(hold));
        haystack.insert(haystack.end(), stream.begin() + static_cast<std::ptrdiff_t>(pos), stream.end());
        static constexpr std::uint8_t kMarker[4] = {0x00, 0x00, 0xFF, 0xFF};
        const auto found = std::search(haystack.begin(), haystack.end(), std::begin(kMarker), std::end(kMarker));
        // One past the marker, counted in the haystack. Without a marker the value means nothing,
        // and the branch for that case leaves the loop before it is used.
        const auto marker_end = static_cast<std::size_t>(found - haystack.begin()) + 4;

        const std::uint32_t before_out = s.total_out;
        const std::uint32_t before_in = s.total_in;
        const std::int32_t mode_before = state->mode;
        const auto input = Bytes(stream.begin() + static_cast<std::ptrdiff_t>(pos), stream.end());
        // A heap block of exactly the input's length, so a read past the last byte leaves the
        // allocation, where a memory checker can see it.
        std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[input.size()]);
        std::copy(input.begin(), input.end(), exact.get());
        s.next_in = exact.get();
        s.avail_in = static_cast<std::uint32_t>(input.size());
        const std::int32_t r = kx_unQMXzipSync(&s);
        const std::size_t examined = static_cast<std::size_t>(s.next_in - exact.get());
        require(s.total_out == before_out, "sync changed total_out");
        require(s.total_in - before_in == examined && examined + s.avail_in == input.size(),
                "sync miscounted its input");
        // With neither input nor held bytes the search must not even begin, so the mode stays as
        // it was.
        if (input.empty() && held == 0) {
            require(r == RESULT_BUF_ERROR && state->mode == mode_before, "sync with nothing to search");
            break;
        }
        if (found == haystack.end()) {
            require(r == RESULT_DATA_ERROR && examined == input.size(), "sync found a marker that is not there");
            // The held bytes were searched too, so the bit buffer ends up empty, while the mode
            // records that a search is still under way.
            require(state->mode == orvz::MODE_SYNC && state->bits == 0, "a failed search left its mode");
            // Decoding in the middle of a search is a data error that leaves msg alone.
            const char *msg = s.msg;
            std::uint8_t out[4];
            s.next_out = out;
            s.avail_out = sizeof out;
            require(kx_unQMXzip(&s, 0) == RESULT_DATA_ERROR && s.msg == msg, "decoding during a search");
            break;
        }
        require(r == RESULT_OK, "sync missed a marker");
        // examined counts input bytes only, so held ones are taken off: with 2 held and the marker
        // at haystack offset 1, it ends at 5 and 3 input bytes are used. A marker wholly inside
        // the held bytes uses none.
        require(examined == (marker_end > static_cast<std::size_t>(held) ? marker_end - held : 0),
                "sync stopped elsewhere than after the first marker");
        require(state->mode == orvz::MODE_BLOCK && state->bits == 0 && s.msg == nullptr && s.adler == 1,
                "sync did not restart at a block");
        pos += examined;
    }
    // The loop can stop after a stream end, a failed search or the round limit, and the record
    // must close from each.
    require(kx_unQMXzipEnd(&s) == RESULT_OK, "End failed");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    // The low bit of the first byte picks the case; all later reads belong to that case alone.
    if (in.flag()) {
        dictionary_case(in);
    } else {
        resync_case(in);
    }
    return 0;
}

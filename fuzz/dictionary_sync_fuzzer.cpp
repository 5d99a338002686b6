// Streams that ask for a preset dictionary (dictionaries of any size, wrong ones first), and
// resynchronisation over damaged streams with full-flush points.
#include <cstring>
#include <vector>

#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::Token;

constexpr std::size_t kCap = 1 << 20;

void init(z_stream_s &s) {
    std::memset(&s, 0, sizeof s);
    if (kx_unQMXzipInit_(&s, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE) != RESULT_OK) orvz_fuzz::fail("Init failed");
}

// Tokens over `payload` that also reach back into the dictionary and earlier output.
std::vector<Token> tokens_reaching_back(orvz_fuzz::FuzzInput &in, std::span<const std::uint8_t> payload,
                                        std::size_t dict_size) {
    std::vector<Token> tokens;
    std::size_t produced = 0;
    for (std::uint8_t b : payload) {
        const std::size_t reach = std::min<std::size_t>(dict_size + produced, 32768);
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
    init(s);
    const orvz_fuzz::CallPlan plan{[&] { return rng.chunk(); }, [&] { return rng.chunk(); }, [] { return false; }};
    auto first = orvz_fuzz::checked_decode(s, stream, plan, kCap);
    orvz_fuzz::require(first.result == RESULT_NEED_DICT, "dictionary stream did not ask for its dictionary");
    orvz_fuzz::require(s.adler == orvz_test::reference_adler32(dict), "identifier not in adler");
    const std::size_t header = s.total_in;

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
    const auto rest = orvz_fuzz::checked_decode(s, std::span(stream).subspan(header), plan, kCap);
    orvz_fuzz::require(rest.result == RESULT_STREAM_END, "dictionary stream did not end");
    orvz_fuzz::require(rest.output == w.data(), "dictionary stream decoded wrongly");
    kx_unQMXzipEnd(&s);
}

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
    init(s);
    std::size_t pos = 0;
    const orvz_fuzz::CallPlan plan{[&] { return rng.chunk(); }, [&] { return rng.chunk(); }, [] { return false; }};
    for (int round = 0; round < 64 && pos <= stream.size(); ++round) {
        if (!(sync_first && round == 0)) {
            const std::uint32_t before = s.total_in;
            auto d = orvz_fuzz::checked_decode(s, std::span(stream).subspan(pos), plan, kCap);
            pos += s.total_in - before;
            if (d.result != RESULT_DATA_ERROR) break;
        }
        // Search for the next full-flush marker in what is left.
        const std::uint32_t before_out = s.total_out;
        const std::uint32_t before_in = s.total_in;
        s.next_in = stream.data() + pos;
        s.avail_in = static_cast<std::uint32_t>(stream.size() - pos);
        const std::int32_t r = kx_unQMXzipSync(&s);
        orvz_fuzz::require(s.total_out == before_out, "sync changed total_out");
        const std::size_t examined = static_cast<std::size_t>(s.next_in - (stream.data() + pos));
        orvz_fuzz::require(s.total_in - before_in == examined, "sync miscounted total_in");
        pos += examined;
        if (r != RESULT_OK) break;
    }
    kx_unQMXzipEnd(&s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    if (in.flag()) {
        dictionary_case(in);
    } else {
        resync_case(in);
    }
    return 0;
}

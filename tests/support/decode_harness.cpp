// Decodes a whole stream through the public engine API in input and output chunks of chosen sizes.
#include "tests/support/decode_harness.h"

#include <algorithm>
#include <memory>

#include "engine/orvzlib.h"
#include "tests/support/header_areas.h"
#include "tests/support/seeded_random.h"

namespace orvz_test {
namespace {

constexpr std::size_t kLargeArea = std::size_t{1} << 18; // output room per call for out_chunk 0
// A stream from the writer never comes near this; it only stops a decoder gone wrong.
constexpr std::size_t kOutputCap = std::size_t{1} << 30;

} // namespace

// Each call's input chunk and output area end exactly where their buffers end, so under
// AddressSanitizer a read past avail_in or a write past avail_out faults at once; the bytes
// before them are filled afresh, so a decoder that rereads old input or output goes wrong.
// Calls go on while they return RESULT_OK: with a flush value other than FLUSH_FINISH that
// result promises progress; RESULT_OK without progress is reported as a stop all the same.
DecodeOutcome decode_in_chunks(std::span<const std::uint8_t> stream, std::size_t in_chunk,
                               std::size_t out_chunk, std::uint32_t random_seed, std::int32_t framing) {
    DecodeOutcome outcome;
    z_stream_s strm{};
    outcome.result = framing == FRAMING_ZLIB
                         ? kx_unQMXzipInit_(&strm, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE)
                         : kx_unQMXzipInit2_(&strm, framing, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE);
    if (outcome.result != RESULT_OK) return outcome;

    const bool gzip = framing == FRAMING_GZIP || framing == FRAMING_AUTO;
    HeaderAreas areas(kHeaderRoom, kHeaderRoom, kHeaderRoom);
    if (gzip && kx_unQMXzipGetHeader(&strm, &areas.head) != RESULT_OK) outcome.result = RESULT_STREAM_ERROR;
    const auto record_header = [&] {
        if (!gzip || areas.head.done != 1) return;
        SeenHeader seen;
        seen.fields = areas.head;
        seen.fields.name = seen.fields.comment = seen.fields.extra = nullptr;
        seen.name = areas.name_text();
        seen.comment = areas.comment_text();
        seen.extra.assign(areas.extra.begin(), areas.extra.begin() + std::min(areas.head.extra_len, kHeaderRoom));
        seen.guards_intact = areas.guards_intact();
        outcome.headers.push_back(seen);
    };

    const std::size_t in_limit = in_chunk != 0 ? in_chunk : std::max<std::size_t>(stream.size(), 1);
    const std::size_t out_limit = out_chunk != 0 ? out_chunk : kLargeArea;
    SeededRandom random(random_seed);
    auto pick = [&](std::size_t limit) {
        if (random_seed == 0) return limit;
        return static_cast<std::size_t>(random.next() % limit) + 1;
    };

    const std::unique_ptr<std::uint8_t[]> in_buffer(new std::uint8_t[in_limit]);
    const std::unique_ptr<std::uint8_t[]> out_buffer(new std::uint8_t[out_limit]);
    std::size_t pos = 0;
    for (;;) {
        const std::size_t in_n = std::min(stream.size() - pos, pick(in_limit));
        const std::size_t out_n = pick(out_limit);
        std::uint8_t *const in = in_buffer.get() + (in_limit - in_n);
        std::uint8_t *const out = out_buffer.get() + (out_limit - out_n);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(pos), in_n, in);
        // What lies before them is no earlier input or output, so reading there shows.
        std::fill_n(in_buffer.get(), in_limit - in_n, std::uint8_t{0xA5});
        std::fill_n(out_buffer.get(), out_limit - out_n, std::uint8_t{0x5A});

        strm.next_in = in;
        strm.avail_in = static_cast<std::uint32_t>(in_n);
        strm.next_out = out;
        strm.avail_out = static_cast<std::uint32_t>(out_n);
        outcome.result = kx_unQMXzip(&strm, 0);
        ++outcome.calls;

        const std::size_t consumed = in_n - strm.avail_in;
        const std::size_t produced = out_n - strm.avail_out;
        outcome.each_call.push_back({outcome.result, consumed, produced});
        pos += consumed;
        outcome.output.insert(outcome.output.end(), out, out + produced);
        if (outcome.result == RESULT_STREAM_END && gzip) {
            record_header();
            if (pos < stream.size() && kx_unQMXzipNextMember(&strm) == RESULT_OK) continue;
        }
        if (outcome.result != RESULT_OK) break;
        if (consumed == 0 && produced == 0) break;
        if (outcome.output.size() > kOutputCap) break;
    }

    outcome.message = strm.msg != nullptr ? strm.msg : "";
    outcome.total_in = strm.total_in;
    outcome.total_out = strm.total_out;
    outcome.consumed = pos;
    kx_unQMXzipEnd(&strm);
    return outcome;
}

} // namespace orvz_test

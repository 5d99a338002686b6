// Decodes a stream through the engine call by call and checks every call's bookkeeping.
#include "fuzz/checked_decoder.h"

#include <cstdio>
#include <cstdlib>

namespace orvz_fuzz {

void fail(const char *what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

namespace {

bool lasting(std::int32_t r) {
    return r == RESULT_STREAM_END || r == RESULT_NEED_DICT || r == RESULT_DATA_ERROR || r == RESULT_MEM_ERROR;
}

} // namespace

Decoded checked_decode(z_stream_s &s, std::span<const std::uint8_t> stream, const CallPlan &plan,
                       std::size_t cap) {
    Decoded d;
    std::vector<std::uint8_t> area;
    std::size_t pos = 0;
    int idle = 0;
    while (true) {
        const std::size_t in_n = std::min(plan.in_chunk(), stream.size() - pos);
        const std::size_t out_n = plan.out_chunk();
        area.assign(out_n, 0xEE);
        const bool finish = plan.finish();

        s.next_in = stream.data() + pos;
        s.avail_in = static_cast<std::uint32_t>(in_n);
        s.next_out = area.data();
        s.avail_out = static_cast<std::uint32_t>(out_n);
        const std::uint32_t total_in = s.total_in, total_out = s.total_out;

        const std::int32_t r = kx_unQMXzip(&s, finish ? FLUSH_FINISH : 0);

        const std::size_t consumed = static_cast<std::size_t>(s.next_in - (stream.data() + pos));
        const std::size_t produced = static_cast<std::size_t>(s.next_out - area.data());
        require(consumed <= in_n && consumed + s.avail_in == in_n, "input position and count disagree");
        require(produced <= out_n && produced + s.avail_out == out_n, "output passed its area");
        require(s.total_in - total_in == consumed, "total_in does not match the bytes consumed");
        require(s.total_out - total_out == produced, "total_out does not match the bytes produced");
        for (std::size_t i = produced; i < out_n; ++i) require(area[i] == 0xEE, "wrote beyond next_out");
        if (r == RESULT_BUF_ERROR) require(finish || (consumed == 0 && produced == 0), "BUF_ERROR with progress");
        if (r == RESULT_OK) require(consumed != 0 || produced != 0, "OK without progress");
        require(r == RESULT_OK || r == RESULT_BUF_ERROR || lasting(r), "unexpected result");

        d.output.insert(d.output.end(), area.begin(), area.begin() + static_cast<std::ptrdiff_t>(produced));
        pos += consumed;
        d.result = r;
        d.message = s.msg != nullptr ? s.msg : "";

        if (lasting(r)) {
            // A lasting status answers at once, consuming and producing nothing, message unchanged.
            std::uint8_t spare[16];
            s.next_in = stream.data() + pos;
            s.avail_in = static_cast<std::uint32_t>(stream.size() - pos);
            s.next_out = spare;
            s.avail_out = sizeof spare;
            const char *msg = s.msg;
            require(kx_unQMXzip(&s, 0) == r, "lasting status changed");
            require(s.next_in == stream.data() + pos && s.next_out == spare, "lasting status moved data");
            require(s.msg == msg, "lasting status changed the message");
            break;
        }
        if (d.output.size() >= cap) {
            d.capped = true;
            break;
        }
        if (consumed == 0 && produced == 0) {
            // No progress: only possible once the input is exhausted (or areas were empty).
            if (pos == stream.size() && ++idle >= 2) break;
            if (out_n != 0 && in_n != 0) require(false, "no progress with input and room");
        } else {
            idle = 0;
        }
    }
    return d;
}

} // namespace orvz_fuzz

// Explain mode's listener under fire: streams in every framing (arbitrary bytes, or streams the
// writer makes from the input, maybe with one byte damaged) decoded in random splits with an
// observer attached. The events must be well formed: a block's end follows its beginning, the
// sizes the blocks announce add up to the output, positions never run backwards nor past the
// input consumed, and damage is reported once. The output must be what a decode without a
// listener (fast loop on) gives.
#include <algorithm>
#include <vector>

#include "engine/observer.h"
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_fuzz::Decoded;
using orvz_fuzz::require;
using orvz_test::Bytes;

// Members read one after another in gzip and automatic framing; a bound keeps a run short.
constexpr std::size_t kMostMembers = 16;

// Turns the events of one decode into checks. Positions are absolute bit offsets in the stream:
// the decode loop tells the listener where each call's input area starts in the stream.
class WellFormed final : public orvz::Observer {
public:
    explicit WellFormed(std::int32_t framing) : framing_(framing) {}

    // Set by the decode loop before every call.
    void call_input(const std::uint8_t *area, std::size_t size, std::size_t stream_offset) {
        area_ = area;
        area_size_ = size;
        area_offset_ = stream_offset;
        in_call_ = true;
    }
    void call_ended() { in_call_ = false; }

    void stream_header(const orvz::StreamHeaderFacts &facts) override {
        event();
        require(framing_ == FRAMING_ZLIB || framing_ == FRAMING_AUTO, "a zlib header in a framing without one");
        require(!in_member_, "a second stream header inside one stream");
        require(facts.method == 8, "a stream header with another method was reported as checked");
        in_member_ = true;
    }
    void member_header(const orvz::MemberHeaderFacts &facts) override {
        event();
        require(framing_ == FRAMING_GZIP || framing_ == FRAMING_AUTO, "a gzip header in a framing without one");
        require(!in_member_, "a member header inside a member");
        require((facts.flags & 0xe0) == 0, "a member header with reserved flags was reported as complete");
        at(facts.end);
        in_member_ = true;
    }
    void block_begins(const orvz::BlockFacts &facts) override {
        event();
        require(!in_block_, "a block began before the last one ended");
        require(!after_final_, "a block began after the final block");
        require(in_member_ || framing_ == FRAMING_RAW, "a block began before the header");
        require(facts.type >= 0 && facts.type <= 3, "a block type out of range");
        const std::uint64_t start = at(facts.start);
        require(start >= last_block_end_, "a block began before the last one ended");
        in_block_ = true;
        type_ = facts.type;
        final_ = facts.final;
        headed_ = false;
        block_bytes_ = 0;
        block_start_ = start;
    }
    void stored_length(std::uint32_t length) override {
        event();
        require(in_block_ && type_ == 0 && !headed_, "a stored length outside a stored block's start");
        headed_ = true;
        block_bytes_ = length;
    }
    void dynamic_header(const orvz::DynamicHeaderFacts &facts) override {
        event();
        require(in_block_ && type_ == 2 && !headed_, "a dynamic header outside a dynamic block's start");
        // The five-bit fields may name 288 and 32 lengths; the decoder takes them and gives the
        // symbols without meaning no code.
        require(facts.hlit >= 0 && facts.hlit <= 31 && facts.hdist >= 0 && facts.hdist <= 31 && facts.hclen >= 0 &&
                    facts.hclen <= 15,
                "dynamic header fields out of range");
        require(facts.lit_max >= 1 && facts.lit_max <= 15 && facts.dist_max >= 0 && facts.dist_max <= 15,
                "code lengths out of range");
        require(at(facts.end) >= block_start_ + 17, "a dynamic header shorter than its fixed fields");
        headed_ = true;
    }
    void literal() override {
        symbol();
        block_bytes_ += 1;
    }
    void match(std::int32_t length, std::int32_t distance) override {
        symbol();
        require(length >= 3 && length <= 258, "a match length out of range");
        require(distance >= 1 && distance <= 32768, "a match distance out of range");
        block_bytes_ += static_cast<std::uint64_t>(length);
    }
    void block_ends(orvz::InputPoint end) override {
        event();
        require(in_block_, "a block ended that had not begun");
        require(type_ != 3, "a reserved block type ended");
        require(type_ != 0 || headed_, "a stored block ended without its length");
        require(type_ != 2 || headed_, "a dynamic block ended without its header");
        const std::uint64_t bit = at(end);
        require(bit >= block_start_ + 3, "a block ended before its header bits");
        last_block_end_ = bit;
        in_block_ = false;
        after_final_ = final_;
        ended_bytes_ += block_bytes_;
        block_bytes_ = 0;
    }
    void trailer(std::uint32_t held, std::uint32_t computed, orvz::InputPoint start) override {
        event();
        require(framing_ != FRAMING_RAW, "a trailer in a raw stream");
        require(after_final_ && !in_block_, "a trailer before the final block ended");
        const std::uint64_t bit = at(start);
        require(bit % 8 == 0 && bit >= last_block_end_, "a trailer not on a byte boundary after the last block");
        trailer_seen_ = true;
        trailer_matches_ = held == computed;
    }
    void damage(const char *message, orvz::InputPoint where) override {
        event();
        require(message != nullptr && message[0] != '\0', "damage without a message");
        damage_bit_ = at(where);
        damaged_ = true;
    }

    // After every call: nothing reported lies beyond the input the calls consumed.
    void after_call(std::size_t consumed_in_stream) const {
        require(last_bit_ <= 8 * static_cast<std::uint64_t>(consumed_in_stream),
                "an event placed beyond the input consumed");
    }
    // At a member's or stream's end: the blocks' sizes add up to its output, its check agreed.
    void member_ended(std::uint64_t output_bytes) {
        require(!damaged_, "a stream ended after damage was reported");
        require(after_final_ && !in_block_, "a stream ended without its final block");
        require(ended_bytes_ == output_bytes, "the blocks' sizes do not add up to the output");
        require(framing_ == FRAMING_RAW || (trailer_seen_ && trailer_matches_), "a stream ended without a matching trailer");
        in_member_ = after_final_ = trailer_seen_ = false;
        ended_bytes_ = 0;
        last_block_end_ = last_bit_;
    }
    // At an error: the output holds every ended block and at most what the open one announced.
    // Anywhere else the output so far lies between the same bounds.
    void stopped(std::uint64_t output_bytes) const {
        require(ended_bytes_ <= output_bytes && output_bytes <= ended_bytes_ + block_bytes_,
                "the output is not what the blocks announced");
    }
    // A trailer that disagrees with the output never ends a stream well.
    void stopped_at_error(std::uint64_t output_bytes, bool data_error) const {
        stopped(output_bytes);
        require(!trailer_seen_ || trailer_matches_ || data_error, "a wrong check value without a data error");
    }
    bool damaged() const { return damaged_; }
    std::uint64_t damage_bit() const { return damage_bit_; }

private:
    void event() {
        require(!damaged_, "an event after the damage report");
        require(in_call_, "an event outside a call");
    }
    void symbol() {
        event();
        require(in_block_ && (type_ == 1 || (type_ == 2 && headed_)), "a symbol outside a Huffman block's data");
    }
    // The absolute bit a point names; points come in stream order.
    std::uint64_t at(orvz::InputPoint p) {
        require(p.next_in >= area_ && p.next_in <= area_ + area_size_, "a point outside the call's input");
        require(p.bits >= 0 && p.bits <= 64, "a point with a bit count out of range");
        const std::uint64_t byte = area_offset_ + static_cast<std::uint64_t>(p.next_in - area_);
        require(8 * byte >= static_cast<std::uint64_t>(p.bits), "a point before the stream's start");
        const std::uint64_t bit = 8 * byte - static_cast<std::uint64_t>(p.bits);
        require(bit >= last_bit_, "a point before an earlier one");
        last_bit_ = bit;
        return bit;
    }

    std::int32_t framing_;
    const std::uint8_t *area_ = nullptr;
    std::size_t area_size_ = 0;
    std::size_t area_offset_ = 0;
    bool in_call_ = false;
    std::uint64_t last_bit_ = 0;
    bool in_member_ = false, in_block_ = false, after_final_ = false, final_ = false, headed_ = false;
    std::int32_t type_ = 0;
    std::uint64_t block_start_ = 0, last_block_end_ = 0;
    std::uint64_t block_bytes_ = 0, ended_bytes_ = 0;
    bool trailer_seen_ = false, trailer_matches_ = false;
    bool damaged_ = false;
    std::uint64_t damage_bit_ = 0;
};

// Decodes with the listener attached, every call's areas allocated to their exact size; member
// after member where the framing has members. The whole output and the last result come back.
Decoded decode_observed(std::span<const std::uint8_t> stream, std::int32_t framing, orvz_fuzz::SplitRng &rng) {
    Decoded d;
    z_stream_s s;
    orvz_fuzz::init_record(s, nullptr, framing);
    WellFormed listener(framing);
    require(kx_unQMXzipObserve(&s, &listener) == RESULT_OK, "a fresh stream refused a listener");
    std::size_t pos = 0, members = 0, idle = 0;
    std::uint64_t member_start = 0;
    while (true) {
        const std::size_t in_size = std::min(rng.chunk(), stream.size() - pos);
        std::vector<std::uint8_t> in(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                                     stream.begin() + static_cast<std::ptrdiff_t>(pos + in_size));
        std::vector<std::uint8_t> out(rng.area());
        s.next_in = in.data();
        s.avail_in = static_cast<std::uint32_t>(in.size());
        s.next_out = out.data();
        s.avail_out = static_cast<std::uint32_t>(out.size());
        listener.call_input(in.data(), in.size(), pos);
        const std::int32_t r = kx_unQMXzip(&s, 0);
        listener.call_ended();
        const std::size_t used = in.size() - s.avail_in, made = out.size() - s.avail_out;
        pos += used;
        d.output.insert(d.output.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(made));
        d.result = r;
        listener.after_call(pos);
        if (r == RESULT_STREAM_END) {
            listener.member_ended(d.output.size() - member_start);
            member_start = d.output.size();
            const bool members_follow = framing == FRAMING_GZIP || framing == FRAMING_AUTO;
            if (!members_follow || pos == stream.size() || ++members == kMostMembers) break;
            // The next member, if the bytes that follow are one; a fresh decoder there reports
            // framing errors as a second member's would.
            if (kx_unQMXzipNextMember(&s) != RESULT_OK) break;
            continue;
        }
        if (r < 0 && r != RESULT_BUF_ERROR) {
            listener.stopped_at_error(d.output.size() - member_start, r == RESULT_DATA_ERROR);
            require(listener.damaged() == (r == RESULT_DATA_ERROR), "a data error without one damage report");
            if (listener.damaged()) {
                require(listener.damage_bit() <= 8 * static_cast<std::uint64_t>(pos),
                        "damage placed beyond the input consumed");
            }
            // Errors are lasting, and they are not reported again.
            std::uint8_t spare = 0;
            s.next_in = &spare;
            s.avail_in = 0;
            s.next_out = &spare;
            s.avail_out = 1;
            listener.call_input(&spare, 0, pos);
            require(kx_unQMXzip(&s, 0) == r, "an error did not last");
            listener.call_ended();
            if (s.msg != nullptr) d.message = s.msg;
            break;
        }
        if (r == RESULT_NEED_DICT) break;
        listener.stopped(d.output.size() - member_start);
        if (d.output.size() >= orvz_fuzz::kOutputCap) {
            d.capped = true;
            break;
        }
        // All input offered and taken, and calls with room that make nothing: the stream is cut
        // short. Calls without room prove nothing and are not counted.
        if (!out.empty()) idle = used == 0 && made == 0 ? idle + 1 : 0;
        if (pos == stream.size() && idle >= 2) break;
        if (idle > 64) break;
    }
    d.consumed = pos;
    require(kx_unQMXzipEnd(&s) == RESULT_OK, "End failed");
    return d;
}

// The same stream without a listener, in one call per member with room for the whole cap.
Decoded decode_plain(std::span<const std::uint8_t> stream, std::int32_t framing) {
    Decoded d;
    z_stream_s s;
    orvz_fuzz::init_record(s, nullptr, framing);
    std::size_t pos = 0;
    for (std::size_t members = 0; members < kMostMembers; ++members) {
        const orvz_fuzz::CallPlan whole{[&] { return stream.size() + 1; },
                                        [&] { return orvz_fuzz::kOutputCap + 1 - d.output.size(); },
                                        [] { return false; }};
        Decoded part = orvz_fuzz::checked_decode(s, stream.subspan(pos), whole,
                                                 orvz_fuzz::kOutputCap - d.output.size());
        pos += part.consumed;
        d.output.insert(d.output.end(), part.output.begin(), part.output.end());
        d.result = part.result;
        d.message = part.message;
        d.capped = part.capped;
        const bool members_follow = framing == FRAMING_GZIP || framing == FRAMING_AUTO;
        if (part.result != RESULT_STREAM_END || !members_follow || pos == stream.size() || d.capped) break;
        if (kx_unQMXzipNextMember(&s) != RESULT_OK) break;
    }
    d.consumed = pos;
    require(kx_unQMXzipEnd(&s) == RESULT_OK, "End failed");
    return d;
}

Bytes make_stream(orvz_fuzz::FuzzInput &in, orvz_test::Framing framing) {
    orvz_test::CompressOptions options;
    options.framing = framing;
    options.kind = static_cast<orvz_test::CompressOptions::BlockKind>(in.byte() % 4);
    options.block_size = 1 + in.u16() % 5000;
    options.flush_every = (in.byte() & 1) != 0 ? 1 + in.u16() % 3000 : 0;
    options.seed = in.byte();
    Bytes stream;
    const int members = framing == orvz_test::Framing::Gzip ? 1 + in.byte() % 3 : 1;
    for (int k = 0; k < members; ++k) {
        const auto data = k + 1 == members ? in.rest() : in.take(in.u16() % 3000);
        const Bytes one = orvz_test::compress(data, options);
        stream.insert(stream.end(), one.begin(), one.end());
    }
    return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    // Mode: low two bits the framing (zlib, raw, gzip, automatic), 4 a stream the writer makes
    // from the rest, 8 one byte of it damaged.
    const std::uint8_t mode = in.byte();
    orvz_fuzz::SplitRng rng(in.u32());
    static constexpr std::int32_t kFramings[] = {FRAMING_ZLIB, FRAMING_RAW, FRAMING_GZIP, FRAMING_AUTO};
    const std::int32_t framing = kFramings[mode & 3];

    Bytes stream;
    if ((mode & 4) != 0) {
        const orvz_test::Framing made = framing == FRAMING_RAW    ? orvz_test::Framing::Raw
                                        : framing == FRAMING_GZIP ? orvz_test::Framing::Gzip
                                        : (in.byte() & 1) != 0    ? orvz_test::Framing::Gzip
                                                                  : orvz_test::Framing::Zlib;
        stream = make_stream(in, made);
        if ((mode & 8) != 0 && !stream.empty()) {
            stream[rng.next() % stream.size()] ^= static_cast<std::uint8_t>(1 + rng.next() % 255);
        }
    } else {
        const auto rest = in.rest();
        stream.assign(rest.begin(), rest.end());
    }

    const Decoded observed = decode_observed(stream, framing, rng);
    const Decoded plain = decode_plain(stream, framing);
    // A listener turns the fast loop off; what comes out must not change. The observed decode
    // stops at the cap between calls, so only a common prefix compares when either was capped.
    if (observed.capped || plain.capped) {
        const std::size_t n = std::min(observed.output.size(), plain.output.size());
        require(std::equal(observed.output.begin(), observed.output.begin() + static_cast<std::ptrdiff_t>(n),
                           plain.output.begin()),
                "a listener changed the output");
        return 0;
    }
    require(observed.output == plain.output, "a listener changed the output");
    const bool lasting = observed.result == RESULT_STREAM_END || observed.result == RESULT_NEED_DICT ||
                         (observed.result < 0 && observed.result != RESULT_BUF_ERROR);
    if (lasting) {
        require(observed.result == plain.result && observed.message == plain.message,
                "a listener changed the result or message");
        require(observed.result != RESULT_STREAM_END || observed.consumed == plain.consumed,
                "a listener changed the input consumed");
    }
    return 0;
}

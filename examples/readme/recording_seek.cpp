// The README's recording player example: plays a recording of four interleaved zlib streams
// (make_readme_recording.cpp) straight through, saving a keyframe every second, then seeks to
// the keyframe in the middle and plays on from there. Every rectangle after it must decode to
// exactly what the straight play gave, and that to what the recorder wrote.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "access/checkpoint.h"
#include "binding/decompressor.h"
#include "examples/readme/recording_harness.h"

namespace {

readme::Recording *recording = nullptr;
std::array<std::uint64_t, readme::kRecordedStreams> fed_from{}; // where seek() put each stream

void feed_from(std::size_t stream, std::uint64_t offset) { fed_from[stream] = offset; }

// The README quotes the lines between the two markers below, byte for byte.
// README example begins
struct Keyframe {
    std::uint64_t time_ms = 0;
    std::vector<std::uint8_t> stream_state[4];   // Checkpoint::serialise() of each zlib stream
};

// Each stream decodes with stop_at_blocks(true): a rectangle's last decompress() call then ends
// at the sync flush that closes the rectangle, a block boundary. When a keyframe is due, after a
// rectangle:
std::optional<Keyframe> save_keyframe(const std::array<OrvZlib::Decompressor, 4> &streams,
                                      std::uint64_t time_ms) {
    Keyframe k{time_ms, {}};
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (streams[i].total_in() == 0) continue;   // not begun yet: stays empty
        auto c = streams[i].checkpoint();
        if (!c) return std::nullopt;                // inside a rectangle: try again after it
        k.stream_state[i] = c->serialise();
    }
    return k;
}

// Seeking: four fresh decoders, each restored and fed its stream's bytes from the checkpoint on.
std::array<OrvZlib::Decompressor, 4> seek(const Keyframe &k) {
    std::array<OrvZlib::Decompressor, 4> streams;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        streams[i].stop_at_blocks(true);
        if (k.stream_state[i].empty()) {
            feed_from(i, 0);
            continue;
        }
        const auto c = OrvZlib::Checkpoint::parse(k.stream_state[i]);   // throws if damaged
        if (auto r = streams[i].restore(c); r != OrvZlib::Result::Ok) {
            throw OrvZlib::Error(r, "cannot restore the stream");       // not zlib, or no memory
        }
        feed_from(i, c.input_offset());      // the recording's bytes of stream i from there
    }
    return streams;
}
// README example ends

// Plays the whole recording, checking every rectangle against the recorder's bytes; keeps what
// each decoded to and a keyframe at each whole second.
std::vector<Keyframe> play_straight(std::vector<std::vector<std::uint8_t>> &decoded) {
    std::array<OrvZlib::Decompressor, 4> streams;
    for (OrvZlib::Decompressor &s : streams) s.stop_at_blocks(true);
    std::vector<Keyframe> keyframes;
    std::uint64_t next_keyframe = 1000;
    for (const readme::Rectangle &r : recording->rectangles()) {
        std::span<const std::uint8_t> in = r.compressed;
        std::vector<std::uint8_t> &out = decoded.emplace_back();
        if (r.time_ms >= next_keyframe) {
            // The keyframe falls due while this rectangle has half arrived: it must wait for the
            // rectangle's end, or the seek would feed this stream from its first byte again.
            out = readme::decode_rectangle(streams[r.stream], in.first(in.size() / 2));
            in = in.subspan(in.size() / 2);
            if (save_keyframe(streams, r.time_ms)) readme::fail("a keyframe was saved inside a rectangle");
        }
        const std::vector<std::uint8_t> rest = readme::decode_rectangle(streams[r.stream], in);
        out.insert(out.end(), rest.begin(), rest.end());
        if (!readme::same_bytes("a rectangle of the straight play", out, r.decoded)) std::exit(1);
        if (r.time_ms < next_keyframe) continue;
        std::optional<Keyframe> k = save_keyframe(streams, r.time_ms);
        if (!k) readme::fail("a stream is not at a block boundary after its rectangle");
        keyframes.push_back(std::move(*k));
        next_keyframe += 1000;
    }
    return keyframes;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RECORDING\n", argc > 0 ? argv[0] : "readme_recording_seek");
        return 2;
    }
    readme::Recording played(argv[1]);
    recording = &played;

    std::vector<std::vector<std::uint8_t>> straight; // by rectangle
    const std::vector<Keyframe> keyframes = play_straight(straight);
    if (keyframes.size() < 3) readme::fail("the recording is too short to seek into its middle");
    const Keyframe &middle = keyframes[keyframes.size() / 2];

    // Plays on from the keyframe: each stream from where seek() put it, rectangle by rectangle.
    std::array<OrvZlib::Decompressor, 4> streams = seek(middle);
    std::array<std::uint64_t, readme::kRecordedStreams> at = fed_from;
    std::size_t rectangles = 0;
    for (std::size_t n = 0; n < played.rectangles().size(); ++n) {
        const readme::Rectangle &r = played.rectangles()[n];
        if (r.time_ms <= middle.time_ms) continue;
        const std::span<const std::uint8_t> bytes = played.stream(r.stream);
        if (at[r.stream] > bytes.size() || bytes.size() - at[r.stream] < r.compressed.size()) {
            readme::fail("a stream was fed from past its bytes");
        }
        const std::vector<std::uint8_t> got =
            readme::decode_rectangle(streams[r.stream], bytes.subspan(at[r.stream], r.compressed.size()));
        at[r.stream] += r.compressed.size();
        if (!readme::same_bytes("a rectangle after the seek", got, straight[n])) return 1;
        ++rectangles;
    }
    for (std::size_t i = 0; i < at.size(); ++i) {
        if (at[i] != played.stream(i).size()) readme::fail("a stream's bytes were not all played");
        std::printf("stream %zu fed from byte %llu of %zu%s\n", i, static_cast<unsigned long long>(fed_from[i]),
                    played.stream(i).size(), middle.stream_state[i].empty() ? " (not begun at the keyframe)" : "");
    }
    std::printf("seeked to the keyframe at %llu ms; all %zu rectangles after it decoded as in the straight play\n",
                static_cast<unsigned long long>(middle.time_ms), rectangles);
    return 0;
}

// Writes small seed corpora for every fuzz target, made by the test stream writer:
// make_seeds OUTDIR creates OUTDIR/<target>/seed-N files.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "access/access_index.h"
#include "tests/support/checkpoint_kinds.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
namespace fs = std::filesystem;

void write(const fs::path &dir, int &n, const Bytes &prefix, const Bytes &body) {
    fs::create_directories(dir);
    std::ofstream out(dir / ("seed-" + std::to_string(n++)), std::ios::binary);
    out.write(reinterpret_cast<const char *>(prefix.data()), static_cast<std::streamsize>(prefix.size()));
    out.write(reinterpret_cast<const char *>(body.data()), static_cast<std::streamsize>(body.size()));
}

std::vector<Bytes> sample_streams() {
    using orvz_test::CompressOptions;
    std::vector<Bytes> streams;
    const Bytes text = orvz_test::make_text(3000, 3);
    const Bytes pixels = orvz_test::make_pixels(3000, 4);
    const Bytes runs = orvz_test::make_runs(2000, 5);
    for (const Bytes *data : {&text, &pixels, &runs})
        for (auto kind : {CompressOptions::Stored, CompressOptions::Fixed, CompressOptions::Dynamic, CompressOptions::Mixed}) {
            CompressOptions options;
            options.kind = kind;
            options.block_size = 700;
            options.flush_every = kind == CompressOptions::Mixed ? 900 : 0;
            streams.push_back(orvz_test::compress(*data, options));
        }
    orvz_test::StreamWriter dict_stream;
    const Bytes dict = orvz_test::make_text(200, 9);
    dict_stream.preset_dictionary(dict);
    dict_stream.fixed({orvz_test::Token::match(10, 150), orvz_test::Token::lit('x')}, true);
    streams.push_back(dict_stream.finish());
    return streams;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
        return 2;
    }
    const fs::path out(argv[1]);
    const auto streams = sample_streams();
    int n = 0;
    // Prefixes hold the targets' leading choice bytes (mode, split seed, chunk sizes).
    // stream_fuzzer: mode byte (1 random splits, 2 FLUSH_FINISH, 4 Reset and again, 0x70 a
    // failing allocator, which takes one more byte), split seed, fixed chunk sizes.
    for (const Bytes &s : streams) write(out / "stream_fuzzer", n, {0x01, 7, 0, 9, 0, 0x00, 0x00}, s);
    for (const Bytes &s : {streams[2], streams[3], streams[6]}) {
        write(out / "stream_fuzzer", n, {0x07, 3, 0, 5, 0, 0x80, 0x10, 0x00, 0x80, 0x00, 0x01}, s);
        write(out / "stream_fuzzer", n, {0x75, 3, 0, 5, 0, 0x00, 0x00, 0x03}, s);
    }
    n = 0;
    // fast_vs_slow_fuzzer: framing (0 zlib, 1 raw, 2 gzip), split seed. Raw and gzip streams
    // whose matches reach the stream's first byte, and one byte before it (refused there).
    for (const Bytes &s : streams) write(out / "fast_vs_slow_fuzzer", n, {0, 3, 1, 4, 1}, s);
    for (int past = 0; past < 2; ++past) {
        std::vector<orvz_test::Token> tokens = orvz_test::literals(orvz_test::make_text(400, 14));
        tokens.push_back(orvz_test::Token::match(200, 400 + past));
        tokens.push_back(orvz_test::Token::lit('.'));
        write(out / "fast_vs_slow_fuzzer", n, {1, 3, 1, 4, 1}, orvz_test::StreamWriter::raw().dynamic(tokens, true).finish());
        write(out / "fast_vs_slow_fuzzer", n, {2, 3, 1, 4, 1}, orvz_test::StreamWriter::gzip().fixed(tokens, true).finish());
    }
    n = 0;
    for (const Bytes &s : streams) write(out / "binding_fuzzer", n, {5, 9, 2, 6, 0}, s);
    n = 0;
    // round_trip_fuzzer: mode (block kind; 4 = tokens spelt by the input), split seed, then
    // the writer's options, or the spelt tokens: 0xDF ends a block, 0xE0.. starts a match.
    for (int kind = 0; kind < 4; ++kind)
        write(out / "round_trip_fuzzer", n, {static_cast<std::uint8_t>(kind), 0x30, 0, 1, 0, 2, 0},
              orvz_test::make_text(2000, static_cast<std::uint32_t>(kind)));
    {
        Bytes spelt = {2};
        const Bytes text = orvz_test::make_text(1200, 21);
        for (std::size_t i = 0; i < text.size(); ++i) {
            spelt.push_back(text[i]);
            if (i % 97 == 96) spelt.insert(spelt.end(), {0xE0, 40, 0x10, 0x00});        // a match
            if (i % 331 == 330) spelt.insert(spelt.end(), {0xDF, static_cast<std::uint8_t>(i)}); // next block
        }
        write(out / "round_trip_fuzzer", n, {4, 0x30, 0}, spelt);
        spelt[0] = 1;
        write(out / "round_trip_fuzzer", n, {4, 0x31, 0}, spelt);
    }
    n = 0;
    const Bytes text = orvz_test::make_text(1500, 11);
    write(out / "dictionary_sync_fuzzer", n, {1, 0, 0x20, 0x00}, text);
    write(out / "dictionary_sync_fuzzer", n, {1, 0, 0x80, 100, 0}, text);
    write(out / "dictionary_sync_fuzzer", n, {0}, text);
    write(out / "dictionary_sync_fuzzer", n, {0x00, 0x02, 0x20, 0x00, 0x20, 0x00}, text);
    n = 0;
    // table_builder_fuzzer: mode (low bits: blocks, or 3 = the code-length code; 0x30 a
    // failing allocator, taking a byte; 0x40 the layout check), then per table a count and a
    // way to make the lengths (1 mod 4: a lone code; 2: from frequencies).
    const Bytes freqs = orvz_test::make_text(700, 12);
    write(out / "table_builder_fuzzer", n, {0x01, 29, 29, 2}, freqs);
    write(out / "table_builder_fuzzer", n, {0x42, 31, 0, 2}, freqs);
    write(out / "table_builder_fuzzer", n, {0x30, 4, 31, 31, 2}, freqs);
    write(out / "table_builder_fuzzer", n, {0x03, 2}, freqs);
    write(out / "table_builder_fuzzer", n, {0x00, 0, 0, 1, 7, 1, 3}, freqs);
    n = 0;
    // gzip_member_fuzzer: mode (1 members made from the input's fields, 2 one byte damaged,
    // 4 automatic framing), split seed, the three header limits; then bytes as a file, or per
    // member a flags byte (1 FTEXT, 2 FHCRC, 4 FEXTRA, 8 FNAME, 16 FCOMMENT, top bits the block
    // kind) and the fields and data it asks for.
    {
        orvz_test::GzipFields fields;
        fields.name = "seed.txt";
        fields.comment = "a seed";
        fields.extra = Bytes{'S', 'd', 2, 0, 1, 2};
        fields.header_crc = true;
        fields.mtime = 1700000000;
        orvz_test::CompressOptions options;
        options.framing = orvz_test::Framing::Gzip;
        options.gzip = fields;
        const Bytes member = orvz_test::compress(text, options);
        Bytes two = member;
        two.insert(two.end(), member.begin(), member.end());
        write(out / "gzip_member_fuzzer", n, {0x00, 5, 0, 9, 0, 8, 4, 3}, two);
        write(out / "gzip_member_fuzzer", n, {0x04, 5, 0, 9, 0, 39, 39, 39}, member);
        // One member (count byte 0), every flag and a dynamic block (0x9F), FEXTRA "abc", FNAME
        // "name", FCOMMENT "hi", MTIME, XFL 2, OS 3, block size 10 * 16 + 1, then the data.
        Bytes made = {0, 0x9F, 3, 'a', 'b', 'c', 4, 'n', 'a', 'm', 'e', 2, 'h', 'i', 0x10, 0x20, 0x30, 0x40, 2, 3, 10};
        made.insert(made.end(), text.begin(), text.begin() + 400);
        write(out / "gzip_member_fuzzer", n, {0x01, 5, 0, 9, 0, 30, 2, 10}, made);
        write(out / "gzip_member_fuzzer", n, {0x03, 5, 0, 9, 0, 30, 2, 10}, made);
    }
    n = 0;
    // raw_stream_fuzzer: mode (1 a round trip of the rest as data, 2 a dictionary first), split
    // seed; then the bytes as a raw stream, or the writer's options and the data.
    {
        orvz_test::CompressOptions options;
        options.framing = orvz_test::Framing::Raw;
        for (auto kind : {orvz_test::CompressOptions::Fixed, orvz_test::CompressOptions::Dynamic,
                          orvz_test::CompressOptions::Mixed}) {
            options.kind = kind;
            options.block_size = 500;
            write(out / "raw_stream_fuzzer", n, {0x00, 4, 0, 2, 0}, orvz_test::compress(text, options));
        }
        write(out / "raw_stream_fuzzer", n, {0x01, 4, 0, 2, 0, 2, 0xF4, 0x01, 1, 0x20, 0x03, 7, 5}, text);
        orvz_test::StreamWriter dict_raw = orvz_test::StreamWriter::raw();
        const Bytes dict = orvz_test::make_text(300, 13);
        dict_raw.preset_dictionary(dict).fixed({orvz_test::Token::match(40, 250), orvz_test::Token::lit('!')}, true);
        Bytes with_dict = {0x2C, 0x01};
        with_dict.insert(with_dict.end(), dict.begin(), dict.end());
        const Bytes raw = dict_raw.finish();
        with_dict.insert(with_dict.end(), raw.begin(), raw.end());
        write(out / "raw_stream_fuzzer", n, {0x02, 4, 0, 2, 0}, with_dict);
        // A match one byte before the dictionary's first: refused.
        orvz_test::StreamWriter past = orvz_test::StreamWriter::raw();
        past.preset_dictionary(dict).fixed({orvz_test::Token::lit('!'), orvz_test::Token::match(40, 302)}, true);
        with_dict.resize(2 + dict.size());
        const Bytes past_raw = past.finish();
        with_dict.insert(with_dict.end(), past_raw.begin(), past_raw.end());
        write(out / "raw_stream_fuzzer", n, {0x02, 4, 0, 2, 0}, with_dict);
    }
    n = 0;
    // observer_fuzzer: mode (low bits the framing: zlib, raw, gzip, automatic; 4 a stream the
    // writer makes from the rest, 8 one byte of it damaged), split seed; then the bytes as a
    // stream, or the writer's options (a framing choice first under automatic framing) and data.
    for (std::uint8_t framing = 0; framing < 4; ++framing) {
        const bool automatic = framing == 3;
        Bytes options = {0x03, 0xF4, 0x01, 0x01, 0x20, 0x03, 0x05};
        if (framing == 2) options.push_back(1); // two members
        if (automatic) options.insert(options.begin(), 1);
        write(out / "observer_fuzzer", n, {static_cast<std::uint8_t>(4 | framing), 6, 0, 3, 0},
              Bytes(options.begin(), options.end()));
        Bytes made = options;
        made.insert(made.end(), text.begin(), text.begin() + 900);
        write(out / "observer_fuzzer", n, {static_cast<std::uint8_t>(4 | framing), 6, 0, 3, 0}, made);
        write(out / "observer_fuzzer", n, {static_cast<std::uint8_t>(12 | framing), 6, 0, 3, 0}, made);
    }
    for (const Bytes &s : streams) write(out / "observer_fuzzer", n, {0x00, 2, 0, 7, 0}, s);
    // checkpoint_reader_fuzzer: mode (bit 0 an index instead of a checkpoint, bit 1 the check
    // value made right after mutation), then the serialised bytes.
    // resume_vs_straight_fuzzer: mode (framing 0 raw, 1 zlib, 2 gzip; 0x80 the rest as data for
    // the writer), the checkpoint's choice, piece, resumed piece and room sizes, then the stream.
    {
        int reader = 0;
        int resume = 0;
        const Bytes sizes = {0x80, 0x00, 0x10, 0x80, 0x07, 0x00, 0x80, 0x00, 0x40};
        for (const orvz_test::CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
            OrvZlib::Decompressor d(kind.framing);
            if (!kind.raw_dictionary.empty()) d.set_dictionary(kind.raw_dictionary);
            const auto decoded = orvz_test::decode_rest(d, kind.stream, 0, kind.zlib_dictionary, true);
            const auto &points = decoded.checkpoints;
            for (std::size_t i = 0; i < points.size(); i += points.size() / 3 + 1) {
                write(out / "checkpoint_reader_fuzzer", reader, {static_cast<std::uint8_t>(2 * (i % 2))},
                      points[i].serialise());
            }
            const Bytes &dictionary = kind.raw_dictionary.empty() ? kind.zlib_dictionary : kind.raw_dictionary;
            write(out / "checkpoint_reader_fuzzer", reader, {0x03},
                  OrvZlib::build_index(kind.stream, kind.framing, 20000, dictionary).serialise());
            if (!dictionary.empty()) continue; // the fuzzer gives no dictionary
            Bytes prefix = {static_cast<std::uint8_t>(kind.framing), static_cast<std::uint8_t>(resume)};
            prefix.insert(prefix.end(), sizes.begin(), sizes.end());
            write(out / "resume_vs_straight_fuzzer", resume, prefix, kind.stream);
        }
        for (const std::uint8_t framing : {0x80, 0x81, 0x82}) {
            Bytes prefix = {framing, 7};
            prefix.insert(prefix.end(), sizes.begin(), sizes.end());
            write(out / "resume_vs_straight_fuzzer", resume, prefix, orvz_test::make_text(3000, framing));
        }
    }
    // parallel_vs_straight_fuzzer: mode (framing, block size, flushes), spacing, threads, the
    // damaged byte's offset and its change (0: none), then the data.
    {
        int parallel = 0;
        for (const std::uint8_t mode : {0x11, 0x52, 0x90, 0xE1}) {
            for (const std::uint8_t damage : {0x00, 0x04}) {
                write(out / "parallel_vs_straight_fuzzer", parallel,
                      {mode, 0x80, 0xF4, 0x01, 3, 0x10, 0x02, damage}, orvz_test::make_text(4000, mode));
            }
        }
    }
    // parallel_noindex_vs_straight_fuzzer: mode (writer framing or the data as a stream, block
    // kind and size, members, flushes), chunk size, output limit, threads, the damaged byte's
    // offset and its change (0: none), then the data.
    {
        int noindex = 0;
        for (const std::uint8_t mode : {0x0D, 0x3E, 0x91, 0xC6, 0x5A}) {
            for (const std::uint8_t damage : {0x00, 0x08}) {
                write(out / "parallel_noindex_vs_straight_fuzzer", noindex, {mode, 0x50, 0x20, 0x01, 0, 1, 0x30, 0x01, damage},
                      orvz_test::make_text(6000, mode));
            }
        }
        for (const Bytes &s : streams) {
            write(out / "parallel_noindex_vs_straight_fuzzer", noindex, {0x03, 0x41, 0x40, 0x00, 0, 0, 0, 0, 0}, s);
        }
    }
    std::printf("seeds written to %s\n", out.string().c_str());
    return 0;
}

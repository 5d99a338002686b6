// Writes the streams the JavaScript tests and the browser page decode, with the project's own
// test stream writer, and a manifest of what each must give:
//
//   make_test_streams OUT_DIR
//
// OUT_DIR/manifest.json lists every stream with its framing (zlib, gzip or raw) and expected
// output (a file), or the result code and engine message it must fail with; framebuffer.json describes a screen's worth of
// rectangles, each with its slice of framebuffer.zlib, for the VNC adapter and the browser page;
// checkpoints.json lists streams of every kind a checkpoint is taken in, each with the C++
// library's serialised checkpoints at all its block boundaries, which the JavaScript package must
// write alike and restore.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "access/checkpoint.h"
#include "binding/decompressor.h"
#include "tests/support/checkpoint_kinds.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::CompressOptions;
using orvz_test::Framing;
using orvz_test::GzipFields;
using orvz_test::StreamWriter;
using orvz_test::Token;

// main sets this before the first write_file call, which builds its paths from it.
std::string out_dir;

// A failed open also leaves the stream in a failed state, so the one test after the write covers
// both steps. Failure ends the whole program with status 1, which means callers need no error path
// of their own.
void write_file(const std::string &name, const Bytes &bytes) {
    std::ofstream f(out_dir + "/" + name, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) {
        std::fprintf(stderr, "cannot write %s/%s\n", out_dir.c_str(), name.c_str());
        std::exit(1);
    }
}

// One manifest entry. `error` empty: the stream decodes to `output`; otherwise it fails with
// that result name and message after producing `output` (what came before the fault).
struct Entry {
    std::string name;
    std::string what;
    Bytes stream;
    Bytes output;
    std::string error;
    std::string message;
    // Empty means the stream needs no dictionary, and write_manifest then leaves out the
    // dictionary file and its keys.
    Bytes dictionary;
    bool resync = false; // decoded with sync() after each data error
    // The braced initialisers in this file stop at `resync`, so an entry counts as zlib unless
    // framed() changes it.
    Framing framing = Framing::Zlib;
};

// The stream functions append here and write_manifest turns the list into files, so the order of
// add() calls is the order of the manifest.
std::vector<Entry> entries;

void add(Entry e) { entries.push_back(std::move(e)); }

// Closes the writer and takes both the stream and the expected output from it, so `w` must already
// hold its last block. Values in braces are evaluated left to right, so finish() runs before
// data() is read.
Entry ok(const std::string &name, const std::string &what, StreamWriter &w) {
    Entry e{name, what, w.finish(), w.data(), "", "", {}, false};
    return e;
}

// `output` keeps its empty default when the fault comes before the first decoded byte, as with a
// bad header.
Entry failing(const std::string &name, const std::string &what, Bytes stream, const std::string &error,
              const std::string &message, Bytes output = {}) {
    return Entry{name, what, std::move(stream), std::move(output), error, message, {}, false};
}

// The tokens refer back only within `data`. Since distances are relative, they stay right wherever
// the tokens are placed in a longer stream.
std::vector<Token> matched(const Bytes &data) { return orvz_test::lz77(data); }

void data_streams() {
    const Bytes text = orvz_test::make_text(120000, 3);
    add({"text-dynamic", "English-like text in dynamic blocks", orvz_test::compress(text), text, "", "", {}, false});
    const Bytes source = orvz_test::make_source(50000, 4);
    add({"source-fixed", "program source in fixed blocks",
         orvz_test::compress(source, {CompressOptions::Fixed, 8192, 0, 1}), source, "", "", {}, false});
    // The length field of a stored block has 16 bits, so 140000 bytes need at least three blocks:
    // two hold no more than 131070.
    const Bytes random = orvz_test::make_random(140000, 5);
    add({"random-stored", "incompressible bytes in stored blocks (more than 65535 each)",
         orvz_test::compress(random, {CompressOptions::Stored, 100000, 0, 1}), random, "", "", {}, false});
    const Bytes pixels = orvz_test::make_pixels(3 << 20, 6);
    add({"pixels-mixed", "3 MiB of screen rows, mixed block kinds, a sync flush every 4 KiB",
         orvz_test::compress(pixels, {CompressOptions::Mixed, 20000, 4096, 7}), pixels, "", "", {}, false});
    // A match of distance 1 reads bytes that the same match has just written, so a decoder that
    // copies in larger units must treat this overlap specially.
    const Bytes runs = orvz_test::make_runs(200000, 8);
    add({"runs-dynamic", "long runs of one byte (matches of distance 1)", orvz_test::compress(runs), runs, "", "", {},
         false});
    add({"empty", "a stream with no data", orvz_test::compress(Bytes{}), Bytes{}, "", "", {}, false});
}

void dictionary_stream() {
    const Bytes dictionary = orvz_test::make_text(5000, 9);
    StreamWriter w;
    // The dictionary comes before any block, because a zlib header announces it and carries its
    // Adler-32. Matches are given as length, then distance. The first one, 200 bytes from 4900
    // back at output position 0, starts at dictionary byte 100. The second, 258 bytes from 5000
    // back at position 200, starts at dictionary byte 200.
    w.preset_dictionary(dictionary);
    // Matches into the dictionary first, then text of its own.
    std::vector<Token> tokens = {Token::match(200, 5000 - 100), Token::match(258, 5000), Token::lit('!')};
    const Bytes more = orvz_test::make_text(3000, 10);
    for (const Token &t : matched(more)) tokens.push_back(t);
    w.dynamic(tokens, true);
    Entry e = ok("dictionary", "a stream that needs a 5000-byte preset dictionary", w);
    e.dictionary = dictionary;
    add(e);
}

void resync_stream() {
    // A block, a full flush, a block of type 3 and garbage, a full flush, a final block: the
    // decoder fails at the type-3 block and picks up after the second marker.
    const Bytes first = orvz_test::make_text(6000, 11);
    const Bytes last = orvz_test::make_source(6000, 12);
    StreamWriter w;
    // The full flush ends the good part on a byte boundary, so the damage starts at a whole byte.
    w.dynamic(matched(first)).full_flush();
    // Deflate packs bits from the lowest up: bit 0 is the final-block flag, here 0, and the next
    // two are the block type. Type 3 is reserved, so a decoder must stop here.
    w.raw_bits(0 | 3 << 1, 3).align();
    // The run 00 00 fe ff differs in one bit from the 00 00 ff ff that ends a flush, so a search
    // for the marker has to compare all four bytes.
    for (std::uint8_t b : {0x13, 0x37, 0x00, 0xff, 0x00, 0x00, 0xfe, 0xff, 0x42}) w.raw_bits(b, 8);
    // The last block can be decoded without what was lost, because matched(last) holds no distance
    // that reaches back before `last`.
    w.full_flush().dynamic(matched(last), true);
    Entry e = ok("resync", "damage between two full-flush points; sync() skips it", w);
    // The entry carries both an error and the output that ok() took from the writer: the error is
    // what decoding reports at the damage, and sync() is then used to go on.
    e.resync = true;
    e.error = "DATA_ERROR";
    e.message = "invalid block type";
    add(e);
}

void error_streams() {
    // The two header bytes, read as a big-endian number, must be a multiple of 31. 0x789d is
    // 30877, which leaves 1.
    add(failing("header-check", "header bytes 78 9D", {0x78, 0x9d}, "DATA_ERROR", "incorrent header check"));
    // 0x7918 is 31000, or 31 x 1000, so the header check passes and the method in the low four
    // bits, 9 instead of 8, is the one fault.
    add(failing("method", "compression method 9", {0x79, 0x18}, "DATA_ERROR", "unknown compression method"));
    // 0x881c is 31 x 1124, so the check passes here too, and the method is 8. The high four bits
    // give a window of 2^(8+8) = 65536 bytes, twice the 32 KiB limit.
    add(failing("window-size", "a 64 KiB window", {0x88, 0x1c}, "DATA_ERROR", "invalid window size"));
    {
        StreamWriter w;
        // The value is 7: the final-block flag in bit 0 and the reserved type 3 above it.
        w.raw_bits(1 | 3 << 1, 3);
        add(failing("block-type", "block type 3", w.finish_without_trailer(), "DATA_ERROR", "invalid block type"));
    }
    {
        StreamWriter w;
        const Bytes five = {'h', 'e', 'l', 'l', 'o'};
        // The complement of 5 is 0xfffa, so 0x1234 cannot match. The lengths are checked before
        // the data is copied, hence no expected output.
        w.stored_with_lengths(5, 0x1234, five, true);
        add(failing("stored-length", "NLEN not the complement of LEN", w.finish(), "DATA_ERROR",
                    "invalid stored block length"));
    }
    {
        StreamWriter w;
        // The fixed code assigns bits to symbols 286 and 287, although they never stand for a
        // length. The decoder can therefore read 286 as a symbol and must refuse it afterwards,
        // with both literals already given out.
        w.fixed({Token::lit('a'), Token::lit('b'), Token::raw_code(286)}, true);
        add(failing("literal-code", "literal/length code 286 in a fixed block", w.finish(), "DATA_ERROR",
                    "invalid literal/length code", {'a', 'b'}));
    }
    {
        StreamWriter w;
        // Code 257 is a length of 3 with no extra bits, so the distance follows at once. Fixed
        // distances are five bits wide and can express 30, but the valid ones end at 29. The match
        // copies nothing, which leaves the single literal as output.
        w.fixed({Token::lit('a'), Token::raw_code(257), Token::raw_distance(30)}, true);
        add(failing("distance-code", "distance code 30 in a fixed block", w.finish(), "DATA_ERROR",
                    "invalid distance code", {'a'}));
    }
    {
        // Dynamic header, HLIT 0, HDIST 0, HCLEN 0: lengths of 16, 17 and 18 all 1 bit.
        StreamWriter w;
        w.raw_bits(1 | 2 << 1, 3).raw_bits(0, 5).raw_bits(0, 5).raw_bits(0, 4);
        // HCLEN 0 means four lengths are sent, for symbols 16, 17, 18 and 0. One bit has room for
        // two codes, so a third 1-bit code is one too many.
        w.raw_bits(1, 3).raw_bits(1, 3).raw_bits(1, 3).raw_bits(0, 3);
        add(failing("code-lengths", "an over-subscribed code-length code", w.finish_without_trailer(), "DATA_ERROR",
                    "invalid code lengths set"));
    }
    {
        // HCLEN 14 (18 lengths in the sending order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1):
        // symbols 18 and 1 get 1-bit codes (1 -> 0, 18 -> 1). Then three literal/length lengths
        // of 1, 138 + 116 zeros, and one distance length of 1.
        StreamWriter w;
        w.raw_bits(1 | 2 << 1, 3).raw_bits(0, 5).raw_bits(0, 5).raw_bits(14, 4);
        // Positions 2 and 17 in the sending order are symbols 18 and 1. Codes of equal length are
        // given out in symbol order, which is why 1 gets the bit 0 and 18 gets the bit 1.
        for (int i = 0; i < 18; ++i) w.raw_bits(i == 2 || i == 17 ? 1 : 0, 3);
        w.raw_bits(0, 1).raw_bits(0, 1).raw_bits(0, 1);
        // Symbol 18 repeats zero 11 times plus its 7-bit value: 127 gives 138 and 105 gives 116.
        // With the three lengths before them that makes 257, exactly what HLIT 0 announces.
        w.raw_bits(1, 1).raw_bits(127, 7).raw_bits(1, 1).raw_bits(105, 7);
        w.raw_bits(0, 1);
        add(failing("literal-lengths", "three 1-bit literal/length codes", w.finish_without_trailer(), "DATA_ERROR",
                    "invalid literal/lengths set"));
    }
    {
        // As above with HDIST 2: literal 0 and end of block get 1 bit each (0, 138 + 117 zeros,
        // 1), then three distance lengths of 1.
        StreamWriter w;
        w.raw_bits(1 | 2 << 1, 3).raw_bits(0, 5).raw_bits(2, 5).raw_bits(14, 4);
        for (int i = 0; i < 18; ++i) w.raw_bits(i == 2 || i == 17 ? 1 : 0, 3);
        w.raw_bits(0, 1);
        // Here the second run is 106 + 11 = 117 zeros. One length and 255 zeros fill symbols 0 to
        // 255, so the next length falls on 256, the end of block.
        w.raw_bits(1, 1).raw_bits(127, 7).raw_bits(1, 1).raw_bits(106, 7);
        w.raw_bits(0, 1);
        // HDIST 2 announces three distance lengths. The literal/length code above has two 1-bit
        // codes and is complete, so the decoder gets past it and fails on this set.
        w.raw_bits(0, 1).raw_bits(0, 1).raw_bits(0, 1);
        add(failing("distances", "three 1-bit distance codes", w.finish_without_trailer(), "DATA_ERROR",
                    "invalid distances set"));
    }
    {
        const Bytes text = orvz_test::make_text(20000, 13);
        StreamWriter w;
        w.dynamic(matched(text), true);
        // The checksum can be compared only after the last block, so the whole text is expected as
        // output in spite of the error.
        add(failing("data-check", "a wrong trailer", w.finish_with_trailer(0x12345678), "DATA_ERROR",
                    "incorrect data check", text));
    }
    {
        const Bytes text = orvz_test::make_text(20000, 14);
        StreamWriter w;
        w.dynamic(matched(text), true);
        // Nothing in the stream is wrong, it just ends too soon, so the result is BUF_ERROR and
        // not DATA_ERROR. All of the text has been decoded by then.
        add(failing("truncated", "a stream cut before its trailer", w.finish_without_trailer(), "BUF_ERROR",
                    "incomplete stream", text));
    }
    {
        const Bytes text = orvz_test::make_text(1000, 15);
        StreamWriter w;
        w.fixed(matched(text), true);
        Bytes stream = w.finish();
        // The stream is complete and its trailer correct before these bytes are added, so the
        // error concerns nothing but what follows it.
        for (std::uint8_t b : {0xde, 0xad}) stream.push_back(b);
        add(failing("trailing", "two bytes after the trailer", stream, "DATA_ERROR",
                    "bytes after the end of the stream", text));
    }
}

// Returns the text with its quotes. Only quotes and backslashes are escaped, so the text must hold
// no control characters such as newlines, which JSON does not allow in a string.
std::string json_string(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Changes the label alone. The stream must already have been written in this framing, or the
// manifest would describe it wrongly.
Entry framed(Entry e, Framing framing) {
    e.framing = framing;
    return e;
}

// The time is a constant, so the header bytes do not change from one run to the next.
GzipFields named(const std::string &name) {
    GzipFields f;
    f.name = name;
    f.mtime = 1767225600; // 2026-01-01 00:00:00 UTC
    f.os = 3;             // Unix
    return f;
}

void gzip_and_raw_streams() {
    const Bytes text = orvz_test::make_text(90000, 21);
    CompressOptions gzip{CompressOptions::Dynamic, 16384, 0, 1, Framing::Gzip, named("notes.txt")};
    add(framed({"gzip-text", "English-like text in one gzip member with a name", orvz_test::compress(text, gzip), text,
                "", "", {}, false},
               Framing::Gzip));

    // Three members one after the other (the last one empty), as `cat a.gz b.gz c.gz` makes.
    const Bytes source = orvz_test::make_source(30000, 22);
    GzipFields commented;
    commented.comment = "second member";
    commented.header_crc = true;
    // These options are the ones used for gzip-text, so the first member is that stream again.
    Bytes members = orvz_test::compress(text, gzip);
    const Bytes second = orvz_test::compress(source, {CompressOptions::Fixed, 8192, 0, 1, Framing::Gzip, commented});
    const Bytes third = orvz_test::compress(Bytes{}, {CompressOptions::Dynamic, 16384, 0, 1, Framing::Gzip, {}});
    members.insert(members.end(), second.begin(), second.end());
    members.insert(members.end(), third.begin(), third.end());
    // The empty third member adds no output, but a decoder still has to read its header and
    // trailer to reach the end.
    Bytes both = text;
    both.insert(both.end(), source.begin(), source.end());
    add(framed({"gzip-members", "three gzip members, the second with a comment and a header CRC", members, both, "",
                "", {}, false},
               Framing::Gzip));

    const Bytes pixels = orvz_test::make_pixels(300000, 23);
    add(framed({"raw-pixels", "screen rows as raw deflate, mixed block kinds",
                orvz_test::compress(pixels, {CompressOptions::Mixed, 20000, 4096, 24, Framing::Raw, {}}), pixels, "",
                "", {}, false},
               Framing::Raw));
    {
        const Bytes dictionary = orvz_test::make_text(4000, 25);
        // Raw deflate has no header that could ask for a dictionary or name it, so the reader has
        // to set it before decoding starts.
        StreamWriter w = StreamWriter::raw();
        w.preset_dictionary(dictionary);
        // At output position 0, 4000 back is the first dictionary byte. At position 100, 1000 back
        // is dictionary byte 4000 - 900 = 3100, and 258 bytes from there still end inside the
        // dictionary.
        std::vector<Token> tokens = {Token::match(100, 4000), Token::match(258, 1000)};
        for (const Token &t : matched(orvz_test::make_text(2000, 26))) tokens.push_back(t);
        w.fixed(tokens, true);
        Entry e = framed(ok("raw-dictionary", "raw deflate that refers into a 4000-byte dictionary given beforehand", w),
                         Framing::Raw);
        e.dictionary = dictionary;
        add(e);
    }
    {
        // The length passed with the wrong CRC below is the true one, 90000, so the CRC is the
        // only mismatch.
        StreamWriter w = StreamWriter::gzip(named("bad.txt"));
        w.dynamic(matched(text), true);
        add(framed(failing("gzip-crc", "a gzip member with a wrong CRC-32", w.finish_with_gzip_trailer(0x12345678,
                                                                                                          90000),
                           "DATA_ERROR", "incorrect data check", text),
                   Framing::Gzip));
    }
    {
        // The reverse case: the CRC is computed from the text and the length is one too high, so a
        // decoder that compares only the CRC would accept it.
        StreamWriter w = StreamWriter::gzip();
        w.dynamic(matched(text), true);
        add(framed(failing("gzip-length", "a gzip member with a wrong ISIZE",
                           w.finish_with_gzip_trailer(orvz_test::reference_crc32(text), 90001), "DATA_ERROR",
                           "incorrect length check", text),
                   Framing::Gzip));
    }
    {
        Bytes stream = orvz_test::compress(text, gzip);
        // A gzip member starts with the byte 0x1f and 'x' is 0x78, so the first extra byte already
        // rules out another member.
        for (std::uint8_t b : {'x', 'y', 'z'}) stream.push_back(b);
        add(framed(failing("gzip-trailing", "three bytes after a gzip member that do not start another", stream,
                           "DATA_ERROR", "bytes after the end of the stream", text),
                   Framing::Gzip));
    }
}

// The framing's name in the manifest and the suffix of its stream files.
struct FramingNames {
    const char *name;
    const char *suffix;
};

FramingNames names_of(Framing framing) {
    switch (framing) {
    case Framing::Zlib: return {"zlib", ".zlib"};
    case Framing::Raw: return {"raw", ".deflate"};
    case Framing::Gzip: return {"gzip", ".gz"};
    }
    // Reached only for a value outside the enumerators; it keeps the function from ending without
    // a result.
    return {"zlib", ".zlib"};
}

// Writes the files of an entry while it builds the JSON text. File names come from the entry
// names, so those must be unique, or a later entry would overwrite an earlier one's output.
void write_manifest() {
    std::string json = "{\n  \"streams\": [\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry &e = entries[i];
        const FramingNames names = names_of(e.framing);
        const std::string stream_file = e.name + names.suffix;
        write_file(stream_file, e.stream);
        write_file(e.name + ".out", e.output);
        json += "    {\"name\": " + json_string(e.name) + ", \"what\": " + json_string(e.what) +
                ", \"framing\": " + json_string(names.name) + ", \"stream\": " +
                json_string(stream_file) + ", \"output\": " + json_string(e.name + ".out") +
                ", \"adler32\": " + std::to_string(orvz_test::reference_adler32(e.output));
        // The identifier is the dictionary's Adler-32, the value a zlib header carries. Raw
        // entries get it as well, though their streams hold no such field.
        if (!e.dictionary.empty()) {
            write_file(e.name + ".dict", e.dictionary);
            json += ", \"dictionary\": " + json_string(e.name + ".dict") +
                    ", \"dictionaryId\": " + std::to_string(orvz_test::reference_adler32(e.dictionary));
        }
        // Both keys are absent for a stream that decodes cleanly, so their presence tells a reader
        // which result to expect.
        if (!e.error.empty()) json += ", \"error\": " + json_string(e.error) + ", \"message\": " + json_string(e.message);
        if (e.resync) json += ", \"resync\": true";
        // JSON allows no comma after the last element.
        json += i + 1 < entries.size() ? "},\n" : "}\n";
    }
    json += "  ]\n}\n";
    write_file("manifest.json", Bytes(json.begin(), json.end()));
}

// --- A framebuffer: 320 x 200 RGBA pixels sent as 80 x 40 rectangles ---------------------

constexpr int kScreenW = 320;
// The tile sizes must divide the screen sizes, because tiles are not clipped at the edge. Here
// that gives 4 columns and 5 rows, 20 rectangles of 80 x 40 x 4 = 12800 bytes each.
constexpr int kScreenH = 200;
constexpr int kTileW = 80;
constexpr int kTileH = 40;

struct Rgb {
    std::uint8_t r, g, b;
};

// 5 x 7 glyphs of the letters the picture spells, one row per string, '#' = ink.
const char *glyph(char c) {
    // The seven rows run together in one string of 35 characters, so row r and column c are at r *
    // 5 + c. An unlisted letter gives blanks, never a null pointer.
    switch (c) {
    case 'o': return " ### #   ##   ##   ##   ##   # ### ";
    case 'r': return "#### #   ##   ##### #  # #   ##   #";
    case 'v': return "#   ##   ##   ##   ##   # # #   #  ";
    case 'z': return "#####    #   #   #   #   #    #####";
    case 'l': return "#    #    #    #    #    #    #####";
    case 'i': return " ###   #    #    #    #    #   ### ";
    case 'b': return "#### #   ##   ##### #   ##   ##### ";
    default: return "                                   ";
    }
}

// A small desktop: a gradient background, a window with a title bar and the library's name
// in large letters, a few text-like lines and a round badge.
Rgb pixel_at(int x, int y) {
    // The largest values on this screen are 69, 143 and 184, so the casts to a byte lose nothing.
    // A much larger screen would make them wrap.
    Rgb c{static_cast<std::uint8_t>(20 + y / 4), static_cast<std::uint8_t>(90 + x / 6),
          static_cast<std::uint8_t>(120 + (x + y) / 8)};
    const int wx = 24, wy = 20, ww = 272, wh = 160;
    if (x >= wx && x < wx + ww && y >= wy && y < wy + wh) {
        if (y < wy + 16) {
            c = {40, 70, 160};
            if (x > wx + ww - 14 && x < wx + ww - 4 && y > wy + 3 && y < wy + 13) c = {220, 60, 50};
        } else {
            c = {245, 245, 240};
            const std::string word = "orvzlib";
            const int scale = 5, gx = wx + 22, gy = wy + 30;
            // Each glyph dot is 5 x 5 pixels. Division rounds toward zero, so a pixel up to four
            // to the left of gx also gives lx 0; the tests on x and y below keep such pixels out,
            // and negative indexes too.
            const int lx = (x - gx) / scale, ly = (y - gy) / scale;
            if (x >= gx && y >= gy && ly < 7 && lx < static_cast<int>(word.size()) * 6) {
                // A letter takes six columns: five of glyph and one of space. lx 13, for example,
                // is column 1 of letter 2, the 'v'.
                const int letter = lx / 6, col = lx % 6;
                if (col < 5 && glyph(word[static_cast<std::size_t>(letter)])[ly * 5 + col] == '#') c = {30, 30, 40};
            }
            for (int line = 0; line < 4; ++line) {
                const int ly0 = wy + 85 + line * 14;
                const int len = 180 - line * 37;
                // The last condition cuts the bar into words, 28 pixels of ink and 7 of gap. It
                // counts from the screen's left edge, not the bar's, so the gaps line up from bar
                // to bar.
                if (y >= ly0 && y < ly0 + 6 && x >= wx + 22 && x < wx + 22 + len && (x / 7) % 5 != 4)
                    c = {150, 150, 160};
            }
            // The centre is (249, 130). Comparing squares avoids a root, and the badge is tested
            // last so that it covers whatever was drawn before it.
            const int dx = x - (wx + 225), dy = y - (wy + 110);
            if (dx * dx + dy * dy < 28 * 28) c = {250, 190, 40};
        }
    }
    return c;
}

Bytes tile_pixels(int tx, int ty) {
    Bytes out;
    for (int y = ty; y < ty + kTileH; ++y) {
        for (int x = tx; x < tx + kTileW; ++x) {
            const Rgb c = pixel_at(x, y);
            // The fourth byte is alpha, fully opaque.
            out.insert(out.end(), {c.r, c.g, c.b, 255});
        }
    }
    return out;
}

void framebuffer() {
    // Rectangles in raster order, each ended by a sync flush as a VNC server sends them; the
    // server starts a new stream at rectangle 12 (the "reset stream" flag). Block kinds rotate
    // dynamic, fixed, stored.
    constexpr int kResetAt = 12;
    Bytes stream_bytes; // every stream, one after the other
    Bytes all_pixels;
    std::string rects;
    auto w = std::make_unique<StreamWriter>();
    std::size_t given = 0; // bytes of the current stream already handed to rectangles
    // Captures by reference, so it acts on whichever writer `w` holds when it is called. finish()
    // gives the stream from its first byte, and nothing else adds to stream_bytes.
    auto close_stream = [&] {
        // The final block and trailer follow the last rectangle's slice; no rectangle needs them.
        const Bytes finished = w->finish();
        stream_bytes.insert(stream_bytes.end(), finished.begin(), finished.end());
    };
    int index = 0;
    for (int ty = 0; ty < kScreenH; ty += kTileH) {
        for (int tx = 0; tx < kScreenW; tx += kTileW, ++index) {
            const bool reset = index == kResetAt;
            if (reset) {
                // The old stream must be appended before its writer is replaced. From then on
                // stream_bytes.size() is where the new stream starts, and `given` counts from zero
                // again.
                close_stream();
                w = std::make_unique<StreamWriter>();
                given = 0;
            }
            const Bytes px = tile_pixels(tx, ty);
            all_pixels.insert(all_pixels.end(), px.begin(), px.end());
            // matched() sees one rectangle at a time, so no match reaches into an earlier one. A
            // stored rectangle of 12800 bytes fits in one block. Rectangle 12 gives remainder 0,
            // so the second stream opens with a dynamic block.
            switch (index % 3) {
            case 0: w->dynamic(matched(px)); break;
            case 1: w->fixed(matched(px)); break;
            default: w->stored(px); break;
            }
            w->sync_flush();
            const std::size_t end = w->bit_count() / 8; // whole bytes: a sync flush aligns
            // The offset is the start of the current stream in the joined file plus what earlier
            // rectangles took from it. A stream's first slice begins at 0 and so includes the zlib
            // header. Slices touch within a stream, but between rectangles 11 and 12 lie the first
            // stream's final block and trailer.
            rects += std::string(rects.empty() ? "" : ",\n") + "    {\"x\": " + std::to_string(tx) +
                     ", \"y\": " + std::to_string(ty) + ", \"width\": " + std::to_string(kTileW) +
                     ", \"height\": " + std::to_string(kTileH) + ", \"reset\": " + (reset ? "true" : "false") +
                     ", \"offset\": " + std::to_string(stream_bytes.size() + given) +
                     ", \"length\": " + std::to_string(end - given) + "}";
            given = end;
        }
    }
    // The second stream's bytes get into stream_bytes only here; without this call the offsets
    // from rectangle 12 on would point past the end of the file.
    close_stream();
    write_file("framebuffer.zlib", stream_bytes);
    // The pixels are stored rectangle after rectangle, not in screen rows: rectangle 5 starts at
    // byte 5 x 12800 = 64000. The checksum in the JSON covers them in this order too.
    write_file("framebuffer.rgba", all_pixels);
    const std::string json = "{\n  \"width\": " + std::to_string(kScreenW) + ", \"height\": " +
                             std::to_string(kScreenH) + ", \"bytesPerPixel\": 4, \"stream\": \"framebuffer.zlib\"" +
                             ", \"pixels\": \"framebuffer.rgba\",\n  \"adler32\": " +
                             std::to_string(orvz_test::reference_adler32(all_pixels)) + ",\n  \"rects\": [\n" +
                             rects + "\n  ]\n}\n";
    write_file("framebuffer.json", Bytes(json.begin(), json.end()));
}

// --- Checkpoints taken by the C++ library ------------------------------------------------

[[noreturn]] void fail(const std::string &kind, const char *what) {
    std::fprintf(stderr, "%s: %s\n", kind.c_str(), what);
    std::exit(1);
}

// decode_rest() takes a checkpoint where a decoding call stops at a boundary; a zlib stream with
// a preset dictionary stands at one more, right after set_dictionary(): its first block's start,
// with the dictionary as history. Null for the other kinds.
std::optional<OrvZlib::Checkpoint> after_dictionary(const orvz_test::CheckpointKind &kind) {
    if (kind.zlib_dictionary.empty()) return std::nullopt;
    OrvZlib::Decompressor d(kind.framing);
    d.stop_at_blocks(true);
    Bytes room(4096);
    std::span<const std::uint8_t> input = kind.stream;
    for (;;) {
        const OrvZlib::StreamResult step = d.decompress(input, room);
        input = input.subspan(step.consumed);
        if (step.result == OrvZlib::Result::NeedDict) break;
        if (step.result != OrvZlib::Result::Ok || step.produced != 0) fail(kind.name, "no dictionary asked for");
    }
    if (d.set_dictionary(kind.zlib_dictionary) != OrvZlib::Result::Ok) fail(kind.name, "the dictionary was refused");
    std::optional<OrvZlib::Checkpoint> c = d.checkpoint();
    if (!c.has_value()) fail(kind.name, "no checkpoint after the dictionary");
    return c;
}

// For each kind: the stream, its output, its dictionary, and OUT/ckpt-N.points, the serialised
// checkpoints at every boundary one after another (the one after a zlib dictionary first), their
// sizes in the list.
void checkpoints() {
    std::string kinds;
    int index = 0;
    for (const orvz_test::CheckpointKind &kind : orvz_test::checkpoint_kinds()) {
        OrvZlib::Decompressor d(kind.framing);
        if (!kind.raw_dictionary.empty() && d.set_dictionary(kind.raw_dictionary) != OrvZlib::Result::Ok) {
            fail(kind.name, "the raw dictionary was refused");
        }
        const orvz_test::Decoded straight = orvz_test::decode_rest(d, kind.stream, 0, kind.zlib_dictionary, true);
        if (straight.last != OrvZlib::Result::StreamEnd || straight.output != kind.data) {
            fail(kind.name, "the C++ decoder does not read it");
        }
        const std::string base = "ckpt-" + std::to_string(index++);
        const Framing framing = kind.framing == OrvZlib::Framing::Gzip  ? Framing::Gzip
                                : kind.framing == OrvZlib::Framing::Raw ? Framing::Raw
                                                                        : Framing::Zlib;
        const FramingNames names = names_of(framing);
        Bytes points;
        std::string sizes;
        std::vector<OrvZlib::Checkpoint> taken = straight.checkpoints;
        if (std::optional<OrvZlib::Checkpoint> first = after_dictionary(kind)) taken.insert(taken.begin(), *first);
        for (const OrvZlib::Checkpoint &c : taken) {
            const std::vector<std::uint8_t> saved = c.serialise();
            points.insert(points.end(), saved.begin(), saved.end());
            sizes += (sizes.empty() ? "" : ", ") + std::to_string(saved.size());
        }
        write_file(base + names.suffix, kind.stream);
        write_file(base + ".out", kind.data);
        write_file(base + ".points", points);
        const Bytes &dictionary = kind.raw_dictionary.empty() ? kind.zlib_dictionary : kind.raw_dictionary;
        kinds += std::string(kinds.empty() ? "" : ",\n") + "    {\"name\": " + json_string(kind.name) +
                 ", \"framing\": " + json_string(names.name) + ", \"stream\": " + json_string(base + names.suffix) +
                 ", \"output\": " + json_string(base + ".out");
        if (!dictionary.empty()) {
            write_file(base + ".dict", dictionary);
            kinds += ", \"dictionary\": " + json_string(base + ".dict");
        }
        kinds += ", \"totalIn\": " + std::to_string(straight.total_in) + ", \"members\": " +
                 std::to_string(straight.members) + ", \"points\": " + json_string(base + ".points") +
                 ", \"sizes\": [" + sizes + "]}";
    }
    const std::string json = "{\n  \"kinds\": [\n" + kinds + "\n  ]\n}\n";
    write_file("checkpoints.json", Bytes(json.begin(), json.end()));
}

} // namespace

int main(int argc, char **argv) {
    // A usage error returns 2, while a failed write or a failed checkpoint decode exits with 1.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_test_streams OUT_DIR\n");
        return 2;
    }
    out_dir = argv[1];
    // Makes missing parent directories too and accepts one that exists. It has to come first,
    // because opening a file does not create its directory.
    std::filesystem::create_directories(out_dir);
    data_streams();
    dictionary_stream();
    resync_stream();
    error_streams();
    gzip_and_raw_streams();
    // Must follow the five calls above, which fill `entries`; an entry added later would get no
    // files. The two calls below do not use the list and write their own JSON.
    write_manifest();
    framebuffer();
    checkpoints();
    return 0;
}

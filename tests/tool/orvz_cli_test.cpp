// Runs the built orvz tool as a subprocess over streams made by the project's stream writer and
// checks its output, messages and exit status.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/stream_writer.h"
#include "tests/tool/sample_text.h"
#include "tests/tool/tool_runner.h"

namespace {

using namespace orvz_tool_test;
using orvz_test::Bytes;
using orvz_test::StreamWriter;
using orvz_test::Token;

// The left operand is taken by value, so the caller's own bytes stay as they were and the result
// is free to grow. Calls nest to join more than two parts: concat(concat(a, b), c) gives a, then
// b, then c.
Bytes concat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// ---- Streams ---------------------------------------------------------------------------------

// A writer-made stream of each block kind, with its decompressed bytes.
struct Sample {
    const char *name;
    Bytes data;
    Bytes stream;
};

// Each sample keeps the plain bytes next to the stream made from them, so a test can compare the
// tool's output with what went into the writer. The generators and the compressor get fixed seeds,
// which lets a failure seen once be run again.
std::vector<Sample> round_trip_samples() {
    using Options = orvz_test::CompressOptions;
    std::vector<Sample> samples;
    const Bytes text = orvz_test::make_text(30000, 7);
    samples.push_back({"dynamic text", text, orvz_test::compress(text, Options{})});
    const Bytes source = orvz_test::make_source(20000, 3);
    samples.push_back({"mixed source with flushes", source,
                       orvz_test::compress(source, {Options::Mixed, 4096, 5000, 9})});
    const Bytes binary = orvz_test::make_binary(9000, 5);
    samples.push_back(
        {"stored binary", binary, orvz_test::compress(binary, {Options::Stored, 4000, 0, 1})});
    // Long runs: matches far longer than a small output area, resumed across calls.
    const Bytes runs = orvz_test::make_runs(40000, 2);
    samples.push_back(
        {"fixed runs", runs, orvz_test::compress(runs, {Options::Fixed, 16384, 0, 1})});
    // A final fixed block with no tokens: a complete stream that decodes to nothing. The tool
    // still has to read the header, the end of the block and the trailer, then exit 0 with no
    // output.
    samples.push_back({"empty", {}, StreamWriter().fixed({}, true).finish()});
    return samples;
}

// ---- Decompression ---------------------------------------------------------------------------

TEST_F(OrvzTool, RoundTripsWriterStreamsAtEveryChunkSize) {
    struct Chunks {
        const char *in;
        const char *out;
    };
    // One byte in and one byte out make each byte a place where decoding stops and resumes. The
    // 1/4096 and 4096/1 pairs starve one side at a time, so that a stall on input is told apart
    // from a stall on output. 7 and 300 put the breaks at places that are not powers of two.
    const Chunks chunkings[] = {
        {"64K", "256K"}, {"1", "1"}, {"1", "4096"}, {"4096", "1"}, {"7", "300"}};
    for (const Sample &sample : round_trip_samples()) {
        // The file is written once per sample and read by ten runs: five chunkings, each through
        // the engine and through the binding.
        const fs::path file = put("stream.zz", sample.stream);
        for (const Chunks &c : chunkings) {
            for (const bool binding : {false, true}) {
                SCOPED_TRACE(std::string(sample.name) + " in " + c.in + " out " + c.out +
                             (binding ? " binding" : " engine"));
                std::vector<std::string> args{"--in-chunk", c.in, "--out-chunk", c.out};
                // The flag picks the second decoding path. Without it the same arguments go
                // through the path the trace calls the engine, so both are held to the same bytes,
                // status and silence.
                if (binding) args.push_back("--binding");
                args.push_back(file.string());
                const Outcome r = run(args);
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(r.out, sample.data);
                // A clean run must say nothing on standard error. A warning would leave the status
                // and the output right and still fail here.
                EXPECT_EQ(r.err, "");
            }
        }
    }
}

// Standard input is read when no name is given, when the name is "-", and when "-" follows "--",
// which ends the options. The last part sends the same stream to a file with -o, where standard
// output has to stay empty.
TEST_F(OrvzTool, ReadsStandardInputAndWritesToAFile) {
    const Bytes data = orvz_test::make_text(5000, 1);
    const Bytes stream = orvz_test::compress(data);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{}, std::vector<std::string>{"-"},
          std::vector<std::string>{"--", "-"}}) {
        const Outcome r = run(args, stream);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, data);
    }
    const fs::path out = path("out.bin");
    // The file exists before the run, so -f is needed below; without it the tool refuses an
    // existing name. Comparing the whole file afterwards shows that nothing of the old text was
    // kept before or after the new bytes.
    write_file(out, to_bytes("old contents that must go"));
    const Outcome r = run({"-f", "-o", out.string()}, stream);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(read_file(out), data);
}

TEST_F(OrvzTool, DecompressesTheShippedSample) {
    // The expected text is held in two parts and joined here; making the first a std::string lets
    // + append the second. The sample file and these parts have to change together, as the
    // comparison covers the full text.
    const std::string text = std::string(orvz_sample::kFirstPart) + orvz_sample::kSecondPart;
    const Outcome r = run({ORVZ_SAMPLE_PATH});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(to_string(r.out), text);
}

TEST_F(OrvzTool, TestModeVerifiesWithoutWriting) {
    StreamWriter w;
    w.fixed(orvz_test::literals("checked, not printed"), true);
    const Bytes good = w.finish();
    // 1 is the Adler-32 of empty data, so it cannot match a stream that decodes to "abc". The
    // blocks themselves are valid, and only the comparison at the very end can fail.
    const Bytes bad_check =
        StreamWriter().fixed(orvz_test::literals("abc"), true).finish_with_trailer(1);
    // All three bytes of "abc" can be decoded here, and just the check value is absent. Test mode
    // has to count that as damage (exit 1) and not settle for the final block's end.
    const Bytes truncated =
        StreamWriter().fixed(orvz_test::literals("abc"), true).finish_without_trailer();

    struct Case {
        const char *name;
        Bytes stream;
        int exit_code;
        const char *message;
    };
    // The messages stop at "(at input byte " because they are looked up as substrings. The offsets
    // are left open here; the damage test further down pins several of them.
    const Case cases[] = {
        {"valid", good, 0, ""},
        {"wrong trailer", bad_check, 1,
         "orvz: stdin: data error: incorrect data check (at input byte "},
        {"truncated", truncated, 1, "orvz: stdin: unexpected end of input (at input byte "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (const char *flag : {"-t", "--test"}) {
            const Outcome r = run({flag}, c.stream);
            EXPECT_EQ(r.exit_code, c.exit_code);
            EXPECT_TRUE(r.out.empty());
            // An empty message needs a branch of its own: find("") succeeds on any text, so the
            // search below would accept a valid stream that printed an error.
            if (*c.message == '\0') {
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            }
        }
    }
}

// ---- Damaged, truncated and trailing data ----------------------------------------------------

TEST_F(OrvzTool, ReportsDamageWithTheEngineMessageAndOffset) {
    const std::string before = "good text before the damage, good text before";
    // A final fixed block: one good literal stream, then length code 257 with distance code 30,
    // which has no distance.
    StreamWriter bad_distance;
    // This block is not marked final, so the hand-made block after it is still read as part of the
    // stream.
    bad_distance.fixed(orvz_test::literals(before));
    bad_distance.raw_bits(1, 1).raw_bits(1, 2); // BFINAL, BTYPE 01 (fixed)
    // The fixed table gives literals 0 to 143 the 8-bit codes from 0x30 up, so 'x' (0x78) is 0x30
    // + 0x78 = 0xA8. This literal comes before the bad distance and must reach the output, which
    // is why the case below expects before + "x".
    put_code(bad_distance, 0x30 + 'x', 8);      // literal 'x'
    put_code(bad_distance, 0x01, 7);            // length symbol 257: length 3
    // The fixed distance code has 32 five-bit patterns, but symbols 30 and 31 stand for no
    // distance. The pattern is therefore read without trouble, and the error comes when its
    // meaning is looked up.
    put_code(bad_distance, 30, 5);              // distance symbol 30: invalid
    const Bytes distance_stream = bad_distance.finish_without_trailer();

    StreamWriter bad_type;
    // A stored block that is not final, followed by a block header whose type 3 is reserved. The
    // text is complete before the damage starts, so it has to be written in full.
    bad_type.stored(before);
    bad_type.raw_bits(0b111, 3); // BFINAL 1, BTYPE 3
    const Bytes type_stream = bad_type.finish_without_trailer();

    StreamWriter good;
    good.dynamic(orvz_test::lz77(to_bytes(before + before)), true);
    const Bytes whole = good.finish();
    // The XOR flips a single bit in the upper half of the right checksum. A comparison of the
    // lower 16 bits alone would miss it.
    const std::uint32_t wrong = orvz_test::reference_adler32(to_bytes(before)) ^ 0x10000;

    struct Case {
        const char *name;
        Bytes stream;
        std::string output;  // everything decoded before the damage
        std::string message; // on stderr, after "orvz: capture.zz: "
    };
    // The two header cases fail for different reasons. 0x789D is 30877, which leaves 1 when
    // divided by 31, so the header check fails. 0x7918 is 31000 = 31 * 1000, so that check passes,
    // and the method in the low four bits, 9 instead of 8, is what is refused. For the data check
    // the place named is where the 4-byte trailer starts: the stream's size less 4.
    const Case cases[] = {
        {"header check",
         {0x78, 0x9D, 0x03, 0x00},
         "",
         "data error: incorrent header check (at input byte 2)"},
        {"method",
         {0x79, 0x18, 0x03, 0x00},
         "",
         "data error: unknown compression method (at input byte 2)"},
        {"block type", type_stream, before, "data error: invalid block type (at input byte "},
        {"distance code", distance_stream, before + "x",
         "data error: invalid distance code (at input byte "},
        // The check value's own place (the binding, which hands back no message, cannot tell).
        {"data check", StreamWriter().stored(before, true).finish_with_trailer(wrong), before,
         "data error: incorrect data check (at input byte " +
             std::to_string(StreamWriter().stored(before, true).finish().size() - 4) + ")"},
        {"empty input", {}, "", "unexpected end of input (at input byte 0)"},
        {"cut in the header", {0x78}, "", "unexpected end of input (at input byte 1)"},
        {"cut before the trailer", StreamWriter().stored(before, true).finish_without_trailer(),
         before, "unexpected end of input (at input byte "},
        {"cut inside a block",
         Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)), "",
         "unexpected end of input (at input byte " + std::to_string(whole.size() / 2) + ")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = put("capture.zz", c.stream);
        for (const bool binding : {false, true}) {
            SCOPED_TRACE(binding ? "binding" : "engine");
            std::vector<std::string> args{file.string()};
            if (binding) args.push_back("--binding");
            const Outcome r = run(args);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.signal, 0);
            // The name is a C string, so one side is made a std::string to compare the characters
            // and not the pointers. How much of a half-read dynamic block gets out is not fixed,
            // so this case leaves its output field empty and tests for a prefix instead.
            if (c.name == std::string("cut inside a block")) {
                // Whatever was decoded before the cut is a prefix of the data.
                const Bytes data = to_bytes(before + before);
                // This has to come first, and as an ASSERT: std::equal below walks data for as
                // many bytes as the tool wrote, and would read past its end if the output were
                // longer.
                ASSERT_LE(r.out.size(), data.size());
                EXPECT_TRUE(std::equal(r.out.begin(), r.out.end(), data.begin()));
            } else {
                EXPECT_EQ(to_string(r.out), c.output);
            }
            std::string expected = "orvz: " + file.string() + ": " + c.message;
            // The binding hands no message text back to its caller: only the kind of error.
            if (binding && c.message.rfind("data error: ", 0) == 0) {
                // For the binding the expected text is cut to the kind of error, and the offset
                // goes with the rest. Errors that do not start with "data error: ", such as an
                // unexpected end, keep their full text and are compared in full on both paths.
                expected = "orvz: " + file.string() + ": data error (at input byte ";
            }
            // rfind with start position 0 can match at the very beginning or not at all, so a
            // result of 0 means "starts with". A line printed before the expected one would fail
            // the check.
            EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
        }
    }
}

// Zero padding (tapes, block devices) after a stream is only a warning; other bytes after it may
// be data that was meant to be read, so the exit status says so (3), even under -q, while the
// output is what a clean run writes.
TEST_F(OrvzTool, BytesAfterTheStreamSetTheExitStatusUnlessTheyAreZeros) {
    const std::string text = "the stream ends here";
    const Bytes stream = StreamWriter().fixed(orvz_test::literals(text), true).finish();
    // The offset is the stream's size, which is the index of the first byte after the trailer. It
    // does not depend on how much input had been read by then.
    const std::string at = " after the end of the stream (at input byte " + std::to_string(stream.size()) + ")";
    const std::string not_padding = "; they are not zero padding, so the exit status is 3";
    // 99999 zeros and then a single 1. That is longer than the 64K chunk (65536 bytes), so a
    // judgement made from the first chunk alone would take it for padding and give status 0
    // instead of 3.
    Bytes zeros_then_one(100000, 0);
    zeros_then_one.back() = 1;
    struct Case {
        const char *what;
        Bytes after;
        int exit_code;
        std::string message; // after "orvz: warning: stdin: "
    };
    const Case cases[] = {
        {"text", to_bytes("trailing junk"), 3, "ignored 13 bytes" + at + not_padding},
        {"one zero byte", Bytes(1, 0), 0, "ignored 1 byte" + at},
        {"zero padding", Bytes(200000, 0), 0, "ignored 200000 bytes" + at},
        // Counted and looked at far beyond the first chunk, too.
        {"zeros, then one other byte", zeros_then_one, 3, "ignored 100000 bytes" + at + not_padding},
        {"much junk", Bytes(200000, 'j'), 3, "ignored 200000 bytes" + at + not_padding},
    };
    for (const Case &c : cases) {
        // With 64K the stream and the start of what follows fit in one chunk; with 5 the end of
        // the stream and the bytes after it are spread over many reads. The count and the offset
        // must come out the same.
        for (const char *in : {"64K", "5"}) {
            SCOPED_TRACE(std::string(c.what) + ", in " + in);
            const Bytes input = concat(stream, c.after);
            Outcome r = run({"--in-chunk", in}, input);
            EXPECT_EQ(r.exit_code, c.exit_code);
            EXPECT_EQ(to_string(r.out), text);
            EXPECT_EQ(r.err, "orvz: warning: stdin: " + c.message + "\n");
            // -q takes away the warning but not the status, so a script that runs quietly can
            // still see that bytes were ignored.
            r = run({"-q", "-t", "--in-chunk", in}, input);
            EXPECT_EQ(r.exit_code, c.exit_code);
            EXPECT_EQ(r.err, "");
            // The -o file takes its own name: its bytes are the whole stream's.
            const fs::path out = path("out.raw");
            // -f is given because out.raw is still there from the round before. Ignored bytes do
            // not count as damage: even with status 3 the file gets its own name, and no .partial
            // file is left.
            r = run({"-f", "-q", "-o", out.string(), "--in-chunk", in}, input);
            EXPECT_EQ(r.exit_code, c.exit_code);
            EXPECT_EQ(to_string(read_file(out)), text);
            EXPECT_FALSE(fs::exists(path("out.raw.partial")));
        }
    }
}

// Of several inputs the most serious status wins, which is not the largest number: trouble (2),
// then damage (1), then ignored bytes (3).
TEST_F(OrvzTool, TheMostSeriousStatusOfSeveralInputsWins) {
    const Bytes good = StreamWriter().fixed(orvz_test::literals("good"), true).finish();
    const fs::path ok = put("ok.zz", good);
    const fs::path padded = put("padded.zz", concat(good, Bytes(10, 0)));
    const fs::path junk = put("junk.zz", concat(good, to_bytes("junk")));
    // Three bytes of good stored data, then block type 3: damage, which counts as status 1. The
    // name made on the next line is never written to disk, so opening it is trouble, status 2.
    const fs::path bad = put("bad.zz", StreamWriter().stored("cut").raw_bits(0b111, 3).finish_without_trailer());
    const fs::path missing = path("missing.zz");
    struct Case {
        std::vector<fs::path> inputs;
        int exit_code;
    };
    // The pairs with junk and bad are given in both orders, so neither "the last one wins" nor
    // "the first one wins" passes. The second case puts a clean input after the junk: a later 0
    // must not wipe out the 3. Taking the largest number would fail where 3 meets 1 or 2.
    const Case cases[] = {
        {{ok, padded}, 0},
        {{ok, junk, padded}, 3},
        {{junk, bad}, 1},
        {{bad, junk}, 1},
        {{junk, missing}, 2},
        {{missing, junk, bad}, 2},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"-t"};
        std::string names;
        for (const fs::path &p : c.inputs) {
            args.push_back(p.string());
            names += p.filename().string() + " ";
        }
        SCOPED_TRACE(names);
        EXPECT_EQ(run(args).exit_code, c.exit_code);
    }
}

// ---- Preset dictionary -----------------------------------------------------------------------

TEST_F(OrvzTool, PresetDictionary) {
    // This text is 57 bytes long, and the distances below are worked out from that size and from
    // its first 12 and last 9 bytes. Changing the words means checking those lengths again.
    const Bytes dictionary = to_bytes("shared words the sender and receiver both know: orvz zlib");
    // Matches that reach back into the dictionary, before any output exists.
    StreamWriter w;
    w.preset_dictionary(dictionary);
    std::vector<Token> tokens = orvz_test::literals("<");
    const int size = static_cast<int>(dictionary.size());
    // One byte, "<", has been written, so a distance of 57 + 1 = 58 lands on the first byte of the
    // dictionary. The 12 bytes copied from there are "shared words".
    tokens.push_back(Token::match(12, size + 1)); // "shared words", the dictionary's start
    tokens.push_back(Token::lit('>'));
    // By now the output holds 1 + 12 + 1 = 14 bytes. Going back 14 reaches the start of the
    // output, and 9 more reach "orvz zlib" at the dictionary's end. The whole result is "<shared
    // words>orvz zlib".
    tokens.push_back(Token::match(9, 14 + 9)); // "orvz zlib", the dictionary's last 9 bytes
    w.dynamic(tokens, true);
    const Bytes stream = w.finish();
    const std::string data = to_string(w.data());
    // A zlib header names its dictionary by the Adler-32 of the dictionary's bytes. The messages
    // below must show this value, since it is what lets a user find the right file.
    const std::string id = hex32(orvz_test::reference_adler32(dictionary));
    const fs::path file = put("dict.zz", stream);
    const fs::path right = put("right.dict", dictionary);
    const fs::path wrong = put("wrong.dict", to_bytes("some other dictionary"));

    Outcome r = run({"--dict", right.string(), file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(to_string(r.out), data);
    EXPECT_EQ(r.err, "");
    // The same run with the --dict=FILE spelling and single-byte chunks, so that the identifier in
    // the header arrives in pieces and the copies out of the dictionary are interrupted after each
    // byte.
    r = run({"--dict=" + right.string(), "--in-chunk", "1", "--out-chunk", "1", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(to_string(r.out), data);

    // A missing dictionary is status 2 and not 1: the stream is not damaged, and it decodes once
    // the right file is given.
    r = run({file.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "orvz: " + file.string() +
                         ": the stream needs a preset dictionary (identifier " + id +
                         "); give it with --dict FILE\n");

    // Here the message starts with the dictionary's name and not the stream's, because the
    // dictionary is the file the user has to change.
    r = run({"--dict", wrong.string(), file.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err, "orvz: " + wrong.string() +
                         ": wrong dictionary: the stream asks for identifier " + id + "\n");

    // The binding path must name the identifier too. Just this part of its message is compared, so
    // the advice that follows may differ from the engine's.
    r = run({"--binding", file.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("needs a preset dictionary (identifier " + id + ")"), std::string::npos)
        << r.err;

    r = run({"--dict", path("missing.dict").string(), file.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("missing.dict: cannot read the dictionary: No such file or directory"),
              std::string::npos)
        << r.err;

    // A dictionary offered for a stream that has none is harmless, and said so.
    const Bytes plain = StreamWriter().fixed(orvz_test::literals("no dictionary"), true).finish();
    // No input is named, so the plain stream comes from standard input. The unused dictionary is
    // reported, and the status stays 0.
    r = run({"--dict", right.string()}, plain);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(to_string(r.out), "no dictionary");
    EXPECT_NE(r.err.find("was not used"), std::string::npos) << r.err;
}

// ---- Resynchronisation -----------------------------------------------------------------------

TEST_F(OrvzTool, ResyncSkipsDamageBetweenFullFlushPoints) {
    // The output must be this text followed directly by the last stretch. What lies between the
    // two full-flush points gives no output, so the two sizes also fix the output offset in the
    // message.
    const std::string first = "first stretch, decoded before the damage; first stretch again.\n";
    const std::string last =
        "last stretch, decoded after the next full-flush point; last stretch.\n";
    const std::string junk = "damaged!"; // holds no 00 00 FF FF

    // Everything up to the damage ends on a byte boundary, after a full flush.
    auto prefix = [&](StreamWriter &w) -> StreamWriter & {
        // The same beginning is written twice: once into a writer that is there just to measure
        // it, and once into each damaged stream. Returning the writer lets the calls be chained.
        return w.fixed(orvz_test::lz77(to_bytes(first))).full_flush();
    };
    StreamWriter head;
    // p is the number of bytes before the damage, zlib header included. It is exact because a full
    // flush ends on a byte boundary, so finishing the writer adds no padding bits to the count.
    const std::size_t p = prefix(head).finish_without_trailer().size();

    struct Case {
        const char *name;
        // A plain function pointer, so the lambdas below may not capture anything. That is why the
        // junk text is passed as an argument.
        void (*damage)(StreamWriter &, const std::string &);
        std::string message; // after "orvz: FILE: "
        std::size_t error_at;
    };
    // error_at is where the decoder stands when it notices the damage. A bad block type shows
    // after the one header byte, hence p + 1. A bad stored length shows after the header byte, two
    // bytes of LEN and two of NLEN, hence p + 5.
    const Case cases[] = {
        {"invalid block type",
         [](StreamWriter &w, const std::string &j) {
             w.raw_bits(0b110, 3).raw_bits(0, 5); // BFINAL 0, BTYPE 3, rest of the byte
             for (char ch : j)
                 w.raw_bits(static_cast<std::uint8_t>(ch), 8);
         },
         "data error: invalid block type", p + 1},
        {"invalid stored length",
         [](StreamWriter &w, const std::string &j) {
             w.raw_bits(0, 3).raw_bits(0, 5);        // stored block, then the byte boundary
             // The complement of 5 is 0xFFFA, so 0x1234 is refused as soon as both fields are
             // read. The junk after them is not taken as stored data.
             w.raw_bits(5, 16).raw_bits(0x1234, 16); // LEN 5, NLEN not its complement
             for (char ch : j)
                 w.raw_bits(static_cast<std::uint8_t>(ch), 8);
         },
         "data error: invalid stored block length", p + 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StreamWriter w;
        prefix(w);
        c.damage(w, junk);
        w.full_flush(); // one byte for the empty block's header bits, then 00 00 FF FF
        w.dynamic(orvz_test::lz77(to_bytes(last)), true);
        // From here the resume point can be counted: 8 bytes of junk, 1 header byte and 4 marker
        // bytes make 13 skipped bytes in both cases. The bad block type thus resumes at p + 14 and
        // the bad stored length at p + 18.
        const Bytes stream = w.finish();
        // The search reads the junk, the empty block's header byte and the marker's 4 bytes.
        const std::size_t resume = c.error_at + junk.size() + 1 + 4;
        const fs::path file = put("damaged.zz", stream);
        const std::string name = "orvz: " + file.string() + ": ";

        // With chunks of 1 and 3 the four marker bytes 00 00 FF FF do not arrive in one read, so
        // the search has to remember a partial match from one chunk to the next. The message must
        // not change with the chunk size.
        for (const char *in_chunk : {"64K", "1", "3"}) {
            SCOPED_TRACE(in_chunk);
            Outcome r = run({"--resync", "--in-chunk", in_chunk, file.string()});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(to_string(r.out), first + last);
            EXPECT_EQ(r.err,
                      name + c.message + " (at input byte " + std::to_string(c.error_at) + ")\n" +
                          name + "skipped damaged input from byte " + std::to_string(c.error_at) +
                          " to byte " + std::to_string(resume) + " (" +
                          std::to_string(resume - c.error_at) +
                          " bytes); decoding resumes after a full-flush point at output byte " +
                          std::to_string(first.size()) + "\n");
        }
        // Without --resync decoding stops at the damage, with what came before it written.
        const Outcome r = run({file.string()});
        // The status is 1 with --resync as well as without it. Skipping the damage saves later
        // data but does not turn the run into a success.
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(to_string(r.out), first);
    }
}

TEST_F(OrvzTool, ResyncRecoversFromEachDamagedStretch) {
    // Five stretches between full-flush points; the two stored ones get a broken NLEN after the
    // stream is written, so the trailer still covers their data and cannot match the output.
    const std::string a = "stretch A: fixed codes.\n", b = "stretch B: stored and lost.\n";
    const std::string c = "stretch C: fixed codes again.\n", d = "stretch D: stored, lost too.\n";
    const std::string e = "stretch E: the final dynamic block.\n";
    StreamWriter w;
    w.fixed(orvz_test::literals(a)).full_flush();
    // Dividing the bit count by 8 loses nothing here. b_at and d_at are the offsets of the header
    // bytes of the two stored blocks, and the damage below is placed relative to them.
    const std::size_t b_at = w.bit_count() / 8; // a full flush ends on a byte boundary
    w.stored(b).full_flush().fixed(orvz_test::lz77(to_bytes(c))).full_flush();
    const std::size_t d_at = w.bit_count() / 8;
    w.stored(d).full_flush().dynamic(orvz_test::lz77(to_bytes(e)), true);
    Bytes stream = w.finish();
    // A stored block: its header byte, LEN (2 bytes), NLEN (2 bytes), then the data.
    stream[b_at + 3] ^= 0x01;
    // Offset 3 is the low byte of NLEN, after the header byte and the two bytes of LEN. Flipping
    // one bit in place keeps the stream's length, so the offsets taken while writing still hold.
    stream[d_at + 3] ^= 0x01;

    // Builds the line for one skipped stretch. Stretch B holds 28 bytes of data, so with the next
    // header byte and the 4 marker bytes 33 bytes are skipped, and decoding resumes at output byte
    // 24, the length of A. For D it is 29 + 5 = 34 bytes, at output byte 24 + 30 = 54.
    auto stretch = [](std::size_t from, std::size_t to, std::size_t out) {
        return "skipped damaged input from byte " + std::to_string(from) + " to byte " +
               std::to_string(to) + " (" + std::to_string(to - from) +
               " bytes); decoding resumes after a full-flush point at output byte " +
               std::to_string(out) + "\n";
    };
    // The offset passed in is five bytes past the start of the block, as the length is judged once
    // LEN and NLEN have both been read.
    auto error = [](std::size_t at) {
        return "data error: invalid stored block length (at input byte " + std::to_string(at) +
               ")\n";
    };
    const std::string name = "orvz: stdin: ";
    // After each error the search reads the stored data, a header byte and the 4 marker bytes.
    const std::string expected =
        name + error(b_at + 5) + name + stretch(b_at + 5, b_at + 5 + b.size() + 5, a.size()) +
        name + error(d_at + 5) + name +
        stretch(d_at + 5, d_at + 5 + d.size() + 5, a.size() + c.size()) + name +
        "end of stream at input byte " + std::to_string(stream.size()) +
        "; its check value was not verified, as output was skipped with the damage\n";
    // One value sets both the input and the output chunk. With "1" the search for the marker and
    // the counting of output bytes are both carried over many calls, and the report must match
    // letter for letter.
    for (const char *chunk : {"64K", "1"}) {
        SCOPED_TRACE(chunk);
        const Outcome r = run({"--resync", "--in-chunk", chunk, "--out-chunk", chunk}, stream);
        // The last block is reached and decoded, and the status is still 1, because B and D are
        // absent from the output.
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(to_string(r.out), a + c + e);
        EXPECT_EQ(r.err, expected);
    }
}

TEST_F(OrvzTool, ResyncWithoutALaterFlushPointSkipsTheRest) {
    const std::string first = "decoded before the damage\n";
    StreamWriter w;
    w.fixed(orvz_test::literals(first)).full_flush();
    // One bad header byte: BFINAL 0 and block type 3 in three bits, then five bits that fill the
    // byte. The bytes after it are all 0xA5, so the search cannot meet a 00 00 FF FF.
    w.raw_bits(0b110, 3).raw_bits(0, 5);
    for (int i = 0; i < 20; ++i)
        w.raw_bits(0xA5, 8);
    const Bytes stream = w.finish_without_trailer();
    const Outcome r = run({"--resync"}, stream);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(to_string(r.out), first);
    EXPECT_NE(r.err.find("orvz: stdin: no full-flush point after input byte "), std::string::npos)
        << r.err;
    // The header byte was already used up when the error was found, so exactly the 20 filler bytes
    // remain to be counted. The offset in the message above is left open.
    EXPECT_NE(r.err.find("the remaining 20 bytes were skipped"), std::string::npos) << r.err;
}

// ---- Output failures -------------------------------------------------------------------------

// A reader that goes away (orvz FILE | head) ends the run quietly, by SIGPIPE as tools of this
// kind end, whatever was being written to it: data, the report, or the help.
TEST_F(OrvzTool, AReaderThatGoesAwayEndsTheRunQuietly) {
    const Bytes data = orvz_test::make_text(300000, 4);
    const Bytes stream = orvz_test::compress(data);
    // The cases cover different writers of standard output: decoded data in large and in
    // single-byte pieces, the report in both its forms, and the help and version texts. --stats
    // without -t still writes the data.
    const std::vector<std::string> cases[] = {
        {"--out-chunk", "256K"}, {"--out-chunk", "1"}, {"--explain"}, {"--explain", "--json"},
        {"--help"}, {"--version"}, {"--stats"}};
    for (const std::vector<std::string> &args : cases) {
        SCOPED_TRACE(args.front() + (args.size() > 1 ? " " + args[1] : ""));
        const Outcome r = run(args, stream, /*closed_pipe=*/true);
        // The run must die of the signal itself. A tool that ignored SIGPIPE and exited after a
        // failed write would have no signal to report and would fail here, even if it printed
        // nothing.
        EXPECT_EQ(r.signal, SIGPIPE);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(OrvzTool, FullDiskIsAWriteError) {
    // /dev/full is a Linux device on which writes fail for lack of space. Elsewhere the test is
    // skipped, as a full disk cannot be had as simply.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const Bytes stream = orvz_test::compress(orvz_test::make_text(100000, 4));
    // No -f is given although the name exists: a device is written as it is, without the refusal
    // an ordinary file gets. The failure counts as trouble (2) and not as damage to the input (1).
    const Outcome r = run({"-o", "/dev/full"}, stream);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "orvz: /dev/full: write error: No space left on device\n");
}

TEST_F(OrvzTool, RefusesToOverwriteItsInput) {
    const Bytes stream = StreamWriter().fixed(orvz_test::literals("keep me"), true).finish();
    const fs::path file = put("self.zz", stream);
    // The clash is refused with and without -f, and also when the file is not the first input. In
    // the last case other.zz does not exist, yet the message is exactly the one about the clash,
    // so the names have to be compared before any input is reported as unreadable.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-o", file.string(), file.string()},
          {"-f", "-o", file.string(), file.string()},
          {"-f", "-o", file.string(), path("other.zz").string(), file.string()}}) {
        const Outcome r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, "orvz: " + file.string() +
                             ": is an input file; it is not overwritten (name another file with -o)\n");
        EXPECT_EQ(read_file(file), stream);
    }
}

// ---- The -o file -----------------------------------------------------------------------------

// The names in the scratch directory besides the runner's own standard streams.
std::vector<std::string> names_in(const fs::path &dir) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // These three names are the runner's files for standard input, output and error. If the
        // runner renames them they have to change here too, or the directory listings in the tests
        // below stop matching.
        if (name != "stdin.bin" && name != "stdout.bin" && name != "stderr.txt") names.push_back(name);
    }
    // A directory iterator gives its entries in no fixed order. The callers compare with sorted
    // lists or pick entries by index, so the sort is part of the result.
    std::sort(names.begin(), names.end());
    return names;
}

// No existing file is lost or left half written, whatever the input: an existing name needs -f,
// the file takes its name only when the input decoded completely, damaged output goes to a
// marked name, and no temporary file is left.
TEST_F(OrvzTool, OutputFileIsNeverLostOrHalfWritten) {
    const std::string text = "decoded before the damage, decoded before the damage";
    const Bytes good = StreamWriter().fixed(orvz_test::literals(text), true).finish();
    // The text is complete in a stored block before the bad block type, so all of it can be
    // decoded. That gives the .partial file a known content.
    const Bytes damaged = StreamWriter().stored(text).raw_bits(0b111, 3).finish_without_trailer();
    // The first two bytes, 'c' and '4', are 0x6334 = 25396, which leaves 7 when divided by 31, so
    // the zlib header is refused. Nothing has been decoded by then, and the cases expect no
    // .partial file.
    const Bytes not_zlib = to_bytes("c4: not a zlib stream");
    const Bytes old = to_bytes("precious data\n");
    struct Case {
        const char *what;
        bool exists;       // out.raw is there before the run
        bool force;
        const Bytes *input;
        int exit_code;
        // An optional tells "the file must not exist" apart from "the file must exist with these
        // bytes". The listing of the directory below is built from the same two fields.
        std::optional<Bytes> out;     // out.raw afterwards (nullopt: absent)
        std::optional<Bytes> partial; // out.raw.partial afterwards
        std::string message;          // the last line on standard error, after "orvz: "
    };
    const std::string refused = "out.raw: already exists; add -f (--force) to replace it, or name another file with -o";
    const std::string not_written = "out.raw: not written, as the input is damaged or incomplete; ";
    // Without -f an existing file gives status 2 and the same refusal for good and bad input
    // alike. With -f the input decides: good input replaces the old bytes, and damaged input
    // leaves them in place, with what was decoded going to the .partial name if there was
    // anything.
    const Case cases[] = {
        {"existing, good input", true, false, &good, 2, old, std::nullopt, refused},
        {"existing, not zlib", true, false, &not_zlib, 2, old, std::nullopt, refused},
        {"existing, -f, not zlib", true, true, &not_zlib, 1, old, std::nullopt, not_written + "nothing was decoded"},
        {"existing, -f, damaged", true, true, &damaged, 1, old, to_bytes(text),
         not_written + "the " + std::to_string(text.size()) + " bytes decoded are in PARTIAL"},
        {"existing, -f, good", true, true, &good, 0, to_bytes(text), std::nullopt, ""},
        {"new, damaged", false, false, &damaged, 1, std::nullopt, to_bytes(text),
         not_written + "the " + std::to_string(text.size()) + " bytes decoded are in PARTIAL"},
        {"new, good", false, false, &good, 0, to_bytes(text), std::nullopt, ""},
    };
    for (const Case &c : cases) {
        for (const char *in : {"64K", "1"}) {
            SCOPED_TRACE(std::string(c.what) + ", in " + in);
            std::error_code ec;
            // Both names are cleared before each round, so a file left by the previous case cannot
            // be taken for this one's. The overload with an error code reports a failed removal
            // there instead of throwing.
            fs::remove(path("out.raw"), ec);
            fs::remove(path("out.raw.partial"), ec);
            const fs::path out = path("out.raw");
            if (c.exists) {
                write_file(out, old);
                // Read and write for the owner, read for the group and nothing for others (0640).
                // A new file made under the common umask 022 would be 0644, so a replacement that
                // did not copy the old permissions would show.
                fs::permissions(out, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            }
            std::vector<std::string> args{"--in-chunk", in, "-o", out.string()};
            if (c.force) args.push_back("--force");
            const Outcome r = run(args, *c.input);
            EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
            EXPECT_TRUE(r.out.empty());
            EXPECT_EQ(fs::exists(out), c.out.has_value());
            if (c.out) {
                EXPECT_EQ(to_string(read_file(out)), to_string(*c.out));
            }
            // This runs for the kept files as well as the replaced ones: in each case that starts
            // with a file and ends with one, the permissions must be those set above.
            if (c.out && c.exists) {
                // A replaced file keeps its permissions.
                EXPECT_EQ(fs::status(out).permissions() & fs::perms::all,
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
            }
            const fs::path partial = path("out.raw.partial");
            EXPECT_EQ(fs::exists(partial), c.partial.has_value());
            if (c.partial) {
                EXPECT_EQ(to_string(read_file(partial)), to_string(*c.partial));
            }
            std::vector<std::string> expected_names;
            if (c.out) expected_names.push_back("out.raw");
            if (c.partial) expected_names.push_back("out.raw.partial");
            // The full listing is compared, so a temporary file left under any name fails the
            // test, not just one whose name is known. "out.raw" sorts before "out.raw.partial",
            // the order in which the names were added.
            EXPECT_EQ(names_in(dir_), expected_names);
            std::string message = c.message;
            if (const std::size_t at = message.find("PARTIAL"); at != std::string::npos) {
                message.replace(at, 7, partial.string());
            }
            if (message.starts_with("out.raw")) message.replace(0, 7, out.string());
            if (message.empty()) {
                EXPECT_EQ(r.err, "");
            } else {
                // For damaged input the decoder's own error comes on a line before this one, so
                // the end of the text is compared and not the whole.
                EXPECT_TRUE(r.err.ends_with("orvz: " + message + "\n")) << r.err;
            }
        }
    }
}

// A marked name that is taken is not replaced either: the bytes stay in the temporary file, and
// the message says where.
TEST_F(OrvzTool, DamagedOutputNeverReplacesAnEarlierPartialFile) {
    const std::string text = "the second run's bytes";
    const Bytes damaged = StreamWriter().stored(text).raw_bits(0b111, 3).finish_without_trailer();
    const fs::path out = path("out.raw");
    const fs::path partial = path("out.raw.partial");
    // This file stands for the result of an earlier damaged run. The new run finds the marked name
    // taken and must leave it alone.
    write_file(partial, to_bytes("the first run's bytes"));
    const Outcome r = run({"-o", out.string()}, damaged);
    // Status 2 and not the 1 that damage alone would give: the bytes could not be put under the
    // name meant for them.
    EXPECT_EQ(r.exit_code, 2);
    const std::vector<std::string> names = names_in(dir_);
    // An ASSERT, as the two entries are indexed right after it. '.' sorts before 'o', so the
    // temporary file comes first and the old .partial file second.
    ASSERT_EQ(names.size(), 2u) << r.err;
    EXPECT_EQ(names[1], "out.raw.partial");
    // Just the beginning of the temporary name is checked. The rest of it is read from the
    // directory and used to find the bytes and to build the expected message.
    EXPECT_TRUE(names[0].starts_with(".out.raw.")) << names[0];
    EXPECT_EQ(to_string(read_file(path(names[0]))), text);
    EXPECT_EQ(to_string(read_file(partial)), "the first run's bytes");
    EXPECT_NE(r.err.find("are in " + path(names[0]).string() + ", as " + partial.string() +
                         " exists (add -f to replace it)\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
}

// -f through a symbolic link replaces the file it names and keeps the link; devices are written
// as they are, without -f.
TEST_F(OrvzTool, OutputThroughALinkOrToADevice) {
    const Bytes good = StreamWriter().fixed(orvz_test::literals("new contents"), true).finish();
    const fs::path target = path("target.raw");
    const fs::path link = path("link.raw");
    write_file(target, to_bytes("old contents"));
    fs::create_symlink(target, link);
    Outcome r = run({"-f", "-o", link.string()}, good);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Renaming a new file onto the link's own name would replace the link with an ordinary file
    // and leave target.raw with its old contents. This line and the next rule out both.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(to_string(read_file(target)), "new contents");
    EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link.raw", "target.raw"}));
    // /dev/null exists, and still no -f is asked for. Replacing it by a renamed file would be
    // wrong for a device, so it has to be opened and written directly.
    r = run({"-o", "/dev/null"}, good);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// A failure other than damage leaves nothing behind, and neither does a signal that ends the run.
TEST_F(OrvzTool, OutputFileFailuresLeaveNoTemporaryFile) {
    StreamWriter w;
    w.preset_dictionary(to_bytes("a dictionary the run does not have"));
    w.fixed(orvz_test::literals("text"), true);
    const Outcome r = run({"-o", path("out.raw").string()}, w.finish());
    EXPECT_EQ(r.exit_code, 2);
    // The stream came through standard input, so nothing but the runner's own files should be
    // there. An empty listing rules out the output file, a .partial file and a temporary one at
    // once.
    EXPECT_TRUE(names_in(dir_).empty()) << r.err;

    // Standard input a pipe that stays open: the run waits for more after the first bytes.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    // The child makes the pipe's read end its standard input and turns into the tool. It closes
    // its copy of the write end first, since a process that holds one itself would not see the end
    // of the input. If exec fails, _exit leaves without running the exit handlers inherited from
    // the test program.
    if (pid == 0) {
        ::close(fds[1]);
        ::dup2(fds[0], 0);
        const std::string out = path("out.raw").string();
        ::execl(ORVZ_TOOL_PATH, ORVZ_TOOL_PATH, "-o", out.c_str(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    // A stored block that is not final: the tool gets 1000 bytes it can decode and then waits for
    // the next block. The stream is small enough for a Linux pipe's buffer, so the single write
    // below does not block the test.
    const Bytes start = StreamWriter().stored(std::string(1000, 's')).finish_without_trailer();
    ASSERT_EQ(::write(fds[1], start.data(), start.size()), static_cast<ssize_t>(start.size()));
    bool seen = false;
    // Waits up to 500 * 10 ms = 5 s for a file to show up. The signal must not be sent earlier: a
    // run killed before it had made its temporary file would pass without having cleaned up
    // anything.
    for (int i = 0; i < 500 && !seen; ++i) {
        seen = !names_in(dir_).empty();
        if (!seen) ::usleep(10000);
    }
    // An EXPECT and not an ASSERT, so that a failure here still goes on to end the child and wait
    // for it.
    EXPECT_TRUE(seen) << "no temporary file appeared";
    ::kill(pid, SIGTERM);
    int status = 0;
    // The write end is closed after this wait and not before it. With the pipe still open the
    // child cannot finish by reaching the end of its input, so the signal is what ends it.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fds[1]);
    // The status must show death by SIGTERM and not an ordinary exit. A tool that catches the
    // signal to remove its file therefore has to let the signal end it afterwards.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_TRUE(names_in(dir_).empty());
}

// The dictionary is read by the run as much as the inputs are: -o may not name it, even with -f
// and through another name for the same file.
TEST_F(OrvzTool, RefusesToOverwriteTheDictionary) {
    const Bytes dictionary = to_bytes("abc");
    StreamWriter w = StreamWriter::raw();
    // The match goes back 3 bytes from an empty output, which is the start of the 3-byte
    // dictionary: it copies "abc", and the literal makes "abc!". Without the dictionary this
    // stream cannot be decoded, so the run really depends on that file.
    w.preset_dictionary(dictionary).fixed({Token::match(3, 3), Token::lit('!')}, true);
    const fs::path stream = put("s.def", w.finish());
    const fs::path dict = put("d.bin", dictionary);
    // A hard link is the same file under an unrelated name. Comparing paths as text would let
    // "same.bin" through; the tool has to compare the files themselves.
    fs::create_hard_link(dict, path("same.bin"));
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-o", dict.string()}, {"-f", "-o", dict.string()},
          {"-f", "-o", path("same.bin").string()}, {"-f", "--explain", "-o", dict.string()}}) {
        SCOPED_TRACE(args[args.size() - 1] + (args[0] == "-f" ? " -f" : ""));
        std::vector<std::string> all{"--format", "raw", "--dict", dict.string()};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back(stream.string());
        const Outcome r = run(all);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.out.empty());
        // args.back() is the name as it was given to -o, so for the hard link the message speaks
        // of same.bin and not of d.bin.
        EXPECT_EQ(r.err, "orvz: " + args.back() +
                             ": is the dictionary (--dict); it is not overwritten (name another file with -o)\n");
        EXPECT_EQ(read_file(dict), dictionary);
        EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"d.bin", "s.def", "same.bin"}));
    }
    // The same stream and dictionary with an output name that is free. That this succeeds shows
    // that the refusals above came from the name given to -o and not from something else in the
    // command.
    const Outcome r = run({"--format", "raw", "--dict", dict.string(), "-o", path("out.raw").string(), stream.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(to_string(read_file(path("out.raw"))), "abc!");
}

// An input that cannot be decoded at all keeps the -o file from being written; the messages say
// so, which input it was and what to do.
TEST_F(OrvzTool, SaysWhyTheOutputFileWasNotWritten) {
    const Bytes good = StreamWriter().fixed(orvz_test::literals("good"), true).finish();
    const fs::path ok = put("s.zz", good);
    const fs::path missing = path("nonexist");
    StreamWriter needs;
    needs.preset_dictionary(to_bytes("a dictionary the run does not have"));
    needs.fixed(orvz_test::literals("text"), true);
    const fs::path wants_dict = put("dict.zz", needs.finish());
    const fs::path out = path("m.out");
    const std::string several = "; it would hold every FILE's output in order, so run again once that is mended, or "
                                "without the inputs that failed\n";
    struct Case {
        std::vector<std::string> inputs;
        std::string last_line; // after "orvz: m.out: not written, as "
    };
    // The first input that failed is the one named, and the others are only counted: in the second
    // case all three fail, so the message names one and speaks of 2 others. With a single input
    // the advice is shorter, as there are no other outputs to put in order.
    const Case cases[] = {
        {{ok.string(), missing.string(), ok.string()}, missing.string() + " could not be read" + several},
        {{missing.string(), wants_dict.string(), missing.string()},
         missing.string() + " could not be read (and 2 other inputs failed too)" + several},
        {{wants_dict.string()}, wants_dict.string() + " needs a preset dictionary; run again once that is mended\n"},
        {{ok.string(), wants_dict.string()}, wants_dict.string() + " needs a preset dictionary" + several},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.last_line);
        std::vector<std::string> args{"-o", out.string()};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.exit_code, 2);
        // The line break at the front of the expected text demands at least one line before it, so
        // the input's own error must have been printed first and this explanation comes last.
        EXPECT_TRUE(r.err.ends_with("\norvz: " + out.string() + ": not written, as " + c.last_line)) << r.err;
        // Just the two inputs remain: no output file, no .partial file and no temporary one. As
        // m.out is never made, the next round needs no -f.
        EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dict.zz", "s.zz"}));
    }
}

// A file name holding control characters cannot move the cursor or forge a line of the messages:
// every message shows it quoted, as gzip names are.
TEST_F(OrvzTool, FileNamesInMessagesCannotForgeALine) {
    // ESC [2J would clear a terminal, and the line break would let the rest of the name look like
    // a message of the tool. The quote and the backslash are there because they could end or
    // confuse the quoting itself.
    const std::string odd = "a\x1b[2J\norvz: forged\"\\.zz";
    // Control characters, quotes and backslashes become \x and two hex digits, so the line break
    // is \x0a, the quote \x22 and the backslash \x5c. Other characters stay, and the whole name is
    // put in quotes.
    const std::string shown = "\"a\\x1b[2J\\x0aorvz: forged\\x22\\x5c.zz\"";
    const Bytes good = StreamWriter().fixed(orvz_test::literals("good"), true).finish();
    const Bytes damaged = StreamWriter().stored("cut").raw_bits(0b111, 3).finish_without_trailer();
    // The directory carries control characters as well, so the whole path has to be escaped and
    // not just its last part.
    const fs::path dir = path("d\x1b]0;x\x07");
    fs::create_directory(dir);
    const fs::path name = dir / odd;
    // The whole name in quotes, with a suffix inside them.
    const std::string name_shown = "\"" + dir_.string() + "/d\\x1b]0;x\\x07/" + shown.substr(1);
    const fs::path dict = put("dict\x01", to_bytes("unused"));
    struct Case {
        const char *what;
        Bytes contents;
        std::vector<std::string> args; // NAME: the odd file's name
        std::string message;           // NAME: as it is shown
    };
    const Case cases[] = {
        {"damage", damaged, {"-t", "NAME"}, "orvz: NAME: data error: invalid block type (at input byte "},
        {"bytes after the stream", concat(good, to_bytes("junk")), {"-t", "NAME"}, "orvz: warning: NAME: ignored 4 bytes"},
        {"--stats", good, {"-t", "--stats", "NAME"}, "orvz: NAME: " + std::to_string(good.size()) + " bytes compressed"},
        {"unused dictionary", good, {"-t", "--dict", dict.string(), "NAME"},
         "orvz: warning: NAME: the stream has no preset dictionary; \"" + path("").string() + "dict\\x01\" was not used"},
        {"missing", {}, {"-t", "NAME.missing"}, "orvz: NAME.missing: cannot open"},
        {"an existing -o", good, {"-o", "NAME", "-"}, "orvz: NAME: already exists"},
        {"-o is the input", good, {"-f", "-o", "NAME", "NAME"}, "orvz: NAME: is an input file"},
        {"damaged into -o", damaged, {"-o", "NAME.out", "-"}, "orvz: NAME.out: not written, as the input is damaged or "
                                                             "incomplete; the 3 bytes decoded are in NAME.out.partial"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case left, such as the NAME.out.partial file, which would
        // otherwise still be taken when a case is added or moved.
        for (const auto &entry : fs::directory_iterator(dir))
            fs::remove(entry.path());
        write_file(name, c.contents);
        std::vector<std::string> args;
        for (const std::string &a : c.args) {
            // An argument that starts with NAME becomes the real path, and what follows those 4
            // characters is kept: NAME.out turns into the odd name with .out after it.
            args.push_back(a.starts_with("NAME") ? name.string() + a.substr(4) : a);
        }
        std::string message = c.message;
        // Replaces each NAME in the expected message in turn, searching again from the start after
        // each one. It ends when none is left, so the shown path must not itself contain the word
        // NAME.
        for (std::size_t at; (at = message.find("NAME")) != std::string::npos;) {
            // A suffix after the name sits inside its quotes.
            const std::size_t end = message.find_first_of(": ", at);
            // For NAME.out.partial the suffix is ".out.partial". When the name is the last thing
            // in the message no colon or space follows and end is npos; the lengths worked out
            // from it are then too large, and substr and replace cut them off at the end of the
            // string.
            const std::string suffix = message.substr(at + 4, end - at - 4);
            // The shown name loses its closing quote, then gets the suffix and a new quote, so the
            // suffix ends up inside the quotes.
            message.replace(at, end - at, name_shown.substr(0, name_shown.size() - 1) + suffix + "\"");
        }
        // The contents also go to standard input, for the cases whose input is "-". The cases that
        // read the named file get the same bytes from disk.
        const Outcome r = run(args, c.contents);
        EXPECT_NE(r.err.find(message), std::string::npos) << r.err << "\nwanted: " << message;
        // Besides the right message being there, the raw control bytes must be absent from
        // everything printed, including lines the table does not describe.
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find('\x07'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\norvz: forged"), std::string::npos) << r.err;
    }
}

// ---- Several inputs --------------------------------------------------------------------------

// Each input is decoded in turn into the one output; each failure is reported and the next
// input still decoded; the exit status is the worst one.
TEST_F(OrvzTool, SeveralInputsAreDecodedInOrder) {
    const Bytes a = orvz_test::make_text(20000, 31);
    const Bytes b = orvz_test::make_source(7000, 32);
    const std::string cut = "the part before the damage";
    orvz_test::CompressOptions gzip;
    gzip.framing = orvz_test::Framing::Gzip;
    const fs::path a_file = put("a.gz", orvz_test::compress(a, gzip));
    const fs::path b_file = put("b.zz", orvz_test::compress(b));
    const fs::path bad = put("bad.zz", StreamWriter().stored(cut).raw_bits(0b111, 3).finish_without_trailer());
    const fs::path missing = path("missing.zz");

    // A gzip file and a zlib file in one run with no --format: the framing has to be worked out
    // anew for each input. The two outputs follow each other with nothing between them.
    Outcome r = run({a_file.string(), b_file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out == concat(a, b));
    EXPECT_EQ(r.err, "");

    r = run({"-t", a_file.string(), bad.string(), b_file.string(), bad.string()});
    EXPECT_EQ(r.exit_code, 1);
    const std::string bad_message = "orvz: " + bad.string() + ": data error: invalid block type (at input byte ";
    EXPECT_EQ(r.err.find(bad_message), 0u) << r.err;
    // Searching from position 1 skips the first message and finds the second, as the same damaged
    // file is given twice. The count of line breaks below then shows that these two lines are all
    // there is, and that the good inputs add none.
    EXPECT_NE(r.err.find(bad_message, 1), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;

    r = run({"-t", "--stats", a_file.string(), missing.string(), b_file.string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("orvz: " + missing.string() + ": cannot open: No such file or directory\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("orvz: " + a_file.string() + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("orvz: " + b_file.string() + ": "), std::string::npos) << r.err;

    // The damaged input comes first this time. What was decoded before its damage stays in the
    // output, and the next input follows directly after it.
    r = run({bad.string(), a_file.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out == concat(to_bytes(cut), a));

    // With -o the file holds every input's output, and takes its name only when all decoded.
    const fs::path out = path("all.raw");
    // "-" between two names takes standard input at that place in the order, so b appears once
    // from the pipe and once from its file.
    r = run({"-o", out.string(), a_file.string(), "-", b_file.string()}, orvz_test::compress(b));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(read_file(out) == concat(concat(a, b), b));
    fs::remove(out);
    r = run({"-o", out.string(), a_file.string(), bad.string(), b_file.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(fs::exists(out));
    // Decoding goes on after the damaged input, so the partial file holds all of a, the good part
    // of the bad input and all of b.
    EXPECT_TRUE(read_file(path("all.raw.partial")) == concat(concat(a, to_bytes(cut)), b));
}

// ---- Command line ----------------------------------------------------------------------------

TEST_F(OrvzTool, UsageErrorsExitWithTwo) {
    const Bytes stream = StreamWriter().fixed(orvz_test::literals("x"), true).finish();
    const fs::path file = put("ok.zz", stream);
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    // Each text is the beginning of the expected error. The table covers both ways of giving a
    // value (--in-chunk 0 and --out-chunk=0), sizes outside 1 to 1G, values that are missing or
    // not wanted, options that exclude each other, and files that cannot be opened.
    const Case cases[] = {
        {{"--in-chunk", "0"}, "orvz: --in-chunk: invalid size '0'"},
        {{"--out-chunk=0"}, "orvz: --out-chunk: invalid size '0'"},
        {{"--out-chunk", "12x"},
         "orvz: --out-chunk: invalid size '12x' (a whole number of bytes from 1 to 1G, optionally "
         "followed by K, M or G)"},
        {{"--in-chunk", "2G"}, "orvz: --in-chunk: invalid size '2G'"},
        {{"--in-chunk"}, "orvz: option '--in-chunk' needs a value"},
        {{"--frobnicate"}, "orvz: unknown option '--frobnicate'"},
        {{"-x"}, "orvz: unknown option '-x'"},
        {{"--stats=yes"}, "orvz: option '--stats' takes no value"},
        {{"-t", "-o", "out"}, "orvz: -t writes no output"},
        {{"--binding", "--resync"}, "orvz: --binding decodes through the binding class"},
        {{"--format", "bzip2"}, "orvz: --format: unknown format 'bzip2' (auto, zlib, gzip or raw)"},
        {{"--format"}, "orvz: option '--format' needs a value"},
        {{"--binding", "--format", "gzip"}, "orvz: --binding reads zlib streams only"},
        {{"--binding", "--format=auto"}, "orvz: --binding reads zlib streams only"},
        {{"--explain", "a.zz", "b.zz"}, "orvz: --explain reports on one input; give one FILE per run"},
        {{"no-such-file.zz"}, "orvz: no-such-file.zz: cannot open: No such file or directory"},
        {{"-o", (fs::path("no-such-dir") / "out").string()},
         "orvz: no-such-dir/out: cannot open for writing"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        SCOPED_TRACE(args.front());
        // This case needs an input that can be read, so that the output directory is the one thing
        // wrong. The other cases get the stream on standard input, and their arguments are passed
        // as they stand.
        if (args.front() == "-o") args.push_back(file.string());
        const Outcome r = run(args, stream);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    }
}

// Every size spelling the help names is one the parser takes, and the help, the README and the
// parser's message name the same ones.
TEST_F(OrvzTool, SizesTakeTheSuffixesTheHelpNames) {
    const Bytes data = orvz_test::make_text(5000, 2);
    const Bytes stream = orvz_test::compress(data);
    // Lower-case suffixes and the KiB and MiB spellings are taken as well as K and M. The value
    // sets both chunk sizes, and 1M is far more than this data needs, so a chunk that is never
    // filled is covered too.
    for (const char *size : {"3", "2K", "2k", "2KiB", "1M", "1m", "1MiB"}) {
        SCOPED_TRACE(size);
        const Outcome r = run({"--in-chunk", size, "--out-chunk", size}, stream);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.out, data);
    }
    const std::string help = to_string(run({"--help"}).out);
    // The line break after "binary" is part of the expected text, so wrapping this paragraph of
    // the help differently breaks the test even if the words stay the same.
    EXPECT_NE(help.find("\nSizes N are byte counts from 1 to 1G, optionally followed by K, M or G (binary\nunits"),
              std::string::npos)
        << help;
    // The first parent_path gives the sample's directory and the second the one above it, where
    // the README is looked for. Moving the sample to another depth breaks this path.
    const fs::path readme = fs::path(ORVZ_SAMPLE_PATH).parent_path().parent_path() / "README.md";
    EXPECT_NE(to_string(read_file(readme))
                  .find("Sizes N are byte counts from 1 to 1G, optionally followed by `K`, `M` or `G` "
                        "(binary units"),
              std::string::npos);
}

TEST_F(OrvzTool, HelpAndVersion) {
    Outcome r = run({"--help"});
    EXPECT_EQ(r.exit_code, 0);
    const std::string help = to_string(r.out);
    for (const char *option :
         {"--output", "--force", "--test", "--format", "--dict", "--resync", "--in-chunk", "--out-chunk", "--binding",
          "--stats", "--quiet", "--help", "--version"}) {
        EXPECT_NE(help.find(option), std::string::npos) << option;
    }
    // Which formats are read, and how the default chooses.
    for (const char *format : {"zlib", "gzip", "raw deflate", "auto", "1F 8B"}) {
        EXPECT_NE(help.find(format), std::string::npos) << format;
    }
    r = run({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    // The whole line is compared, so this text has to be changed together with the tool's version.
    EXPECT_EQ(to_string(r.out), "orvz 1.1.f-QMX.1.1.2\n");
}

// The manual page is help2man's reading of --help: a paragraph indented like an option's text
// would join the option above it, exit statuses and examples need their own lines, and the
// ways of writing options are said once.
TEST_F(OrvzTool, TheHelpMakesAManualPageWithExitStatusesAndExamples) {
    const std::string help = to_string(run({"--help"}).out);
    // The option list is taken to end at the first blank line after the -V entry, so that entry
    // has to stay the last one. If it is not found, the first search gives npos, the second finds
    // nothing from there, and the ASSERT stops the test.
    const std::size_t options_end = help.find("\n\n", help.find("  -V, --version"));
    ASSERT_NE(options_end, std::string::npos) << help;
    // Below the options no line is indented as an option's continuation (20 spaces or more)
    // unless it is an example's text.
    const std::size_t examples = help.find("\nExamples:\n");
    ASSERT_NE(examples, std::string::npos) << help;
    const std::string between = help.substr(options_end, examples - options_end);
    EXPECT_EQ(between.find("\n                    "), std::string::npos) << between;
    EXPECT_EQ(help.substr(0, options_end).find("N is a byte count"), std::string::npos) << help;
    for (const char *text : {"--format=raw", "-- ends the options",
                             "\n  0  every FILE a complete, valid stream", "\n  1  damaged or incomplete data",
                             "\n  2  usage, dictionary, open, read or write errors",
                             "\n  3  decoded completely, but bytes after a stream that are not all zero",
                             "2, then 1, then 3, then 0", "\n  orvz -o capture.raw capture.zz    "}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
    }
    // Every example the help gives is a command line the parser takes (its files are missing).
    std::size_t line_at = examples;
    int commands = 0;
    while ((line_at = help.find("\n  orvz ", line_at)) != std::string::npos) {
        // "\n  orvz " is 8 characters, so line_at now stands on the first argument. This also
        // moves the next search past the match just handled.
        line_at += 8;
        const std::string line = help.substr(line_at, help.find('\n', line_at) - line_at);
        std::vector<std::string> args;
        std::size_t from = 0;
        // Arguments are split at single spaces, and a pair of spaces ends the command. One space
        // has already been passed by then, so the help has to leave at least three between a
        // command and its description; with two, the description's words would be taken as
        // arguments.
        while (from < line.size() && line.compare(from, 2, "  ") != 0) {
            // find gives npos, a huge number, after the last argument of a line without a
            // description. The minimum turns it into the line's length, and from then moves past
            // the end and stops the loop.
            const std::size_t space = std::min(line.find(' ', from), line.size());
            args.push_back(line.substr(from, space - from));
            from = space + 1;
        }
        // A redirection belongs to the shell and not to the tool, so ">" and what follows it are
        // dropped before the run.
        if (const auto redirect = std::find(args.begin(), args.end(), ">"); redirect != args.end()) {
            args.erase(redirect, args.end());
        }
        SCOPED_TRACE(line);
        const Outcome r = run(args);
        // The hint to try --help goes with usage errors, so its absence shows that the parser took
        // the line. The next check then expects the run to fail at opening a file, which is as far
        // as an example can get here.
        EXPECT_EQ(r.err.find("Try 'orvz --help'"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": cannot "), std::string::npos) << r.err;
        ++commands;
    }
    // Guards the loop itself: if the layout of the examples changed and the search found nothing,
    // the checks above would pass without having run.
    EXPECT_GE(commands, 10);
    const fs::path page = ORVZ_MAN_PAGE_PATH;
    if (!fs::exists(page)) GTEST_SKIP() << "no manual page (help2man is missing)";
    const std::string man = to_string(read_file(page));
    // In the page's source hyphens are written as \- and bold text is set between \fB and \fR,
    // which is why the option looks like this. The entry runs to the next .TP, the mark of a new
    // paragraph.
    const std::size_t entry = man.find("\\fB\\-\\-out\\-chunk\\fR N\n");
    ASSERT_NE(entry, std::string::npos) << man;
    const std::string out_chunk = man.substr(entry, man.find(".TP", entry) - entry);
    // If the paragraph on sizes were indented like an option's text, it would have been joined to
    // this entry, and its words would turn up here.
    EXPECT_EQ(out_chunk.find("byte count"), std::string::npos) << out_chunk;
    for (const char *text : {".SH EXAMPLES\n", "\n.TP\n3\ndecoded completely", "\\fB\\-\\-format\\fR=",
                             "\\fB\\-\\-\\fR ends the options", "\n.TP\norvz \\-t *.gz\nverify each file"}) {
        EXPECT_NE(man.find(text), std::string::npos) << text;
    }
}

TEST_F(OrvzTool, StatsReportSizesAndRatio) {
    const Bytes data(10000, 'a');
    const Bytes stream = orvz_test::compress(data);
    const Outcome r = run({"--stats", "-t"}, stream);
    EXPECT_EQ(r.exit_code, 0);
    const std::string expected = "orvz: stdin: " + std::to_string(stream.size()) +
                                 " bytes compressed, 10000 bytes decompressed, ratio ";
    // The comparison ends at "ratio ", since the numbers after it depend on the compressed size
    // and on the time taken.
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
}

// The time keeps three significant digits however short it is, and a rate is given only for a
// time long enough to mean one (1 ms).
TEST_F(OrvzTool, StatsShowTheTimeToItsPrecisionAndARateOnlyWhenItMeansOne) {
    // Group 1 is the time, group 3 its unit, and group 4 the whole rate part, which may be absent.
    // regex_match has to cover the full text, so an extra line on standard error fails as well.
    const std::regex line(R"(orvz: stdin: \d+ bytes compressed, \d+ bytes decompressed, ratio [0-9.]+:1, )"
                          R"((\d+(\.\d+)?) (ms|s)(, ([0-9.]+) MB/s)?\n)");
    // 100 bytes and 64 MiB give a very short and a much longer run, so that both sides of the 1 ms
    // limit are likely to be seen. Which side a run falls on is read from its own output and not
    // assumed.
    for (const std::size_t size : {std::size_t{100}, std::size_t{64} << 20}) {
        SCOPED_TRACE(size);
        const Outcome r = run({"--stats", "-t"}, orvz_test::compress(Bytes(size, 'a'), {orvz_test::CompressOptions::Fixed, 1 << 20, 0, 1}));
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(r.err, m, line)) << r.err;
        // Both units are brought to seconds, so the limits below are 0.0001 for 0.1 ms and 0.001
        // for 1 ms.
        const double seconds = std::stod(m[1]) / (m[3] == "ms" ? 1000.0 : 1.0);
        EXPECT_GT(seconds, 0.0) << r.err;
        std::string digits = m[1].str();
        std::erase(digits, '.');
        // With the point removed, leading zeros are dropped so that just the significant digits
        // are counted: 0.0123 becomes 00123 and then 123, which is three. Times below 0.1 ms may
        // show fewer.
        digits.erase(0, digits.find_first_not_of('0'));
        EXPECT_TRUE(digits.size() >= 3 || seconds < 0.0001) << r.err;
        // The time shown is rounded: right at the limit either is right.
        if (std::abs(seconds - 0.001) > 0.00001) {
            // The rate must be there from 1 ms up and absent below that, so the check fails in
            // both directions. Times within 10 microseconds of the limit are left out above.
            EXPECT_EQ(m[4].matched, seconds >= 0.001) << r.err;
        }
    }
}

// ---- Gzip files and raw deflate data ----------------------------------------------------------

Bytes gzip_of(const Bytes &data, const orvz_test::GzipFields &fields = {}) {
    orvz_test::CompressOptions options;
    options.framing = orvz_test::Framing::Gzip;
    options.gzip = fields;
    return orvz_test::compress(data, options);
}

TEST_F(OrvzTool, ReadsGzipFilesRawDataAndZlibInEveryFormatThatFits) {
    const Bytes text = orvz_test::make_text(30000, 17);
    const Bytes source = orvz_test::make_source(5000, 2);
    orvz_test::CompressOptions raw_options;
    raw_options.framing = orvz_test::Framing::Raw;
    orvz_test::GzipFields named;
    named.name = "text.txt";
    named.header_crc = true;
    // Three members in a row, with an empty one in the middle and the first carrying a name and a
    // header checksum. The expected data is text followed by source: the empty member adds nothing
    // and must not end the reading.
    const Bytes three = concat(concat(gzip_of(text, named), gzip_of({})), gzip_of(source));
    const Bytes three_data = concat(text, source);
    struct Case {
        const char *what;
        Bytes stream;
        Bytes data;
        // An empty string means that no --format is given, so the default choice is tested next to
        // the named ones.
        std::vector<std::string> formats; // each must read it
    };
    const Case cases[] = {
        {"a gzip member", gzip_of(text, named), text, {"", "--format=auto", "--format=gzip"}},
        {"three gzip members", three, three_data, {"", "--format=gzip"}},
        {"raw deflate", orvz_test::compress(source, raw_options), source, {"--format=raw"}},
        {"zlib", orvz_test::compress(source), source, {"", "--format=auto", "--format=zlib"}},
    };
    const std::vector<std::string> chunkings[] = {
        {}, {"--in-chunk", "1", "--out-chunk", "1"}, {"--in-chunk", "7", "--out-chunk", "300"}};
    for (const Case &c : cases) {
        const fs::path file = put("input.bin", c.stream);
        for (const std::string &format : c.formats) {
            for (const auto &chunks : chunkings) {
                SCOPED_TRACE(std::string(c.what) + " " + format + (chunks.empty() ? "" : " in " + chunks[1]));
                std::vector<std::string> args = chunks;
                if (!format.empty()) args.push_back(format);
                args.push_back(file.string());
                const Outcome r = run(args);
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_TRUE(r.out == c.data);
                EXPECT_EQ(r.err, "");
            }
        }
    }
    // The wrong format is damage, with the engine's message and a hint at the right one.
    Outcome r = run({"--format", "zlib"}, gzip_of(text));
    EXPECT_EQ(r.exit_code, 1);
    // The header check needs two bytes, hence byte 2. In the opposite case below the first byte
    // already differs from 1F, and the error is placed at byte 1.
    EXPECT_EQ(r.err, "orvz: stdin: data error: incorrent header check (at input byte 2); the data "
                     "starts with 1F 8B, a gzip header, but --format zlib reads zlib streams only; "
                     "read it with --format gzip (or auto)\n");
    r = run({"--format", "gzip"}, orvz_test::compress(source));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "orvz: stdin: data error: incorrect header check (at input byte 1); the data "
                     "starts like a zlib header, not with gzip's 1F 8B; read it with --format zlib "
                     "(or auto)\n");

    // Raw data with a dictionary given up front.
    const Bytes dict = to_bytes("dictionary words for raw data");
    StreamWriter w = StreamWriter::raw();
    // The dictionary is 29 bytes long and nothing has been written yet, so a distance of 29
    // reaches its first byte and the 10 bytes copied are "dictionary". Raw data has no header to
    // ask for a dictionary, so the tool has to set it before decoding starts.
    w.preset_dictionary(dict).fixed({Token::match(10, 29), Token::lit('!')}, true);
    const fs::path dict_file = put("raw.dict", dict);
    r = run({"--format", "raw", "--dict", dict_file.string()}, w.finish());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(to_string(r.out), "dictionary!");
    EXPECT_EQ(r.err, "");
}

TEST_F(OrvzTool, DamageInALaterMemberComesAfterTheEarlierMembersOutput) {
    const Bytes first = orvz_test::make_text(20000, 4);
    const Bytes second = to_bytes("the second member");
    const Bytes one = gzip_of(first);
    orvz_test::GzipFields reserved;
    // 0x40 is one of the flag bits gzip keeps reserved. The flags are the fourth byte of a
    // member's header, so the error is expected 4 bytes into the second member.
    reserved.reserved_flags = 0x40;
    const std::string text = to_string(second);
    const std::uint32_t crc = orvz_test::reference_crc32(second);
    StreamWriter bad_crc = StreamWriter::gzip();
    bad_crc.fixed(orvz_test::literals(text), true);
    StreamWriter bad_size = StreamWriter::gzip();
    bad_size.fixed(orvz_test::literals(text), true);
    const Bytes good_second = gzip_of(second);
    struct Case {
        const char *what;
        Bytes file;
        Bytes output;
        std::string message;
    };
    // Offsets count from the start of the file and not of the member. "the second member" is 17
    // bytes long: one case gives the right length with a wrong CRC-32, the next the right CRC-32
    // with length 18, so each check fails on its own. The last two lose 1 and 5 bytes of the
    // 8-byte trailer, which leaves the data whole.
    const Case cases[] = {
        {"reserved flags", concat(one, gzip_of(second, reserved)), first,
         "data error: unknown header flags set (at input byte " + std::to_string(one.size() + 4) + ")"},
        {"wrong CRC-32", concat(one, bad_crc.finish_with_gzip_trailer(crc ^ 1, 17)), concat(first, second),
         "data error: incorrect data check (at input byte "},
        {"wrong length", concat(one, bad_size.finish_with_gzip_trailer(crc, 18)), concat(first, second),
         "data error: incorrect length check (at input byte "},
        {"cut short", Bytes(good_second.begin(), good_second.end() - 1), second,
         "unexpected end of input (at input byte "},
        {"second cut short", concat(one, Bytes(good_second.begin(), good_second.end() - 5)), concat(first, second),
         "unexpected end of input (at input byte " + std::to_string(one.size() + good_second.size() - 5) + ")"},
    };
    for (const Case &c : cases) {
        for (const char *in : {"64K", "1"}) {
            SCOPED_TRACE(std::string(c.what) + ", in " + in);
            const Outcome r = run({"--in-chunk", in}, c.file);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            // On a mismatch just the size is added to the report, as the output here can be over
            // 20000 bytes long.
            EXPECT_TRUE(r.out == c.output) << r.out.size() << " bytes out";
            EXPECT_EQ(r.err.rfind("orvz: stdin: " + c.message, 0), 0u) << r.err;
        }
    }
}

// Data read in a framing it does not start like gets the engine's message, unchanged, and then
// advice on the framing it does start like; data that starts right gets no advice, however
// soon it breaks.
TEST_F(OrvzTool, AWrongFramingGetsAHint) {
    const Bytes text = orvz_test::make_text(3000, 5);
    orvz_test::CompressOptions raw_options;
    raw_options.framing = orvz_test::Framing::Raw;
    const Bytes raw = orvz_test::compress(text, raw_options);
    // A low half of 8 in the first byte is the deflate method in a zlib header. If the generator
    // came to produce such a byte, the raw cases below would no longer test data that looks like
    // neither format, so the test stops here.
    ASSERT_NE(raw[0] & 0x0f, 8) << "the raw stream must not start like a zlib header";
    const Bytes zlib = orvz_test::compress(text);
    const Bytes gzip = gzip_of(text);
    // A right zlib header, then an invalid block type; a gzip header with an unknown method.
    const Bytes bad_block = StreamWriter().raw_bits(0b111, 3).finish_without_trailer();
    Bytes bad_method = gzip;
    // Byte 2 of a gzip header is the method. The 1F 8B before it is untouched, so this data starts
    // like gzip, and the error must come without advice on the format.
    bad_method[2] = 7;
    const std::string as_raw = "; the data starts like neither a zlib nor a gzip header; if it is raw deflate, ";
    const std::string gzip_header = "; the data starts with 1F 8B, a gzip header";
    struct Case {
        const char *what;
        const Bytes *data;
        std::vector<std::string> args;
        std::string message; // the whole line after "orvz: stdin: "
    };
    // The raw cases can be followed by hand. 0x1F read as deflate has its three low bits set,
    // which is a final block of type 3, so the error comes at byte 1. 0x78 has them clear: a
    // stored block, whose LEN and NLEN fill the next four bytes, so it fails at byte 5. The last
    // two cases start correctly for the format chosen, and their messages end with the offset.
    const Case cases[] = {
        {"raw, default", &raw, {}, "data error: incorrent header check (at input byte 2)" + as_raw + "read it with --format raw"},
        {"raw, zlib", &raw, {"--format", "zlib"}, "data error: incorrent header check (at input byte 2)" + as_raw + "read it with --format raw"},
        {"raw, binding", &raw, {"--binding"}, "data error (at input byte 2)" + as_raw + "drop --binding and read it with --format raw"},
        {"raw, gzip", &raw, {"--format", "gzip"},
         "data error: incorrect header check (at input byte 1); the data starts like neither a gzip nor a zlib header; if it is raw deflate, read it with --format raw"},
        {"gzip, zlib", &gzip, {"--format=zlib"},
         "data error: incorrent header check (at input byte 2)" + gzip_header + ", but --format zlib reads zlib streams only; read it with --format gzip (or auto)"},
        {"gzip, binding", &gzip, {"--binding"},
         "data error (at input byte 2)" + gzip_header + ", but --binding reads zlib streams only; drop --binding and read it with --format gzip (or auto)"},
        {"gzip, raw", &gzip, {"--format=raw"}, "data error: invalid block type (at input byte 1)" + gzip_header + "; read it with --format gzip (or auto)"},
        {"zlib, raw", &zlib, {"--format=raw"},
         "data error: invalid stored block length (at input byte 5); the data starts like a zlib header; read it with --format zlib (or auto)"},
        {"zlib header, bad block", &bad_block, {}, "data error: invalid block type (at input byte 3)"},
        {"gzip, unknown method", &bad_method, {}, "data error: unknown compression method (at input byte 3)"},
    };
    for (const Case &c : cases) {
        for (const char *in : {"64K", "1"}) {
            SCOPED_TRACE(std::string(c.what) + ", in " + in);
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--in-chunk", in});
            const Outcome r = run(args, *c.data);
            EXPECT_EQ(r.exit_code, 1);
            // The full text is compared, so advice added where none belongs fails as surely as
            // advice that is absent.
            EXPECT_EQ(r.err, "orvz: stdin: " + c.message + "\n");
        }
    }
}

// After the last member, bytes that start no member are a warning; unless they are zero padding
// the exit status says they were ignored. The engine has already taken the first of them to look
// for another member, and those count as well.
TEST_F(OrvzTool, BytesAfterTheLastMemberAreAWarning) {
    const Bytes data = to_bytes("member data");
    const Bytes member = gzip_of(data);
    struct Case {
        const char *what;
        Bytes after;
        int exit_code;
    };
    // The entries with 1F test the start of a possible next member: one byte that matches and then
    // the end of the input, or one that matches and a second that does not. Neither is zero
    // padding, so both give 3. A zlib stream after a gzip member counts as ignored bytes too and
    // is not decoded.
    const Case cases[] = {
        {"text", to_bytes("trailing junk"), 3},
        {"zeros", Bytes(512, 0), 0},
        {"one zero", Bytes(1, 0), 0},
        {"two zeros", Bytes(2, 0), 0},
        {"a zero, then a one", Bytes{0x00, 0x01}, 3},
        {"1F alone", Bytes{0x1F}, 3},
        {"1F then not 8B", Bytes{0x1F, 0x8C, 0x08}, 3},
        {"a zlib stream", orvz_test::compress(data), 3},
    };
    for (const Case &c : cases) {
        // Chunks of 1 and 2 bytes split the look at the next member's first two bytes in different
        // ways, while 64K has them at hand with the rest.
        for (const char *in : {"64K", "1", "2"}) {
            SCOPED_TRACE(std::string(c.what) + ", in " + in);
            const Outcome r = run({"--in-chunk", in}, concat(member, c.after));
            EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
            EXPECT_TRUE(r.out == data);
            // The offset is the member's size and the count covers all the bytes after it, so
            // bytes already taken in the search for another member have to be added back.
            EXPECT_EQ(r.err, "orvz: warning: stdin: ignored " + std::to_string(c.after.size()) +
                                 (c.after.size() == 1 ? " byte" : " bytes") + " after the end of the stream (at input byte " +
                                 std::to_string(member.size()) + ")" +
                                 (c.exit_code == 3 ? "; they are not zero padding, so the exit status is 3" : "") + "\n");
        }
    }
}

// Junk between two members hides the second one: -t must not call that file good, not even
// under -q.
TEST_F(OrvzTool, TestModeTellsOfAMemberHiddenBehindJunk) {
    const Bytes first = orvz_test::make_text(5000, 8);
    // A good member, 8 bytes that start no member, then another good member. Nothing in the file
    // is damaged as such, but the second member's 90000 bytes are not reached.
    const Bytes gap = concat(concat(gzip_of(first), to_bytes("8 bytes!")), gzip_of(orvz_test::make_text(90000, 9)));
    const fs::path file = put("gap.gz", gap);
    for (const char *quiet : {"-t", "-tq"}) {
        SCOPED_TRACE(quiet);
        const Outcome r = run({quiet, file.string()});
        EXPECT_EQ(r.exit_code, 3);
        // The comparison ties the two together: -t must print something and -tq must print
        // nothing. The status 3 above holds for both.
        EXPECT_EQ(r.err.empty(), std::string(quiet) == "-tq") << r.err;
    }
    const Outcome r = run({file.string()});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(r.out == first);
}

TEST_F(OrvzTool, StatsShowTheGzipNameAndTime) {
    orvz_test::GzipFields f;
    f.name = "report.txt";
    f.mtime = 1700000000; // 2023-11-14 22:13:20 UTC
    const Bytes data(5000, 'r');
    // Just the first of the two members has a name and a time, and those are the ones to be shown,
    // next to a count of 2.
    Outcome r = run({"--stats", "-t"}, concat(gzip_of(data, f), gzip_of(data)));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find(", gzip: 2 members, name \"report.txt\", modified 2023-11-14 22:13:20 UTC\n"),
              std::string::npos)
        << r.err;
    // Neither name nor time: only the count. A name that would drive the terminal is escaped.
    r = run({"--stats", "-t"}, gzip_of(data));
    // The line break directly after "1 member" shows that no name or time part was added.
    EXPECT_NE(r.err.find(", gzip: 1 member\n"), std::string::npos) << r.err;
    f.name = "bad\x1b[2Jname\"\\";
    // A time of 0 means in gzip that none is recorded, so the line has to end right after the name
    // and not show a date in 1970.
    f.mtime = 0;
    r = run({"--stats", "-t"}, gzip_of(data, f));
    EXPECT_NE(r.err.find(", name \"bad\\x1b[2Jname\\x22\\x5c\"\n"), std::string::npos) << r.err;
    // A zlib stream has no gzip part.
    r = run({"--stats", "-t"}, orvz_test::compress(data));
    EXPECT_EQ(r.err.find("gzip"), std::string::npos) << r.err;
}

} // namespace

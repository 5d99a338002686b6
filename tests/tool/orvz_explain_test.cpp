// orvz --explain over streams of known structure: what it reports, in text and in JSON lines,
// is what the stream writer wrote, block by block, wherever the input is cut.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/stream_writer.h"
#include "tests/tool/json_line.h"
#include "tests/tool/tool_runner.h"

namespace {

using namespace orvz_tool_test;
using orvz_test::StreamWriter;
using orvz_test::Token;

// Splits on newlines, which std::getline drops. A final newline adds no empty entry, so "a\nb\n"
// gives two lines, but a blank line in the middle counts as one. Tests rely on this when they
// compare the number of text lines with the number of JSON records.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every line of a JSON report, parsed; a line that does not parse fails the test.
std::vector<JsonObject> parse_report(const Outcome &r) {
    // A line that fails to parse is reported and then left out, which shifts the later records
    // down by one. Callers therefore assert the number of records before they index into the list
    // from the front.
    std::vector<JsonObject> records;
    for (const std::string &line : lines_of(to_string(r.out))) {
        const auto object = JsonReader::object(line);
        // EXPECT and not ASSERT, because the fatal GoogleTest macros return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(object.has_value()) << "not a JSON object: " << line;
        if (object) records.push_back(*object);
    }
    return records;
}

// A record without the field gives a marker text that equals no event name, so a comparison in the
// caller fails readably and no end iterator is dereferenced.
std::string event_of(const JsonObject &o) {
    const auto it = o.find("event");
    return it == o.end() ? "(no event)" : it->second.text();
}

const JsonValue &field(const JsonObject &o, const std::string &name) {
    static const JsonValue missing{std::string("(missing)")};
    const auto it = o.find(name);
    EXPECT_NE(it, o.end()) << "no field " << name << " in a " << event_of(o) << " record";
    return it == o.end() ? missing : it->second;
}

// Reduces a report to its order of events, so that a test can compare the whole sequence in one
// assertion and see all of it on failure.
std::vector<std::string> events_of(const std::vector<JsonObject> &records) {
    std::vector<std::string> events;
    for (const JsonObject &o : records)
        events.push_back(event_of(o));
    return events;
}

// Copies the matching records and keeps their order in the stream, so the k-th entry belongs to
// the k-th block, flush or trailer that was written.
std::vector<JsonObject> of_event(const std::vector<JsonObject> &records, const std::string &event) {
    std::vector<JsonObject> chosen;
    for (const JsonObject &o : records)
        if (event_of(o) == event) chosen.push_back(o);
    return chosen;
}

// What the writer was asked to write for one block, and where it put it.
struct Written {
    // The pointer is kept, not the text, so it has to point to something lasting; the callers in
    // Recorded pass string literals.
    const char *type;
    bool final;
    // Bit offsets from the first byte of the stream, header included. end_bit is one past the last
    // bit, so the difference of the two is the block's size, and one block's end is the next one's
    // start.
    std::uint64_t start_bit, end_bit;
    // output_start is the number of decompressed bytes that came before this block, counted from
    // zero.
    std::uint64_t output_start, output_bytes;
    // Here longest is the longest match distance, not the longest length. distance_sum exists for
    // the mean distance, as match_bytes serves for the mean length. All five stay zero for stored
    // blocks and flushes.
    std::uint64_t literals = 0, matches = 0, match_bytes = 0, distance_sum = 0, longest = 0;
};

// A stream writer that notes each block as it goes.
class Recorded {
public:
    // The default is the two-byte zlib header. A stream with a preset dictionary needs 48, because
    // four identifier bytes follow: 16 + 32.
    explicit Recorded(std::uint64_t header_bits = 16) : header_bits_(header_bits) {}

    // Public so that a test can also write past the record: damaged bits, or thousands of empty
    // blocks. What is written that way gets no entry in blocks, and from then on an index into
    // blocks plus one need not be the block's number in the report.
    StreamWriter writer;
    std::vector<Written> blocks;

    Recorded &stored(const std::string &text, bool final = false) {
        // The position has to be read before the writer is called, since end() measures the block
        // as the difference between the writer's state then and now. The other three methods
        // follow the same order.
        const auto [start, out] = begin();
        writer.stored(text, final);
        // A stored block has no tokens, so an empty list is passed and the counts keep their
        // zeros.
        return end("stored", final, start, out, {});
    }
    Recorded &fixed(const std::vector<Token> &tokens, bool final = false) {
        const auto [start, out] = begin();
        writer.fixed(tokens, final);
        return end("fixed", final, start, out, tokens);
    }
    Recorded &dynamic(const std::vector<Token> &tokens, bool final = false) {
        const auto [start, out] = begin();
        writer.dynamic(tokens, final);
        return end("dynamic", final, start, out, tokens);
    }
    // Noted as a stored block that is not final, because in the stream a flush point is an empty
    // stored block. The report gives it a block record of its own in addition to the flush record.
    Recorded &flush() { // sync and full flushes write the same bytes
        const auto [start, out] = begin();
        writer.full_flush();
        return end("stored", false, start, out, {});
    }

private:
    std::pair<std::uint64_t, std::uint64_t> begin() const {
        // The writer puts the stream header in front of the first block.
        const std::uint64_t at = writer.bit_count() == 0 ? header_bits_ : writer.bit_count();
        // The second value is the output size so far, which is the offset where the coming block's
        // first byte will land.
        return {at, writer.data().size()};
    }
    // Completes the entry for the block just written and returns the object, so calls can be
    // chained. It must follow exactly one write since begin(), or the sizes would cover several
    // blocks.
    Recorded &end(const char *type, bool final, std::uint64_t start, std::uint64_t out,
                  const std::vector<Token> &tokens) {
        // The braces fill the first six members in their order of declaration, and the counters
        // keep their default zeros. Reordering the members of Written would silently change what
        // these values mean.
        Written b{type, final, start, writer.bit_count(), out, writer.data().size() - out};
        for (const Token &t : tokens) {
            if (t.kind == Token::Literal) ++b.literals;
            // Tokens that are neither literals nor matches add nothing to the counts.
            if (t.kind != Token::Match) continue;
            ++b.matches;
            b.match_bytes += t.length;
            b.distance_sum += t.distance;
            // The explicit template argument converts both operands to 64 bits, so std::max does
            // not depend on the token's distance having the same type.
            b.longest = std::max<std::uint64_t>(b.longest, t.distance);
        }
        blocks.push_back(b);
        return *this;
    }
    std::uint64_t header_bits_;
};

// Compares one block record with what was written. It demands complete to be true, so a block cut
// short by damage has to be checked field by field instead. Block numbers start at 1, so callers
// pass their index plus one.
void expect_block(const JsonObject &o, const Written &w, std::uint64_t number) {
    SCOPED_TRACE("block " + std::to_string(number));
    EXPECT_EQ(event_of(o), "block");
    EXPECT_EQ(field(o, "block").count(), number);
    // The report splits a position into byte and bit: bit 150 of the stream is byte 18, bit 6, as
    // 18 * 8 = 144.
    EXPECT_EQ(field(o, "start_byte").count(), w.start_bit / 8);
    EXPECT_EQ(field(o, "start_bit").count(), w.start_bit % 8);
    EXPECT_EQ(field(o, "final").flag(), w.final);
    EXPECT_EQ(field(o, "type").text(), w.type);
    EXPECT_TRUE(field(o, "complete").flag());
    EXPECT_EQ(field(o, "size_bits").count(), w.end_bit - w.start_bit);
    EXPECT_EQ(field(o, "output_start").count(), w.output_start);
    EXPECT_EQ(field(o, "output_bytes").count(), w.output_bytes);
    if (std::string(w.type) == "stored") {
        EXPECT_EQ(field(o, "stored_length").count(), w.output_bytes);
        // A stored block must not have the field at all, so the map is asked directly. The return
        // keeps the symbol counts below from being looked up in a record that lacks them.
        EXPECT_EQ(o.count("literals"), 0u);
        return;
    }
    EXPECT_EQ(field(o, "literals").count(), w.literals);
    EXPECT_EQ(field(o, "matches").count(), w.matches);
    EXPECT_EQ(field(o, "match_bytes").count(), w.match_bytes);
    EXPECT_EQ(field(o, "longest_distance").count(), w.longest);
    // Without matches there is nothing to average. The report must say null here, and the branch
    // also keeps this test from dividing by zero.
    if (w.matches == 0) {
        EXPECT_TRUE(field(o, "mean_length").is_null());
        EXPECT_TRUE(field(o, "mean_distance").is_null());
    } else {
        const double length = static_cast<double>(w.match_bytes) / static_cast<double>(w.matches);
        const double distance = static_cast<double>(w.distance_sum) / static_cast<double>(w.matches);
        // The tolerance leaves room for a figure rounded to two decimals: a mean of 10 / 3 given
        // as 3.33 is off by about 0.0033.
        EXPECT_NEAR(field(o, "mean_length").number(), length, 0.005);
        EXPECT_NEAR(field(o, "mean_distance").number(), distance, 0.005);
    }
    const bool dynamic = std::string(w.type) == "dynamic";
    // The Huffman header fields must be there for a dynamic block and absent for a fixed one, so
    // presence itself is compared with the type.
    EXPECT_EQ(o.count("hlit") == 1, dynamic);
    if (dynamic) {
        // These are the largest values the fields can hold in a DEFLATE block header: five bits
        // for HLIT, five for HDIST and four for HCLEN.
        EXPECT_LE(field(o, "hlit").count(), 31u);
        EXPECT_LE(field(o, "hdist").count(), 31u);
        EXPECT_LE(field(o, "hclen").count(), 15u);
        // The literal table has at least the end-of-block symbol, so its longest code has one bit
        // or more. The distance table can be without codes when a block has no matches, which is
        // why it gets no lower bound. DEFLATE caps both at 15 bits.
        EXPECT_GE(field(o, "longest_lit_code").count(), 1u);
        EXPECT_LE(field(o, "longest_lit_code").count(), 15u);
        EXPECT_LE(field(o, "longest_dist_code").count(), 15u);
        // Three bits of block header and 14 of HLIT, HDIST and HCLEN come first, and the code
        // lengths follow, so the header is strictly longer than 17 bits. It is also strictly
        // shorter than the block, which still has to hold its end-of-block code.
        EXPECT_GT(field(o, "header_bits").count(), 3u + 14u);
        EXPECT_LT(field(o, "header_bits").count(), w.end_bit - w.start_bit);
    }
}

// The text form's line for a block, up to its counts.
std::string block_line_start(const Written &w, std::uint64_t number) {
    // For a 17-byte stored block at the start of a zlib stream this gives "block 1 at byte 2 bit
    // 0: stored, 176 bits, 17 bytes out": 3 header bits, 5 of padding, 32 of lengths and 136 of
    // data. The singular is used for exactly one byte, so zero reads "0 bytes".
    return "block " + std::to_string(number) + " at byte " + std::to_string(w.start_bit / 8) +
           " bit " + std::to_string(w.start_bit % 8) + ": " + w.type + (w.final ? ", final" : "") +
           ", " + std::to_string(w.end_bit - w.start_bit) + " bits, " +
           std::to_string(w.output_bytes) + (w.output_bytes == 1 ? " byte" : " bytes") + " out";
}

// With a start position of 0, rfind can match at the very beginning and nowhere else, so a long
// report is not searched through. An empty prefix matches any text.
bool starts_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

// ---- Structure --------------------------------------------------------------------------------

TEST_F(OrvzTool, ExplainShowsTheWrittenBlocksFlushPointsAndTrailerInBothForms) {
    const Bytes first = orvz_test::make_text(2000, 11);
    const Bytes third = orvz_test::make_source(1500, 12);
    Recorded s;
    s.stored("plain bytes first");
    s.fixed(orvz_test::lz77(first));
    s.flush(); // block 3: later data refers back past it, so it was a sync flush
    std::vector<Token> refers_back = orvz_test::literals("xyz");
    // When this match starts, three bytes ("xyz") follow the flush point, so a distance of 13 goes
    // ten bytes behind it. The six copied bytes all lie before the flush, which is the evidence
    // the report needs to call it a sync flush.
    refers_back.push_back(Token::match(6, 3 + 10)); // ten bytes before the flush point
    refers_back.push_back(Token::lit('!'));
    s.dynamic(refers_back);
    s.flush(); // block 5: nothing after it refers back past it
    // The tokens are made from this text alone, so their distances stay inside it and do not reach
    // back over block 5. That leaves the second flush undecidable between sync and full.
    s.dynamic(orvz_test::lz77(third), true);
    // The trailer begins on the next whole byte after the last block: 16 bits end at byte 2, 17
    // bits at byte 3. It is computed before finish(), while the last thing written is still the
    // final block.
    const std::uint64_t trailer_byte = (s.writer.bit_count() + 7) / 8;
    const Bytes stream = s.writer.finish();
    // Taken over the uncompressed data the writer has gathered, which is what the zlib trailer
    // protects.
    const std::string adler = hex32(orvz_test::reference_adler32(s.writer.data()));
    const fs::path file = put("known.zz", stream);

    std::string first_json;
    // The first entry spells out its type because the type of the whole list is deduced from it;
    // the entries that are plain braces are then converted to it.
    for (const std::vector<std::string> &chunks :
         {std::vector<std::string>{}, {"--in-chunk", "1", "--out-chunk", "1"},
          {"--in-chunk", "7", "--out-chunk", "300"}}) {
        // The two sizes sit at positions 1 and 3 of the option list. The empty list has neither,
        // so it must be tested for first.
        SCOPED_TRACE(chunks.empty() ? "whole" : chunks[1] + "/" + chunks[3]);
        std::vector<std::string> args{"--explain", "--json", file.string()};
        args.insert(args.end(), chunks.begin(), chunks.end());
        const Outcome r = run(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // The same report whatever the calls' sizes.
        if (first_json.empty()) first_json = to_string(r.out);
        EXPECT_EQ(to_string(r.out), first_json);
    }

    const Outcome r = run({"--explain", "--json", file.string()});
    const std::vector<JsonObject> records = parse_report(r);
    // A flush record comes right after the stored block that forms it, so six blocks and two flush
    // points, with header, trailer and summary, make eleven records.
    EXPECT_EQ(events_of(records), (std::vector<std::string>{"header", "block", "block", "block", "flush", "block",
                                                "block", "flush", "block", "trailer", "summary"}));
    // Fatal, because fixed indexes up to 10 are used below and would run past the end of a shorter
    // report.
    ASSERT_EQ(records.size(), 11u);

    const JsonObject &header = records[0];
    // These values come from the two bytes of the zlib header: method 8 is deflate, and level is
    // the header's two-bit hint, not the one-to-nine level of a compressor's command line.
    EXPECT_EQ(field(header, "method").count(), 8u);
    EXPECT_EQ(field(header, "window_size").count(), 32768u);
    EXPECT_EQ(field(header, "level").count(), 2u);
    EXPECT_EQ(field(header, "level_name").text(), "default");
    EXPECT_FALSE(field(header, "fdict").flag());
    EXPECT_TRUE(field(header, "dict_id").is_null());

    const std::vector<JsonObject> blocks = of_event(records, "block");
    ASSERT_EQ(blocks.size(), s.blocks.size());
    for (std::size_t i = 0; i < blocks.size(); ++i)
        expect_block(blocks[i], s.blocks[i], i + 1);

    const std::vector<JsonObject> flushes = of_event(records, "flush");
    ASSERT_EQ(flushes.size(), 2u);
    const std::size_t flush_blocks[2] = {2, 4}; // indexes into s.blocks
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE("flush " + std::to_string(k + 1));
        const Written &w = s.blocks[flush_blocks[k]];
        EXPECT_EQ(field(flushes[k], "block").count(), flush_blocks[k] + 1);
        // An empty stored block ends on a byte boundary with its four length bytes 00 00 FF FF.
        // The report points to the first of them, which is four bytes before the block's end.
        EXPECT_EQ(field(flushes[k], "byte").count(), w.end_bit / 8 - 4);
        // The flush block adds no output, so its start offset is also the place in the output
        // where the flush took effect.
        EXPECT_EQ(field(flushes[k], "output").count(), w.output_start);
    }
    // Nothing in the flush itself tells its kind; only what follows does. Block 4 reaches back
    // over the first flush, which a full flush rules out, so that one is settled as sync. Nothing
    // reaches over the second, so the report has to leave both kinds open and name no referring
    // block.
    EXPECT_EQ(field(flushes[0], "kind").text(), "sync");
    EXPECT_TRUE(field(flushes[0], "refers_back").flag());
    EXPECT_EQ(field(flushes[0], "referring_block").count(), 4u);
    EXPECT_EQ(field(flushes[1], "kind").text(), "sync_or_full");
    EXPECT_FALSE(field(flushes[1], "refers_back").flag());
    EXPECT_TRUE(field(flushes[1], "referring_block").is_null());

    const JsonObject &trailer = records[9];
    EXPECT_EQ(field(trailer, "byte").count(), trailer_byte);
    // The report gives the value held in the stream and the one computed from the output apart
    // from each other, so both are checked against an independent checksum and not merely against
    // one another.
    EXPECT_EQ(field(trailer, "held").text(), adler);
    EXPECT_EQ(field(trailer, "computed").text(), adler);
    EXPECT_TRUE(field(trailer, "match").flag());

    std::uint64_t literals = 0, matches = 0, match_bytes = 0;
    for (const Written &w : s.blocks) {
        literals += w.literals;
        matches += w.matches;
        match_bytes += w.match_bytes;
    }
    const JsonObject &summary = records[10];
    EXPECT_EQ(field(summary, "blocks").count(), 6u);
    // One block of stored text and the two flush blocks.
    EXPECT_EQ(field(summary, "stored").count(), 3u);
    EXPECT_EQ(field(summary, "fixed").count(), 1u);
    EXPECT_EQ(field(summary, "dynamic").count(), 2u);
    EXPECT_EQ(field(summary, "reserved").count(), 0u);
    EXPECT_EQ(field(summary, "flush_points").count(), 2u);
    // Counts the flushes proven to be sync. The undecided second one is part of flush_points but
    // not of this number.
    EXPECT_EQ(field(summary, "sync_flushes").count(), 1u);
    EXPECT_EQ(field(summary, "input_bytes").count(), stream.size());
    EXPECT_EQ(field(summary, "output_bytes").count(), s.writer.data().size());
    EXPECT_NEAR(field(summary, "ratio").number(),
                static_cast<double>(s.writer.data().size()) / static_cast<double>(stream.size()), 0.005);
    EXPECT_EQ(field(summary, "literals").count(), literals);
    EXPECT_EQ(field(summary, "matches").count(), matches);
    EXPECT_EQ(field(summary, "match_bytes").count(), match_bytes);
    EXPECT_EQ(field(summary, "blocks_not_shown").count(), 0u);
    EXPECT_TRUE(field(summary, "complete").flag());

    // The text form says the same, line for line.
    const Outcome t = run({"--explain", file.string()});
    EXPECT_EQ(t.exit_code, 0) << t.err;
    const std::vector<std::string> text = lines_of(to_string(t.out));
    // The text form has one line for each JSON record, so the same index means the same event in
    // both. The assertion also guards the fixed line numbers below.
    ASSERT_EQ(text.size(), records.size());
    EXPECT_EQ(text[0], "header: deflate, window 32768 bytes, level hint 2 (default), no preset dictionary");
    const std::size_t block_lines[6] = {1, 2, 3, 5, 6, 8};
    for (std::size_t i = 0; i < 6; ++i) {
        const Written &w = s.blocks[i];
        const std::string &line = text[block_lines[i]];
        EXPECT_TRUE(starts_with(line, block_line_start(w, i + 1))) << line;
        if (std::string(w.type) == "stored") continue;
        const std::string counts = std::to_string(w.literals) + " literals, " +
                                   std::to_string(w.matches) + (w.matches == 1 ? " match" : " matches");
        // The search includes the "; " in front of the counts, so that an expected "12 literals"
        // cannot be found inside "112 literals".
        EXPECT_NE(line.find("; " + counts), std::string::npos) << line;
    }
    EXPECT_EQ(text[4], "  flush point at byte " + std::to_string(s.blocks[2].end_bit / 8 - 4) +
                           " (output byte " + std::to_string(s.blocks[2].output_start) +
                           "): sync flush, block 4 refers back past it");
    EXPECT_EQ(text[7], "  flush point at byte " + std::to_string(s.blocks[4].end_bit / 8 - 4) +
                           " (output byte " + std::to_string(s.blocks[4].output_start) +
                           "): sync or full flush, nothing after it refers back past it");
    EXPECT_EQ(text[9], "trailer at byte " + std::to_string(trailer_byte) + ": Adler-32 " + adler +
                           ", computed " + adler + ", match");
    EXPECT_TRUE(starts_with(text[10], "summary: 6 blocks (3 stored, 1 fixed, 2 dynamic), 2 flush "
                                      "points (1 sync flush); " +
                                          std::to_string(stream.size()) + " bytes in, " +
                                          std::to_string(s.writer.data().size()) + " bytes out"))
        << text[10];
    EXPECT_TRUE(text[10].ends_with("; complete")) << text[10];
}

// A flush point is settled only when 32 KiB of output have followed it without a reference
// back past it; a reference from that far still counts.
TEST_F(OrvzTool, ExplainLooksAWholeWindowAheadOfAFlushPoint) {
    for (const bool reaches : {true, false}) {
        SCOPED_TRACE(reaches ? "a reference 32767 bytes after it" : "none until 32768 bytes after it");
        Recorded s;
        s.fixed(orvz_test::literals("0123456789"));
        s.flush(); // at output offset 10
        std::vector<Token> far = orvz_test::literals("a");
        // One literal and 127 matches of 258 bytes make 1 + 32766 = 32767 bytes. Distance 1 just
        // repeats the "a". The ten digits before the flush are needed too, since a distance of
        // 32768 must still land inside existing output.
        for (int i = 0; i < 127; ++i)
            far.push_back(Token::match(258, 1)); // up to 32767 bytes after the flush point
        if (reaches) {
            far.push_back(Token::match(3, 32768)); // starts one byte before the flush point
        } else {
            far.push_back(Token::lit('b'));        // 32768 bytes after it: settled
            far.push_back(Token::match(3, 32768)); // starts exactly at it, not before
        }
        s.dynamic(far, true);
        const Bytes stream = s.writer.finish();
        const Outcome r = run({"--explain", "--json"}, stream);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::vector<JsonObject> flushes = of_event(parse_report(r), "flush");
        ASSERT_EQ(flushes.size(), 1u);
        // The two streams differ by one literal. Without it the last match starts at output offset
        // 9, before the flush at 10; with it the same distance starts at 10 and no longer crosses.
        EXPECT_EQ(field(flushes[0], "refers_back").flag(), reaches);
    }
}

// Past the lines the report may hold back, a flush point's line says its kind is undecided, and
// the summary still counts the sync flushes exactly, however many records follow.
TEST_F(OrvzTool, ExplainKeepsFlushVerdictsTrueAfterManyRecords) {
    for (const bool refers_back : {true, false}) {
        SCOPED_TRACE(refers_back ? "a match refers back past it" : "nothing refers back past it");
        Recorded s;
        std::string hundred;
        for (int i = 0; i < 100; ++i)
            hundred += static_cast<char>('a' + i % 26);
        s.fixed(orvz_test::literals(hundred));
        // Called on the writer directly, so neither this flush nor the blocks after it are noted
        // in s.blocks. The test checks totals and positions in the report instead of single
        // blocks.
        s.writer.sync_flush();
        // Empty blocks add records but no output, so the 32 KiB that would settle the flush never
        // arrive. The report must therefore give up holding lines back because of their number and
        // not because of the distance in the output.
        for (int i = 0; i < 70000; ++i)
            s.writer.fixed({}); // empty blocks: records without output
        std::vector<Token> last = orvz_test::literals("z");
        // At this point 101 bytes are out, the hundred and the "z", so distance 51 starts at byte
        // 50 and the ten copied bytes all lie before the flush at 100.
        if (refers_back) last.push_back(Token::match(10, 1 + 50)); // from output byte 50
        s.writer.fixed(last, true);
        const Outcome r = run({"--explain", "--json"}, s.writer.finish());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::vector<JsonObject> records = parse_report(r);
        // Header, first block, flush block, flush record, the 70000 empty blocks, last block,
        // trailer and summary.
        ASSERT_EQ(records.size(), 1u + 1 + 1 + 1 + 70000 + 1 + 1 + 1);
        const std::vector<JsonObject> flushes = of_event(records, "flush");
        ASSERT_EQ(flushes.size(), 1u);
        // The line was written before the evidence came, so it says the same in both variants,
        // even when a match later reaches back.
        EXPECT_EQ(field(flushes[0], "kind").text(), "undecided");
        EXPECT_TRUE(field(flushes[0], "refers_back").is_null());
        EXPECT_EQ(field(records.back(), "flush_points").count(), 1u);
        // The summary is written last and knows the outcome, so here the two variants differ
        // although their flush lines do not.
        EXPECT_EQ(field(records.back(), "sync_flushes").count(), refers_back ? 1u : 0u);
        // The records stay in stream order.
        EXPECT_EQ(event_of(records[3]), "flush");
        // The third record from the end is the last block, before trailer and summary. Its number
        // is 1 + 1 + 70000 + 1.
        EXPECT_EQ(field(records[records.size() - 3], "block").count(), 70003u);
    }
}

// ---- Damage and recovery ----------------------------------------------------------------------

TEST_F(OrvzTool, ExplainShowsDamageAtItsBitWithTheEngineMessage) {
    Recorded s;
    s.fixed(orvz_test::literals("good text before the damage"));
    StreamWriter &w = s.writer;
    const std::uint64_t start = w.bit_count();
    // The damaged block is put together by hand, because a fault is wanted in the middle of a
    // match. Its start is read just before, as the report has to give this position for the block.
    w.raw_bits(1, 1).raw_bits(1, 2); // a final fixed block
    // In the fixed code, literals 0 to 143 have eight-bit codes that start at 0x30, so "x", which
    // is 0x78, becomes 0xA8.
    put_code(w, 0x30 + 'x', 8);      // literal 'x'
    put_code(w, 0x01, 7);            // length symbol 257: length 3
    const std::uint64_t bad = w.bit_count();
    // The position is taken before this code is written, since the damage is reported at the bit
    // where the bad code begins. The five bits do not count toward the block's size: 3 of header,
    // 8 for the literal and 7 for the length give 18.
    put_code(w, 30, 5); // distance code 30 has no distance; decoding stops before it
    const Bytes stream = w.finish_without_trailer();
    const fs::path file = put("damaged.zz", stream);

    const Outcome r = run({"--explain", "--json", file.string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("data error: invalid distance code"), std::string::npos) << r.err;
    const std::vector<JsonObject> records = parse_report(r);
    ASSERT_GE(records.size(), 3u);
    // Counted from the end: the block that was cut short, the damage, the summary. A damaged block
    // still gets its own record, with the counts reached so far.
    const JsonObject &cut = records[records.size() - 3];
    EXPECT_EQ(event_of(cut), "block");
    EXPECT_EQ(field(cut, "block").count(), 2u);
    EXPECT_EQ(field(cut, "start_byte").count() * 8 + field(cut, "start_bit").count(), start);
    EXPECT_FALSE(field(cut, "complete").flag());
    EXPECT_EQ(field(cut, "size_bits").count(), bad - start);
    EXPECT_EQ(field(cut, "literals").count(), 1u);
    EXPECT_EQ(field(cut, "matches").count(), 0u); // its distance never came
    const JsonObject &damage = records[records.size() - 2];
    EXPECT_EQ(event_of(damage), "damage");
    EXPECT_EQ(field(damage, "where").text(), "block");
    EXPECT_EQ(field(damage, "block").count(), 2u);
    EXPECT_EQ(field(damage, "byte").count(), bad / 8);
    EXPECT_EQ(field(damage, "bit").count(), bad % 8);
    EXPECT_EQ(field(damage, "message").text(), "invalid distance code");
    EXPECT_FALSE(field(records.back(), "complete").flag());

    const Outcome t = run({"--explain", file.string()});
    EXPECT_EQ(t.exit_code, 1);
    // The newline is part of the expected text, so the line has to end right after the message.
    const std::string expected = "damage in block 2 at byte " + std::to_string(bad / 8) + " bit " +
                                 std::to_string(bad % 8) + ": invalid distance code\n";
    EXPECT_NE(to_string(t.out).find(expected), std::string::npos) << to_string(t.out);

    // Damage outside any block names its place.
    const Outcome h = run({"--explain"}, Bytes{0x78, 0x9D, 0x03, 0x00});
    EXPECT_EQ(h.exit_code, 1);
    EXPECT_TRUE(starts_with(to_string(h.out),
                            "damage in the stream header at byte 0 bit 0: incorrent header check\n"))
        << to_string(h.out);
    // The stream decodes to its end and then holds 7 where the Adler-32 belongs. Such a stream
    // gives a trailer record with match false and a damage record as well. The latter has no block
    // number, because the fault lies after the last block.
    const Bytes wrong_check = StreamWriter().stored("abc", true).finish_with_trailer(7);
    const Outcome c = run({"--explain", "--json"}, wrong_check);
    const std::vector<JsonObject> c_records = parse_report(c);
    const std::vector<JsonObject> trailers = of_event(c_records, "trailer");
    ASSERT_EQ(trailers.size(), 1u);
    EXPECT_EQ(field(trailers[0], "held").text(), "0x00000007");
    EXPECT_FALSE(field(trailers[0], "match").flag());
    const std::vector<JsonObject> damages = of_event(c_records, "damage");
    ASSERT_EQ(damages.size(), 1u);
    EXPECT_EQ(field(damages[0], "where").text(), "trailer");
    EXPECT_TRUE(field(damages[0], "block").is_null());
    EXPECT_EQ(field(damages[0], "byte").count(), wrong_check.size() - 4);
}

// The stream is a good block and a flush, a block with a reserved type, some junk, another flush
// and a good final block. Resync has to give up the middle part and go on after the second flush.
TEST_F(OrvzTool, ExplainWithResyncShowsEachSkippedStretch) {
    const std::string first = "first stretch, decoded before the damage.\n";
    const std::string last = "last stretch, after the next full-flush point.\n";
    Recorded s;
    // Both texts are turned into tokens separately, so the second has no match into the first and
    // can be decoded after the jump.
    s.fixed(orvz_test::lz77(to_bytes(first)));
    s.flush();
    StreamWriter &w = s.writer;
    const std::uint64_t bad = w.bit_count();
    // Bits go in from the lowest up: 0 for BFINAL, then 11 for BTYPE, a type DEFLATE reserves. The
    // flush before it ended on a byte boundary, so five more bits fill exactly this byte and the
    // junk starts on a whole one.
    w.raw_bits(0b110, 3).raw_bits(0, 5); // BFINAL 0, BTYPE 3, rest of the byte
    for (const char c : std::string("junk!"))
        w.raw_bits(static_cast<std::uint8_t>(c), 8);
    const std::uint64_t junk_end = w.bit_count();
    w.full_flush(); // one header byte, then 00 00 FF FF
    // Decoding can go on right after the marker. That is eleven bytes after the damaged block
    // began: one for its header, five of junk and five of flush.
    const std::uint64_t resumed = w.bit_count();
    w.dynamic(orvz_test::lz77(to_bytes(last)), true);
    const Bytes stream = w.finish();

    // One large piece and single bytes, so the marker is also found when its four bytes arrive in
    // different calls.
    for (const char *chunk : {"64K", "1"}) {
        SCOPED_TRACE(chunk);
        const Outcome r = run({"--explain", "--json", "--resync", "--in-chunk", chunk}, stream);
        EXPECT_EQ(r.exit_code, 1);
        const std::vector<JsonObject> records = parse_report(r);
        EXPECT_EQ(events_of(records), (std::vector<std::string>{"header", "block", "block", "flush", "block",
                                                    "damage", "resync", "block", "trailer",
                                                    "summary"}));
        ASSERT_EQ(records.size(), 10u);
        EXPECT_EQ(field(records[4], "type").text(), "reserved");
        // The three header bits are all that could be read of the block, and the fault is placed
        // after them, at bad + 3.
        EXPECT_EQ(field(records[4], "size_bits").count(), 3u);
        EXPECT_EQ(field(records[5], "block").count(), 3u);
        EXPECT_EQ(field(records[5], "byte").count() * 8 + field(records[5], "bit").count(), bad + 3);
        EXPECT_EQ(field(records[5], "message").text(), "invalid block type");
        // The search starts after the byte the damage was found in and ends after the marker,
        // as the tool's own message on standard error says.
        const JsonObject &resync = records[6];
        EXPECT_EQ(field(resync, "from_byte").count(), bad / 8 + 1);
        EXPECT_EQ(field(resync, "to_byte").count(), resumed / 8);
        // Ten bytes with this stream: the five of junk and the five of the flush block that ends
        // the search.
        EXPECT_EQ(field(resync, "skipped_bytes").count(), resumed / 8 - bad / 8 - 1);
        EXPECT_TRUE(field(resync, "found").flag());
        // Nothing comes out of the skipped stretch, so output resumes at the offset where the
        // first block ended.
        EXPECT_EQ(field(resync, "output").count(), first.size());
        EXPECT_NE(r.err.find("skipped damaged input from byte " + std::to_string(bad / 8 + 1) +
                             " to byte " + std::to_string(resumed / 8)),
                  std::string::npos)
            << r.err;
        // The flush block that was found by the search is not decoded as a block and gets no
        // number or flush record, so numbering goes on from the reserved block 3.
        EXPECT_EQ(field(records[7], "block").count(), 4u);
        EXPECT_EQ(field(records[7], "start_byte").count(), resumed / 8);
        EXPECT_EQ(field(records[7], "output_start").count(), first.size());
        EXPECT_EQ(field(records[7], "output_bytes").count(), last.size());
        EXPECT_EQ(field(records[9], "output_bytes").count(), first.size() + last.size());
    }

    const Outcome t = run({"--explain", "--resync"}, stream);
    EXPECT_NE(to_string(t.out).find("resync: skipped bytes " + std::to_string(bad / 8 + 1) + " to " +
                                    std::to_string(resumed / 8) + " (" +
                                    std::to_string(resumed / 8 - bad / 8 - 1) +
                                    " bytes); decoding went on at byte " +
                                    std::to_string(resumed / 8) + ", output byte " +
                                    std::to_string(first.size()) + "\n"),
              std::string::npos)
        << to_string(t.out);

    // Without a later flush point the rest of the input is skipped, and said so.
    const Bytes no_marker(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(junk_end / 8));
    const Outcome n = run({"--explain", "--resync"}, no_marker);
    EXPECT_EQ(n.exit_code, 1);
    EXPECT_NE(to_string(n.out).find("resync: no flush point after byte " +
                                    std::to_string(bad / 8 + 1) + "; skipped the remaining 5 bytes\n"),
              std::string::npos)
        << to_string(n.out);
}

// Every prefix of a stream stops somewhere, and the report names where.
TEST_F(OrvzTool, ExplainNamesWhereACutStreamStopped) {
    Recorded s;
    s.stored("ab");
    s.fixed(orvz_test::literals("cd"));
    s.dynamic(orvz_test::lz77(to_bytes("efefefefef")), true);
    const Bytes stream = s.writer.finish();
    std::uint64_t last_block = 1;
    // Tries each proper prefix, from no bytes at all to one byte short of the full stream.
    for (std::size_t n = 0; n < stream.size(); ++n) {
        SCOPED_TRACE("first " + std::to_string(n) + " bytes");
        const Outcome r = run({"--explain", "--json"},
                              Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(n)));
        EXPECT_EQ(r.exit_code, 1);
        // A cut stream must end in an ordinary exit with code 1, not in the tool being killed by a
        // signal.
        EXPECT_EQ(r.signal, 0);
        const std::vector<JsonObject> records = parse_report(r);
        ASSERT_GE(records.size(), 2u);
        EXPECT_EQ(event_of(records.back()), "summary");
        EXPECT_FALSE(field(records.back(), "complete").flag());
        const JsonObject &stop = records[records.size() - 2];
        // Fatal, because the fields read below belong to an incomplete record and are not part of
        // other kinds.
        ASSERT_EQ(event_of(stop), "incomplete");
        // The decoder gathers its longest code's bits before each lookup, so near the end of the
        // final block either place may be named.
        const std::uint64_t end = s.blocks.back().end_bit;
        const std::string where = field(stop, "where").text();
        // The zlib header takes two bytes, so with fewer the place must be the header. Beyond that
        // the deciding question is whether all bits of the final block are present.
        if (n < 2) {
            EXPECT_EQ(where, "header");
        } else if (n * 8 < end) {
            EXPECT_EQ(where, "block");
        } else if (n * 8 >= end + 15) {
            EXPECT_EQ(where, "trailer");
        } else {
            // No DEFLATE code is longer than 15 bits, so once 15 bits or more follow the final
            // block its last code has been looked up for certain. In the gap before that, the
            // answer depends on how many bits the decoder waits for.
            EXPECT_TRUE(where == "block" || where == "trailer") << where;
        }
        if (where == "block") {
            const std::uint64_t block = field(stop, "block").count();
            // A longer prefix cannot stop in an earlier block, so the number may stay the same or
            // rise from one prefix to the next, but not fall.
            EXPECT_GE(block, last_block);
            EXPECT_LE(block, s.blocks.size());
            last_block = block;
            EXPECT_GE(block, 1u);
        }
    }
}

// ---- Dictionary and limits --------------------------------------------------------------------

TEST_F(OrvzTool, ExplainShowsThePresetDictionaryIdentifier) {
    const Bytes dictionary = to_bytes("words that both ends of the connection know");
    Recorded s(48); // the identifier follows the two header bytes
    s.writer.preset_dictionary(dictionary);
    std::vector<Token> tokens = orvz_test::literals("<");
    // One byte of output is out, so this distance goes back over it and the whole dictionary to
    // its first byte. The match copies "words", which works only when the dictionary was loaded.
    tokens.push_back(Token::match(5, 1 + static_cast<int>(dictionary.size())));
    s.fixed(tokens, true);
    const Bytes stream = s.writer.finish();
    // zlib identifies a preset dictionary by its Adler-32, so the expected text comes from the
    // dictionary and not from the stream's data.
    const std::string id = hex32(orvz_test::reference_adler32(dictionary));
    const fs::path file = put("dict.zz", stream);
    const fs::path dict = put("words.dict", dictionary);

    Outcome r = run({"--explain", "--json", "--dict", dict.string(), file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<JsonObject> records = parse_report(r);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_TRUE(field(records[0], "fdict").flag());
    EXPECT_EQ(field(records[0], "dict_id").text(), id);
    expect_block(records[1], s.blocks[0], 1);

    r = run({"--explain", "--dict", dict.string(), file.string()});
    // at() throws when the report is empty, which fails the test cleanly where operator[] would
    // read past the end.
    EXPECT_EQ(lines_of(to_string(r.out)).at(0),
              "header: deflate, window 32768 bytes, level hint 2 (default), preset dictionary " + id);

    // Without the dictionary decoding stops, and the report says why.
    r = run({"--explain", "--json", file.string()});
    // A dictionary that was not supplied is told apart from damage, which exits with 1. The report
    // still has its header, with the identifier the user needs to find the right dictionary, and a
    // summary.
    EXPECT_EQ(r.exit_code, 2);
    records = parse_report(r);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(field(records[0], "dict_id").text(), id);
    EXPECT_EQ(event_of(records[1]), "incomplete");
    EXPECT_EQ(field(records[1], "where").text(), "dictionary");
    // Two header bytes and four of identifier have been read by then.
    EXPECT_EQ(field(records[1], "byte").count(), 6u);
    r = run({"--explain", file.string()});
    EXPECT_NE(to_string(r.out).find("decoding stopped at byte 6: the stream needs its preset dictionary\n"),
              std::string::npos)
        << to_string(r.out);
}

// Four pairs of a fixed block and a flush block, then a stored one, make nine blocks, with the
// flush points at the even numbers 2, 4, 6 and 8.
TEST_F(OrvzTool, ExplainBlocksLimitsTheBlockLinesOnly) {
    Recorded s;
    for (int i = 0; i < 4; ++i) {
        s.fixed(orvz_test::literals("part " + std::to_string(i)));
        s.flush();
    }
    s.stored("end", true);
    const Bytes stream = s.writer.finish();
    struct Case {
        const char *limit;
        std::size_t blocks_shown;
        std::size_t flushes_shown;
    };
    // A flush line is shown when its block is. Limit 3 shows blocks 1 to 3 and so the flush at 2;
    // limit 4 adds the flush at 4. Limit 0 hides all of them, and 100 is more than there is.
    for (const Case &c : {Case{"0", 0, 0}, Case{"3", 3, 1}, Case{"4", 4, 2}, Case{"100", 9, 4}}) {
        SCOPED_TRACE(c.limit);
        const Outcome r = run({"--explain", "--json", "--blocks", c.limit}, stream);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::vector<JsonObject> records = parse_report(r);
        EXPECT_EQ(of_event(records, "block").size(), c.blocks_shown);
        EXPECT_EQ(of_event(records, "flush").size(), c.flushes_shown);
        EXPECT_EQ(of_event(records, "header").size(), 1u);
        EXPECT_EQ(of_event(records, "trailer").size(), 1u);
        const JsonObject &summary = records.back();
        // The limit shapes what is printed, not what is counted: the totals remain those of the
        // whole stream, and the hidden blocks are given as a number of their own.
        EXPECT_EQ(field(summary, "blocks").count(), 9u);
        EXPECT_EQ(field(summary, "flush_points").count(), 4u);
        EXPECT_EQ(field(summary, "blocks_not_shown").count(), 9u - c.blocks_shown);
    }
    const Outcome t = run({"--explain", "--blocks=2"}, stream);
    EXPECT_TRUE(lines_of(to_string(t.out)).back().find("; 7 blocks not shown; complete") !=
                std::string::npos)
        << to_string(t.out);
}

// ---- Every kind of stream ---------------------------------------------------------------------

TEST_F(OrvzTool, ExplainAccountsForEveryBitAndByteOfTheTestStreams) {
    using Options = orvz_test::CompressOptions;
    struct Sample {
        const char *name;
        Bytes data;
        Bytes stream;
    };
    std::vector<Sample> samples;
    const Bytes text = orvz_test::make_text(30000, 7);
    samples.push_back({"dynamic text", text, orvz_test::compress(text)});
    const Bytes source = orvz_test::make_source(20000, 3);
    samples.push_back({"mixed with flushes", source, orvz_test::compress(source, {Options::Mixed, 4096, 5000, 9})});
    const Bytes binary = orvz_test::make_binary(9000, 5);
    samples.push_back({"stored", binary, orvz_test::compress(binary, {Options::Stored, 4000, 0, 1})});
    const Bytes runs = orvz_test::make_runs(40000, 2);
    samples.push_back({"fixed runs", runs, orvz_test::compress(runs, {Options::Fixed, 16384, 0, 1})});
    const Bytes pixels = orvz_test::make_pixels(50000, 4);
    samples.push_back({"pixels with flushes", pixels, orvz_test::compress(pixels, {Options::Dynamic, 8192, 3000, 1})});
    samples.push_back({"empty", {}, StreamWriter().fixed({}, true).finish()});
    // The sample's plain content is not known here, so data is left empty, and the comparison with
    // the output size below is skipped for it.
    samples.push_back({"shipped sample", {}, read_file(ORVZ_SAMPLE_PATH)});

    for (const Sample &sample : samples) {
        SCOPED_TRACE(sample.name);
        const fs::path file = put("stream.zz", sample.stream);
        const Outcome r = run({"--explain", "--json", file.string()});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        const std::vector<JsonObject> records = parse_report(r);
        ASSERT_FALSE(records.empty());
        const JsonObject &summary = records.back();
        EXPECT_TRUE(field(summary, "complete").flag());
        EXPECT_EQ(field(summary, "input_bytes").count(), sample.stream.size());
        if (!sample.data.empty()) {
            EXPECT_EQ(field(summary, "output_bytes").count(), sample.data.size());
        }

        // Blocks follow each other bit for bit and byte for byte, from the header to the trailer.
        std::uint64_t bit = 16, out = 0, literals = 0, matches = 0;
        const std::vector<JsonObject> blocks = of_event(records, "block");
        EXPECT_EQ(field(summary, "blocks").count(), blocks.size());
        for (const JsonObject &b : blocks) {
            // Each block has to start where the sizes of all blocks before it add up to. A gap, an
            // overlap or a wrong size in one block shows at the next.
            EXPECT_EQ(field(b, "start_byte").count() * 8 + field(b, "start_bit").count(), bit);
            EXPECT_EQ(field(b, "output_start").count(), out);
            bit += field(b, "size_bits").count();
            out += field(b, "output_bytes").count();
            // Stored blocks have no such fields, and asking for them through field() would fail
            // the test.
            if (b.count("literals") != 0) {
                literals += field(b, "literals").count();
                matches += field(b, "matches").count();
            }
        }
        // After the last block, rounded up to a whole byte, exactly the four bytes of Adler-32 may
        // remain.
        EXPECT_EQ((bit + 7) / 8, sample.stream.size() - 4);
        EXPECT_EQ(out, field(summary, "output_bytes").count());
        EXPECT_EQ(literals, field(summary, "literals").count());
        EXPECT_EQ(matches, field(summary, "matches").count());

        // One byte per call tells the same.
        const Outcome slow = run({"--explain", "--json", "--in-chunk", "1", "--out-chunk", "1", file.string()});
        EXPECT_EQ(slow.out, r.out);
    }
}

// ---- Other framings ---------------------------------------------------------------------------

Bytes framed(const Bytes &data, orvz_test::Framing framing, const orvz_test::GzipFields &fields = {}) {
    // With blocks of 4096, the inputs of several thousand bytes used below span more than one
    // block, so positions after the first block are tested too.
    orvz_test::CompressOptions options;
    options.framing = framing;
    options.gzip = fields;
    options.block_size = 4096;
    return orvz_test::compress(data, options);
}

// Gzip allows members to follow each other directly, so appending the bytes is all it takes to
// build a file with several of them.
Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST_F(OrvzTool, ExplainShowsEachGzipMemberWithItsHeaderAndCrc) {
    const Bytes text = orvz_test::make_text(9000, 21);
    const Bytes source = orvz_test::make_source(3000, 22);
    orvz_test::GzipFields named;
    named.name = "text.txt";
    named.header_crc = true;
    named.mtime = 1700000000;
    named.os = 3;
    const Bytes first = framed(text, orvz_test::Framing::Gzip, named);
    // A member without data in the middle: it must still get its own header and trailer, and it
    // adds nothing to the output.
    const Bytes second = framed({}, orvz_test::Framing::Gzip);
    const Bytes third = framed(source, orvz_test::Framing::Gzip);
    const Bytes file_bytes = joined({first, second, third});
    const fs::path file = put("three.gz", file_bytes);

    const Outcome r = run({"--explain", "--json", file.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<JsonObject> records = parse_report(r);
    const std::vector<JsonObject> headers = of_event(records, "header");
    ASSERT_EQ(headers.size(), 3u);
    for (std::size_t m = 0; m < 3; ++m) {
        SCOPED_TRACE("member " + std::to_string(m + 1));
        EXPECT_EQ(field(headers[m], "format").text(), "gzip");
        EXPECT_EQ(field(headers[m], "member").count(), m + 1);
        EXPECT_EQ(field(headers[m], "method").count(), 8u);
    }
    EXPECT_EQ(field(headers[0], "name").text(), "text.txt");
    EXPECT_TRUE(field(headers[0], "fhcrc").flag());
    EXPECT_EQ(field(headers[0], "mtime").count(), 1700000000u);
    EXPECT_EQ(field(headers[0], "os").count(), 3u);
    EXPECT_TRUE(field(headers[1], "name").is_null());
    EXPECT_FALSE(field(headers[1], "fhcrc").flag());

    const std::vector<JsonObject> trailers = of_event(records, "trailer");
    ASSERT_EQ(trailers.size(), 3u);
    // The null pointer stands for the empty member, whose CRC-32 is 0. Its check below therefore
    // does not dereference it.
    const Bytes *datas[3] = {&text, nullptr, &source};
    const std::size_t ends[3] = {first.size(), first.size() + second.size(), file_bytes.size()};
    for (std::size_t m = 0; m < 3; ++m) {
        SCOPED_TRACE("trailer " + std::to_string(m + 1));
        const std::uint32_t crc = datas[m] != nullptr ? orvz_test::reference_crc32(*datas[m]) : 0;
        EXPECT_EQ(field(trailers[m], "check").text(), "crc32");
        EXPECT_EQ(field(trailers[m], "held").text(), hex32(crc));
        EXPECT_TRUE(field(trailers[m], "match").flag());
        EXPECT_EQ(field(trailers[m], "byte").count(), ends[m] - 8); // CRC-32 and ISIZE
    }
    // The first block of each member starts right after its header.
    const std::vector<JsonObject> blocks = of_event(records, "block");
    ASSERT_FALSE(blocks.empty());
    // The named member's header is longer than the ten fixed bytes because of the name and the
    // header CRC, so its size is taken from the same function that the support code offers for
    // building it.
    EXPECT_EQ(field(blocks[0], "start_byte").count(), orvz_test::gzip_header(named).size());
    const JsonObject &summary = records.back();
    EXPECT_EQ(field(summary, "members").count(), 3u);
    EXPECT_EQ(field(summary, "output_bytes").count(), text.size() + source.size());
    EXPECT_EQ(field(summary, "input_bytes").count(), file_bytes.size());
    EXPECT_TRUE(field(summary, "complete").flag());

    const Outcome t = run({"--explain", file.string()});
    const std::vector<std::string> lines = lines_of(to_string(t.out));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "header: gzip member 1, name \"text.txt\", mtime 1700000000, OS 3, XFL 0, header CRC");
    EXPECT_NE(to_string(t.out).find("trailer at byte " + std::to_string(first.size() - 8) +
                                    ": CRC-32 " + hex32(orvz_test::reference_crc32(text))),
              std::string::npos);
    EXPECT_TRUE(lines.back().find("; 3 gzip members; complete") != std::string::npos) << lines.back();

    // Bytes after the last member that start no member are not the file's: no damage, as orvz
    // itself only warns about them (and exits with 3, as they are not zero padding).
    for (const Bytes &tail : {to_bytes("junk after it"), Bytes{0x1f}}) {
        const Outcome j = run({"--explain", "--json"}, joined({first, tail}));
        EXPECT_EQ(j.exit_code, 3) << j.err;
        const std::vector<JsonObject> j_records = parse_report(j);
        EXPECT_TRUE(of_event(j_records, "damage").empty()) << to_string(j.out);
        EXPECT_TRUE(of_event(j_records, "incomplete").empty()) << to_string(j.out);
        EXPECT_TRUE(field(j_records.back(), "complete").flag());
    }
    // A damaged second member is damage.
    Bytes broken = joined({first, third});
    // Offset 3 in a member is FLG, after two magic bytes and the method. The first member stays
    // intact, so its magic is followed by a second header that is clearly gzip, and the fault
    // counts as damage and not as trailing bytes.
    broken[first.size() + 3] = 0xE0; // reserved FLG bits
    const Outcome b = run({"--explain", "--json"}, broken);
    EXPECT_EQ(b.exit_code, 1);
    const std::vector<JsonObject> damages = of_event(parse_report(b), "damage");
    ASSERT_EQ(damages.size(), 1u);
    EXPECT_EQ(field(damages[0], "where").text(), "header");
    EXPECT_EQ(field(damages[0], "message").text(), "unknown header flags set");
}

// A check value or length that does not match is one fault at one place: the message on standard
// error and the report name the same byte, where the field begins.
TEST_F(OrvzTool, ExplainAndTheMessageNameOneByteForAWrongCheckValue) {
    const std::string text = "data whose trailer is wrong";
    const std::uint32_t crc = orvz_test::reference_crc32(to_bytes(text));
    // Builds the same member with whatever check value and length it is told to hold. The trailer
    // has a fixed size, so all variants are as long as the correct one, and offsets may be taken
    // from good.size().
    const auto gzip_member = [&](std::uint32_t held_crc, std::uint32_t held_size) {
        StreamWriter w = StreamWriter::gzip();
        w.fixed(orvz_test::literals(text), true);
        return w.finish_with_gzip_trailer(held_crc, held_size);
    };
    const Bytes good = gzip_member(crc, static_cast<std::uint32_t>(text.size()));
    const Bytes zlib_stream = StreamWriter().fixed(orvz_test::literals(text), true).finish_with_trailer(5);
    struct Case {
        const char *what;
        Bytes file;
        std::uint64_t field; // the first byte of the wrong field
        const char *message;
    };
    // The text has 27 bytes, so 28 is a wrong length, and flipping one bit of the CRC makes sure
    // it differs. The trailer ends with four bytes of CRC-32 and four of ISIZE, hence 8 and 4
    // bytes before the end.
    const Case cases[] = {
        {"Adler-32", zlib_stream, zlib_stream.size() - 4, "incorrect data check"},
        {"CRC-32", gzip_member(crc ^ 1, 27), good.size() - 8, "incorrect data check"},
        {"ISIZE", gzip_member(crc, 28), good.size() - 4, "incorrect length check"},
        {"CRC-32 of a second member", joined({good, gzip_member(crc ^ 1, 27)}), 2 * good.size() - 8,
         "incorrect data check"},
    };
    for (const Case &c : cases) {
        for (const char *in : {"64K", "1"}) {
            SCOPED_TRACE(std::string(c.what) + ", in " + in);
            const Outcome r = run({"--explain", "--json", "--in-chunk", in}, c.file);
            EXPECT_EQ(r.exit_code, 1);
            // Compared as a whole, so that no second message can appear next to it.
            EXPECT_EQ(r.err, "orvz: stdin: data error: " + std::string(c.message) + " (at input byte " +
                                 std::to_string(c.field) + ")\n");
            const std::vector<JsonObject> damages = of_event(parse_report(r), "damage");
            ASSERT_EQ(damages.size(), 1u);
            EXPECT_EQ(field(damages[0], "where").text(), "trailer");
            EXPECT_EQ(field(damages[0], "byte").count(), c.field);
            // The same input without --explain must give the same message, which shows that asking
            // for the report does not change how the fault is placed.
            const Outcome plain = run({"--in-chunk", in}, c.file);
            EXPECT_EQ(plain.err, r.err);
        }
    }
}

// Gzip header damage is placed at the field that holds it, in a first member and in a later one.
TEST_F(OrvzTool, ExplainPlacesGzipHeaderDamageAtTheField) {
    const Bytes data = to_bytes("gzip member data");
    const Bytes good = framed(data, orvz_test::Framing::Gzip);
    struct Case {
        const char *what;
        orvz_test::GzipFields fields;
        // Relative to the member, so for a second member the size of the first is added when the
        // record is checked.
        std::uint64_t byte; // of the field, from the member's first byte
        const char *message;
        bool first_only; // bad magic after a member is no member at all, only a warning
    };
    // In each of these one field departs from an otherwise valid header, so the fault reported can
    // come from that field alone.
    orvz_test::GzipFields id1, id2, method, flags, hcrc;
    id1.id1 = 0x1e;
    id2.id2 = 0x8c;
    method.method = 7;
    flags.reserved_flags = 0x20;
    hcrc.crc16 = 0x1234; // FHCRC with a wrong value: the CRC16 follows the 10 fixed bytes
    const Case cases[] = {
        {"ID1", id1, 0, "incorrect header check", true},
        {"ID2", id2, 1, "incorrect header check", true},
        {"CM", method, 2, "unknown compression method", false},
        {"FLG", flags, 3, "unknown header flags set", false},
        {"CRC16", hcrc, 10, "header crc mismatch", false},
    };
    for (const Case &c : cases) {
        const Bytes bad = framed(data, orvz_test::Framing::Gzip, c.fields);
        for (const bool second : {false, true}) {
            // After a good member, bytes with the wrong magic are taken as trailing data, which
            // ends in a warning and no damage record.
            if (second && c.first_only) continue;
            for (const char *in : {"64K", "1"}) {
                SCOPED_TRACE(std::string(c.what) + (second ? ", second member" : "") + ", in " + in);
                const Bytes file = second ? joined({good, bad}) : bad;
                // Naming the format makes the tool judge a wrong magic byte as a faulty gzip
                // header.
                const Outcome r = run({"--explain", "--json", "--format", "gzip", "--in-chunk", in}, file);
                EXPECT_EQ(r.exit_code, 1) << r.err;
                const std::vector<JsonObject> damages = of_event(parse_report(r), "damage");
                ASSERT_EQ(damages.size(), 1u) << to_string(r.out);
                EXPECT_EQ(field(damages[0], "where").text(), "header");
                EXPECT_EQ(field(damages[0], "byte").count(), (second ? good.size() : 0) + c.byte);
                EXPECT_EQ(field(damages[0], "bit").count(), 0u);
                EXPECT_EQ(field(damages[0], "message").text(), c.message);
            }
        }
    }
}

// Bytes after the last member are not the file's: the summary's input ends where orvz's warning
// says they begin.
TEST_F(OrvzTool, ExplainCountsTheInputUpToTheEndOfTheLastMember) {
    const Bytes member = framed(to_bytes("the only member"), orvz_test::Framing::Gzip);
    // Three kinds of tail: plain junk, a magic cut after its first byte, and three bytes that go
    // wrong at the second. None starts a member, and in the last two the tool has to take back a
    // byte it already read as magic.
    for (const Bytes &tail : {to_bytes("junk!"), Bytes{0x1f}, Bytes{0x1f, 0x8c, 0x08}}) {
        for (const char *in : {"64K", "1"}) {
            SCOPED_TRACE(std::to_string(tail.size()) + " bytes after it, in " + std::string(in));
            const Outcome r = run({"--explain", "--json", "--in-chunk", in}, joined({member, tail}));
            EXPECT_EQ(r.exit_code, 3) << r.err;
            const std::vector<JsonObject> records = parse_report(r);
            ASSERT_FALSE(records.empty());
            // Read through one-byte calls or in one piece, the count must stop at the member's end
            // and leave out what was looked at beyond it.
            EXPECT_EQ(field(records.back(), "input_bytes").count(), member.size());
            EXPECT_NE(r.err.find("ignored " + std::to_string(tail.size()) + (tail.size() == 1 ? " byte" : " bytes") +
                                 " after the end of the stream (at input byte " +
                                 std::to_string(member.size()) + ")"),
                      std::string::npos)
                << r.err;
        }
    }
}

// True when `text` is well-formed UTF-8 (RFC 3629).
bool is_utf8(const std::string &text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the sequence. C0 and C1 could only begin overlong
        // forms, and F5 and above would exceed the Unicode range, so they give 0, as does a
        // continuation byte in the lead position.
        const std::size_t n = b < 0x80 ? 1 : b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3
                              : b >= 0xf0 && b <= 0xf4                ? 4
                                                                      : 0;
        if (n == 0 || i + n > text.size()) return false;
        // Shifting the mask by the length leaves the payload bits of the lead byte: 0x1F, 0x0F or
        // 0x07 for two to four bytes. For C3 A9 that gives 3, and 3 << 6 | 0x29 is 0xE9.
        std::uint32_t cp = n == 1 ? b : b & (0x7fu >> n);
        for (std::size_t k = 1; k < n; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xc0) != 0x80) return false;
            cp = cp << 6 | (c & 0x3fu);
        }
        // The smallest code point that needs a given length, indexed by that length. E0 80 80
        // decodes to 0, below 0x800, and is refused as overlong. Surrogates are refused as well,
        // since they are not characters of their own in UTF-8.
        const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += n;
    }
    return true;
}

// Names come from the stream: in JSON they stay valid UTF-8, in text they cannot reach the
// terminal or forge a line, and --stats shows them the same way.
TEST_F(OrvzTool, ExplainEscapesNamesThatAreNotPlainText) {
    struct Case {
        const char *what;
        std::string name;
        const char *json; // the name field as written
        const char *text; // the name as the header line and --stats show it
    };
    // In JSON a byte that is not part of valid UTF-8 becomes the escape with that byte's value, so
    // the cut sequence turns into two escapes. The text form writes the raw bytes as \x pairs. The
    // C1 name is split into two literals because a hex escape would otherwise take the "b" after
    // it as another digit.
    const Case cases[] = {
        {"Latin-1", "caf\xe9", R"("name":"caf\u00e9")", R"("caf\xe9")"},
        {"UTF-8", "caf\xc3\xa9", "\"name\":\"caf\xc3\xa9\"", "\"caf\xc3\xa9\""},
        {"a forged line", "x\nsummary: 0 blocks; complete\x1b[2J", R"("name":"x\u000asummary: 0 blocks; complete\u001b[2J")",
         R"("x\x0asummary: 0 blocks; complete\x1b[2J")"},
        {"C1 control and DEL", "a\xc2\x9b" "b\x7f", R"("name":"a\u009bb\u007f")", R"("a\xc2\x9bb\x7f")"},
        {"quote, backslash, cut sequence", "q\"\\\xe2\x82", R"("name":"q\"\\\u00e2\u0082")", R"("q\x22\x5c\xe2\x82")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        orvz_test::GzipFields named;
        named.name = c.name;
        const Bytes file = framed(to_bytes("data"), orvz_test::Framing::Gzip, named);
        const Outcome j = run({"--explain", "--json"}, file);
        EXPECT_EQ(j.exit_code, 0) << j.err;
        const std::string report = to_string(j.out);
        EXPECT_TRUE(is_utf8(report)) << report;
        EXPECT_NE(report.find(c.json), std::string::npos) << report;
        const std::vector<JsonObject> records = parse_report(j);

        const Outcome t = run({"--explain", "--stats"}, file);
        EXPECT_EQ(t.exit_code, 0) << t.err;
        const std::vector<std::string> lines = lines_of(to_string(t.out));
        // One line per record, as usual: the name with a newline in it must not have added one
        // that looks like a real summary.
        ASSERT_EQ(lines.size(), records.size()) << to_string(t.out);
        EXPECT_TRUE(starts_with(lines[0], std::string("header: gzip member 1, name ") + c.text + ", mtime "))
            << lines[0];
        // The statistics go to standard error, which is why the name is looked for there as well.
        EXPECT_NE(t.err.find(std::string(", name ") + c.text), std::string::npos) << t.err;
        for (const std::string &out : {to_string(t.out), t.err}) {
            for (const char ch : out) {
                const auto b = static_cast<unsigned char>(ch);
                // Control bytes and DEL must not get through, except the newlines that end the
                // tool's own lines. Bytes from 0x80 up are allowed, as a valid UTF-8 name is shown
                // as it is. The cast matters where char is signed, since such bytes would be
                // negative.
                EXPECT_TRUE((b >= 0x20 && b != 0x7f) || b == '\n') << "raw byte " << int(b) << " in " << out;
            }
        }
    }
}

TEST_F(OrvzTool, ExplainShowsRawDeflateBlocksFromTheFirstBit) {
    const Bytes source = orvz_test::make_source(9000, 23);
    const Bytes raw = framed(source, orvz_test::Framing::Raw);
    const Outcome r = run({"--explain", "--json", "--format", "raw"}, raw);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::vector<JsonObject> records = parse_report(r);
    EXPECT_TRUE(of_event(records, "header").empty());
    EXPECT_TRUE(of_event(records, "trailer").empty());
    const std::vector<JsonObject> blocks = of_event(records, "block");
    ASSERT_GE(blocks.size(), 2u);
    // Raw deflate has no header, so the first block starts at bit 0, and no trailer, so the
    // rounded-up end of the last block must be the end of the input.
    std::uint64_t bit = 0, out = 0;
    for (const JsonObject &b : blocks) {
        EXPECT_EQ(field(b, "start_byte").count() * 8 + field(b, "start_bit").count(), bit);
        bit += field(b, "size_bits").count();
        out += field(b, "output_bytes").count();
    }
    EXPECT_TRUE(field(blocks.back(), "final").flag());
    EXPECT_EQ((bit + 7) / 8, raw.size());
    EXPECT_EQ(out, source.size());
    EXPECT_TRUE(field(records.back(), "complete").flag());
    // Members are a gzip notion, and a raw stream has none.
    EXPECT_EQ(field(records.back(), "members").count(), 0u);
}

// The README shows the report on the shipped sample; it must stay what the tool writes.
TEST_F(OrvzTool, ExplainExampleInTheReadmeIsWhatTheToolWrites) {
    // Goes up two levels from the sample, so README.md must sit beside the directory the sample is
    // in. If either is moved, the assertion below reports an empty text.
    const fs::path readme = fs::path(ORVZ_SAMPLE_PATH).parent_path().parent_path() / "README.md";
    const std::string text = to_string(read_file(readme));
    ASSERT_FALSE(text.empty());
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"--explain"}, {"--explain", "--json", "--blocks", "1"}}) {
        std::vector<std::string> with_file = args;
        with_file.push_back(ORVZ_SAMPLE_PATH);
        const Outcome r = run(with_file);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string block;
        // The README quotes the output as a block indented by four spaces. The lines are joined
        // before the search, so they must stand there together and in this order, with no line
        // left out between them.
        for (const std::string &line : lines_of(to_string(r.out)))
            block += "    " + line + "\n";
        EXPECT_NE(text.find(block), std::string::npos) << "README lacks:\n" << block;
    }
}

// ---- Command line -----------------------------------------------------------------------------

TEST_F(OrvzTool, ExplainWritesDataOnlyToANamedFile) {
    Recorded s;
    s.fixed(orvz_test::literals("kept in the file"), true);
    const Bytes stream = s.writer.finish();
    const fs::path out = path("data.out");
    Outcome r = run({"--explain", "-o", out.string()}, stream);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(to_string(read_file(out)), "kept in the file");
    // With -o the decompressed data goes to the file, and standard output carries the report
    // alone.
    EXPECT_TRUE(starts_with(to_string(r.out), "header: ")) << to_string(r.out);
    r = run({"--explain", "-q", "--stats"}, stream); // the statistics stay on standard error
    EXPECT_EQ(r.exit_code, 0);
    // Header, one block, trailer and summary. A fifth line would mean that data or statistics had
    // leaked into the report.
    EXPECT_EQ(lines_of(to_string(r.out)).size(), 4u);
    EXPECT_NE(r.err.find(" bytes decompressed"), std::string::npos) << r.err;

    // A reader that goes away ends the run quietly, and the data file is not put in place.
    r = run({"--explain", "-o", path("cut.out").string()}, stream, /*closed_pipe=*/true);
    EXPECT_EQ(r.signal, SIGPIPE);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(fs::exists(path("cut.out")));
}

TEST_F(OrvzTool, ExplainUsageErrors) {
    struct Case {
        std::vector<std::string> args;
        const char *message;
    };
    const Case cases[] = {
        {{"--json"}, "orvz: --json and --blocks shape the report of --explain; add --explain"},
        {{"--blocks", "3"}, "orvz: --json and --blocks shape the report of --explain"},
        {{"--explain", "--blocks", "x"}, "orvz: --blocks: invalid count 'x'"},
        {{"--explain", "--blocks", "-1"}, "orvz: --blocks: invalid count '-1'"},
        {{"--explain", "--blocks"}, "orvz: option '--blocks' needs a value"},
        {{"--explain", "--binding"}, "orvz: --explain listens to the engine itself"},
        {{"--explain=yes"}, "orvz: option '--explain' takes no value"},
    };
    // The input is a valid stream, so exit code 2 can only come from the options. Standard output
    // must stay empty, since a usage error has to stop the run before any part of the report is
    // written.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.front());
        const Outcome r = run(c.args, StreamWriter().fixed({}, true).finish());
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_TRUE(r.out.empty());
        // Compared as a prefix, because several cases list just the opening of the message.
        EXPECT_TRUE(starts_with(r.err, c.message)) << r.err;
    }
    const Outcome help = run({"--help"});
    for (const char *option : {"--explain", "--json", "--blocks"})
        EXPECT_NE(to_string(help.out).find(option), std::string::npos) << option;
}

} // namespace

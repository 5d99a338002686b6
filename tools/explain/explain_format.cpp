// The two renderings of an explain record: a sentence for people, a JSON object for programs.
#include <cstdio>
#include <string>

#include "tools/explain/explain_records.h"
#include "tools/log.h"
#include "tools/quoting.h"

namespace orvz_tool {
namespace {

// Turns each kind of report record into text for people or a JSON object, and ends every rendering
// with a newline. The entry point at the end visits the variant and lets overloading pick the
// matching renderer for the chosen format. The text side joins phrases and leaves out what is
// unknown, while the JSON side appends fields in call order to a line builder. Both sides share
// the name tables, the gzip flag masks and the averaging helper. Nothing is kept from one record
// to the next, so any order or grouping of lines is up to the caller.
const char *const kTypeNames[4] = {"stored", "fixed", "dynamic", "reserved"};
// FLEVEL as RFC 1950 names it.
const char *const kLevelNames[4] = {"fastest", "fast", "default", "maximum"};

// The mask keeps the index inside the four entries whatever the value: 2 gives "dynamic", and 5
// gives 5 & 3 = 1, "fixed". The table must stay in the order of BlockType.
const char *type_name(std::int32_t type) { return kTypeNames[type & 3]; }
const char *level_name(std::int32_t level) { return kLevelNames[level & 3]; }

// These words are values of the JSON field "where", unlike the phrases of where_text. The return
// after the switch covers a value outside the enumerators.
const char *place_name(Place where) {
    switch (where) {
    case Place::Header:
        return "header";
    case Place::Dictionary:
        return "dictionary";
    case Place::Block:
        return "block";
    case Place::Trailer:
        return "trailer";
    }
    return "block";
}

// snprintf cuts the text at 47 characters and still terminates it, so a huge value cannot overrun
// the buffer. The value is rounded to the given digits: 7.0 / 3 with one digit gives "2.3". The
// decimal point follows the C locale in force, and the JSON numbers need it to be a period.
std::string decimal(double value, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// Both operands become double before the division, so 7 over 2 gives 3.5 and not 3. A zero count
// gives 0.0; callers that must tell "no data" from a true zero test the count first.
double mean(std::uint64_t sum, std::uint64_t count) {
    return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
}

// Only 1 takes the singular, so zero reads "0 bytes".
std::string plural(std::uint64_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// One JSON object on one line. Field names are the report's stable interface (README).
class JsonLine {
public:
    // The object stays open until line() adds its brace. Since the event field is already there,
    // every later field can begin with a comma. The event and the field names are inserted without
    // escaping, so they must be plain literals.
    explicit JsonLine(const char *event) { text_ = std::string("{\"event\":\"") + event + '"'; }
    // Like the other field methods, it returns the same object, so calls can be chained and the
    // fields appear in call order.
    JsonLine &number(const char *name, std::uint64_t value) {
        return raw(name, std::to_string(value));
    }
    JsonLine &real(const char *name, double value) { return raw(name, decimal(value, 2)); }
    JsonLine &boolean(const char *name, bool value) { return raw(name, value ? "true" : "false"); }
    JsonLine &null(const char *name) { return raw(name, "null"); }
    // raw() puts no quotes around a value, so the quotes and escapes of a string have to come from
    // json_quoted.
    JsonLine &string(const char *name, const std::string &value) {
        return raw(name, json_quoted(value));
    }
    // Returns a closed copy and leaves text_ open. Being a copy, the result outlives a temporary
    // JsonLine at the end of a chain.
    std::string line() const { return text_ + "}\n"; }

private:
    // The value goes in as it stands and must already be valid JSON. Names are not checked for
    // duplicates.
    JsonLine &raw(const char *name, const std::string &value) {
        text_ += std::string(",\"") + name + "\":" + value;
        return *this;
    }
    std::string text_;
};

// ---- Text ---------------------------------------------------------------------------------

std::string at_bit(std::uint64_t bit) {
    // Bit 83 reads "at byte 10 bit 3", since 83 / 8 = 10 and 83 % 8 = 3. Both counts start at 0.
    return "at byte " + std::to_string(bit / 8) + " bit " + std::to_string(bit % 8);
}

// The phrase has to read well after both "damage " and "decoding stopped ". The block number is
// used only for Place::Block and ignored otherwise.
std::string where_text(Place where, std::uint64_t block) {
    switch (where) {
    case Place::Header:
        return "in the stream header";
    case Place::Dictionary:
        return "while waiting for the preset dictionary";
    case Place::Block:
        return "in block " + std::to_string(block);
    case Place::Trailer:
        return "in the trailer";
    }
    return "";
}

// Returning early without matches keeps means of 0.0 out of the sentence. With 2 matches of 13
// bytes in all and a distance sum of 50, it says mean length 6.5 and mean distance 25.0.
std::string symbols_text(const BlockRecord &b) {
    std::string text = plural(b.literals, "literal", "literals") + ", ";
    if (b.matches == 0) return text + "no matches";
    return text + plural(b.matches, "match", "matches") + ", mean length " +
           decimal(mean(b.match_bytes, b.matches), 1) + ", mean distance " +
           decimal(mean(b.distance_sum, b.matches), 1) + ", longest distance " +
           std::to_string(b.longest_distance);
}

// FLG bits of a gzip member header (RFC 1952).
constexpr std::int32_t kGzipText = 0x01, kGzipHcrc = 0x02;

std::string gzip_text(const HeaderRecord &h) {
    std::string line = "header: gzip member " + std::to_string(h.member);
    // The name comes out of the compressed stream, so it is quoted for a terminal before it is
    // printed; the JSON line uses its own quoting.
    if (h.name) line += ", name " + terminal_quoted(*h.name);
    // Until these fields are known they hold their default zeros, which would read like real
    // header values.
    if (h.fields_known) {
        line += ", mtime " + std::to_string(h.mtime) + ", OS " + std::to_string(h.os) + ", XFL " +
                std::to_string(h.xfl);
    }
    if ((h.flags & kGzipText) != 0) line += ", FTEXT";
    if ((h.flags & kGzipHcrc) != 0) line += ", header CRC";
    // This tests whether the length is present, not whether it is nonzero: a known empty field
    // prints "0 bytes", an unknown one prints nothing.
    if (h.extra_len) line += ", extra field " + plural(*h.extra_len, "byte", "bytes");
    if (h.comment_len) line += ", comment " + plural(*h.comment_len, "byte", "bytes");
    return line + "\n";
}

std::string text(const HeaderRecord &h) {
    // The window, level and dictionary fields below belong to zlib only, so a gzip record must
    // leave here.
    if (h.gzip) return gzip_text(h);
    std::string line = "header: ";
    line += h.method == 8 ? std::string("deflate") : "method " + std::to_string(h.method);
    line += ", window " + std::to_string(h.window_size) + " bytes, level hint " +
            std::to_string(h.level) + " (" + level_name(h.level) + "), ";
    if (!h.fdict) return line + "no preset dictionary\n";
    // The flag can be set without an identifier when the input ended between the two, and the line
    // then says so.
    return line + "preset dictionary " + (h.dict_id ? hex32(*h.dict_id) : "(identifier not read)") +
           "\n";
}

std::string text(const BlockRecord &b) {
    std::string line = "block " + std::to_string(b.number) + " " + at_bit(b.start_bit) + ": " +
                       (b.type == kReserved ? "reserved type" : type_name(b.type));
    if (b.final) line += ", final";
    // A block that was cut short still gives its size, counted up to the cut.
    line += b.complete ? ", " + plural(b.size_bits, "bit", "bits")
                       : ", cut short after " + plural(b.size_bits, "bit", "bits");
    // A reserved type has no defined contents, so there is no output or symbol count to report.
    if (b.type == kReserved) return line + "\n";
    line += ", " + plural(b.output_bytes, "byte", "bytes") + " out";
    // header_bits stays 0 until the dynamic header has been read, so it tells whether the fields
    // of this clause hold real values.
    if (b.type == kDynamic && b.header_bits > 0) {
        line += "; HLIT " + std::to_string(b.hlit) + ", HDIST " + std::to_string(b.hdist) +
                ", HCLEN " + std::to_string(b.hclen) + ", longest codes " +
                std::to_string(b.longest_lit_code) + " bits (literal/length) and " +
                std::to_string(b.longest_dist_code) + " bits (distance), header " +
                plural(b.header_bits, "bit", "bits");
    }
    // Stored blocks have no Huffman symbols. A dynamic block cut short inside its header still
    // comes here, and with its counters at 0 reads "0 literals, no matches".
    if (b.type != kStored) line += "; " + symbols_text(b);
    return line + "\n";
}

std::string text(const FlushRecord &f) {
    std::string line = "  flush point at byte " + std::to_string(f.byte) + " (output byte " +
                       std::to_string(f.output) + "): ";
    // This must be tested before refers_back, which is false by default: an undecided record would
    // otherwise claim that nothing refers back past the point.
    if (f.undecided) {
        return line + "sync or full flush, undecided when " + std::to_string(kMaxHeldLines) +
               " lines waited behind it (the summary counts it exactly)\n";
    }
    if (f.refers_back) {
        return line + "sync flush, block " + std::to_string(f.referring_block) +
               " refers back past it\n";
    }
    // Without a later reference back, the two kinds of flush cannot be told apart, so the line
    // names both.
    return line + "sync or full flush, nothing after it refers back past it\n";
}

std::string text(const TrailerRecord &t) {
    // The verdict is worked out here from the two values; the record carries no flag for it.
    return "trailer at byte " + std::to_string(t.byte) + (t.crc32 ? ": CRC-32 " : ": Adler-32 ") +
           hex32(t.held) +
           ", computed " + hex32(t.computed) + (t.held == t.computed ? ", match\n" : ", mismatch\n");
}

std::string text(const DamageRecord &d) {
    return "damage " + where_text(d.where, d.block) + " " + at_bit(d.bit) + ": " + d.message + "\n";
}

std::string text(const ResyncRecord &r) {
    // to_byte is exclusive and must not be below from_byte, or the unsigned difference wraps. When
    // nothing was found it is the end of the input, so the difference is all that remained.
    if (!r.found) {
        return "resync: no flush point after byte " + std::to_string(r.from_byte) +
               "; skipped the remaining " + plural(r.to_byte - r.from_byte, "byte", "bytes") + "\n";
    }
    // From 100 to 140 means 40 bytes skipped, with byte 140 the first one decoded again.
    return "resync: skipped bytes " + std::to_string(r.from_byte) + " to " +
           std::to_string(r.to_byte) + " (" + plural(r.to_byte - r.from_byte, "byte", "bytes") +
           "); decoding went on at byte " + std::to_string(r.to_byte) + ", output byte " +
           std::to_string(r.output) + "\n";
}

std::string text(const IncompleteRecord &i) {
    // A missing dictionary is not an early end of input, so it gets its own sentence instead of
    // the one below.
    if (i.where == Place::Dictionary) {
        return "decoding stopped at byte " + std::to_string(i.byte) +
               ": the stream needs its preset dictionary\n";
    }
    return "decoding stopped " + where_text(i.where, i.block) + " at byte " +
           std::to_string(i.byte) + ", before the end of the stream\n";
}

std::string text(const SummaryRecord &s) {
    std::string line = "summary: " + plural(s.blocks, "block", "blocks") + " (";
    line += std::to_string(s.by_type[kStored]) + " stored, " + std::to_string(s.by_type[kFixed]) +
            " fixed, " + std::to_string(s.by_type[kDynamic]) + " dynamic";
    if (s.by_type[kReserved] > 0) line += ", " + std::to_string(s.by_type[kReserved]) + " reserved";
    line += "), " + plural(s.flush_points, "flush point", "flush points") + " (" +
            plural(s.sync_flushes, "sync flush", "sync flushes") + "); ";
    line += plural(s.input_bytes, "byte", "bytes") + " in, " +
            plural(s.output_bytes, "byte", "bytes") + " out";
    // Output over input: 400 bytes from 100 gives "4.00:1". With no input the clause is dropped,
    // since mean() would give a misleading 0.00.
    if (s.input_bytes > 0) {
        line += ", ratio " + decimal(mean(s.output_bytes, s.input_bytes), 2) + ":1";
    }
    line += "; " + plural(s.literals, "literal", "literals") + ", " +
            plural(s.matches, "match", "matches") + " (" +
            plural(s.match_bytes, "byte", "bytes") + ")";
    // Stays silent when no gzip header was read, as for a zlib stream.
    if (s.members > 0) line += "; " + plural(s.members, "gzip member", "gzip members");
    if (s.blocks_not_shown > 0) {
        line += "; " + plural(s.blocks_not_shown, "block", "blocks") + " not shown";
    }
    return line + (s.complete ? "; complete\n" : "; incomplete\n");
}

// ---- JSON ---------------------------------------------------------------------------------

// A number, or null when it is not known.
JsonLine &optional_number(JsonLine &line, const char *name, std::optional<std::uint32_t> value) {
    // The key is written either way, so a reader can tell an unknown value from 0.
    return value ? line.number(name, *value) : line.null(name);
}

std::string json(const HeaderRecord &h) {
    JsonLine line("header");
    // number() takes unsigned values, so the signed fields are cast here and below; a negative one
    // would come out as a huge number.
    line.string("format", h.gzip ? "gzip" : "zlib").number("method", static_cast<std::uint64_t>(h.method));
    if (h.gzip) {
        line.number("member", h.member).number("flags", static_cast<std::uint64_t>(h.flags));
        // Until the fields are known these three are null rather than their default zeros.
        optional_number(line, "mtime", h.fields_known ? std::optional(h.mtime) : std::nullopt);
        optional_number(line, "os", h.fields_known ? std::optional(static_cast<std::uint32_t>(h.os)) : std::nullopt);
        optional_number(line, "xfl", h.fields_known ? std::optional(static_cast<std::uint32_t>(h.xfl)) : std::nullopt);
        line.boolean("ftext", (h.flags & kGzipText) != 0).boolean("fhcrc", (h.flags & kGzipHcrc) != 0);
        if (h.name) {
            line.string("name", *h.name);
        } else {
            line.null("name");
        }
        optional_number(line, "extra_len", h.extra_len);
        optional_number(line, "comment_len", h.comment_len);
        return line.line();
    }
    line.number("window_size", static_cast<std::uint64_t>(h.window_size))
        .number("level", static_cast<std::uint64_t>(h.level))
        .string("level_name", level_name(h.level))
        .boolean("fdict", h.fdict);
    // Null covers both a stream without a preset dictionary and one that ended before the
    // identifier; "fdict" tells them apart.
    if (h.dict_id) {
        line.string("dict_id", hex32(*h.dict_id));
    } else {
        line.null("dict_id");
    }
    return line.line();
}

std::string json(const BlockRecord &b) {
    JsonLine line("block");
    // The bit offset is split as in the text form: start_bit 83 becomes start_byte 10 and
    // start_bit 3.
    line.number("block", b.number)
        .number("start_byte", b.start_bit / 8)
        .number("start_bit", b.start_bit % 8)
        .boolean("final", b.final)
        .string("type", type_name(b.type))
        .boolean("complete", b.complete)
        .number("size_bits", b.size_bits)
        .number("output_start", b.output_start)
        .number("output_bytes", b.output_bytes);
    if (b.type == kStored) line.number("stored_length", b.stored_length);
    // Here the keys are left out, not set to null, while the dynamic header is unread, so readers
    // must test for them.
    if (b.type == kDynamic && b.header_bits > 0) {
        line.number("hlit", static_cast<std::uint64_t>(b.hlit))
            .number("hdist", static_cast<std::uint64_t>(b.hdist))
            .number("hclen", static_cast<std::uint64_t>(b.hclen))
            .number("longest_lit_code", static_cast<std::uint64_t>(b.longest_lit_code))
            .number("longest_dist_code", static_cast<std::uint64_t>(b.longest_dist_code))
            .number("header_bits", b.header_bits);
    }
    // Naming the two Huffman types keeps these fields off both stored and reserved blocks.
    if (b.type == kFixed || b.type == kDynamic) {
        line.number("literals", b.literals).number("matches", b.matches).number("match_bytes", b.match_bytes);
        // Without matches a mean does not exist, so it is null; the 0.0 from mean() would look
        // measured.
        if (b.matches > 0) {
            line.real("mean_length", mean(b.match_bytes, b.matches))
                .real("mean_distance", mean(b.distance_sum, b.matches));
        } else {
            line.null("mean_length").null("mean_distance");
        }
        line.number("longest_distance", b.longest_distance);
    }
    return line.line();
}

std::string json(const FlushRecord &f) {
    JsonLine line("flush");
    line.number("block", f.block).number("byte", f.byte).number("output", f.output);
    // While undecided, the reference fields are null, because refers_back is then only a default
    // and not a finding.
    if (f.undecided) return line.string("kind", "undecided").null("refers_back").null("referring_block").line();
    line.string("kind", f.refers_back ? "sync" : "sync_or_full").boolean("refers_back", f.refers_back);
    if (f.refers_back) {
        line.number("referring_block", f.referring_block);
    } else {
        line.null("referring_block");
    }
    return line.line();
}

std::string json(const TrailerRecord &t) {
    // The chain works on a temporary that lives until the end of the statement, and line() copies
    // the text out before then.
    return JsonLine("trailer")
        .string("check", t.crc32 ? "crc32" : "adler32")
        .number("byte", t.byte)
        .string("held", hex32(t.held))
        .string("computed", hex32(t.computed))
        .boolean("match", t.held == t.computed)
        .line();
}

// "where", and "block" when it is a block.
JsonLine &place_fields(JsonLine &line, Place where, std::uint64_t block) {
    // Hands back the caller's own line so that its chain can go on. "block" is present as null
    // outside blocks, which keeps the keys the same for every place.
    line.string("where", place_name(where));
    return where == Place::Block ? line.number("block", block) : line.null("block");
}

std::string json(const DamageRecord &d) {
    JsonLine line("damage");
    return place_fields(line, d.where, d.block)
        .number("byte", d.bit / 8)
        .number("bit", d.bit % 8)
        .string("message", d.message)
        .line();
}

std::string json(const ResyncRecord &r) {
    return JsonLine("resync")
        .number("from_byte", r.from_byte)
        .number("to_byte", r.to_byte)
        .number("skipped_bytes", r.to_byte - r.from_byte)
        .boolean("found", r.found)
        .number("output", r.output)
        .line();
}

std::string json(const IncompleteRecord &i) {
    JsonLine line("incomplete");
    return place_fields(line, i.where, i.block).number("byte", i.byte).line();
}

std::string json(const SummaryRecord &s) {
    JsonLine line("summary");
    line.number("blocks", s.blocks)
        .number("stored", s.by_type[kStored])
        .number("fixed", s.by_type[kFixed])
        .number("dynamic", s.by_type[kDynamic])
        .number("reserved", s.by_type[kReserved])
        .number("flush_points", s.flush_points)
        .number("sync_flushes", s.sync_flushes)
        .number("input_bytes", s.input_bytes)
        .number("output_bytes", s.output_bytes);
    // Null marks an empty input, where the text form drops the ratio.
    if (s.input_bytes > 0) {
        line.real("ratio", mean(s.output_bytes, s.input_bytes));
    } else {
        line.null("ratio");
    }
    return line.number("literals", s.literals)
        .number("matches", s.matches)
        .number("match_bytes", s.match_bytes)
        .number("blocks_not_shown", s.blocks_not_shown)
        .number("members", s.members)
        .boolean("complete", s.complete)
        .line();
}

} // namespace

// The generic lambda is instantiated for every alternative of Record, so a new record type needs
// both a json and a text overload before this builds.
std::string render(const Record &record, ExplainFormat format) {
    return std::visit(
        [format](const auto &r) { return format == ExplainFormat::Json ? json(r) : text(r); },
        record);
}

} // namespace orvz_tool

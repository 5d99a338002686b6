// Reads the orvz command line into Options; every mistake becomes a usage error with a reason.
#include "tools/options.h"

#include <charconv>
#include <cstdint>
#include <string_view>
#include <system_error>

namespace orvz_tool {
namespace {

// Options that take a value, by their long name; the short -o is mapped onto "output".
bool takes_value(std::string_view name) {
    // The parser asks this before it calls apply(), to decide whether the option consumes a value.
    // A name whose value apply() reads must be listed here or be known to
    // index_option_takes_value(); otherwise the word after it would be parsed as a separate
    // argument and apply() would see an empty string.
    return name == "output" || name == "dict" || name == "in-chunk" || name == "out-chunk" ||
           name == "format" || name == "blocks" || index_option_takes_value(name);
}

// Applies one option. Returns an error text, or an empty string.
std::string apply(Options &opt, std::string_view name, const std::string *value) {
    // parse_options() passes a pointer to a real string in each call, empty for plain flags, so
    // the branches below dereference `value` without a check. Repeating an option is no error, and
    // the last value wins: `--blocks 5 --blocks 9` leaves 9.
    if (name == "test") {
        opt.test = true;
    } else if (name == "quiet") {
        opt.quiet = true;
    } else if (name == "resync") {
        opt.resync = true;
    } else if (name == "binding") {
        opt.binding = true;
    } else if (name == "stats") {
        opt.stats = true;
    } else if (name == "force") {
        opt.force = true;
    } else if (name == "explain") {
        opt.explain = true;
    } else if (name == "json") {
        opt.json = true;
    } else if (name == "blocks") {
        std::uint64_t count = 0;
        const char *last = value->data() + value->size();
        const auto [end, ec] = std::from_chars(value->data(), last, count);
        // The whole text has to be digits: `12x` stops with end before last, `-1` and `+1` fail at
        // their first character, and a count beyond 64 bits sets ec. Zero is accepted here, unlike
        // in parse_size().
        if (ec != std::errc{} || end != last || value->empty()) {
            return "--blocks: invalid count '" + *value + "' (a whole number, 0 or more)";
        }
        opt.blocks = count;
    } else if (name == "help") {
        opt.help = true;
    } else if (name == "version") {
        opt.version = true;
    } else if (name == "output") {
        // An empty value does get this far, from `--output=` or from an empty quoted word, because
        // the parser only checks that a value is present.
        if (value->empty()) return "-o: the output file name is empty";
        opt.output = *value;
        opt.output_given = true;
    } else if (name == "dict") {
        if (value->empty()) return "--dict: the dictionary file name is empty";
        opt.dictionary = *value;
    } else if (name == "format") {
        if (*value == "auto") {
            opt.framing = FRAMING_AUTO;
        } else if (*value == "zlib") {
            opt.framing = FRAMING_ZLIB;
        } else if (*value == "gzip") {
            opt.framing = FRAMING_GZIP;
        } else if (*value == "raw") {
            opt.framing = FRAMING_RAW;
        } else {
            return "--format: unknown format '" + *value + "' (auto, zlib, gzip or raw)";
        }
        // Set for each accepted format, `auto` included, so that the --binding check in
        // parse_options() can tell a format that was asked for from the default.
        opt.format_given = true;
    } else if (name == "in-chunk" || name == "out-chunk") {
        const auto size = parse_size(*value);
        // Zero, too large and malformed sizes all come back as no value, so one message with the
        // accepted syntax covers them; `name` tells which of the two options was at fault.
        if (!size) {
            return "--" + std::string(name) + ": invalid size '" + *value +
                   "' (" + std::string(kSizeSyntax) + ")";
        }
        (name == "in-chunk" ? opt.in_chunk : opt.out_chunk) = *size;
    } else if (name == "verify") {
        opt.access.verify = true;
    } else if (is_index_option(name)) {
        return apply_index_option(opt.access, name, *value);
    } else {
        return "unknown option '--" + std::string(name) + "'";
    }
    return {};
}

// Short options become long names here, so that both spellings go through the same takes_value()
// and apply(). An empty result means an unknown letter. A new short option needs a case here and a
// branch in apply() for the name returned.
std::string long_name_of(char short_name) {
    switch (short_name) {
    case 't':
        return "test";
    case 'q':
        return "quiet";
    case 'o':
        return "output";
    case 'f':
        return "force";
    case 'h':
        return "help";
    case 'V':
        return "version";
    default:
        return {};
    }
}

} // namespace

// Reads a decimal count and then an optional binary unit. For `64K` the digits give 64, the suffix
// `K` gives 1024, and the result is 65536. No value is returned for anything else, such as `64KB`,
// or `1.5M`, where the digits stop at the point and `.5M` is no known suffix.
std::optional<std::size_t> parse_size(const std::string &text) {
    std::uint64_t count = 0;
    const char *first = text.data();
    const char *last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, count);
    // Unlike the --blocks check, this lets text remain after the digits, since that is the unit; a
    // lone `K` has no digits and is refused.
    if (ec != std::errc{} || end == first) return std::nullopt;
    std::uint64_t unit = 1;
    const std::string_view suffix(end, static_cast<std::size_t>(last - end));
    if (suffix == "K" || suffix == "k" || suffix == "KiB") {
        unit = 1024;
    } else if (suffix == "M" || suffix == "m" || suffix == "MiB") {
        unit = 1024 * 1024;
    } else if (suffix == "G" || suffix == "g" || suffix == "GiB") {
        unit = 1024 * 1024 * 1024;
    } else if (!suffix.empty()) {
        return std::nullopt;
    }
    // Dividing the limit instead of multiplying the count avoids overflow: 18014398509481984K is
    // 2^54 * 1024 = 2^64, which would wrap to 0 and slip under the limit. After this test the
    // product on the next line is at most kMaxChunk.
    if (count == 0 || count > kMaxChunk / unit) return std::nullopt;
    return static_cast<std::size_t>(count * unit);
}

// Works in two passes. The loop goes through the words from left to right, applies each option at
// once and collects the FILEs; after it come the checks of options against each other, which need
// the complete set and so do not depend on the order on the command line. The first error ends the
// parse with its text in parsed.error, and parsed.options then holds only what was applied so far,
// so callers must look at the error first.
ParseResult parse_options(const std::vector<std::string> &args) {
    ParseResult parsed;
    Options &opt = parsed.options;
    std::vector<std::string> files;
    bool options_ended = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // The length test covers the empty string as well as a single character, and keeps arg[1]
        // valid further down. A FILE does not end the options: in `a.zz -t` the -t still counts.
        if (options_ended || arg == "-" || arg.size() < 2 || arg[0] != '-') {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            // Only the first `--` is dropped; a second one meets options_ended above and is taken
            // as a FILE.
            options_ended = true;
            continue;
        }
        if (arg[1] == '-') {
            // --name, --name=value or --name value.
            const std::size_t eq = arg.find('=');
            // For `--format=raw` the equals sign is at index 8, so substr(2, 6) gives `format`.
            // Only the first equals sign splits, so `--dict=a=b` names the file `a=b`.
            const std::string name =
                arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
            std::string value;
            if (takes_value(name)) {
                if (eq != std::string::npos) {
                    value = arg.substr(eq + 1);
                } else if (i + 1 < args.size()) {
                    // The next word is taken whatever it looks like, so `--output -t` writes to a
                    // file named `-t`. Advancing i keeps the outer loop from reading that word
                    // again.
                    value = args[++i];
                } else {
                    parsed.error = "option '--" + name + "' needs a value";
                    return parsed;
                }
            } else if (eq != std::string::npos) {
                parsed.error = "option '--" + name + "' takes no value";
                return parsed;
            }
            parsed.error = apply(opt, name, &value);
            if (!parsed.error.empty()) return parsed;
            continue;
        }
        // A group of short options such as -tq; -o takes the rest of the group or the next word.
        for (std::size_t k = 1; k < arg.size(); ++k) {
            // Looked up one letter at a time, so the letters before an unknown one have already
            // been applied when the error is returned.
            const std::string name = long_name_of(arg[k]);
            if (name.empty()) {
                parsed.error = std::string("unknown option '-") + arg[k] + "'";
                return parsed;
            }
            std::string value;
            if (takes_value(name)) {
                if (k + 1 < arg.size()) {
                    // In `-tqoOUT` the letters t and q are applied as flags, then o takes `OUT`.
                    // An equals sign has no special meaning here: `-o=x` names the file `=x`.
                    value = arg.substr(k + 1);
                } else if (i + 1 < args.size()) {
                    value = args[++i];
                } else {
                    parsed.error = std::string("option '-") + arg[k] + "' needs a value";
                    return parsed;
                }
                parsed.error = apply(opt, name, &value);
                if (!parsed.error.empty()) return parsed;
                // The value used up the rest of the group or the next word, so no letters remain
                // to be read as options.
                break;
            }
            parsed.error = apply(opt, name, &value);
            if (!parsed.error.empty()) return parsed;
        }
    }

    // Help and version skip the checks below, so `-h --json` is no error. A mistake found in the
    // loop has already returned, so `--bogus -h` still is one.
    if (opt.help || opt.version) return parsed;
    // Without a FILE the default in opt.inputs stays; `files` remains the record of whether one
    // was named, which the index check below needs.
    if (!files.empty()) opt.inputs = files;
    if (opt.explain && opt.inputs.size() > 1) {
        parsed.error = "--explain reports on one input; give one FILE per run";
        return parsed;
    }
    // -t with --index FILE alone still writes the index, which -o may name: the index options
    // have their own rule.
    if (opt.test && opt.output != "-" && !has_index_option(opt.access)) {
        parsed.error = "-t writes no output, so it cannot be combined with -o";
        return parsed;
    }
    // These checks run in order and stop at the first conflict, so a command line with several
    // gets a message about one only.
    if (opt.binding && (opt.dictionary || opt.resync)) {
        parsed.error = "--binding decodes through the binding class, which has no dictionary or "
                       "resynchronisation operation; drop --binding to use --dict or --resync";
        return parsed;
    }
    if (opt.binding) {
        // The binding class reads zlib streams only.
        if (opt.format_given && opt.framing != FRAMING_ZLIB) {
            // An explicit `--format auto` is refused as well, because format_given is set and the
            // framing is not zlib.
            parsed.error = "--binding reads zlib streams only; drop --binding to read other formats";
            return parsed;
        }
        // Without --format the framing still has its default at this point, so it is pinned to
        // what the binding reads.
        opt.framing = FRAMING_ZLIB;
    }
    if ((opt.json || opt.blocks) && !opt.explain) {
        parsed.error = "--json and --blocks shape the report of --explain; add --explain";
        return parsed;
    }
    // Whether a FILE was named is passed separately, because opt.inputs alone may hold just the
    // default. The call is also handed opt.access_mode, which the next check reads, so it has to
    // stay ahead of that check.
    parsed.error = check_index_options(opt, !files.empty(), opt.access_mode);
    if (!parsed.error.empty()) return parsed;
    if (opt.access_mode != IndexMode::None && opt.inputs.size() > 1) {
        parsed.error = "--index, --index-out, --range and --threads work on one FILE; give one per run";
        return parsed;
    }
    // With `--binding --format gzip --explain` the format conflict above is reported instead of
    // this one.
    if (opt.explain && opt.binding) {
        parsed.error = "--explain listens to the engine itself, which the binding class does not "
                       "let it reach; drop --binding";
        return parsed;
    }
    return parsed;
}

// Adjacent literals join into a single string with static lifetime, so the caller must not free
// it. The sizes, defaults and option names in it are plain text, not tied to the constants or to
// apply(), and have to be changed here by hand whenever those change.
const char *usage_text() {
    return "Usage: orvz [OPTIONS] [FILE...]\n"
           "Decompress zlib streams, gzip files (every member) or raw deflate data from each FILE\n"
           "in turn (standard input when there is none, or for -) to standard output.\n"
           "\n"
           "  -o, --output OUT   write the decompressed bytes of every FILE to OUT instead of\n"
           "                     standard output; OUT takes its name only when every FILE\n"
           "                     decoded completely, else what was decoded is kept in\n"
           "                     OUT.partial and OUT stays as it was\n"
           "  -f, --force        let -o replace an existing OUT (or OUT.partial), and --index an\n"
           "                     existing index\n"
           "  -t, --test         decode and verify each FILE without writing output\n"
           "      --format F     what to read: auto (the default: gzip when the data starts with\n"
           "                     the gzip magic 1F 8B, zlib otherwise), zlib, gzip, or raw\n"
           "                     (deflate blocks without header or trailer)\n"
           "      --dict FILE    preset dictionary for a zlib stream whose header asks for one,\n"
           "                     or for raw deflate data\n"
           "      --resync       on damaged data, skip to the next full-flush point and go on\n"
           "      --in-chunk N   compressed bytes offered per engine call (default 64K)\n"
           "      --out-chunk N  output room offered per engine call (default 256K)\n"
           "      --binding      decode through the OrvZlibClass binding (same output; zlib only)\n"
           "      --stats        report sizes, ratio, time (and the rate, for 1 ms or more)\n"
           "                     on standard error, and a gzip file's member count, name and\n"
           "                     modification time\n"
           "      --explain      report the stream's header, blocks, flush points, trailer and\n"
           "                     damage on standard output; decompressed bytes go only to -o;\n"
           "                     one FILE only\n"
           "      --json         with --explain: one JSON object per line\n"
           "      --blocks N     with --explain: at most N block lines (the summary counts all)\n"
           "      --index FILE   alone: write an index of FILE's access points to -o INDEX\n"
           "                     (default FILE.idx), made only if the whole stream checks out,\n"
           "                     so -t may be added; with --range or --threads: the index to use\n"
           "      --spacing N    output bytes between access points (default 4M: the index stays\n"
           "                     under 1% of the output)\n"
           "      --range START:LENGTH  write (with -t: check) bytes [START, START+LENGTH) of\n"
           "                     the decompressed data, from the nearest access point of --index\n"
           "                     INDEX if given; a range that starts or runs past the end of the\n"
           "                     data writes the bytes that exist, then fails (exit 2)\n"
           "      --verify       with --range and --index: decode on to the next access point,\n"
           "                     so that an index from elsewhere cannot give other bytes than\n"
           "                     the ones asked for (costs up to the spacing of decoding)\n"
           "      --index-out INDEX  also write an index while decompressing FILE (also with\n"
           "                     --threads N); never to the file that -o names\n"
           "      --threads N    decompress (or with -t test) FILE on N threads (0: one per core),\n"
           "                     from the access points of --index INDEX if given; without an\n"
           "                     index FILE may be standard input; every check value is still\n"
           "                     verified\n"
           "  -q, --quiet        no progress line and no warnings\n"
           "  -h, --help         show this help and exit\n"
           "  -V, --version      show the engine's version and exit\n"
           "\n"
           "Sizes N are byte counts from 1 to 1G, optionally followed by K, M or G (binary\n"
           "units; k, KiB and the like also work). A long option's value may also follow an\n"
           "equals sign (--format=raw, --dict=FILE); short options combine (-tq, -oOUT);\n"
           "-- ends the options, so that a FILE whose name starts with - can follow it.\n"
           "\n"
           "A failure in one FILE is reported and the next FILE is still decoded. When the\n"
           "reader of standard output goes away, orvz ends quietly by SIGPIPE.\n"
           "\n"
           "Exit status (of several FILEs the most serious: 2, then 1, then 3, then 0):\n"
           "  0  every FILE a complete, valid stream (of a gzip file: every member), perhaps\n"
           "     followed by zero bytes (padding; a warning says how many)\n"
           "  1  damaged or incomplete data\n"
           "  2  usage, dictionary, open, read or write errors, or an existing OUT without -f\n"
           "  3  decoded completely, but bytes after a stream that are not all zero were\n"
           "     ignored (a warning says how many, except under -q); the output is as for 0\n"
           "\n"
           "Examples:\n"
           "  orvz capture.zz > capture.raw     decompress a file to standard output\n"
           "  orvz -o capture.raw capture.zz    write to a file (add -f to replace one)\n"
           "  orvz -t *.gz                      verify each file, report each failure\n"
           "  orvz --format raw data.def        raw deflate data (no header or trailer)\n"
           "  orvz --dict shared.dict c.zz      a stream made with a preset dictionary\n"
           "  orvz --resync bad.zz > part.raw   keep what follows each damaged stretch\n"
           "  orvz --in-chunk=1 -t capture.zz   replay a byte-at-a-time viewer\n"
           "  orvz --explain capture.zz         the stream's structure, block by block\n"
           "  orvz --index big.gz               write the index big.gz.idx\n"
           "  orvz --range 1000000:4096 --index big.gz.idx big.gz\n"
           "                                    4096 bytes from output byte 1000000 on\n"
           "  orvz -- -odd-name.zz              a FILE whose name starts with -\n";
}

} // namespace orvz_tool

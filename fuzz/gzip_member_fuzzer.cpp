// Gzip members: the header (every field, into small caller areas) and the trailer, member after
// member. Arbitrary bytes, or members the writer makes from fields and data the input chooses
// (maybe with one byte damaged), decoded whole and in random splits: the same bytes, results,
// messages and header fields; nothing written past an area; every member that ended carries the
// CRC-32 and length of its own output; undamaged members come back with their fields.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/header_areas.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_fuzz::Decoded;
using orvz_fuzz::require;
using orvz_test::Bytes;

// Members read one after another; a bound on their number keeps a run short.
constexpr std::size_t kMostMembers = 32;

struct Limits {
    std::uint32_t name, comment, extra;
};

// A copy of one member's header, needed because the record and its areas are filled again by the
// next member.
struct SeenHeader {
    gzip_header_s fields{};
    std::string name, comment;
    Bytes extra;
    // Leaves out the pointers, which the copy sets to null; the copied texts and bytes are
    // compared in their place.
    bool operator==(const SeenHeader &o) const {
        const gzip_header_s &a = fields, &b = o.fields;
        return a.flags == b.flags && a.text == b.text && a.time == b.time && a.xflags == b.xflags &&
               a.os == b.os && a.extra_len == b.extra_len && a.name_len == b.name_len &&
               a.comment_len == b.comment_len && a.hcrc == b.hcrc && a.done == b.done && name == o.name &&
               comment == o.comment && extra == o.extra;
    }
};

struct Members {
    std::vector<Decoded> decoded;
    std::vector<SeenHeader> headers;
    std::size_t consumed = 0;
};

// What the engine wrote into the areas must be a cut of the field: zero-terminated within the
// room, as long as the field or the room allows, and nothing past the room.
SeenHeader check_and_copy(const orvz_test::HeaderAreas &areas) {
    const gzip_header_s &h = areas.head;
    require(areas.guards_intact(), "a header field was written past its area");
    // 1 is a complete header, 0 one not finished yet, and -1 a stream that is not gzip, which
    // automatic framing lets through.
    require(h.done >= -1 && h.done <= 1, "header record's done out of range");
    SeenHeader seen;
    seen.fields = h;
    // These point into areas that go away when decode_members returns.
    seen.fields.name = seen.fields.comment = seen.fields.extra = nullptr;
    // Lengths and terminators are settled only in a complete header; for any other the copy keeps
    // its texts and extra bytes empty.
    if (h.done == 1) {
        if (h.name_max > 0) {
            require(std::memchr(areas.name.data(), 0, h.name_max) != nullptr, "name not terminated in its area");
            seen.name = areas.name_text();
            // name_len is the full length even when the area cuts the text: a name of 10 in a room
            // of 8 keeps 7 characters and the zero.
            require(seen.name.size() == std::min(h.name_len, h.name_max - 1), "name cut at the wrong length");
        }
        if (h.comment_max > 0) {
            require(std::memchr(areas.comment.data(), 0, h.comment_max) != nullptr, "comment not terminated");
            seen.comment = areas.comment_text();
            require(seen.comment.size() == std::min(h.comment_len, h.comment_max - 1), "comment cut wrongly");
        }
        // The extra field is binary and gets no terminator, so it may fill its room to the last
        // byte.
        seen.extra.assign(areas.extra.begin(), areas.extra.begin() + std::min(h.extra_len, h.extra_max));
        require((h.flags & 0xe0) == 0, "a header with reserved flags was accepted");
    }
    return seen;
}

// Each byte is widened before its shift, since a top byte of 128 or more would not fit a signed
// int once moved up by 24.
std::uint32_t le32(const std::uint8_t *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Reads members on one record. The header record is attached before the first byte goes in and
// serves all members; each one is decoded, its header copied and its trailer checked before
// NextMember starts another.
Members decode_members(std::span<const std::uint8_t> stream, const orvz_fuzz::CallPlan &plan, const Limits &limits,
                       std::int32_t framing) {
    Members m;
    z_stream_s s;
    orvz_fuzz::init_record(s, nullptr, framing);
    orvz_test::HeaderAreas areas(limits.name, limits.comment, limits.extra);
    require(kx_unQMXzipGetHeader(&s, &areas.head) == RESULT_OK, "a fresh gzip stream refused its header record");
    while (m.decoded.size() < kMostMembers) {
        const std::size_t start = m.consumed;
        Decoded d = orvz_fuzz::checked_decode(s, stream.subspan(start), plan);
        m.consumed += d.consumed;
        // Has to happen before NextMember, which resets done for the next header.
        m.headers.push_back(check_and_copy(areas));
        // A gzip header without optional fields takes 10 bytes and the trailer 8, hence the 18; a
        // stream that is not gzip, with done at -1, is exempt.
        if (d.result == RESULT_STREAM_END) {
            // The member's own trailer: CRC-32 and length of exactly its output.
            require(d.consumed >= 18 || areas.head.done == -1, "a gzip member shorter than header and trailer");
            if (areas.head.done == 1) {
                // m.consumed already includes this member, so the 8 bytes before it are the
                // trailer: CRC-32 first, then the length, both low byte first.
                const std::uint8_t *t = stream.data() + m.consumed - 8;
                require(le32(t) == orvz_test::reference_crc32(d.output), "member end with another CRC-32");
                require(le32(t + 4) == static_cast<std::uint32_t>(d.output.size()), "member end with another length");
            }
        }
        // Reading goes on only behind a complete gzip member with bytes left. Stray bytes there
        // are tried as a further member and show up as its result.
        const bool go_on = d.result == RESULT_STREAM_END && areas.head.done == 1 && m.consumed < stream.size();
        m.decoded.push_back(std::move(d));
        if (!go_on) break;
        require(kx_unQMXzipNextMember(&s) == RESULT_OK, "NextMember refused after a member's end");
        require(areas.head.done == 0, "NextMember left the header record filled");
    }
    require(kx_unQMXzipEnd(&s) == RESULT_OK, "End failed");
    return m;
}

// Members made by the writer from fields and data the input chooses.
struct Made {
    Bytes file;
    std::vector<Bytes> data;
    std::vector<orvz_test::GzipFields> fields;
};

// Gives up to 47 bytes while the rooms end at 39, so cut texts occur. A zero byte would end the
// field early in the header, hence the replacement.
std::string text_field(orvz_fuzz::FuzzInput &in) {
    const auto bytes = in.take(in.byte() % 48);
    std::string text(bytes.begin(), bytes.end());
    std::replace(text.begin(), text.end(), '\0', 'z');
    return text;
}

// The order of the reads is the layout of the input, which make_seeds.cpp spells out byte by byte;
// moving one changes what those seeds mean.
Made make_members(orvz_fuzz::FuzzInput &in) {
    Made made;
    // One to three members, well below kMostMembers, so that bound does not cut the reading back
    // short.
    const int count = 1 + in.byte() % 3;
    for (int k = 0; k < count; ++k) {
        // The low five bits switch fields on and the top two choose the block kind: 0x9F asks for
        // all five fields and kind 2.
        const std::uint8_t flags = in.byte();
        orvz_test::GzipFields f;
        f.text = (flags & 1) != 0;
        f.header_crc = (flags & 2) != 0;
        if ((flags & 4) != 0) {
            const auto extra = in.take(in.byte() % 80);
            f.extra = Bytes(extra.begin(), extra.end());
        }
        // A set bit with length 0 gives a name that is present but empty, unlike a clear bit.
        if ((flags & 8) != 0) f.name = text_field(in);
        if ((flags & 16) != 0) f.comment = text_field(in);
        f.mtime = in.u32();
        f.xflags = in.byte();
        f.os = in.byte();
        orvz_test::CompressOptions options;
        options.framing = orvz_test::Framing::Gzip;
        options.gzip = f;
        options.kind = static_cast<orvz_test::CompressOptions::BlockKind>(flags >> 6);
        options.block_size = 1 + in.byte() * 16u;
        // rest() does not move the read position, so only the last member may use it; a member
        // after it would read the same bytes again.
        const auto data = k + 1 == count ? in.rest() : in.take(in.u16() % 3000);
        const Bytes member = orvz_test::compress(data, options);
        made.file.insert(made.file.end(), member.begin(), member.end());
        made.data.emplace_back(data.begin(), data.end());
        made.fields.push_back(f);
    }
    return made;
}

// An undamaged member's fields, as the areas keep them.
void require_fields(const SeenHeader &seen, const orvz_test::GzipFields &f, const Limits &limits) {
    const gzip_header_s &h = seen.fields;
    require(h.done == 1, "a made member's header did not complete");
    require(h.text == (f.text ? 1 : 0) && h.hcrc == (f.header_crc ? 1 : 0), "FTEXT or FHCRC lost");
    require(h.time == f.mtime && h.xflags == f.xflags && h.os == f.os, "MTIME, XFL or OS lost");
    // The expected cut: the terminator takes one place, so a room of 1 gives an empty text just as
    // a room of 0 does.
    const auto cut = [](const std::string &text, std::uint32_t room) {
        return room == 0 ? std::string() : text.substr(0, room - 1);
    };
    require(h.name_len == (f.name ? f.name->size() : 0) && seen.name == cut(f.name.value_or(""), limits.name),
            "FNAME lost");
    require(h.comment_len == (f.comment ? f.comment->size() : 0) &&
                seen.comment == cut(f.comment.value_or(""), limits.comment),
            "FCOMMENT lost");
    const Bytes extra = f.extra.value_or(Bytes{});
    require(h.extra_len == extra.size() &&
                seen.extra == Bytes(extra.begin(), extra.begin() + std::min<std::size_t>(extra.size(), limits.extra)),
            "FEXTRA lost");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    // Bit 0 makes members, bit 1 damages one byte and counts only together with bit 0, bit 2 turns
    // on automatic framing.
    const std::uint8_t mode = in.byte();
    orvz_fuzz::SplitRng rng(in.u32());
    // A braced list is evaluated left to right, so the input gives name, comment and extra in that
    // order.
    const Limits limits{static_cast<std::uint32_t>(in.byte() % 40), static_cast<std::uint32_t>(in.byte() % 40),
                        static_cast<std::uint32_t>(in.byte() % 40)};
    const std::int32_t framing = (mode & 4) != 0 ? FRAMING_AUTO : FRAMING_GZIP;

    Made made;
    bool damaged = false;
    if ((mode & 1) != 0) {
        made = make_members(in);
        if ((mode & 2) != 0 && !made.file.empty()) {
            // One byte changed anywhere: header, blocks or trailer.
            made.file[rng.next() % made.file.size()] ^= static_cast<std::uint8_t>(1 + rng.next() % 255);
            // The XOR value is 1 to 255, never 0, so the byte did change and the comparison with
            // the made data no longer applies.
            damaged = true;
        }
    } else {
        const auto rest = in.rest();
        made.file.assign(rest.begin(), rest.end());
    }
    const std::span<const std::uint8_t> file = made.file;

    // One more than the file and than the cap, so a single call can take everything, and an empty
    // file still gives a chunk size above 0.
    const orvz_fuzz::CallPlan whole{[&] { return file.size() + 1; }, [] { return orvz_fuzz::kOutputCap + 1; },
                                    [] { return false; }};
    const orvz_fuzz::CallPlan split{[&] { return rng.chunk(); }, [&] { return rng.area(); }, [] { return false; }};
    const Members a = decode_members(file, whole, limits, framing);
    const Members b = decode_members(file, split, limits, framing);
    require(a.decoded.size() == b.decoded.size(), "splits saw another number of members");
    for (std::size_t k = 0; k < a.decoded.size(); ++k) {
        orvz_fuzz::require_same(a.decoded[k], b.decoded[k], "gzip member: one call and splits");
        if (!a.decoded[k].capped && !b.decoded[k].capped) {
            require(a.headers[k] == b.headers[k], "splits read another header");
        }
    }

    // Only undamaged made members have a known answer; for other files the two runs can merely be
    // held against each other.
    if ((mode & 1) != 0 && !damaged) {
        require(a.decoded.size() == made.data.size(), "made members were not all read");
        for (std::size_t k = 0; k < a.decoded.size(); ++k) {
            if (a.decoded[k].capped) return 0;
            require(a.decoded[k].result == RESULT_STREAM_END, "a made member did not end");
            require(a.decoded[k].output == made.data[k], "a made member decoded to other bytes");
            require_fields(a.headers[k], made.fields[k], limits);
        }
        // The last trailer must end the file exactly, with no byte left over or counted twice
        // between members.
        require(a.consumed == file.size(), "made members were not consumed exactly");
    }
    return 0;
}

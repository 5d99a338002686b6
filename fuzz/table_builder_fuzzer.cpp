// Code lengths straight into the table builder, as the dynamic header hands them over: a
// literal/length table and a distance table one after the other in the growable storage, or a
// code-length table in caller arrays, with allocation failures on request. Every code is
// looked up by the table rule and must give its own symbol and length; rejected and failed
// builds must leave the storage as the next build needs it. Accepted literal/length and distance
// codes are also built as the fast loop's packed tables, into storage of exactly the size the
// state gives them, and every code must resolve there to its own entry; a one-level code's
// packed table made along with its decoding table must be that table, every bit pattern. A
// code counted without its table (as the dynamic header does) must get the build's verdict and
// extent, and its packed table made from the count must be the one made from the lengths.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/decoder_state.h"
#include "fuzz/checked_decoder.h"
#include "fuzz/fuzz_input.h"
#include "huffman/decode_codes.h"
#include "huffman/packed_table.h"
#include "huffman/table.h"
#include "tests/support/code_lengths.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz::DecoderState;
using orvz::ST_DATA_ERROR;
using orvz::ST_MEM_ERROR;
using orvz::ST_OK;
using orvz_fuzz::require;

struct Limits {
    int R, M;
    bool in_storage;
    // Set (0 literal/length, 1 distance): built by build_table_and_packed, whose packed table
    // of a one-level code must be the packed builder's, entry for entry.
    int packed_kind = -1;
};

// What the lengths are by Kraft's inequality, worked out here without the builder.
struct Verdict {
    int L = 0;          // longest length
    int codes = 0;      // symbols with a code
    bool over = false;  // over-subscribed
    bool incomplete = false;
};

Verdict judge(const std::vector<std::uint8_t> &lengths) {
    Verdict v;
    std::uint64_t kraft = 0; // sum of 2^(15 - l)
    for (std::uint8_t l : lengths) {
        if (l == 0) continue;
        ++v.codes;
        v.L = std::max<int>(v.L, l);
        kraft += std::uint64_t{1} << (15 - l);
    }
    v.over = kraft > (1u << 15);
    v.incomplete = kraft < (1u << 15);
    return v;
}

std::uint32_t reversed(std::uint32_t code, int n) {
    std::uint32_t r = 0;
    for (int i = 0; i < n; ++i) r |= ((code >> i) & 1u) << (n - 1 - i);
    return r;
}

// A table as the symbol decoders see it, with every probe checked against the table's extent.
struct View {
    const std::uint16_t *syms;
    const std::uint8_t *lens;
    std::uint32_t extent;
    int r, m, L;

    std::uint32_t find(std::uint32_t hold) const {
        std::uint32_t i = hold & orvz::bit_masks[r];
        require(i < extent, "level-1 index outside the table");
        if (lens[i] == orvz::MARK_LINK) {
            i = syms[i] + ((hold & orvz::bit_masks[m]) >> r);
            require(i < extent, "level-2 index outside the table");
            if (lens[i] == orvz::MARK_LINK) {
                i = syms[i] + ((hold & orvz::bit_masks[L]) >> m);
                require(i < extent, "level-3 index outside the table");
                require(lens[i] != orvz::MARK_LINK, "a fourth level");
            }
        }
        return i;
    }
};

struct Snapshot {
    std::vector<std::uint16_t> syms;
    std::vector<std::uint8_t> lens;
    std::int32_t used, cap;
};

Snapshot snapshot(const DecoderState *st) {
    Snapshot s{{}, {}, st->dyn_used, st->dyn_cap};
    if (st->dyn_cap > 0) {
        s.syms.assign(st->dyn_syms, st->dyn_syms + st->dyn_cap);
        s.lens.assign(st->dyn_lens, st->dyn_lens + st->dyn_cap);
    }
    return s;
}

// The storage invariant whenever no build runs: from dyn_used on, symbol 0 and marker 255;
// capacity in steps of 512, above what is used.
void require_clean_storage(const DecoderState *st) {
    require(st->dyn_cap % orvz::kStorageStep == 0 && st->dyn_used >= 0, "storage capacity not in steps");
    if (st->dyn_cap == 0) return;
    require(st->dyn_used < st->dyn_cap, "storage full to its capacity");
    for (std::int32_t i = st->dyn_used; i < st->dyn_cap; ++i)
        require(st->dyn_syms[i] == 0 && st->dyn_lens[i] == orvz::MARK_INVALID, "storage beyond dyn_used not clean");
}

// Entries [0, n) as they were.
void require_kept(const DecoderState *st, const Snapshot &before, std::int32_t n) {
    for (std::int32_t i = 0; i < n; ++i)
        require(st->dyn_syms[i] == before.syms[static_cast<std::size_t>(i)] &&
                    st->dyn_lens[i] == before.lens[static_cast<std::size_t>(i)],
                "a build changed an earlier table");
}

// Builds `lengths` (placed in the state's lens at `at`) and checks the outcome in full.
// Returns the build's status.
std::int32_t build_and_check(z_stream_s &s, const std::vector<std::uint8_t> &lengths, std::size_t at,
                             const Limits &lim, orvz_fuzz::FuzzInput &in) {
    DecoderState *st = orvz::state_of(&s);
    std::copy(lengths.begin(), lengths.end(), st->lens + at);
    st->lens_cur = st->lens + at;
    st->have = static_cast<std::int32_t>(lengths.size());
    const std::int32_t max_len_before = st->max_len;
    const Snapshot before = snapshot(st);

    // What the dynamic header works out without building the storage's table (its verdict,
    // extent and packed table), before the build, which must agree.
    std::vector<std::uint16_t> coded;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        if (lengths[k] != 0) coded.push_back(static_cast<std::uint16_t>(k));
    }
    orvz::CodeShape shape;
    std::int32_t measured_max_len = max_len_before;
    const std::int32_t measured = orvz::shape_code(st->lens_cur, coded.data(), static_cast<std::int32_t>(coded.size()),
                                                   true, shape, measured_max_len);

    std::uint16_t caller_syms[orvz::kCodeLengthTable] = {};
    std::uint8_t caller_lens[orvz::kCodeLengthTable] = {};
    std::int32_t count = -1;
    // Garbage where the packed table goes: a one-level build must write all of it that is used.
    constexpr std::uint32_t kGarbage = 0xA5A5A5A5u;
    std::vector<std::uint32_t> packed(orvz::kPackedLitEnough, kGarbage);
    const bool dist = lim.packed_kind == 1;
    const std::int32_t r =
        lim.packed_kind >= 0
            ? orvz::build_table_and_packed(&s, st, lim.in_storage ? nullptr : caller_syms,
                                           lim.in_storage ? nullptr : caller_lens, lim.R, lim.M, &count,
                                           packed.data(),
                                           dist ? orvz::packed_dist_templates : orvz::packed_lit_templates)
        : lim.in_storage ? orvz::build_table(&s, st, nullptr, nullptr, lim.R, lim.M, &count)
                         : orvz::build_table(&s, st, caller_syms, caller_lens, lim.R, lim.M, &count);
    require(st->have == static_cast<std::int32_t>(lengths.size()) && st->lens_cur == st->lens + at,
            "the builder moved its input");
    require_clean_storage(st);

    const Verdict v = judge(lengths);
    const bool single = v.L == 1 && v.codes == 1;
    const bool acceptable = v.codes > 0 && !v.over && (!v.incomplete || (single && lim.in_storage));
    if (r == ST_MEM_ERROR) {
        require(lim.in_storage && acceptable, "memory error for a build that needs no memory");
        require(measured == ST_OK, "measured as unacceptable, built out of memory");
        require(st->dyn_used == before.used, "a failed build advanced dyn_used");
        require_kept(st, before, before.used);
        return r;
    }
    if (!acceptable) {
        require(r == ST_DATA_ERROR, "unacceptable lengths accepted");
        require(!lim.in_storage || measured == ST_DATA_ERROR, "unacceptable lengths measured");
        require(st->max_len == (v.codes == 0 ? max_len_before : v.L), "max_len after a rejected build");
        const Snapshot after = snapshot(st);
        require(after.syms == before.syms && after.lens == before.lens && after.used == before.used,
                "a rejected build wrote to the storage");
        return r;
    }
    require(r == ST_OK, "acceptable lengths rejected");
    require(st->max_len == v.L, "max_len is not the longest length");
    if (lim.in_storage) {
        require(measured == ST_OK && measured_max_len == v.L, "accepted lengths measured otherwise");
        require(orvz::table_extent(shape.counts, v.L, lim.R, lim.M) == count,
                "the measured extent is not the built one");
        if (lim.packed_kind >= 0) {
            // The header's packed table, from the shape: the packed builder's, entry for entry.
            const bool dist_kind = lim.packed_kind == 1;
            std::vector<std::uint32_t> from_shape(orvz::kPackedLitEnough, 0);
            std::vector<std::uint32_t> from_lengths(orvz::kPackedLitEnough, 0);
            const auto n = static_cast<std::int32_t>(lengths.size());
            const std::int32_t bits_shape = dist_kind ? orvz::build_packed_dist_table(from_shape.data(), shape)
                                                      : orvz::build_packed_lit_table(from_shape.data(), shape);
            const std::int32_t bits_lengths =
                dist_kind ? orvz::build_packed_dist_table(from_lengths.data(), lengths.data(), n)
                          : orvz::build_packed_lit_table(from_lengths.data(), lengths.data(), n);
            require(bits_shape == bits_lengths && from_shape == from_lengths,
                    "the packed table of a shape differs from the one of its lengths");
        }
    }
    if (lim.packed_kind >= 0) {
        if (v.L <= lim.R) {
            // Every bit pattern of the first level: the fused table is the packed builder's.
            std::vector<std::uint32_t> built(orvz::kPackedLitEnough);
            const auto n = static_cast<std::int32_t>(lengths.size());
            const std::int32_t bits = dist ? orvz::build_packed_dist_table(built.data(), lengths.data(), n)
                                           : orvz::build_packed_lit_table(built.data(), lengths.data(), n);
            require(bits == v.L, "a one-level code's packed width");
            require(std::equal(built.begin(), built.begin() + (1 << v.L), packed.begin()),
                    "a packed table made with the decoding table differs from the packed builder's");
        } else {
            require(std::all_of(packed.begin(), packed.end(), [](std::uint32_t e) { return e == kGarbage; }),
                    "a two-level code's build wrote a packed table");
        }
    }
    require(count > 0 && count < 65536, "extent out of range");
    if (lim.in_storage) {
        require(st->dyn_used == before.used + count, "dyn_used did not grow by the extent");
        require_kept(st, before, before.used);
    }

    const std::size_t base = lim.in_storage ? static_cast<std::size_t>(before.used) : 0;
    const View table{lim.in_storage ? st->dyn_syms + base : caller_syms,
                     lim.in_storage ? st->dyn_lens + base : caller_lens,
                     static_cast<std::uint32_t>(count),
                     std::min(v.L, lim.R),
                     std::min(v.L, lim.M),
                     v.L};
    if (!lim.in_storage) require(count <= orvz::kCodeLengthTable, "code-length table too large");

    // Every entry is a leaf or a link to a sub-table inside the extent; only the lone code of
    // length 1 leaves one entry without a code.
    std::uint32_t invalid = 0;
    for (std::uint32_t i = 0; i < table.extent; ++i) {
        const std::uint8_t mark = table.lens[i];
        if (mark == orvz::MARK_INVALID) {
            ++invalid;
        } else if (mark == orvz::MARK_LINK) {
            require(table.syms[i] >= (1u << table.r) && table.syms[i] < table.extent, "link outside the table");
        } else {
            require(mark <= v.L && table.syms[i] < lengths.size() && lengths[table.syms[i]] == mark,
                    "leaf with a symbol or length the code does not have");
        }
    }
    require(invalid == (single ? 1u : 0u), "entries without a code in a complete code");

    // Canonical codes (RFC 1951 section 3.2.2), looked up as they arrive with random bits
    // after them.
    std::uint32_t bl_count[16] = {}, next_code[16] = {};
    for (std::uint8_t l : lengths) ++bl_count[l];
    bl_count[0] = 0;
    for (int bits = 1, code = 0; bits <= 15; ++bits) {
        code = (code + static_cast<int>(bl_count[bits - 1])) << 1;
        next_code[bits] = static_cast<std::uint32_t>(code);
    }
    orvz_fuzz::SplitRng rng(in.u16() | 0x40000u);
    for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
        const int l = lengths[sym];
        if (l == 0) continue;
        const std::uint32_t arriving = reversed(next_code[l]++, l);
        for (int k = 0; k < 4; ++k) {
            const std::uint32_t hold = arriving | (rng.next() << l);
            const std::uint32_t i = table.find(hold);
            require(table.syms[i] == sym && table.lens[i] == l, "a code does not decode to its symbol");
        }
    }
    return r;
}

// The packed table of accepted lengths: every code, followed by random bits, resolves (through
// at most one link) to an entry of its own length that says what its symbol means.
void check_packed(const std::vector<std::uint8_t> &lengths, bool distance, orvz_fuzz::FuzzInput &in) {
    std::vector<std::uint32_t> table(distance ? orvz::kPackedDistEnough : orvz::kPackedLitEnough);
    const auto n = static_cast<std::int32_t>(lengths.size());
    const std::uint32_t bits = static_cast<std::uint32_t>(
        distance ? orvz::build_packed_dist_table(table.data(), lengths.data(), n)
                 : orvz::build_packed_lit_table(table.data(), lengths.data(), n));
    const auto codes = orvz_test::arrival_codes(lengths);
    orvz_fuzz::SplitRng rng(in.u16() | 0x50000u);
    for (std::size_t sym = 0; sym < lengths.size(); ++sym) {
        const std::uint32_t l = lengths[sym];
        if (l == 0) continue;
        const std::uint32_t hold = codes[sym] | (rng.next() << l);
        std::uint32_t e = table[hold & ((1u << bits) - 1)];
        if ((e & orvz::kPackedExceptional) && (e & orvz::kPackedLink)) {
            const std::uint32_t sub = orvz::packed_value(e) + ((hold >> bits) & ((1u << orvz::packed_code_length(e)) - 1));
            require(sub < table.size(), "link past the packed table");
            e = table[sub];
        }
        const bool meaningless = distance ? sym >= 30 : sym >= 286;
        if (meaningless) {
            require((e & (orvz::kPackedExceptional | orvz::kPackedLink | orvz::kPackedEndOfBlock |
                          orvz::kPackedLiteral)) == orvz::kPackedExceptional,
                    "a meaningless symbol has a packed entry");
        } else if (!distance && sym < 256) {
            require((e & orvz::kPackedLiteral) && orvz::packed_total(e) == l &&
                        (orvz::packed_value(e) & 0xffu) == sym,
                    "a literal's packed entry is wrong");
        } else if (!distance && sym == 256) {
            require((e & orvz::kPackedEndOfBlock) && orvz::packed_total(e) == l, "end of block's packed entry is wrong");
        } else {
            const orvz::ExtraBase eb = distance ? orvz::distance_table[sym] : orvz::length_table[sym - 256];
            require((e & (orvz::kPackedExceptional | orvz::kPackedLiteral)) == 0 &&
                        orvz::packed_code_length(e) == l &&
                        orvz::packed_total(e) == l + static_cast<std::uint32_t>(eb.extra) &&
                        orvz::packed_value(e) == static_cast<std::uint32_t>(eb.base),
                    "a length's or distance's packed entry is wrong");
        }
    }
}

// Lengths for n symbols: raw bytes (mostly rejected), or a complete code from skewed
// frequencies, possibly with one length nudged to make it over-subscribed or incomplete.
std::vector<std::uint8_t> make_lengths(orvz_fuzz::FuzzInput &in, std::size_t n, int max_bits) {
    const std::uint8_t how = in.byte();
    std::vector<std::uint8_t> lengths(n, 0);
    if (how % 4 == 0) {
        for (auto &l : lengths) l = static_cast<std::uint8_t>(in.byte() % (max_bits + 1));
        return lengths;
    }
    std::vector<std::uint32_t> freqs(n, 0);
    for (auto &f : freqs) {
        const std::uint8_t b = in.byte();
        f = (b & 0x80) != 0 ? 0 : 1u << (b % 24);
    }
    if (how % 4 == 1) std::fill(freqs.begin(), freqs.end(), 0u), freqs[in.byte() % n] = 1;
    lengths = orvz_test::huffman_lengths(freqs, max_bits);
    if (how % 4 == 3) {
        auto &l = lengths[in.byte() % n];
        l = static_cast<std::uint8_t>((l + (in.flag() ? 1 : max_bits)) % (max_bits + 1));
    }
    return lengths;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    orvz_fuzz::FuzzInput in(data, size);
    const std::uint8_t mode = in.byte();
    orvz_fuzz::FuzzAllocator alloc;
    // Allocation 1 is the state; failing any later one fails a growth of the storage.
    if ((mode & 0x30) == 0x30) alloc.counting.fail_at(2 + in.byte() % 8);
    z_stream_s s;
    if (!orvz_fuzz::init_record(s, &alloc)) return 0;

    if ((mode & 3) == 3) {
        // The code-length code: 19 lengths of at most 7 bits into the state's own arrays.
        build_and_check(s, make_lengths(in, 19, 7), 0, Limits{7, 7, false}, in);
    } else {
        // Up to three blocks' worth of tables, each header clearing what the last one built.
        for (int block = 0; block < 1 + (mode & 3) && !in.rest().empty(); ++block) {
            DecoderState *st = orvz::state_of(&s);
            if (st->dyn_used > 0) {
                std::fill_n(st->dyn_syms, st->dyn_used, std::uint16_t{0});
                std::fill_n(st->dyn_lens, st->dyn_used, orvz::MARK_INVALID);
            }
            st->dyn_used = 0;
            const std::size_t nlen = 257 + in.byte() % 32, ndist = 1 + in.byte() % 32;
            const auto lit = make_lengths(in, nlen, 15);
            // Half the inputs build with the packed tables alongside, as the dynamic header does.
            const bool fused = (mode & 0x80) != 0;
            const Limits lit_limits{9, 12, true, fused ? 0 : -1};
            const Limits dist_limits{7, 12, true, fused ? 1 : -1};
            std::int32_t r = build_and_check(s, lit, 0, lit_limits, in);
            if (r == ST_MEM_ERROR) {
                alloc.counting.fail_at(0);
                r = build_and_check(s, lit, 0, lit_limits, in); // retried, now with memory
            }
            if (r != ST_OK) continue;
            check_packed(lit, false, in);
            const std::int32_t lit_extent = st->dyn_used;
            const auto dist = make_lengths(in, ndist, 15);
            r = build_and_check(s, dist, nlen, dist_limits, in);
            if (r == ST_MEM_ERROR) {
                alloc.counting.fail_at(0);
                r = build_and_check(s, dist, nlen, dist_limits, in);
            }
            if (r == ST_OK) check_packed(dist, true, in);
            // A table's layout depends only on its lengths: the same lengths built again right
            // after give the same entries, links being relative to the base.
            if (r == ST_OK && (mode & 0x40) != 0) {
                const std::int32_t base = st->dyn_used;
                if (build_and_check(s, lit, 0, Limits{9, 12, true}, in) == ST_OK) {
                    require(st->dyn_used - base == lit_extent, "the same lengths gave another extent");
                    require(std::equal(st->dyn_syms, st->dyn_syms + lit_extent, st->dyn_syms + base) &&
                                std::equal(st->dyn_lens, st->dyn_lens + lit_extent, st->dyn_lens + base),
                            "the same lengths gave another layout");
                }
            }
        }
    }
    require(kx_unQMXzipEnd(&s) == RESULT_OK, "End failed");
    require(alloc.counting.live_blocks() == 0 && alloc.counting.bad_frees() == 0, "End leaked or freed a stranger");
    return 0;
}

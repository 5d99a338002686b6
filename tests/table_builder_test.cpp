// The table builder, the growable table storage, bit reversal and the mask table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "engine/decoder_state.h"
#include "huffman/fixed_tables.h"
#include "huffman/table.h"
#include "tests/support/code_lengths.h"
#include "tests/support/counting_allocator.h"

namespace {

using orvz::MARK_INVALID;
using orvz::MARK_LINK;
using orvz::ST_DATA_ERROR;
using orvz::ST_MEM_ERROR;
using orvz::ST_OK;
using orvz_test::arrival_codes;
using orvz_test::CountingAllocator;
using orvz_test::random_complete_code;
using orvz_test::reversed;
using Lengths = std::vector<std::uint8_t>;

constexpr std::int32_t kUnset = -12345;

// Lengths with `count` symbols of each listed length, in the order listed.
Lengths runs(std::initializer_list<std::pair<int, int>> length_count) {
    Lengths out;
    for (auto [length, count] : length_count) out.insert(out.end(), count, static_cast<std::uint8_t>(length));
    return out;
}

// Lengths 1, 2, ..., 14, 15, 15: a complete code reaching the deepest level.
Lengths staircase() {
    Lengths out;
    for (int l = 1; l <= 15; ++l) out.push_back(static_cast<std::uint8_t>(l));
    out.push_back(15);
    return out;
}

struct Hit {
    std::uint16_t symbol;
    std::uint8_t length;
    bool operator==(const Hit &) const = default;
};

// A table with its three widths, looked up exactly as the symbol decoders do.
struct TableView {
    const std::uint16_t *syms;
    const std::uint8_t *lens;
    int root, mid, max;

    Hit lookup(std::uint32_t hold) const {
        std::uint32_t i = hold & orvz::bit_masks[root];
        if (lens[i] == MARK_LINK) i = syms[i] + ((hold & orvz::bit_masks[mid]) >> root);
        if (lens[i] == MARK_LINK) i = syms[i] + ((hold & orvz::bit_masks[max]) >> mid);
        return {syms[i], lens[i]};
    }
};

// Every used symbol, followed by any bits at all, decodes to itself and its own length.
void expect_decodes_every_symbol(const TableView &table, const Lengths &lengths) {
    const auto codes = arrival_codes(lengths);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int l = lengths[s];
        if (l == 0) continue;
        for (std::uint32_t tail = 0; tail < (1u << (table.max - l)); ++tail) {
            const Hit hit = table.lookup(codes[s] | (tail << l));
            ASSERT_EQ(hit, (Hit{static_cast<std::uint16_t>(s), static_cast<std::uint8_t>(l)}))
                << "symbol " << s << " tail " << tail;
        }
    }
}

// The sub-tables reached through a table's links, counted per level.
struct SubTables {
    int level2 = 0;
    int level3 = 0;
    bool tiled = false; // they cover [2^root, extent) back to back, without gaps or overlaps
};

SubTables survey(const TableView &table, int extent) {
    SubTables out;
    const std::uint32_t size2 = 1u << (table.mid - table.root);
    const std::uint32_t size3 = 1u << (table.max - table.mid);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    for (std::uint32_t i = 0; i < (1u << table.root); ++i) {
        if (table.lens[i] != MARK_LINK) continue;
        ++out.level2;
        const std::uint32_t sub = table.syms[i];
        spans.emplace_back(sub, size2);
        for (std::uint32_t j = sub; j < sub + size2; ++j) {
            if (table.lens[j] != MARK_LINK) continue;
            ++out.level3;
            spans.emplace_back(table.syms[j], size3);
        }
    }
    std::sort(spans.begin(), spans.end());
    std::uint32_t at = 1u << table.root;
    out.tiled = true;
    for (auto [start, size] : spans) {
        out.tiled = out.tiled && start == at;
        at = start + size;
    }
    if (spans.empty()) at = 1u << table.root;
    out.tiled = out.tiled && static_cast<int>(at) == extent;
    return out;
}

// A decoder state and record with a counting allocator, as the dynamic header reader drives
// the builder. The storage is released through the hooks at the end.
class Builder {
public:
    Builder() {
        alloc.install(strm);
        st.max_len = kUnset;
    }
    ~Builder() {
        if (st.dyn_syms != nullptr) strm.zfree(strm.opaque, st.dyn_syms);
        if (st.dyn_lens != nullptr) strm.zfree(strm.opaque, st.dyn_lens);
    }
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;

    // Into the growable storage at dyn_used.
    std::int32_t build(Lengths lengths, std::int32_t R, std::int32_t M) {
        return build_into(std::move(lengths), nullptr, nullptr, R, M);
    }
    std::int32_t build_into(Lengths lengths, std::uint16_t *syms, std::uint8_t *lens, std::int32_t R,
                            std::int32_t M) {
        lengths_ = std::move(lengths);
        st.lens_cur = lengths_.data();
        st.have = static_cast<std::int32_t>(lengths_.size());
        count = kUnset;
        return orvz::build_table(&strm, &st, syms, lens, R, M, &count);
    }
    // The table at `base` of the storage, widths by the installation rule from max_len.
    TableView storage_table(int base, int R, int M) const {
        return {st.dyn_syms + base, st.dyn_lens + base, std::min(st.max_len, R), std::min(st.max_len, M),
                st.max_len};
    }
    void grow_to_at_least(int entries) {
        ASSERT_EQ(orvz::grow_table_storage(&strm, &st, entries - st.dyn_used - 1), ST_OK);
    }
    // Whether positions [from, dyn_cap) hold symbol 0 and marker 255.
    bool clean_from(int from) const {
        for (int i = from; i < st.dyn_cap; ++i) {
            if (st.dyn_syms[i] != 0 || st.dyn_lens[i] != MARK_INVALID) return false;
        }
        return true;
    }
    // Stands in for earlier tables: a recognisable pattern in [0, n), dyn_used = n.
    void occupy(int n) {
        for (int i = 0; i < n; ++i) {
            st.dyn_syms[i] = static_cast<std::uint16_t>(1000 + i);
            st.dyn_lens[i] = static_cast<std::uint8_t>(1 + i % 15);
        }
        st.dyn_used = n;
    }
    bool occupied_intact(int n) const {
        for (int i = 0; i < n; ++i) {
            if (st.dyn_syms[i] != 1000 + i || st.dyn_lens[i] != 1 + i % 15) return false;
        }
        return true;
    }
    // What the next dynamic header does before building: clear the used part, start at 0.
    void clear_used() {
        for (int i = 0; i < st.dyn_used; ++i) {
            st.dyn_syms[i] = 0;
            st.dyn_lens[i] = MARK_INVALID;
        }
        st.dyn_used = 0;
    }

    orvz::DecoderState st{};
    z_stream_s strm{};
    CountingAllocator alloc;
    std::int32_t count = kUnset;

private:
    Lengths lengths_;
};

TEST(BitMasks, AreTwoToTheNMinusOne) {
    for (int n = 0; n <= 16; ++n) EXPECT_EQ(orvz::bit_masks[n], (1u << n) - 1) << n;
}

TEST(ReverseBits, ReversesEveryValueOfEveryWidth) {
    for (int n = 1; n <= 15; ++n) {
        for (std::uint32_t v = 0; v < (1u << n); ++v) {
            ASSERT_EQ(orvz::reverse_bits(v, n), reversed(v, n)) << "width " << n << " value " << v;
        }
    }
}

struct RejectCase {
    const char *name;
    Lengths lengths;
    std::int32_t max_len; // kUnset: left as it was
};

TEST(BuildTable, RejectsUnacceptableCodesAndWritesNothing) {
    const RejectCase cases[] = {
        {"no lengths", {}, kUnset},
        {"all zero", {0, 0, 0, 0}, kUnset},
        {"three of length 1", {1, 1, 1}, 1},
        {"over-subscribed at the longest length", {1, 2, 2, 2}, 2},
        {"over-subscribed below a later length", {1, 0, 1, 4}, 4},
        {"nine of length 3", Lengths(9, 3), 3},
        {"incomplete 1,2", {1, 2}, 2},
        {"incomplete 2,2,2", {2, 2, 2}, 2},
        {"single code of length 2", {0, 2}, 2},
        {"single code of length 7", {0, 0, 7}, 7},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        {
            Builder b;
            std::uint16_t syms[orvz::kCodeLengthTable] = {};
            std::uint8_t lens[orvz::kCodeLengthTable] = {};
            EXPECT_EQ(b.build_into(c.lengths, syms, lens, 7, 7), ST_DATA_ERROR);
            EXPECT_EQ(b.st.max_len, c.max_len);
            EXPECT_EQ(b.count, kUnset);
            EXPECT_TRUE(std::all_of(std::begin(syms), std::end(syms), [](auto v) { return v == 0; }));
            EXPECT_TRUE(std::all_of(std::begin(lens), std::end(lens), [](auto v) { return v == 0; }));
        }
        {
            Builder b;
            b.grow_to_at_least(512);
            const int calls = b.alloc.calls();
            EXPECT_EQ(b.build(c.lengths, 9, 12), ST_DATA_ERROR);
            EXPECT_EQ(b.st.max_len, c.max_len);
            EXPECT_EQ(b.count, kUnset);
            EXPECT_EQ(b.st.dyn_used, 0);
            EXPECT_EQ(b.alloc.calls(), calls);
            EXPECT_TRUE(b.clean_from(0));
        }
    }
}

struct Entry {
    int position;
    std::uint16_t symbol;
    std::uint8_t marker;
};

struct LayoutCase {
    const char *name;
    Lengths lengths;
    int extent;
    std::vector<Entry> entries; // every entry of the table
};

TEST(BuildTable, LaysOutSmallCodesInBothTargets) {
    const LayoutCase cases[] = {
        {"1,1", {1, 1}, 2, {{0, 0, 1}, {1, 1, 1}}},
        // Codes 10, 0, 110, 111; arriving first bit first they index as 01, 0, 011, 111.
        {"2,1,3,3",
         {2, 1, 3, 3},
         8,
         {{0, 1, 1}, {1, 0, 2}, {2, 1, 1}, {3, 2, 3}, {4, 1, 1}, {5, 0, 2}, {6, 1, 1}, {7, 3, 3}}},
        {"unused symbols skipped", {0, 2, 0, 2, 2, 2}, 4, {{0, 1, 2}, {1, 4, 2}, {2, 3, 2}, {3, 5, 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Builder arrays;
        std::uint16_t syms[orvz::kCodeLengthTable] = {};
        std::uint8_t lens[orvz::kCodeLengthTable] = {};
        ASSERT_EQ(arrays.build_into(c.lengths, syms, lens, 7, 7), ST_OK);
        EXPECT_EQ(arrays.count, c.extent);
        EXPECT_EQ(arrays.st.dyn_cap, 0);
        EXPECT_EQ(arrays.st.dyn_used, 0);

        Builder storage;
        ASSERT_EQ(storage.build(c.lengths, 9, 12), ST_OK);
        EXPECT_EQ(storage.count, c.extent);
        EXPECT_EQ(storage.st.dyn_used, c.extent);
        EXPECT_TRUE(storage.clean_from(c.extent));

        for (const auto &e : c.entries) {
            EXPECT_EQ(syms[e.position], e.symbol) << "arrays, position " << e.position;
            EXPECT_EQ(lens[e.position], e.marker) << "arrays, position " << e.position;
            EXPECT_EQ(storage.st.dyn_syms[e.position], e.symbol) << "storage, position " << e.position;
            EXPECT_EQ(storage.st.dyn_lens[e.position], e.marker) << "storage, position " << e.position;
        }
        EXPECT_EQ(syms[c.extent], 0); // nothing past the table
    }
}

TEST(BuildTable, SingleLengthOneCodeOnlyInStorage) {
    Builder storage;
    ASSERT_EQ(storage.build({0, 0, 1}, 7, 12), ST_OK);
    EXPECT_EQ(storage.count, 2);
    EXPECT_EQ(storage.st.dyn_used, 2);
    EXPECT_EQ(storage.st.max_len, 1);
    EXPECT_EQ(storage.st.dyn_syms[0], 2);
    EXPECT_EQ(storage.st.dyn_lens[0], 1);
    EXPECT_EQ(storage.st.dyn_syms[1], 0);
    EXPECT_EQ(storage.st.dyn_lens[1], MARK_INVALID);

    // The next table begins after both entries.
    ASSERT_EQ(storage.build({1, 1}, 7, 12), ST_OK);
    EXPECT_EQ(storage.st.dyn_used, 4);
    EXPECT_EQ(storage.st.dyn_syms[2], 0);
    EXPECT_EQ(storage.st.dyn_lens[2], 1);
    EXPECT_EQ(storage.st.dyn_syms[3], 1);
    EXPECT_EQ(storage.st.dyn_lens[3], 1);
    EXPECT_EQ(storage.st.dyn_lens[1], MARK_INVALID);

    Builder arrays;
    std::uint16_t syms[orvz::kCodeLengthTable] = {};
    std::uint8_t lens[orvz::kCodeLengthTable] = {};
    EXPECT_EQ(arrays.build_into({0, 0, 1}, syms, lens, 7, 7), ST_DATA_ERROR);
    EXPECT_EQ(syms[0], 0);

    // Either array missing means the storage.
    Builder half;
    EXPECT_EQ(half.build_into({0, 0, 1}, syms, nullptr, 7, 12), ST_OK);
    EXPECT_EQ(half.st.dyn_used, 2);
    EXPECT_EQ(syms[0], 0);
}

TEST(BuildTable, FixedLengthsGiveTheConstantTablesButForTheUnusedCodes) {
    Lengths lit = runs({{8, 144}, {9, 112}, {7, 24}, {8, 8}});
    Builder b;
    ASSERT_EQ(b.build(lit, 9, 12), ST_OK);
    EXPECT_EQ(b.count, 512);
    EXPECT_EQ(b.st.max_len, 9);
    EXPECT_EQ(b.st.dyn_cap, 1024); // first table of empty storage
    for (int i = 0; i < 512; ++i) {
        if (i == 99 || i == 355 || i == 227 || i == 483) {
            // The builder gives the never-used symbols 286 and 287 real leaves.
            EXPECT_EQ(b.st.dyn_syms[i], orvz::fixed_lit_syms[i]) << i;
            EXPECT_EQ(b.st.dyn_lens[i], 8) << i;
            continue;
        }
        ASSERT_EQ(b.st.dyn_syms[i], orvz::fixed_lit_syms[i]) << i;
        ASSERT_EQ(b.st.dyn_lens[i], orvz::fixed_lit_lens[i]) << i;
    }

    // The distance lengths directly after it: one level of 32 (5 <= R = 7).
    ASSERT_EQ(b.build(Lengths(32, 5), 7, 12), ST_OK);
    EXPECT_EQ(b.count, 32);
    EXPECT_EQ(b.st.dyn_used, 544);
    for (int i = 0; i < 32; ++i) {
        const bool unused = i == 15 || i == 31;
        EXPECT_EQ(b.st.dyn_syms[512 + i], unused ? (i == 15 ? 30 : 31) : orvz::fixed_dist_syms[i]) << i;
        EXPECT_EQ(b.st.dyn_lens[512 + i], 5) << i;
    }
}

struct LevelCase {
    const char *name;
    Lengths lengths;
    int R, M;
    int root, mid, max; // widths by the installation rule
    int level2, level3; // sub-tables of each level
    int extent;
};

TEST(BuildTable, SubTableSizesFollowTheLimits) {
    const LevelCase cases[] = {
        {"lit longest 10, one sub-table",
         runs({{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 2}}), 9, 12,
         9, 10, 10, 1, 0, 512 + 2},
        {"lit longest 10, two sub-tables", runs({{8, 255}, {10, 4}}), 9, 12, 9, 10, 10, 2, 0, 512 + 2 * 2},
        {"lit longest 15", staircase(), 9, 12, 9, 12, 15, 1, 1, 512 + 8 + 8},
        // Long codes on the lowest symbols: level-3 sub-tables are created between level-2 ones.
        {"lit longest 15, interleaved", runs({{15, 16}, {12, 14}, {8, 255}}), 9, 12, 9, 12, 15, 2, 2,
         512 + 2 * 8 + 2 * 8},
        {"lit longest 12", runs({{8, 255}, {12, 16}}), 9, 12, 9, 12, 12, 2, 0, 512 + 2 * 8},
        {"dist longest 15", staircase(), 7, 12, 7, 12, 15, 1, 1, 128 + 32 + 8},
        {"dist longest 8", runs({{7, 127}, {8, 2}}), 7, 12, 7, 8, 8, 1, 0, 128 + 2},
        {"dist longest 7 is one level", runs({{7, 128}}), 7, 12, 7, 7, 7, 0, 0, 128},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Builder b;
        ASSERT_EQ(b.build(c.lengths, c.R, c.M), ST_OK);
        const TableView t = b.storage_table(0, c.R, c.M);
        EXPECT_EQ(t.root, c.root);
        EXPECT_EQ(t.mid, c.mid);
        EXPECT_EQ(t.max, c.max);
        EXPECT_EQ(b.count, c.extent);
        const SubTables subs = survey(t, b.count);
        EXPECT_EQ(subs.level2, c.level2);
        EXPECT_EQ(subs.level3, c.level3);
        EXPECT_TRUE(subs.tiled);
        EXPECT_TRUE(b.clean_from(c.extent));
        expect_decodes_every_symbol(t, c.lengths);
    }
}

TEST(BuildTable, StaircaseDecodesEverySymbolToItself) {
    Builder b;
    ASSERT_EQ(b.build(staircase(), 9, 12), ST_OK);
    EXPECT_EQ(b.count, 512 + 8 + 8);
    EXPECT_EQ(b.st.max_len, 15);
    expect_decodes_every_symbol(b.storage_table(0, 9, 12), staircase());
}

TEST(TableStorage, FirstTableThenGrowthTo1536KeepsTheFirst) {
    Builder b;
    ASSERT_EQ(b.build(runs({{8, 144}, {9, 112}, {7, 24}, {8, 8}}), 9, 12), ST_OK);
    EXPECT_EQ(b.st.dyn_cap, 1024);
    const std::vector<std::uint16_t> syms(b.st.dyn_syms, b.st.dyn_syms + 512);
    const std::vector<std::uint8_t> lens(b.st.dyn_lens, b.st.dyn_lens + 512);

    // 512 + 512 level-1 entries reach the capacity: one step more.
    ASSERT_EQ(b.build(staircase(), 9, 12), ST_OK);
    EXPECT_EQ(b.st.dyn_cap, 1536);
    EXPECT_EQ(b.st.dyn_used, 512 + 528);
    EXPECT_EQ(b.alloc.live_blocks(), 2);
    EXPECT_TRUE(std::equal(syms.begin(), syms.end(), b.st.dyn_syms));
    EXPECT_TRUE(std::equal(lens.begin(), lens.end(), b.st.dyn_lens));
    expect_decodes_every_symbol(b.storage_table(512, 9, 12), staircase());
    EXPECT_TRUE(b.clean_from(512 + 528));
}

TEST(TableStorage, GrowthDuringABuildKeepsWhatItWrote) {
    // The staircase has 512 level-1 entries, which fit in 1024 from any start up to 511. The
    // last capacity check of its sub-tables asks for position 527 + 8 (the last level-3 leaf
    // plus a sub-table's size), so from a start of 489 on the storage grows in mid-build.
    for (int used : {0, 400, 488, 489, 496, 500, 508, 511}) {
        SCOPED_TRACE(used);
        Builder b;
        b.grow_to_at_least(1024);
        ASSERT_EQ(b.st.dyn_cap, 1024);
        b.occupy(used);
        ASSERT_EQ(b.build(staircase(), 9, 12), ST_OK);
        EXPECT_EQ(b.st.dyn_cap, used + 535 >= 1024 ? 1536 : 1024);
        EXPECT_EQ(b.st.dyn_used, used + 528);
        EXPECT_TRUE(b.occupied_intact(used));
        expect_decodes_every_symbol(b.storage_table(used, 9, 12), staircase());
        EXPECT_TRUE(b.clean_from(used + 528));
    }
}

struct GrowCase {
    int cap, used, e;
    int expected_cap;
};

TEST(TableStorage, GrowsByTheLeastStepsOf512BeyondTheNeed) {
    const GrowCase cases[] = {
        {0, 0, 0, 512},      {0, 0, 511, 512},      {0, 0, 512, 1024},   {0, 0, 600, 1024},
        {512, 0, 511, 1024}, {1024, 512, 512, 1536}, {1024, 1000, 1100, 2560}, {1024, 0, 1535, 1536},
        {1024, 0, 1536, 2048},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cap << "/" << c.used << "/" << c.e);
        Builder b;
        b.alloc.fill_with(0xAB); // a hook need not clear; the storage is cleaned anyway
        if (c.cap > 0) b.grow_to_at_least(c.cap);
        ASSERT_EQ(b.st.dyn_cap, c.cap);
        b.occupy(c.cap); // every old entry, including what a running build wrote past dyn_used
        b.st.dyn_used = c.used;
        const int frees = b.alloc.frees();

        ASSERT_EQ(orvz::grow_table_storage(&b.strm, &b.st, c.e), ST_OK);
        EXPECT_EQ(b.st.dyn_cap, c.expected_cap);
        EXPECT_GT(b.st.dyn_cap, c.used + c.e);
        EXPECT_EQ(b.st.dyn_used, c.used);
        EXPECT_TRUE(b.occupied_intact(c.cap));
        EXPECT_TRUE(b.clean_from(c.cap));
        EXPECT_EQ(b.alloc.live_blocks(), 2);
        EXPECT_EQ(b.alloc.live_bytes(), 3u * static_cast<unsigned>(c.expected_cap));
        EXPECT_EQ(b.alloc.frees() - frees, c.cap > 0 ? 2 : 0);
        EXPECT_EQ(b.alloc.bad_frees(), 0);
    }
}

// Records the shape of every allocation and passes it on.
struct ShapeRecorder {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> shapes;
    CountingAllocator inner;

    static void *alloc(void *opaque, std::uint32_t items, std::uint32_t size) {
        auto *self = static_cast<ShapeRecorder *>(opaque);
        self->shapes.emplace_back(items, size);
        return CountingAllocator::alloc(&self->inner, items, size);
    }
    static void release(void *opaque, void *address) {
        CountingAllocator::release(&static_cast<ShapeRecorder *>(opaque)->inner, address);
    }
};

TEST(TableStorage, AllocatesSymbolsThenMarkers) {
    ShapeRecorder rec;
    orvz::DecoderState st{};
    z_stream_s strm{};
    strm.zalloc = &ShapeRecorder::alloc;
    strm.zfree = &ShapeRecorder::release;
    strm.opaque = &rec;
    ASSERT_EQ(orvz::grow_table_storage(&strm, &st, 700), ST_OK);
    ASSERT_EQ(orvz::grow_table_storage(&strm, &st, 1024), ST_OK);
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {1024, 2}, {1024, 1}, {1536, 2}, {1536, 1}};
    EXPECT_EQ(rec.shapes, expected);
    strm.zfree(strm.opaque, st.dyn_syms);
    strm.zfree(strm.opaque, st.dyn_lens);
    EXPECT_EQ(rec.inner.live_blocks(), 0);
    EXPECT_EQ(rec.inner.bad_frees(), 0);
}

TEST(TableStorage, FailedGrowthChangesNothing) {
    for (int failing : {1, 2}) { // the symbol array, then the marker array
        SCOPED_TRACE(failing);
        Builder b;
        b.grow_to_at_least(512);
        b.occupy(512);
        b.st.dyn_used = 100;
        const auto *syms = b.st.dyn_syms;
        const auto *lens = b.st.dyn_lens;
        const std::size_t bytes = b.alloc.live_bytes();
        b.alloc.fail_at(failing);
        EXPECT_EQ(orvz::grow_table_storage(&b.strm, &b.st, 600), ST_MEM_ERROR);
        EXPECT_EQ(b.st.dyn_cap, 512);
        EXPECT_EQ(b.st.dyn_used, 100);
        EXPECT_EQ(b.st.dyn_syms, syms);
        EXPECT_EQ(b.st.dyn_lens, lens);
        EXPECT_TRUE(b.occupied_intact(512));
        EXPECT_EQ(b.alloc.live_blocks(), 2); // a symbol array obtained before the failure is gone
        EXPECT_EQ(b.alloc.live_bytes(), bytes);
        EXPECT_EQ(b.alloc.bad_frees(), 0);
    }
}

TEST(BuildTable, MemoryErrorInEmptyStorageWritesNothing) {
    Builder b;
    b.alloc.fail_all(true);
    EXPECT_EQ(b.build(staircase(), 9, 12), ST_MEM_ERROR);
    EXPECT_EQ(b.count, kUnset);
    EXPECT_EQ(b.st.dyn_cap, 0);
    EXPECT_EQ(b.st.dyn_syms, nullptr);
    EXPECT_EQ(b.alloc.live_blocks(), 0);
}

// A build that fails to grow the storage part-way has written level-1 and level-2 entries past
// dyn_used. They must not survive: after a reset, the next dynamic header clears only the used
// part, and a build over stale entries would take a leftover symbol for a link.
TEST(BuildTable, MemoryErrorInMidBuildLeavesTheStorageClean) {
    for (int failing : {1, 2}) {
        SCOPED_TRACE(failing);
        Builder b;
        b.grow_to_at_least(1024);
        b.occupy(500); // level 1 fits at 500..1011; the level-3 sub-table does not
        b.alloc.fail_at(failing);
        const int max_len_before = b.st.max_len;
        EXPECT_EQ(b.build(staircase(), 9, 12), ST_MEM_ERROR);
        EXPECT_NE(b.st.max_len, max_len_before);
        EXPECT_EQ(b.count, kUnset);
        EXPECT_EQ(b.st.dyn_used, 500);
        EXPECT_EQ(b.st.dyn_cap, 1024);
        EXPECT_TRUE(b.occupied_intact(500));
        EXPECT_TRUE(b.clean_from(500));
        EXPECT_EQ(b.alloc.live_blocks(), 2);

        // Reset and continue: the next header clears the used part and builds from 0.
        b.clear_used();
        b.alloc.fail_at(0);
        const Lengths lit = runs({{9, 2}, {8, 127}, {7, 64}});
        ASSERT_EQ(b.build(lit, 9, 12), ST_OK);
        ASSERT_EQ(b.build(staircase(), 7, 12), ST_OK);
        EXPECT_EQ(b.st.dyn_used, 512 + 168);
        expect_decodes_every_symbol(b.storage_table(0, 9, 12), lit);
        expect_decodes_every_symbol(b.storage_table(512, 7, 12), staircase());
        EXPECT_TRUE(survey(b.storage_table(512, 7, 12), 168).tiled);
        EXPECT_TRUE(b.clean_from(512 + 168));
    }
}

// Every L-bit input decodes as a naive canonical decoder says: the one code that is a prefix.
void expect_matches_naive_decoder(const TableView &table, const Lengths &lengths) {
    const auto codes = arrival_codes(lengths);
    std::vector<Hit> naive(1u << table.max, Hit{0, MARK_INVALID});
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const int l = lengths[s];
        if (l == 0) continue;
        for (std::uint32_t i = codes[s]; i < naive.size(); i += 1u << l) {
            ASSERT_EQ(naive[i].length, MARK_INVALID) << "not a prefix code";
            naive[i] = {static_cast<std::uint16_t>(s), static_cast<std::uint8_t>(l)};
        }
    }
    for (std::uint32_t hold = 0; hold < naive.size(); ++hold) {
        ASSERT_EQ(table.lookup(hold), naive[hold]) << "bits " << hold;
    }
}

TEST(BuildTable, RandomCompleteCodesMatchANaiveDecoder) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        Builder b;
        // A literal/length table and a distance table after it, as a dynamic block has them.
        const int lit_symbols = std::uniform_int_distribution<int>(2, 286)(rng);
        const Lengths lit = random_complete_code(rng, lit_symbols, 286, round % 2 == 0);
        const int dist_symbols = std::uniform_int_distribution<int>(2, 30)(rng);
        const Lengths dist = random_complete_code(rng, dist_symbols, 30, round % 3 == 0);

        ASSERT_EQ(b.build(lit, 9, 12), ST_OK);
        const int lit_extent = b.count;
        ASSERT_EQ(b.st.dyn_used, lit_extent);
        ASSERT_EQ(b.build(dist, 7, 12), ST_OK);
        const int dist_extent = b.count;
        ASSERT_EQ(b.st.dyn_used, lit_extent + dist_extent);
        // Views are taken after both builds: the second may have moved the storage. Both tables
        // take their widths from their own longest length.
        const int dist_max = b.st.max_len;
        b.st.max_len = *std::max_element(lit.begin(), lit.end());
        const TableView lit_table = b.storage_table(0, 9, 12);
        b.st.max_len = dist_max;
        const TableView dist_table = b.storage_table(lit_extent, 7, 12);

        EXPECT_TRUE(survey(lit_table, lit_extent).tiled);
        EXPECT_TRUE(survey(dist_table, dist_extent).tiled);
        expect_matches_naive_decoder(lit_table, lit);
        expect_matches_naive_decoder(dist_table, dist);
        EXPECT_TRUE(b.clean_from(lit_extent + dist_extent));

        // Short codes also build into the code-length arrays, one level, identically.
        if (dist_max <= 7) {
            std::uint16_t syms[orvz::kCodeLengthTable] = {};
            std::uint8_t lens[orvz::kCodeLengthTable] = {};
            Builder arrays;
            ASSERT_EQ(arrays.build_into(dist, syms, lens, 7, 7), ST_OK);
            EXPECT_EQ(arrays.count, 1 << dist_max);
            expect_matches_naive_decoder(TableView{syms, lens, dist_max, dist_max, dist_max}, dist);
        }
    }
}

} // namespace

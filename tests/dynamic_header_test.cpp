// Tests of the dynamic block header reader: counts, code-length code, repeats, tables, errors.
#include "huffman/dynamic_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <span>
#include <vector>

#include "engine/bit_input.h"
#include "engine/decoder_state.h"
#include "engine/messages.h"
#include "engine/window.h"
#include "huffman/decode_codes.h"
#include "huffman/table.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz::DecoderState;
using orvz_test::BitWriter;
using orvz_test::Bytes;
using orvz_test::LengthSymbol;

// RFC 1951 section 3.2.2: canonical codes (most significant bit first) of lengths by symbol.
std::vector<std::uint32_t> canonical_codes(std::span<const std::uint8_t> lengths) {
    std::uint32_t count[16] = {};
    for (std::uint8_t len : lengths) {
        if (len != 0) ++count[len];
    }
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    }
    return codes;
}

// A code's bits as they arrive, which is how they sit at the bottom of hold.
std::uint32_t as_arriving(std::uint32_t code, int length) {
    std::uint32_t r = 0;
    for (int i = 0; i < length; ++i) r |= ((code >> (length - 1 - i)) & 1u) << i;
    return r;
}

constexpr int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A header written field by field, so that malformed ones can be written too.
struct Header {
    int nlen;  // 257..288
    int ndist; // 1..32
    int ncode; // 4..19
    std::array<std::uint8_t, 19> cl{}; // code-length code lengths, by symbol
    std::vector<LengthSymbol> seq;     // code-length symbols as sent
};

void put_header(BitWriter &w, const Header &h) {
    w.put_bits(static_cast<std::uint32_t>(h.nlen - 257), 5);
    w.put_bits(static_cast<std::uint32_t>(h.ndist - 1), 5);
    w.put_bits(static_cast<std::uint32_t>(h.ncode - 4), 4);
    for (int i = 0; i < h.ncode; ++i) w.put_bits(h.cl[static_cast<std::size_t>(kOrder[i])], 3);
    const std::vector<std::uint32_t> codes = canonical_codes(h.cl);
    for (const LengthSymbol &s : h.seq) {
        w.put_code(codes[s.symbol], h.cl[s.symbol]);
        if (s.symbol == 16) w.put_bits(s.extra, 2);
        if (s.symbol == 17) w.put_bits(s.extra, 3);
        if (s.symbol == 18) w.put_bits(s.extra, 7);
    }
}

std::array<std::uint8_t, 19> cl_lengths(std::initializer_list<std::pair<int, int>> by_symbol) {
    std::array<std::uint8_t, 19> cl{};
    for (auto [symbol, length] : by_symbol) cl[static_cast<std::size_t>(symbol)] = static_cast<std::uint8_t>(length);
    return cl;
}

// A block whose literal/length code covers all 288 symbols and whose distance code covers all
// 32: symbols 0..223 get 8 bits, 224..287 9 bits, every distance code 5 bits. The code-length
// code is 8 -> "0", 5 -> "10", 9 -> "11"; HCLEN 6 sends the order up to symbol 5.
struct FullBlock {
    std::vector<std::uint8_t> lit = std::vector<std::uint8_t>(288, 0);
    std::vector<std::uint8_t> dist = std::vector<std::uint8_t>(32, 5);
    Header header{288, 32, 10, cl_lengths({{8, 1}, {5, 2}, {9, 2}}), {}};
    FullBlock() {
        for (int s = 0; s < 288; ++s) lit[static_cast<std::size_t>(s)] = s < 224 ? 8 : 9;
        for (int s = 0; s < 224; ++s) header.seq.push_back({8});
        for (int s = 0; s < 64; ++s) header.seq.push_back({9});
        for (int s = 0; s < 32; ++s) header.seq.push_back({5});
    }
};

// Literal/length lengths 1, 2, ..., 15 on symbols 0..14 and 15 on end of block: the longest
// codes need all three table levels (512 + one 8-entry level-2 + one 8-entry level-3 table).
Header deep_header() {
    Header h{257, 1, 19, {}, {}};
    for (int s = 1; s <= 15; ++s) h.cl[static_cast<std::size_t>(s)] = 4;
    h.cl[18] = 4; // 16 symbols of 4 bits: complete
    for (int len = 1; len <= 15; ++len) h.seq.push_back({static_cast<std::uint8_t>(len)});
    h.seq.push_back({18, 127}); // 138 zeros: symbols 15..152
    h.seq.push_back({18, 92});  // 103 zeros: 153..255
    h.seq.push_back({15});      // end of block
    h.seq.push_back({1});       // the single distance code
    return h;
}
std::vector<std::uint8_t> deep_lit_lengths() {
    std::vector<std::uint8_t> lit(257, 0);
    for (int s = 0; s < 15; ++s) lit[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(s + 1);
    lit[256] = 15;
    return lit;
}

// Symbols 0..255 without codes, end of block alone with a 1-bit code, one distance code.
Header end_only_header() {
    return Header{257, 1, 18, cl_lengths({{18, 1}, {1, 1}}), {{18, 127}, {18, 107}, {1}, {1}}};
}

// What a header installed, and where it left the input, compared between differently fed reads.
struct Tables {
    std::vector<std::uint16_t> syms;
    std::vector<std::uint8_t> lens;
    std::int32_t widths[6];
    std::int32_t nlen, ndist;
    std::ptrdiff_t dist_at;
    std::vector<std::uint8_t> code_lengths; // the whole array, stale bytes included
    std::size_t taken;                      // input bytes
    std::uint32_t hold;
    std::int32_t bits, table_state, cur_cl;
    bool operator==(const Tables &o) const {
        return syms == o.syms && lens == o.lens && std::equal(widths, widths + 6, o.widths) &&
               nlen == o.nlen && ndist == o.ndist && dist_at == o.dist_at &&
               code_lengths == o.code_lengths && taken == o.taken && hold == o.hold &&
               bits == o.bits && table_state == o.table_state && cur_cl == o.cur_cl;
    }
};

class DynamicHeader : public ::testing::Test {
protected:
    void SetUp() override {
        allocator_.install(strm_);
        ASSERT_EQ(kx_unQMXzipInit_(&strm_, ORVZLIB_VERSION, ORVZLIB_STREAM_SIZE), RESULT_OK);
        st_ = orvz::state_of(&strm_);
        ASSERT_EQ(orvz::allocate_window(&strm_, st_), orvz::ST_OK);
        orvz::set_fast_loop_enabled(false);
    }
    void TearDown() override {
        orvz::set_fast_loop_enabled(true);
        kx_unQMXzipEnd(&strm_);
        EXPECT_EQ(allocator_.live_blocks(), 0);
    }
    void restart() {
        TearDown();
        SetUp();
    }

    // A header starting at bit 0 of `bytes`, as the driver hands it over.
    void start(Bytes bytes) {
        input_ = std::move(bytes);
        pos_ = 0;
        stops_.clear();
        st_->mode = orvz::MODE_TABLE;
        st_->table_state = orvz::TABLE_START;
    }
    // Reads the header offering at most `chunk` bytes per call (0 = all), then (unless told not
    // to) builds the resumable decoder's tables where the header left them to that decoder's
    // first symbol (the fast loop on), so that the tests see them as it will.
    std::int32_t read(std::size_t chunk = 0, bool build = true) {
        for (;;) {
            std::size_t left = input_.size() - pos_;
            if (chunk != 0) left = std::min(left, chunk);
            strm_.next_in = input_.data() + pos_;
            strm_.avail_in = static_cast<std::uint32_t>(left);
            const std::int32_t status = orvz::read_dynamic_header(&strm_, st_);
            pos_ = static_cast<std::size_t>(strm_.next_in - input_.data());
            if (status == orvz::ST_OK && build && st_->lit_syms == nullptr) {
                orvz::build_resumable_tables(&strm_, st_);
            }
            if (status != orvz::ST_NEED_INPUT || pos_ == input_.size()) return status;
            stops_.insert(st_->table_state);
        }
    }
    // Decodes the block body that follows, with `room` bytes of output per call.
    std::int32_t decode(std::size_t room = 4096) {
        for (;;) {
            Bytes area(room);
            strm_.next_in = input_.data() + pos_;
            strm_.avail_in = static_cast<std::uint32_t>(input_.size() - pos_);
            strm_.next_out = area.data();
            strm_.avail_out = static_cast<std::uint32_t>(room);
            const std::int32_t status = orvz::decode_codes(st_, &strm_);
            pos_ = static_cast<std::size_t>(strm_.next_in - input_.data());
            output_.insert(output_.end(), area.data(), strm_.next_out);
            if (status != orvz::ST_OUTPUT_FULL) return status;
        }
    }
    Tables tables() const {
        const auto used = static_cast<std::size_t>(st_->dyn_used);
        return Tables{std::vector<std::uint16_t>(st_->dyn_syms, st_->dyn_syms + used),
                      std::vector<std::uint8_t>(st_->dyn_lens, st_->dyn_lens + used),
                      {st_->lit_root, st_->lit_mid, st_->lit_max, st_->dist_root, st_->dist_mid,
                       st_->dist_max},
                      st_->nlen,
                      st_->ndist,
                      st_->dist_syms - st_->dyn_syms,
                      std::vector<std::uint8_t>(st_->lens, st_->lens + orvz::kLensCapacity),
                      pos_,
                      st_->hold,
                      st_->bits,
                      st_->table_state,
                      st_->cur_cl};
    }

    orvz_test::CountingAllocator allocator_;
    z_stream_s strm_{};
    DecoderState *st_ = nullptr;
    Bytes input_;
    std::size_t pos_ = 0;
    Bytes output_;
    std::set<std::int32_t> stops_;
};

// Padding after a block so that lookups can gather their bits (a trailer would follow).
void pad(BitWriter &w) {
    w.align();
    for (int i = 0; i < 16; ++i) w.put_byte(0);
}

TEST_F(DynamicHeader, FullCountsFillAllOfLens) {
    const FullBlock full;
    BitWriter w;
    put_header(w, full.header);
    pad(w);
    start(w.take());
    ASSERT_EQ(read(), orvz::ST_OK);
    EXPECT_EQ(st_->mode, orvz::MODE_CODES);
    EXPECT_EQ(st_->codes_state, orvz::CODES_START);
    EXPECT_EQ(st_->ntotal, 320);
    EXPECT_EQ(0, std::memcmp(st_->lens, full.lit.data(), 288));
    EXPECT_EQ(0, std::memcmp(st_->lens + 288, full.dist.data(), 32));
    // One level each: 512 literal/length entries, then 32 distance entries.
    EXPECT_EQ(st_->nlen, 512);
    EXPECT_EQ(st_->ndist, 32);
    EXPECT_EQ(st_->dyn_used, 544);
    const Tables t = tables();
    EXPECT_EQ(t.dist_at, 512);
    const std::int32_t widths[6] = {9, 9, 9, 5, 5, 5};
    EXPECT_TRUE(std::equal(widths, widths + 6, t.widths));
    EXPECT_EQ(st_->lit_syms, st_->dyn_syms);
    EXPECT_EQ(st_->lit_lens, st_->dyn_lens);
    EXPECT_EQ(st_->dist_lens, st_->dyn_lens + 512);
}

TEST_F(DynamicHeader, UnusedSymbolsHaveNoCodeInTheTables) {
    const FullBlock full;
    BitWriter w;
    put_header(w, full.header);
    pad(w);
    start(w.take());
    ASSERT_EQ(read(), orvz::ST_OK);
    const std::vector<std::uint32_t> lit = canonical_codes(full.lit);
    for (int s : {286, 287}) {
        const std::uint32_t at = as_arriving(lit[static_cast<std::size_t>(s)], 9);
        EXPECT_EQ(st_->lit_syms[at], s); // the symbol stays, only the marker changes
        EXPECT_EQ(st_->lit_lens[at], orvz::MARK_INVALID);
    }
    for (int code : {30, 31}) {
        const std::uint32_t at = as_arriving(static_cast<std::uint32_t>(code), 5);
        EXPECT_EQ(st_->dist_syms[at], code);
        EXPECT_EQ(st_->dist_lens[at], orvz::MARK_INVALID);
    }
    for (std::int32_t i = 0; i < st_->nlen; ++i) {
        const std::uint8_t mark = st_->lit_lens[i];
        if (mark != orvz::MARK_LINK && mark != orvz::MARK_INVALID) {
            EXPECT_LT(st_->lit_syms[i], 286) << i;
        }
    }
    for (std::int32_t i = 0; i < st_->ndist; ++i) {
        const std::uint8_t mark = st_->dist_lens[i];
        if (mark != orvz::MARK_LINK && mark != orvz::MARK_INVALID) {
            EXPECT_LT(st_->dist_syms[i], 30) << i;
        }
    }
}

// Literal/length 286 and 287 and distance codes 30 and 31 given codes by a dynamic header are
// refused like the fixed code's unused entries, by the resumable decoder and the fast loop.
class DynamicUnusedCodes : public DynamicHeader, public ::testing::WithParamInterface<bool> {};

TEST_P(DynamicUnusedCodes, AreInvalidAndStayInHold) {
    struct Case {
        const char *name;
        int lit;  // the literal/length symbol after 'a'
        int dist; // its distance code, or -1
        const char *message;
    };
    const Case cases[] = {
        {"literal/length 286", 286, -1, orvz::kMsgLitLenCode},
        {"literal/length 287", 287, -1, orvz::kMsgLitLenCode},
        {"distance 30", 257, 30, orvz::kMsgDistCode},
        {"distance 31", 257, 31, orvz::kMsgDistCode},
    };
    const FullBlock full;
    const std::vector<std::uint32_t> lit = canonical_codes(full.lit);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        orvz::set_fast_loop_enabled(GetParam());
        BitWriter w;
        put_header(w, full.header);
        w.put_code(lit['a'], 8);
        w.put_code(lit[static_cast<std::size_t>(c.lit)], 9);
        std::uint32_t invalid = as_arriving(lit[static_cast<std::size_t>(c.lit)], 9);
        int invalid_bits = 9;
        if (c.dist >= 0) {
            w.put_code(static_cast<std::uint32_t>(c.dist), 5);
            invalid = as_arriving(static_cast<std::uint32_t>(c.dist), 5);
            invalid_bits = 5;
        }
        pad(w);
        start(w.take());
        ASSERT_EQ(read(), orvz::ST_OK);
        output_.clear();
        ASSERT_EQ(decode(1024), orvz::ST_DATA_ERROR);
        EXPECT_EQ(strm_.msg, c.message);
        EXPECT_EQ(output_, Bytes{'a'});
        // The code is not consumed: it is what comes next, in hold or (where the fast loop gave
        // whole bytes back) in the input.
        std::uint64_t next = st_->hold & ((std::uint64_t{1} << st_->bits) - 1u);
        int held = st_->bits;
        for (std::uint32_t k = 0; held < invalid_bits && k < strm_.avail_in; ++k, held += 8) {
            next |= std::uint64_t{strm_.next_in[k]} << held;
        }
        ASSERT_GE(held, invalid_bits);
        EXPECT_EQ(next & ((1u << invalid_bits) - 1u), invalid);
        if (!GetParam()) {
            EXPECT_EQ(st_->codes_state, c.dist >= 0 ? orvz::CODES_DIST : orvz::CODES_LEN);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FastLoop, DynamicUnusedCodes, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Enabled" : "Disabled"; });

TEST_F(DynamicHeader, RepeatSymbolsStoreTheirCounts) {
    // Lengths: 3 for symbols 0..6 (3, then 16 with extra 3 = six more), zeros for 7..255
    // (18 extra 127 = 138, 17 extra 0 = 3, 18 extra 97 = 108), 3 for end of block, and the
    // single distance code of length 1.
    Header h{257, 1, 18, cl_lengths({{3, 2}, {16, 2}, {18, 2}, {17, 3}, {1, 3}}),
             {{3}, {16, 3}, {18, 127}, {17, 0}, {18, 97}, {3}, {1}}};
    BitWriter w;
    put_header(w, h);
    // Body: bytes 0 and 6, end of block (codes 000, 110, 111).
    w.put_code(0b000, 3);
    w.put_code(0b110, 3);
    w.put_code(0b111, 3);
    pad(w);
    start(w.take());
    ASSERT_EQ(read(), orvz::ST_OK);
    for (int s = 0; s <= 6; ++s) EXPECT_EQ(st_->lens[s], 3) << s;
    for (int s = 7; s <= 255; ++s) EXPECT_EQ(st_->lens[s], 0) << s;
    EXPECT_EQ(st_->lens[256], 3);
    EXPECT_EQ(st_->lens[257], 1);
    ASSERT_EQ(decode(), orvz::ST_OK);
    EXPECT_EQ(output_, (Bytes{0, 6}));
}

TEST_F(DynamicHeader, RepeatCrossesIntoTheDistanceLengths) {
    // HLIT 1: 258 literal/length lengths; 3 distance lengths. Symbol 0 and end of block get 1
    // bit; the zeros of 17 (extra 0) cover symbol 257 and distance codes 0 and 1; distance
    // code 2 alone has a code.
    Header h{258, 3, 18, cl_lengths({{1, 1}, {18, 2}, {17, 2}}),
             {{1}, {18, 127}, {18, 106}, {1}, {17, 0}, {1}}};
    BitWriter w;
    put_header(w, h);
    w.put_code(0, 1); // byte 0
    w.put_code(1, 1); // end of block
    pad(w);
    start(w.take());
    ASSERT_EQ(read(), orvz::ST_OK);
    EXPECT_EQ(st_->lens[257], 0);
    EXPECT_EQ(st_->lens[258], 0);
    EXPECT_EQ(st_->lens[259], 0);
    EXPECT_EQ(st_->lens[260], 1);
    // A single 1-bit distance code: two entries, the second without a code.
    EXPECT_EQ(st_->ndist, 2);
    EXPECT_EQ(st_->dist_syms[0], 2);
    EXPECT_EQ(st_->dist_lens[0], 1);
    EXPECT_EQ(st_->dist_lens[1], orvz::MARK_INVALID);
    EXPECT_EQ(st_->dist_max, 1);
    ASSERT_EQ(decode(), orvz::ST_OK);
    EXPECT_EQ(output_, Bytes{0});
}

TEST_F(DynamicHeader, RepeatOvershootingTheCountsWithinLensIsAccepted) {
    // 258 lengths announced; the last repeat (16, extra 0: three more 1s) stores 260.
    Header h{257, 1, 18, cl_lengths({{1, 1}, {18, 2}, {16, 2}}),
             {{1}, {18, 127}, {18, 106}, {1}, {16, 0}}};
    BitWriter w;
    put_header(w, h);
    w.put_code(1, 1); // end of block
    pad(w);
    start(w.take());
    ASSERT_EQ(read(), orvz::ST_OK);
    EXPECT_EQ(st_->ndist, 2); // the surplus lengths are part of neither code
    ASSERT_EQ(decode(), orvz::ST_OK);
    EXPECT_TRUE(output_.empty());
}

TEST_F(DynamicHeader, EndOfBlockAloneIsALiteralLengthCode) {
    BitWriter w;
    put_header(w, end_only_header());
    w.put_code(0, 1); // end of block
    pad(w);
    start(w.take());
    ASSERT_EQ(read(), orvz::ST_OK);
    EXPECT_EQ(st_->nlen, 2);
    EXPECT_EQ(st_->dyn_used, 4);
    EXPECT_EQ(st_->lit_syms[0], 256);
    EXPECT_EQ(st_->lit_lens[0], 1);
    EXPECT_EQ(st_->lit_lens[1], orvz::MARK_INVALID);
    EXPECT_EQ(st_->dist_syms, st_->dyn_syms + 2);
    ASSERT_EQ(decode(), orvz::ST_OK);
    EXPECT_TRUE(output_.empty());
}

TEST_F(DynamicHeader, DeepCodesUseThreeLevelsAndDecode) {
    const Header h = deep_header();
    const std::vector<std::uint32_t> lit = canonical_codes(deep_lit_lengths());
    BitWriter w;
    put_header(w, h);
    w.put_code(lit[14], 15); // fourteen 1s and a 0
    w.put_code(lit[0], 1);
    w.put_code(lit[9], 10);
    w.put_code(lit[256], 15);
    pad(w);
    start(w.take());
    ASSERT_EQ(read(), orvz::ST_OK);
    const std::int32_t widths[6] = {9, 12, 15, 1, 1, 1};
    EXPECT_TRUE(std::equal(widths, widths + 6, tables().widths));
    // The distance table follows the literal/length table's whole extent.
    EXPECT_EQ(st_->nlen, 512 + 8 + 8);
    EXPECT_EQ(st_->dist_syms - st_->dyn_syms, 512 + 8 + 8);
    ASSERT_EQ(decode(), orvz::ST_OK);
    EXPECT_EQ(output_, (Bytes{14, 0, 9}));
}

TEST_F(DynamicHeader, OnlyFourCodeLengthLengthsWithHclenZero) {
    // HCLEN 0 sends the lengths of 16, 17, 18 and 0 only: all 2 bits, codes 0 -> 00,
    // 16 -> 01, 17 -> 10, 18 -> 11. Only zeros can be said then, so the literal/length code
    // is empty; the code-length table shows where the four lengths went.
    Header h{257, 1, 4, cl_lengths({{16, 2}, {17, 2}, {18, 2}, {0, 2}}), {{18, 127}, {18, 127}}};
    BitWriter w;
    put_header(w, h);
    pad(w);
    start(w.take());
    ASSERT_EQ(read(), orvz::ST_DATA_ERROR);
    EXPECT_EQ(strm_.msg, orvz::kMsgLitLenSet);
    EXPECT_EQ(st_->cl_bits, 2);
    // Indexed by the codes as they arrive: 00, 10 (17), 01 (16), 11.
    EXPECT_EQ(st_->cl_syms[0], 0);
    EXPECT_EQ(st_->cl_syms[1], 17);
    EXPECT_EQ(st_->cl_syms[2], 16);
    EXPECT_EQ(st_->cl_syms[3], 18);
}

TEST_F(DynamicHeader, RejectsBadHeaders) {
    const auto four = cl_lengths({{16, 2}, {17, 2}, {18, 2}, {0, 2}});
    struct Case {
        const char *name;
        Header header;
        const char *message;
        std::int32_t table_state;
    };
    const Case cases[] = {
        {"distance lengths all zero",
         {257, 1, 18, cl_lengths({{18, 1}, {1, 2}, {0, 2}}), {{18, 127}, {18, 107}, {1}, {0}}},
         orvz::kMsgDistSet, orvz::TABLE_LENREP},
        {"code-length code of one 1-bit code", {257, 1, 4, cl_lengths({{18, 1}}), {}},
         orvz::kMsgCodeLengths, orvz::TABLE_CLENS},
        {"code-length code over-subscribed", {257, 1, 4, cl_lengths({{16, 1}, {17, 1}, {18, 1}}), {}},
         orvz::kMsgCodeLengths, orvz::TABLE_CLENS},
        {"literal/lengths over-subscribed",
         {257, 1, 18, cl_lengths({{1, 1}, {18, 1}}), {{1}, {1}, {1}, {18, 127}, {18, 105}, {1}}},
         orvz::kMsgLitLenSet, orvz::TABLE_LENREP},
        {"literal/lengths incomplete",
         {257, 1, 18, cl_lengths({{1, 2}, {2, 2}, {18, 1}}), {{1}, {2}, {18, 127}, {18, 106}, {1}}},
         orvz::kMsgLitLenSet, orvz::TABLE_LENREP},
        {"repeat exactly to the end of lens", // accepted as a repeat, but all zeros
         {288, 32, 4, four, {{18, 127}, {18, 127}, {18, 33}}}, orvz::kMsgLitLenSet,
         orvz::TABLE_LENREP},
    };
    for (const Case &c : cases) {
        for (std::size_t chunk : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", chunk " << chunk);
            restart();
            BitWriter w;
            put_header(w, c.header);
            pad(w);
            start(w.take());
            ASSERT_EQ(read(chunk), orvz::ST_DATA_ERROR);
            EXPECT_EQ(strm_.msg, c.message);
            EXPECT_EQ(st_->table_state, c.table_state);
        }
    }
}

TEST_F(DynamicHeader, RejectsRepeatsOutsideLensBeforeTakingTheirBits) {
    const auto four = cl_lengths({{16, 2}, {17, 2}, {18, 2}, {0, 2}});
    struct Case {
        const char *name;
        Header header;
        std::int32_t have;     // lengths stored before the refused repeat
        std::uint16_t symbol;  // the refused repeat
        std::uint32_t extra;   // its extra bits, still held
        int extra_bits;
    };
    const Case cases[] = {
        // Nothing to repeat: symbol 16 first.
        {"16 as the first length", {257, 1, 4, four, {{16, 3}}}, 0, 16, 3, 2},
        // 138 + 138 + 42 = 318 stored; 17 with extra 0 (3 zeros) would end at 321 > 320.
        {"17 one past the end", {288, 32, 4, four, {{18, 127}, {18, 127}, {18, 31}, {17, 0}}}, 318, 17, 0, 3},
        // 319 stored; 18 with extra 100 (111 zeros) cannot fit.
        {"18 past the end", {288, 32, 4, four, {{18, 127}, {18, 127}, {18, 32}, {18, 100}}}, 319, 18, 100, 7},
    };
    for (const Case &c : cases) {
        for (std::size_t chunk : {0u, 1u}) {
            SCOPED_TRACE(::testing::Message() << c.name << ", chunk " << chunk);
            restart();
            BitWriter w;
            put_header(w, c.header);
            pad(w);
            start(w.take());
            ASSERT_EQ(read(chunk), orvz::ST_DATA_ERROR);
            EXPECT_EQ(strm_.msg, orvz::kMsgRepeat);
            EXPECT_EQ(st_->table_state, orvz::TABLE_LENREP);
            EXPECT_EQ(st_->cur_cl, c.symbol);
            EXPECT_EQ(st_->have, c.have);
            ASSERT_GE(st_->bits, c.extra_bits);
            EXPECT_EQ(st_->hold & ((1u << c.extra_bits) - 1u), c.extra);
        }
    }
}

TEST_F(DynamicHeader, StorageFailureReportsMemoryWithoutMessage) {
    BitWriter w;
    put_header(w, end_only_header());
    pad(w);
    start(w.take());
    allocator_.fail_at(1); // the storage's first growth
    ASSERT_EQ(read(), orvz::ST_MEM_ERROR);
    EXPECT_EQ(strm_.msg, nullptr);
    allocator_.fail_at(0);
}

TEST_F(DynamicHeader, ByteAtATimeGivesTheSameTables) {
    std::vector<Bytes> headers;
    for (const Header &h : {FullBlock().header, deep_header(), end_only_header(),
                            Header{257, 1, 18, cl_lengths({{3, 2}, {16, 2}, {18, 2}, {17, 3}, {1, 3}}),
                                   {{3}, {16, 3}, {18, 127}, {17, 0}, {18, 97}, {3}, {1}}},
                            // The last symbol a repeat, whose extra bits are the last ones needed.
                            Header{257, 4, 18, cl_lengths({{3, 2}, {16, 2}, {18, 2}, {17, 3}, {1, 3}}),
                                   {{3}, {16, 3}, {18, 127}, {17, 0}, {18, 97}, {3}, {1}, {17, 0}}}}) {
        BitWriter w;
        put_header(w, h);
        pad(w);
        headers.push_back(w.take());
    }
    // And headers the writer made for real data of every kind and of sizes from a tiny block
    // up, from their first header bit on: the zlib header and the 3-bit block header are taken
    // off (the header then begins at bit 3), so every code-length code and ending occurs.
    std::vector<Bytes> streams;
    std::uint32_t seed = 1;
    for (auto make : {orvz_test::make_text, orvz_test::make_source, orvz_test::make_binary,
                      orvz_test::make_pixels, orvz_test::make_runs}) {
        for (std::size_t size : {7u, 16u, 60u, 300u, 3000u}) {
            const Bytes data = make(size, seed++);
            for (bool matches : {false, true}) {
                orvz_test::StreamWriter writer;
                writer.dynamic(matches ? orvz_test::lz77(data) : orvz_test::literals(data), true);
                streams.push_back(writer.finish());
            }
        }
    }

    // Fed whole, the code lengths are read with a wide bit buffer; fed a byte at a time, byte by
    // byte. Both must take the same bytes and leave the same bits and state, in either framing
    // (a raw stream takes only the bytes each code needs).
    std::set<std::int32_t> stops;
    const std::size_t count = headers.size() + streams.size();
    for (std::size_t k = 0; k < 2 * count; ++k) {
        SCOPED_TRACE(k);
        const bool raw = k % 2 == 1;
        const std::size_t which = k / 2;
        Tables whole{};
        for (std::size_t chunk : {0u, 1u}) {
            restart();
            if (raw) st_->wrap = orvz::WRAP_RAW;
            if (which >= headers.size()) {
                const Bytes &stream = streams[which - headers.size()];
                start(Bytes(stream.begin() + 3, stream.end()));
                st_->hold = stream[2] >> 3u;
                st_->bits = 5;
            } else {
                start(headers[which]);
            }
            ASSERT_EQ(read(chunk), orvz::ST_OK);
            if (chunk == 0) {
                whole = tables();
            } else {
                EXPECT_TRUE(tables() == whole);
                stops.insert(stops_.begin(), stops_.end());
            }
        }
    }
    const std::set<std::int32_t> all = {orvz::TABLE_COUNTS, orvz::TABLE_CLENS, orvz::TABLE_LENSYM,
                                        orvz::TABLE_LENREP};
    EXPECT_EQ(stops, all);
}

// The header checks the codes, builds the fast loop's tables and reserves the storage; the
// resumable decoder's tables are built only when that decoder first decodes a symbol: never in
// a block the fast loop decodes whole, at the first symbol it is left in a small output area.
// With the fast loop off, or little room or input left, the header builds them itself.
// Decoding allocates nothing, and the output is the same.
TEST_F(DynamicHeader, ResumableTablesWaitForTheResumableDecoder) {
    const FullBlock full;
    const std::vector<std::uint32_t> lit = canonical_codes(full.lit);
    BitWriter w;
    put_header(w, full.header);
    Bytes expected;
    for (int k = 0; k < 40; ++k) {
        const int s = (k * 37) % 256;
        w.put_code(lit[static_cast<std::size_t>(s)], full.lit[static_cast<std::size_t>(s)]);
        expected.push_back(static_cast<std::uint8_t>(s));
    }
    w.put_code(lit[256], 9);
    pad(w);
    // Room and input enough at the header that it leaves the tables to the resumable decoder
    // (with less, it expects that decoder to take over inside the block and builds them).
    for (int k = 0; k < 8192; ++k) w.put_byte(0);
    const Bytes stream = w.take();

    struct Case {
        const char *name;
        bool fast;
        std::size_t room;
        bool built; // whether the block's decoding builds them
    };
    const Case cases[] = {
        {"fast loop, room for all", true, 4096, false},
        {"fast loop, 16 bytes of room per call", true, 16, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        restart();
        orvz::set_fast_loop_enabled(c.fast);
        start(stream);
        strm_.avail_out = 1u << 20; // (the header writes no output)
        ASSERT_EQ(read(0, false), orvz::ST_OK);
        EXPECT_EQ(st_->lit_syms, nullptr);
        EXPECT_EQ(st_->dist_syms, nullptr);
        EXPECT_EQ(st_->dyn_used, 0);
        EXPECT_GT(st_->dyn_cap, 544) << "room for both tables";
        EXPECT_EQ(st_->lit_max, 9);
        EXPECT_EQ(st_->dist_max, 5);
        const int allocations = allocator_.calls();
        output_.clear();
        ASSERT_EQ(decode(c.room), orvz::ST_OK);
        EXPECT_EQ(output_, expected);
        EXPECT_EQ(allocator_.calls(), allocations);
        EXPECT_EQ(st_->dyn_cap, 1024);
        if (c.built) {
            EXPECT_EQ(st_->lit_syms, st_->dyn_syms);
            EXPECT_EQ(st_->dist_syms, st_->dyn_syms + 512);
            EXPECT_EQ(st_->dyn_used, 544);
            EXPECT_EQ(st_->nlen, 512);
        } else {
            EXPECT_EQ(st_->lit_syms, nullptr);
            EXPECT_EQ(st_->dyn_used, 0) << "nothing for the next header to clear";
            EXPECT_EQ(st_->nlen, 288);
        }
    }

    // The fast loop off, or the room short: built by the header.
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "short room" : "fast loop off");
        restart();
        orvz::set_fast_loop_enabled(fast);
        start(stream);
        strm_.avail_out = fast ? 512 : 1u << 20; // short: under 1 KiB
        ASSERT_EQ(read(0, false), orvz::ST_OK);
        EXPECT_EQ(st_->lit_syms, st_->dyn_syms);
        EXPECT_EQ(st_->dyn_used, 544);
        output_.clear();
        ASSERT_EQ(decode(16), orvz::ST_OK);
        EXPECT_EQ(output_, expected);
    }
}

TEST_F(DynamicHeader, SecondBlockClearsTheFirstAndStartsAtZero) {
    BitWriter w;
    put_header(w, deep_header()); // 530 entries of storage
    w.put_code(canonical_codes(deep_lit_lengths())[256], 15);
    w.put_bits(1, 1); // BFINAL
    w.put_bits(2, 2); // BTYPE dynamic
    put_header(w, end_only_header());
    w.put_code(0, 1); // end of block
    pad(w);
    start(w.take());
    ASSERT_EQ(read(), orvz::ST_OK);
    ASSERT_EQ(st_->dyn_used, 530);
    st_->last = 0;
    ASSERT_EQ(decode(), orvz::ST_OK);
    ASSERT_EQ(st_->mode, orvz::MODE_BLOCK);

    // The block header's three bits, as the driver takes them.
    strm_.next_in = input_.data() + pos_;
    strm_.avail_in = static_cast<std::uint32_t>(input_.size() - pos_);
    orvz::BitInput in = orvz::BitInput::load(&strm_, st_);
    ASSERT_TRUE(in.need(3));
    ASSERT_EQ(in.peek(3), 5u);
    in.drop(3);
    in.store(&strm_, st_);
    pos_ = static_cast<std::size_t>(strm_.next_in - input_.data());
    st_->last = 1;
    st_->mode = orvz::MODE_TABLE;
    st_->table_state = orvz::TABLE_START;

    ASSERT_EQ(read(), orvz::ST_OK);
    EXPECT_EQ(st_->dyn_used, 4);
    EXPECT_EQ(st_->lit_syms, st_->dyn_syms);
    EXPECT_EQ(st_->dist_syms, st_->dyn_syms + 2);
    for (std::int32_t i = 4; i < st_->dyn_cap; ++i) {
        ASSERT_EQ(st_->dyn_syms[i], 0) << i;
        ASSERT_EQ(st_->dyn_lens[i], orvz::MARK_INVALID) << i;
    }
    ASSERT_EQ(decode(), orvz::ST_OK);
    EXPECT_EQ(st_->mode, orvz::MODE_CHECK);
}

} // namespace

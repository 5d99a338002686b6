// A table storage growth that fails while a dynamic block's distance table is built: a lasting
// memory error without a message, nothing leaked, and a stream that decodes after Reset.
#include <gtest/gtest.h>

#include <vector>

#include "engine/orvzlib.h"
#include "tests/support/counting_allocator.h"
#include "tests/support/engine_stream.h"
#include "tests/support/stream_writer.h"

namespace {

using orvz_test::Bytes;
using orvz_test::Token;

// A dynamic block whose literal/length table ends 112 entries short of the storage's first
// capacity (1024), so the distance table's level 1 (128 entries) makes it grow.
//   Literal/length code (257 lengths, longest 11): 'a' 1 bit, 'b' 2, 'c' 5, 'd' 6, end of
//   block 7 (Kraft 412/512), then 199 codes of 10 bits and two of 11 for the other literals.
//   They pass through 100 level-1 entries, each linking a level-2 sub-table of 2^(11 - 9) = 4
//   entries: extent 512 + 400 = 912.
//   Distance code: lengths 1, 2, 3, 4, 5, 6, 7, 7 (longest 7): level 1 of 128 entries, and
//   912 + 128 >= 1024.
Bytes stream_growing_at_distances(Bytes &data) {
    orvz_test::DynamicCode code;
    code.lit_lengths.assign(257, 0);
    code.lit_lengths['a'] = 1;
    code.lit_lengths['b'] = 2;
    code.lit_lengths['c'] = 5;
    code.lit_lengths['d'] = 6;
    code.lit_lengths[256] = 7;
    int tens = 0, elevens = 0;
    std::uint8_t ten = 0, eleven = 0; // a literal of each of the long lengths
    for (int sym = 0; sym < 256 && elevens < 2; ++sym) {
        if (code.lit_lengths[sym] != 0) continue;
        if (tens < 199) {
            code.lit_lengths[sym] = 10, ++tens, ten = static_cast<std::uint8_t>(sym);
        } else {
            code.lit_lengths[sym] = 11, ++elevens, eleven = static_cast<std::uint8_t>(sym);
        }
    }
    code.dist_lengths = {1, 2, 3, 4, 5, 6, 7, 7};
    const std::vector<Token> tokens = {Token::lit('a'), Token::lit('b'), Token::lit('c'),  Token::lit('d'),
                                       Token::lit(ten), Token::lit(eleven), Token::lit('a')};
    orvz_test::StreamWriter w;
    w.dynamic(tokens, code, true);
    data = w.data();
    return w.finish();
}

TEST(StorageGrowthFailure, DuringTheDistanceTableIsALastingMemoryError) {
    Bytes data;
    const Bytes stream = stream_growing_at_distances(data);
    // Allocations: 1 the state, 2 the window, 3 and 4 the storage for the literal/length table,
    // 5 and 6 its growth for the distance table.
    for (int failing : {5, 6}) {
        SCOPED_TRACE(failing);
        orvz_test::CountingAllocator alloc;
        alloc.fail_at(failing);
        {
            orvz_test::EngineStream s(&alloc);
            ASSERT_EQ(s.init_result, RESULT_OK);
            EXPECT_EQ(s.call(stream), RESULT_MEM_ERROR);
            EXPECT_EQ(alloc.calls(), failing);
            EXPECT_EQ(s.strm.msg, nullptr);
            EXPECT_EQ(s.strm.total_out, 0u);
            EXPECT_EQ(s.state().dyn_cap, 1024) << "the failed growth keeps the old arrays";
            EXPECT_EQ(s.call(stream), RESULT_MEM_ERROR) << "lasting";

            // With memory again, the same stream decodes after a Reset.
            ASSERT_EQ(kx_unQMXzipReset(&s.strm), RESULT_OK);
            s.output.clear();
            EXPECT_EQ(s.call(stream), RESULT_STREAM_END);
            EXPECT_EQ(s.output, data);
            EXPECT_EQ(s.state().dyn_cap, 1536);
        }
        EXPECT_EQ(alloc.live_blocks(), 0);
        EXPECT_EQ(alloc.bad_frees(), 0);
    }
}

} // namespace

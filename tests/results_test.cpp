// Result texts, the version literal and the status-to-result mapping.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/messages.h"

namespace {

struct TextCase {
    int code;
    const char *text;
};

// EXPECT_STREQ tells a null pointer from an empty string, so codes 0 and -7 must return "" and not
// null.
TEST(ResultText, EveryCodeHasItsText) {
    const TextCase cases[] = {
        {2, "need dictionary"}, {1, "stream end"},   {0, ""},
        {-1, "file error"},     {-2, "stream error"}, {-3, "data error"},
        {-4, "insufficient memory"}, {-5, "buffer error"}, {-6, "incompatible version"},
        {-7, ""},
    };
    for (const auto &c : cases) EXPECT_STREQ(kx_unQMXzipErrorText(c.code), c.text) << c.code;
}

TEST(ResultText, CodesOutsideTheTableReadEmptyText) {
    // 3 and -8 sit just outside the table's ends, 2 and -7. The two extremes catch a lookup that
    // computes an index such as 2 - code before its range check, which overflows for INT32_MIN.
    for (int code : {3, 100, -8, -1000, INT32_MAX, INT32_MIN}) EXPECT_STREQ(kx_unQMXzipErrorText(code), "") << code;
}

TEST(Version, IsTheEngineLiteral) {
    EXPECT_STREQ(kx_unQMXzipVersion(), "1.1.f-QMX.1.1.2");
    EXPECT_EQ(std::strlen(kx_unQMXzipVersion()), 15u);
}

// The status and result enumerations are separate, so renumbering either one must keep these four
// pairs matched.
TEST(StatusMapping, LastingStatusesMapToTheirResults) {
    EXPECT_EQ(orvz::result_of_status(orvz::ST_STREAM_END), RESULT_STREAM_END);
    EXPECT_EQ(orvz::result_of_status(orvz::ST_NEED_DICT), RESULT_NEED_DICT);
    EXPECT_EQ(orvz::result_of_status(orvz::ST_DATA_ERROR), RESULT_DATA_ERROR);
    EXPECT_EQ(orvz::result_of_status(orvz::ST_MEM_ERROR), RESULT_MEM_ERROR);
}

} // namespace

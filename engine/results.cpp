// Result codes: their texts, the version literal and the mapping of lasting statuses to results.
#include <cstdint>
#include <iterator>

#include "engine/messages.h"

namespace orvz {
namespace {

// Texts indexed by 2 - code, codes 2 down to -7; -7 has no result of its own and reads empty.
constexpr const char *kResultTexts[] = {
    "need dictionary",      //  2 RESULT_NEED_DICT
    "stream end",           //  1 RESULT_STREAM_END
    "",                     //  0 RESULT_OK
    "file error",           // -1 RESULT_ERRNO
    "stream error",         // -2 RESULT_STREAM_ERROR
    "data error",           // -3 RESULT_DATA_ERROR
    "insufficient memory",  // -4 RESULT_MEM_ERROR
    "buffer error",         // -5 RESULT_BUF_ERROR
    "incompatible version", // -6 RESULT_VERSION_ERROR
    "",                     // -7
};
static_assert(std::size(kResultTexts) == 10);

// Results of the statuses that end a call for good, indexed by status.
constexpr std::int32_t kStatusResults[] = {
    RESULT_OK,         // ST_OK (never returned through this table)
    RESULT_OK,         // ST_NEED_INPUT: decided by the progress rule instead
    RESULT_OK,         // ST_OUTPUT_FULL: likewise
    RESULT_STREAM_END, // ST_STREAM_END
    RESULT_NEED_DICT,  // ST_NEED_DICT
    RESULT_DATA_ERROR, // ST_DATA_ERROR
    RESULT_MEM_ERROR,  // ST_MEM_ERROR
};
static_assert(std::size(kStatusResults) == ST_MEM_ERROR + 1);

} // namespace

std::int32_t result_of_status(std::int32_t status) {
    if (status < 0 || status > ST_MEM_ERROR) return RESULT_STREAM_ERROR;
    return kStatusResults[status];
}

} // namespace orvz

extern "C" {

const char *kx_unQMXzipVersion(void) { return ORVZLIB_VERSION; }

const char *kx_unQMXzipErrorText(std::int32_t code) {
    // Codes outside the table read the empty text rather than memory beside it.
    if (code > RESULT_NEED_DICT || code < -7) return "";
    return orvz::kResultTexts[RESULT_NEED_DICT - code];
}

} // extern "C"

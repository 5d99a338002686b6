// CRC-32 by carry-less multiplication (PCLMULQDQ): 64-byte strides folded into four 16-byte
// lanes, then into one, then 16 bytes at a time; the tables finish the last lane and the tail.
#include "checksum/crc32_versions.h"

#if ORVZ_X86_64_VERSIONS

#include <immintrin.h>

#include <cstdint>

#include "checksum/crc32_fold.h"

namespace orvz {
namespace {

using namespace crc32_fold;

constexpr unsigned kLanes = 4;
constexpr unsigned kStride = kLanes * kLaneBytes; // bytes folded per round: 64
constexpr FoldBy kAcrossStride = fold_by(kLanes * kLaneBits); // to the same lane of the next stride

} // namespace

__attribute__((target("pclmul,sse4.1"))) std::uint32_t crc32_pclmul(std::uint32_t crc, const std::uint8_t *data,
                                                                    std::uint32_t length) {
    // Below one stride the tables are as fast.
    if (length < kStride) return crc32_portable(crc, data, length);

    __m128i x0 = first_lane(crc, data);
    __m128i x1 = load(data + 16);
    __m128i x2 = load(data + 32);
    __m128i x3 = load(data + 48);
    data += kStride;
    length -= kStride;

    const __m128i across = constants(kAcrossStride);
    while (length >= kStride) {
        x0 = fold(x0, across, load(data));
        x1 = fold(x1, across, load(data + 16));
        x2 = fold(x2, across, load(data + 32));
        x3 = fold(x3, across, load(data + 48));
        data += kStride;
        length -= kStride;
    }

    const __m128i next = constants(kToNextLane);
    x1 = fold(x0, next, x1);
    x2 = fold(x1, next, x2);
    x3 = fold(x2, next, x3);
    // x3 now stands for everything so far as 16 message bytes that end where the rest begins.
    return finish(x3, data, length);
}

} // namespace orvz

#endif // ORVZ_X86_64_VERSIONS

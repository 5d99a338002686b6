// Fast symbol decoding loop (placeholder until the loop lands: hands every symbol back).
#include "huffman/decode_codes.h"

namespace orvz {

std::int32_t decode_codes_fast(z_stream_s *, std::uint8_t *) { return 0; }

} // namespace orvz

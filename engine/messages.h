// The constant texts the engine stores in msg, and the one helper that reports a format error.
#pragma once

#include <cstdint>

#include "engine/decoder_state.h"

namespace orvz {

// msg holds the address of one of these; nothing ever frees it. Spellings are the engine's own.
inline constexpr char kMsgHeaderCheck[] = "incorrent header check";
inline constexpr char kMsgMethod[] = "unknown compression method";
inline constexpr char kMsgWindowSize[] = "invalid window size";
inline constexpr char kMsgBlockType[] = "invalid block type";
inline constexpr char kMsgStoredLength[] = "invalid stored block length";
inline constexpr char kMsgCodeLengths[] = "invalid code lengths set";
inline constexpr char kMsgLitLenSet[] = "invalid literal/lengths set";
inline constexpr char kMsgDistSet[] = "invalid distances set";
inline constexpr char kMsgRepeat[] = "invalid bit length repeat";
inline constexpr char kMsgLitLenCode[] = "invalid literal/length code";
inline constexpr char kMsgDistCode[] = "invalid distance code";
// A distance past the stream's first byte (raw and gzip framings; zlib reads the ring there).
inline constexpr char kMsgDistTooFar[] = "invalid distance too far back";
inline constexpr char kMsgDataCheck[] = "incorrect data check";
// Gzip members (RFC 1952). A wrong CRC-32 is kMsgDataCheck and a method other than deflate
// kMsgMethod, as in the zlib framing.
inline constexpr char kMsgGzipMagic[] = "incorrect header check";
inline constexpr char kMsgGzipFlags[] = "unknown header flags set";
inline constexpr char kMsgHeaderCrc[] = "header crc mismatch";
inline constexpr char kMsgLengthCheck[] = "incorrect length check";

// Every format error goes through here: the message is set and the data-error status comes back.
inline std::int32_t data_error(z_stream_s *strm, const char *message) {
    strm->msg = message;
    return ST_DATA_ERROR;
}

// Public result of a lasting status (ST_STREAM_END .. ST_MEM_ERROR), from one table.
std::int32_t result_of_status(std::int32_t status);

} // namespace orvz

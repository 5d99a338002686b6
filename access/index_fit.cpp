// The plausibility rules of access points and indexes, and the error for an index that does
// not fit its stream.
#include "access/index_fit.h"

#include <string>

namespace OrvZlib::detail {

// Bounds how much output a stretch of deflate input can produce and measures an index against that
// bound, first for the whole stream, then for the input before and after each point. Both
// misfit_of overloads return the first misfit as a phrase that index_mismatch can put after "it";
// an empty string means none. The products saturate at UINT64_MAX, since a wrapped bound would
// reject sizes that are possible.
std::uint64_t most_output_of_bits(std::uint64_t bits) noexcept {
    return bits > UINT64_MAX / kMostOutputPerBit ? UINT64_MAX : bits * kMostOutputPerBit;
}

std::uint64_t most_output_of_bytes(std::uint64_t bytes) noexcept {
    return bytes > UINT64_MAX / 8 ? UINT64_MAX : most_output_of_bits(bytes * 8);
}

std::string misfit_of(const IndexSizes &sizes) {
    if (sizes.uncompressed_size > most_output_of_bytes(sizes.compressed_size)) {
        return "claims " + std::to_string(sizes.uncompressed_size) + " bytes of output, more than " +
               std::to_string(sizes.compressed_size) + " compressed bytes can make";
    }
    return {};
}

std::string misfit_of(const IndexSizes &sizes, const Checkpoint &point, const Checkpoint *before) {
    if (point.framing != sizes.framing) return "holds an access point of another framing";
    // Output may equal the full size, but the offset must stay below the compressed size. The
    // subtractions for the tail further down rely on both.
    if (point.total_out > sizes.uncompressed_size || point.input_offset() >= sizes.compressed_size) {
        return "holds an access point beyond the file";
    }
    const std::uint64_t bit_before = before == nullptr ? 0 : before->bit_position;
    const std::uint64_t out_before = before == nullptr ? 0 : before->total_out;
    // Position and output must strictly grow, so duplicates fail, while members may stay equal.
    if (before != nullptr && (point.bit_position <= before->bit_position || point.total_out <= before->total_out ||
                              point.members < before->members)) {
        return "holds access points out of order";
    }
    // Order is tested before subtracting, as unsigned differences would wrap. From bit 1000 to bit
    // 1100, at most 12900 bytes may be added.
    if (point.bit_position < bit_before || point.total_out < out_before ||
        point.total_out - out_before > most_output_of_bits(point.bit_position - bit_before)) {
        return "holds an access point with more output than the input before it can make";
    }
    // The first gzip member's length so far is its output so far; within one member, the length
    // grows with the output.
    if (sizes.framing == Framing::Gzip) {
        const bool same_member = before != nullptr && before->members == point.members;
        // Lengths compare modulo 2^32: after 4294967301 bytes of output, the first member's must
        // be 5.
        if ((point.members == 0 && point.member_size != static_cast<std::uint32_t>(point.total_out)) ||
            (same_member && point.member_size - before->member_size !=
                                static_cast<std::uint32_t>(point.total_out - before->total_out))) {
            return "holds an access point whose member length does not fit its output";
        }
    }
    if (const std::uint64_t tail = sizes.uncompressed_size - point.total_out;
        tail > most_output_of_bytes(sizes.compressed_size - point.input_offset())) {
        return "claims more output after an access point than the input after it can make";
    }
    return {};
}

// An empty `found` drops the ": it ..." clause from the message.
void index_mismatch(std::optional<std::uint64_t> input_offset, const std::string &found) {
    throw Error(Result::DataError,
                "the index does not fit the stream" + (found.empty() ? std::string() : ": it " + found) +
                    "; make a new one for this file with OrvZlib::build_index()",
                input_offset);
}

} // namespace OrvZlib::detail

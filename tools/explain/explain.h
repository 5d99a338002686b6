// orvz --explain: turns the engine's events on one stream into the report's records and writes
// them in stream order, and the decoder wrapper that feeds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "engine/observer.h"
#include "tools/decoder.h"
#include "tools/explain/explain_records.h"
#include "tools/io.h"

namespace orvz_tool {

class Explainer final : public orvz::Observer {
public:
    // Writes the report to `report`; block lines (and their flush points) after the first
    // `block_limit` blocks are counted but not written.
    Explainer(Output &report, ExplainFormat format, std::optional<std::uint64_t> block_limit);

    // From the decoder wrapper: where the input of the next engine call starts, as an absolute
    // offset, so that the engine's positions become offsets in the whole input.
    void call_begins(const std::uint8_t *input, std::uint64_t offset);
    // The framing the decoder was started in (FRAMING_RAW .. FRAMING_AUTO).
    void framing_chosen(std::int32_t framing);
    void output_produced(std::size_t bytes) { output_total_ += bytes; }
    void dictionary_id_read(std::uint32_t id);
    void dictionary_installed();
    void search_begins(std::uint64_t offset);
    void search_found(std::uint64_t offset);
    // The stream, or a gzip member, reached its end; a next gzip member may follow.
    void stream_ended();
    void next_member_begins();

    // Ends the report with whatever is still open and the summary. `input_bytes` is what the
    // engine consumed; `valid` is orvz's verdict: a complete, valid stream. Returns 0 or the
    // errno of a failed write of the report.
    int finish(std::uint64_t input_bytes, bool valid);
    // The errno of the first failed write of the report, or 0: decoding has no use going on.
    int write_error() const { return write_error_; }

    // orvz::Observer
    void stream_header(const orvz::StreamHeaderFacts &facts) override;
    void member_header(const orvz::MemberHeaderFacts &facts) override;
    void block_begins(const orvz::BlockFacts &facts) override;
    void stored_length(std::uint32_t length) override;
    void dynamic_header(const orvz::DynamicHeaderFacts &facts) override;
    void literal() override;
    void match(std::int32_t length, std::int32_t distance) override;
    void block_ends(orvz::InputPoint end) override;
    void trailer(std::uint32_t held, std::uint32_t computed, orvz::InputPoint start) override;
    void damage(const char *message, orvz::InputPoint at) override;
    void refused_field(orvz::InputPoint start) override;

private:
    // Where the engine stands in the stream, for naming the place of damage or a cut.
    enum class Phase {
        Header,     // before the stream header
        DictId,     // the header announced a dictionary; its identifier comes next
        Dictionary, // waiting for the dictionary to be installed
        Blocks,     // between blocks
        InBlock,
        Trailer,    // after the final block
        Done,       // the trailer matched
        Stopped,    // damage, and no search for a flush point (yet)
        Searching,  // skipping input to the next flush point
    };

    // Flush points whose kind is still open, merged by output offset: a match may refer back
    // past them until 32 KiB of output (the farthest a match reaches) have followed, and points
    // with no output between them stand or fall together. So there are at most 32769 of these,
    // however many flush points the stream has.
    struct OpenFlushes {
        std::uint64_t output;
        std::uint64_t count;
    };
    // A shown flush point's record, waiting in the queue for its verdict.
    struct HeldFlush {
        std::uint64_t output;
        std::uint64_t seq; // its place in the report
    };

    std::uint64_t bit_of(orvz::InputPoint point) const;
    void emit(Record record);
    void write_ready();
    FlushRecord &held_record(const HeldFlush &held);
    void settle_referred(std::int64_t source);
    void settle_expired_flushes();
    void settle_all_flushes();
    void close_block(std::uint64_t end_bit, bool complete);
    Place place() const;

    Output &report_;
    ExplainFormat format_;
    std::optional<std::uint64_t> block_limit_;
    int write_error_ = 0;

    const std::uint8_t *call_input_ = nullptr;
    std::uint64_t call_offset_ = 0;
    std::uint64_t output_total_ = 0; // bytes the decoder produced, as the wrapper counts them
    std::uint64_t output_seen_ = 0;  // bytes the events account for so far

    Phase phase_ = Phase::Header;
    std::optional<HeaderRecord> header_; // held back while its dictionary identifier is unread
    std::optional<BlockRecord> block_;   // the block being decoded
    std::uint64_t search_from_ = 0;
    bool gzip_ = false; // the trailer holds a CRC-32
    // Damage where a further gzip member's header was expected: bytes after the last member,
    // which orvz may judge to be no member at all. Written at the end unless it did.
    std::optional<DamageRecord> after_member_;
    // Where the header field that the coming damage is about begins.
    std::optional<std::uint64_t> refused_bit_;

    // Records wait here, in order, while an earlier flush point's kind is undecided.
    std::deque<Record> queue_;
    std::uint64_t written_ = 0; // records taken from the front of the queue
    std::deque<OpenFlushes> open_; // for the summary's exact count of sync flushes
    std::deque<HeldFlush> held_;   // for the lines; fewer than the records queued

    SummaryRecord summary_;
};

// A decoder that lets `explainer` listen to an engine decoder and tells it where each call's
// input lies. Decoding itself is the inner decoder's.
std::unique_ptr<Decoder> make_explaining_decoder(std::unique_ptr<Decoder> inner,
                                                 Explainer &explainer);

} // namespace orvz_tool

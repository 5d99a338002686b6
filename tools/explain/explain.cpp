// orvz --explain: the engine's events on one stream, gathered into records and written in order.
#include "tools/explain/explain.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/orvzlib.h"

namespace orvz_tool {
namespace {

// The farthest a match reaches back: once this much output follows a flush point, nothing
// later can refer back past it.
constexpr std::uint64_t kWindowReach = 32768;

} // namespace

// The Output is held by reference, so it must outlive the Explainer. Without a block_limit nothing
// is hidden; with a limit of 0 each block and flush line is, since blocks are numbered from 1.
Explainer::Explainer(Output &report, ExplainFormat format, std::optional<std::uint64_t> block_limit)
    : report_(report), format_(format), block_limit_(block_limit) {}

// Has to run before the engine call it describes: bit_of() subtracts this pointer from positions
// inside the same buffer, so a stale one would give meaningless offsets.
void Explainer::call_begins(const std::uint8_t *input, std::uint64_t offset) {
    call_input_ = input;
    call_offset_ = offset;
}

void Explainer::framing_chosen(std::int32_t framing) {
    // Raw deflate has no header: its first block starts at once.
    if (framing == FRAMING_RAW) phase_ = Phase::Blocks;
}

std::uint64_t Explainer::bit_of(orvz::InputPoint point) const {
    const auto within = static_cast<std::uint64_t>(point.next_in - call_input_);
    // The point's bits were taken from the input but not yet used, so they are subtracted. With a
    // call offset of 100, next_in 5 bytes in and 3 bits left over, the position is 105 * 8 - 3 =
    // 837. Working from the absolute offset keeps this right when those bits came from an earlier
    // call's input.
    return (call_offset_ + within) * 8 - static_cast<std::uint64_t>(point.bits);
}

// ---- Records in stream order ------------------------------------------------------------------

namespace {

// The block a block or flush line belongs to; other records are always written.
std::optional<std::uint64_t> block_of(const Record &record) {
    if (const auto *b = std::get_if<BlockRecord>(&record)) return b->number;
    if (const auto *f = std::get_if<FlushRecord>(&record)) return f->block;
    return std::nullopt;
}

} // namespace

void Explainer::emit(Record record) {
    // A hidden record is dropped before it gets a sequence number, so seq counts shown records
    // only and keeps matching positions in the queue.
    if (const auto block = block_of(record); block && block_limit_ && *block > *block_limit_) {
        return;
    }
    // The place this record takes in the whole report. With 10 records written and 3 queued it
    // gets 13, and held_record() later finds it at index 13 - written_.
    const std::uint64_t seq = written_ + queue_.size();
    if (const auto *flush = std::get_if<FlushRecord>(&record)) held_.push_back({flush->output, seq});
    queue_.push_back(std::move(record));
    // Bounds the queue when a flush point stays open for long. The oldest held point is written as
    // undecided, which releases the records up to the next held one. Each pass removes one held
    // entry, so the loop ends.
    while (queue_.size() > kMaxHeldLines && !held_.empty()) {
        held_record(held_.front()).undecided = true;
        held_.pop_front();
        write_ready();
    }
    write_ready();
}

void Explainer::write_ready() {
    while (!queue_.empty()) {
        // The oldest undecided flush point that is shown holds back everything after it.
        if (!held_.empty() && held_.front().seq == written_) return;
        const std::string line = render(queue_.front(), format_);
        // After a failed write the records are still taken off the queue but no longer written.
        // The queue cannot pile up, and write_error_ keeps the first errno.
        if (write_error_ == 0) {
            write_error_ = report_.write({reinterpret_cast<const std::uint8_t *>(line.data()),
                                          line.size()});
        }
        queue_.pop_front();
        // Must advance together with pop_front(), because held_record() turns a sequence number
        // into a queue index by subtracting written_.
        ++written_;
    }
}

FlushRecord &Explainer::held_record(const HeldFlush &held) {
    // The index is valid because write_ready() stops in front of the oldest held record, so a
    // record listed in held_ is still in the queue.
    return std::get<FlushRecord>(queue_[held.seq - written_]);
}

// A match from output offset `source` refers back past every flush point after it.
void Explainer::settle_referred(std::int64_t source) {
    // Entries are in ascending output order, so the scan runs from the newest and stops at the
    // first one not passed. With flush points at 900 and 1000, a source of 900 settles only the
    // one at 1000: byte 900 is the first byte after the other point. The comparison is signed
    // because source can be negative.
    while (!open_.empty() && static_cast<std::int64_t>(open_.back().output) > source) {
        // One entry may stand for several flush points at the same output offset, so its whole
        // count is added.
        summary_.sync_flushes += open_.back().count;
        open_.pop_back();
    }
    while (!held_.empty() && static_cast<std::int64_t>(held_.back().output) > source) {
        FlushRecord &record = held_record(held_.back());
        record.refers_back = true;
        // block_begins() has already counted the current block, so this is the number of the block
        // holding the match.
        record.referring_block = summary_.blocks;
        held_.pop_back();
    }
}

// Drops points that no later match can reach past. For a point at output 1000 that holds from
// 33768 on, where the longest reach of 32768 ends exactly at 1000. Dropped points are not added to
// sync_flushes, and their records keep refers_back as it was.
void Explainer::settle_expired_flushes() {
    while (!open_.empty() && output_seen_ >= open_.front().output + kWindowReach) open_.pop_front();
    bool settled = false;
    while (!held_.empty() && output_seen_ >= held_.front().output + kWindowReach) {
        held_.pop_front();
        settled = true;
    }
    if (settled) write_ready();
}

// Nothing after this point can refer back into what came before.
void Explainer::settle_all_flushes() {
    open_.clear();
    // Has to be emptied before write_ready(), which would otherwise stop at the first held record.
    held_.clear();
    write_ready();
}

// ---- Engine events ----------------------------------------------------------------------------

void Explainer::stream_header(const orvz::StreamHeaderFacts &facts) {
    HeaderRecord header;
    header.method = facts.method;
    header.window_size = facts.window_size;
    header.level = facts.level;
    header.fdict = facts.fdict;
    // With a preset dictionary the identifier belongs on the header line, so the record waits in
    // header_ until dictionary_id_read() or, if the input ends first, finish().
    if (facts.fdict) {
        // Written once the identifier is known.
        header_ = header;
        phase_ = Phase::DictId;
    } else {
        emit(header);
        phase_ = Phase::Blocks;
    }
    gzip_ = false;
}

void Explainer::member_header(const orvz::MemberHeaderFacts &facts) {
    HeaderRecord header;
    header.gzip = true;
    header.member = ++summary_.members;
    header.flags = facts.flags;
    // Without a header record only the member number and the flags are reported, and fields_known
    // is not set.
    if (const gzip_header_s *head = facts.head) {
        header.fields_known = true;
        header.mtime = head->time;
        header.xfl = head->xflags;
        header.os = head->os;
        // FLG: FEXTRA 0x04, FNAME 0x08, FCOMMENT 0x10.
        if ((facts.flags & 0x08) != 0 && head->name != nullptr) {
            header.name = reinterpret_cast<const char *>(head->name);
        }
        if ((facts.flags & 0x04) != 0) header.extra_len = head->extra_len;
        if ((facts.flags & 0x10) != 0) header.comment_len = head->comment_len;
    }
    gzip_ = true;
    emit(header);
    phase_ = Phase::Blocks;
}

void Explainer::dictionary_id_read(std::uint32_t id) {
    if (!header_) return; // the lasting result of a call after the identifier was read
    header_->dict_id = id;
    emit(*header_);
    header_.reset();
    phase_ = Phase::Dictionary;
}

void Explainer::dictionary_installed() { phase_ = Phase::Blocks; }

void Explainer::block_begins(const orvz::BlockFacts &facts) {
    BlockRecord block;
    block.number = ++summary_.blocks;
    block.start_bit = bit_of(facts.start);
    block.final = facts.final;
    // The mask keeps the type within 0 to 3, which matters because it indexes by_type below.
    block.type = facts.type & 3;
    // Remembered so that close_block() can get the block's output size as the growth of
    // output_seen_.
    block.output_start = output_seen_;
    ++summary_.by_type[block.type];
    block_ = block;
    phase_ = Phase::InBlock;
}

void Explainer::stored_length(std::uint32_t length) {
    if (block_) block_->stored_length = length;
}

void Explainer::dynamic_header(const orvz::DynamicHeaderFacts &facts) {
    if (!block_) return;
    block_->hlit = facts.hlit;
    block_->hdist = facts.hdist;
    block_->hclen = facts.hclen;
    block_->longest_lit_code = facts.lit_max;
    block_->longest_dist_code = facts.dist_max;
    block_->header_bits = bit_of(facts.end) - block_->start_bit;
}

void Explainer::literal() {
    ++output_seen_;
    if (block_) ++block_->literals;
    // The test on open_ alone is enough: a held record has an entry in open_ with the same output
    // offset, and both lists are settled by the same rules. It keeps the common literal path
    // cheap.
    if (!open_.empty()) settle_expired_flushes();
}

void Explainer::match(std::int32_t length, std::int32_t distance) {
    // A match that starts before a flush point's output offset depends on history the flush
    // kept. Distances may reach before the stream's first byte (into a preset dictionary).
    const auto here = static_cast<std::int64_t>(output_seen_);
    const std::int64_t source = here - distance;
    // Must come before output_seen_ grows and old points expire. At output 33767 a match of
    // distance 32768 starts at 999 and so refers back past a flush point at 1000; adding its
    // length first would expire that point unsettled.
    settle_referred(source);
    output_seen_ += static_cast<std::uint64_t>(length);
    if (block_) {
        ++block_->matches;
        block_->match_bytes += static_cast<std::uint64_t>(length);
        block_->distance_sum += static_cast<std::uint64_t>(distance);
        block_->longest_distance =
            std::max(block_->longest_distance, static_cast<std::uint32_t>(distance));
    }
    settle_expired_flushes();
    // settle_referred() changes records without writing them, and settle_expired_flushes() writes
    // only if something expired, so the records just released are written here.
    write_ready();
}

// Requires block_ to be set. The summary totals are added before emit(), so blocks beyond the
// limit still count in them.
void Explainer::close_block(std::uint64_t end_bit, bool complete) {
    BlockRecord block = *block_;
    block_.reset();
    block.complete = complete;
    block.size_bits = end_bit - block.start_bit;
    if (block.type == kStored && !complete) {
        // Its bytes are copied without events: count what the decoder produced.
        output_seen_ = std::max(output_seen_, output_total_);
    }
    block.output_bytes = output_seen_ - block.output_start;
    summary_.literals += block.literals;
    summary_.matches += block.matches;
    summary_.match_bytes += block.match_bytes;
    emit(block);
}

void Explainer::block_ends(orvz::InputPoint end) {
    if (!block_) return;
    // These values are copied now because close_block() resets block_.
    const bool empty_stored = block_->type == kStored && block_->stored_length == 0;
    const bool final = block_->final;
    const std::uint64_t number = block_->number;
    // Stored bytes raise no event each, so the whole length is added at the end. This must precede
    // close_block(), which computes output_bytes from output_seen_.
    if (block_->type == kStored) output_seen_ += block_->stored_length;
    const std::uint64_t end_bit = bit_of(end);
    close_block(end_bit, true);
    phase_ = final ? Phase::Trailer : Phase::Blocks;

    // An empty stored block that is not the last one is the mark a flush leaves in the stream. Its
    // record is emitted after the block's own, so the block line comes first.
    if (empty_stored && !final) {
        FlushRecord flush;
        flush.block = number;
        // A stored block ends on a byte boundary. If it ends at bit 160, that is byte 20, and the
        // four length bytes start at byte 16.
        flush.byte = end_bit / 8 - 4; // LEN and NLEN end the empty block
        flush.output = output_seen_;
        ++summary_.flush_points;
        // Two flush points with no output between them share one entry with a count of 2, which
        // keeps open_ bounded.
        if (!open_.empty() && open_.back().output == output_seen_) {
            ++open_.back().count;
        } else {
            open_.push_back({output_seen_, 1});
        }
        emit(flush);
    }
    settle_expired_flushes();
}

void Explainer::trailer(std::uint32_t held, std::uint32_t computed, orvz::InputPoint start) {
    TrailerRecord record;
    record.crc32 = gzip_;
    record.byte = bit_of(start) / 8;
    record.held = held;
    record.computed = computed;
    emit(record);
}

void Explainer::stream_ended() {
    // Nothing after the end can refer back into this stream or member.
    settle_all_flushes();
    phase_ = Phase::Done;
}

void Explainer::next_member_begins() { phase_ = Phase::Header; }

Place Explainer::place() const {
    switch (phase_) {
    case Phase::Header:
    case Phase::DictId:
        return Place::Header;
    case Phase::Dictionary:
        return Place::Dictionary;
    case Phase::Trailer:
    case Phase::Done:
        return Place::Trailer;
    case Phase::Blocks:
    case Phase::InBlock:
    case Phase::Stopped:
    case Phase::Searching:
        break;
    }
    return Place::Block;
}

void Explainer::damage(const char *message, orvz::InputPoint at) {
    DamageRecord record;
    // Taken before phase_ becomes Stopped, because place() reads the phase.
    record.where = place();
    record.block = summary_.blocks;
    // A position noted by refused_field() wins over the engine's current one, which may already be
    // past the bad field. It is cleared so that later damage does not reuse it.
    record.bit = refused_bit_ ? *refused_bit_ : bit_of(at);
    refused_bit_.reset();
    record.message = message != nullptr ? message : "";
    // The cut block is closed first so that its line precedes the damage line.
    if (block_) close_block(record.bit, false);
    phase_ = Phase::Stopped;
    // Damage in the first member's header has members still at 0 and is reported at once. After a
    // complete member header the verdict is left to finish(), which drops the record if the stream
    // is judged valid.
    if (record.where == Place::Header && summary_.members > 0) {
        after_member_ = record;
        return;
    }
    emit(record);
}

void Explainer::refused_field(orvz::InputPoint start) { refused_bit_ = bit_of(start); }

// ---- Resynchronisation and the end ------------------------------------------------------------

void Explainer::search_begins(std::uint64_t offset) {
    search_from_ = offset;
    phase_ = Phase::Searching;
}

void Explainer::search_found(std::uint64_t offset) {
    ResyncRecord record;
    record.from_byte = search_from_;
    record.to_byte = offset;
    record.found = true;
    record.output = output_total_;
    emit(record);
    phase_ = Phase::Blocks;
}

int Explainer::finish(std::uint64_t input_bytes, bool valid) {
    if (after_member_ && !valid) emit(*after_member_);
    // orvz ends a gzip file where what follows a member does not start another.
    if (valid && phase_ == Phase::Header && summary_.members > 0) phase_ = Phase::Done;
    if (header_) {
        emit(*header_); // the input ended inside the dictionary identifier
        header_.reset();
    }
    switch (phase_) {
    case Phase::Done:
    case Phase::Stopped:
        break;
    // The search ran out of input, so the skipped stretch extends to the end and found is left
    // unset.
    case Phase::Searching: {
        ResyncRecord record;
        record.from_byte = search_from_;
        record.to_byte = input_bytes;
        record.output = output_total_;
        emit(record);
        break;
    }
    case Phase::Header:
    case Phase::DictId:
    case Phase::Dictionary:
    case Phase::Blocks:
    case Phase::InBlock:
    case Phase::Trailer: {
        IncompleteRecord record;
        record.where = place();
        record.byte = input_bytes;
        // Between blocks the next block's header is what was missing.
        record.block = phase_ == Phase::Blocks ? summary_.blocks + 1 : summary_.blocks;
        // The place and block number are already in the record, so closing the block here only
        // puts its line before the incomplete one.
        if (block_) close_block(input_bytes * 8, false);
        emit(record);
        break;
    }
    }
    // Must run before the summary is emitted: it fixes the sync flush count and leaves nothing
    // held that could keep the summary in the queue.
    settle_all_flushes();

    summary_.complete = valid;
    summary_.input_bytes = input_bytes;
    summary_.output_bytes = output_total_;
    if (block_limit_ && summary_.blocks > *block_limit_) {
        // With 12 blocks and a limit of 5, 7 are reported as not shown.
        summary_.blocks_not_shown = summary_.blocks - *block_limit_;
    }
    emit(summary_);
    return write_error_;
}

// ---- The decoder wrapper ----------------------------------------------------------------------

namespace {

// Forwards each operation to the inner decoder and keeps the absolute input offset, which spans
// members and searches. The Explainer is held by reference and also registered as the engine's
// observer, so it must outlive this decoder.
class ExplainingDecoder final : public Decoder {
public:
    ExplainingDecoder(std::unique_ptr<Decoder> inner, Explainer &explainer)
        : inner_(std::move(inner)), explainer_(explainer) {}

    std::int32_t init(std::int32_t framing) override {
        const std::int32_t rc = inner_->init(framing);
        if (rc != RESULT_OK) return rc;
        explainer_.framing_chosen(framing);
        // Observing needs a started stream, so it follows a successful init. An inner decoder that
        // cannot be observed makes init() as a whole return RESULT_STREAM_ERROR.
        return inner_->set_observer(&explainer_);
    }

    StepResult decode(std::span<const std::uint8_t> input) override {
        // Comes before the inner call, since events arrive during it and need the start of this
        // input. The offset and output total are advanced only afterwards.
        explainer_.call_begins(input.data(), offset_);
        const StepResult step = inner_->decode(input);
        offset_ += step.consumed;
        explainer_.output_produced(step.produced);
        if (step.result == RESULT_NEED_DICT) explainer_.dictionary_id_read(inner_->dictionary_id());
        if (step.result == RESULT_STREAM_END) explainer_.stream_ended();
        return step;
    }

    std::span<const std::uint8_t> output_area() const override { return inner_->output_area(); }
    const char *message() const override { return inner_->message(); }
    std::uint32_t dictionary_id() const override { return inner_->dictionary_id(); }
    bool has_extended_operations() const override { return inner_->has_extended_operations(); }

    std::int32_t set_dictionary(std::span<const std::uint8_t> dictionary) override {
        const std::int32_t rc = inner_->set_dictionary(dictionary);
        if (rc == RESULT_OK) explainer_.dictionary_installed();
        return rc;
    }

    const gzip_header_s *gzip_header() const override { return inner_->gzip_header(); }

    std::int32_t next_member() override {
        const std::int32_t rc = inner_->next_member();
        if (rc == RESULT_OK) explainer_.next_member_begins();
        return rc;
    }

    // One search may take several calls, as the input arrives; it is one skipped stretch.
    StepResult sync(std::span<const std::uint8_t> input) override {
        if (!searching_) {
            explainer_.search_begins(offset_);
            searching_ = true;
        }
        const StepResult step = inner_->sync(input);
        offset_ += step.consumed;
        // Any other result leaves searching_ set, so the next call continues the same stretch from
        // its original start.
        if (step.result == RESULT_OK) {
            searching_ = false;
            explainer_.search_found(offset_);
        }
        return step;
    }

private:
    std::unique_ptr<Decoder> inner_;
    Explainer &explainer_;
    std::uint64_t offset_ = 0; // input bytes the engine has consumed
    bool searching_ = false;
};

} // namespace

std::unique_ptr<Decoder> make_explaining_decoder(std::unique_ptr<Decoder> inner,
                                                 Explainer &explainer) {
    return std::make_unique<ExplainingDecoder>(std::move(inner), explainer);
}

} // namespace orvz_tool

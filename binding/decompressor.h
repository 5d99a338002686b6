// OrvZlib::Decompressor: one independent stream per object (zlib, raw deflate or gzip), any
// number of them at once, over the engine's native entry points; and decompress(), a one-shot
// helper with an output cap.
//
// Self-contained: it names nothing of the engine's C interface (its record, hook types, result
// and framing constants), so it can sit beside any other library's headers.
#pragma once

// Every C++ header of the library starts so. C++17 and older are refused by name; the draft
// C++20 modes of older compilers (values between 201703 and 202002) are let through.
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) <= 201703L
#error "<orvzlib/decompressor.h> needs C++20: compile with -std=c++20 (MSVC: /std:c++20)"
#endif

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <orvzlib/orvzlib_base.h>

namespace OrvZlib {

// The engine's results, one to one (the values are the engine's RESULT_ codes).
enum class Result : std::int32_t {
    NeedDict = 2,     // the stream asks for a preset dictionary
    StreamEnd = 1,    // trailer checked; the stream is complete
    Ok = 0,           // progress; call again with more input or room
    Errno = -1,       // never returned by the engine
    StreamError = -2, // no stream (moved-from object), or a call out of place
    DataError = -3,   // damaged data; message() says what
    MemError = -4,    // an allocation hook returned null
    BufError = -5,    // no progress possible: input empty or no output room
    VersionError = -6,
};


// The engine's text for a result ("data error", "stream end", ...).
ORVZLIB_API std::string_view to_string(Result result) noexcept;

// True for the results after which the stream can go on (NeedDict, StreamEnd, Ok).
inline bool is_ok(Result result) noexcept { return static_cast<std::int32_t>(result) >= 0; }

// Thrown by construction (other than for memory) and by the one-shot helper.
// what() is the engine's message alone ("incorrect data check"); where the fault lies in the
// compressed input, input_offset() gives the byte, counted from the first byte of the input the
// call was given, so that a caller can say "at input byte N" as the orvz tool does.
class ORVZLIB_API Error : public std::runtime_error {
public:
    Error(Result result, const std::string &message, std::optional<std::uint64_t> input_offset = std::nullopt)
        : std::runtime_error(message), result_(result), input_offset_(input_offset) {}
    Result result() const noexcept { return result_; }
    std::optional<std::uint64_t> input_offset() const noexcept { return input_offset_; }

private:
    Result result_;
    std::optional<std::uint64_t> input_offset_;
};

// The wrapping the deflate data comes in. Decompressor() and decompress() read Zlib unless given
// another; build_index() (<orvzlib/access_index.h>), the orvz tool and the JavaScript package
// default to Auto, decompress_range() is always told, and decompress_parallel() reads the framing
// its index records. (The values are the engine's FRAMING_ codes.)
enum class Framing : std::int32_t {
    Raw = 0,  // deflate blocks alone (RFC 1951): no header, no trailer
    Zlib = 1, // the zlib header and Adler-32 trailer (RFC 1950)
    Gzip = 2, // gzip members (RFC 1952), one after another
    Auto = 3, // gzip when the data starts with 1F 8B, zlib otherwise
};

// How many bytes of a gzip header's name, comment and extra field a Decompressor keeps; the
// rest is read past and only flagged as cut. The areas are allocated once, at construction.
struct GzipLimits {
    std::size_t name = 1024;
    std::size_t comment = 1024;
    std::size_t extra = 1024;
};

// A gzip member's header, as far as the limits keep it.
struct GzipHeader {
    bool text = false;        // FTEXT: the compressor took the data for text
    std::uint32_t mtime = 0;  // modification time, seconds since 1970 (UTC); 0 if none
    std::uint8_t xflags = 0;  // XFL
    std::uint8_t os = 255;    // OS: the file system the member was made on (255 unknown)
    bool header_crc = false;  // FHCRC: the header carried a checksum, and it matched
    bool has_name = false;    // FNAME present
    std::string name;         // at most GzipLimits::name bytes of it
    bool name_cut = false;    // the name was longer than that
    bool has_comment = false;
    std::string comment;
    bool comment_cut = false;
    bool has_extra = false;
    std::vector<std::uint8_t> extra;
    bool extra_cut = false;
};

// Caller-supplied allocation hooks, used for every block the stream allocates (state, window,
// table storage). alloc(opaque, items, size) returns items * size bytes (they need not be
// zeroed) or null; free(opaque, address) releases them. Give both or neither: neither means
// the engine's calloc/free.
// (The same signatures as the engine's hooks.)
using AllocFunction = void *(*)(void *opaque, std::uint32_t items, std::uint32_t size);
using FreeFunction = void (*)(void *opaque, void *address);
struct Allocator {
    AllocFunction alloc = nullptr;
    FreeFunction free = nullptr;
    void *opaque = nullptr;
};

// What one streaming call did.
struct StreamResult {
    std::size_t consumed = 0; // input bytes used, from the front of the input span
    std::size_t produced = 0; // output bytes written, from the front of the output span
    Result result = Result::Ok;
};

// What one resynchronisation call did.
struct SyncResult {
    std::size_t consumed = 0; // input bytes skipped, the full-flush marker included
    Result result = Result::Ok;
};

struct DecompressorTestAccess; // tests only: reaches the record
struct Checkpoint;             // <orvzlib/checkpoint.h>

// One stream. Movable (the stream goes on in the new object; a moved-from object answers
// StreamError), not copyable; the destructor releases everything. Nothing on the streaming path
// throws: damaged data is a result, with the engine's text in message(). Calls on one object
// must not overlap; different objects are independent.
class ORVZLIB_API Decompressor {
public:
    // Initialises a zlib stream (zlib only: gzip data fails with "incorrent header check"; use
    // the Framing constructor with Framing::Auto or Framing::Gzip for it) with the engine's
    // default hooks. Throws std::bad_alloc when the state cannot be allocated.
    Decompressor();
    // A zlib stream with the caller's hooks; throws std::invalid_argument when only one of
    // alloc/free is given, std::bad_alloc when alloc returns null for the state.
    explicit Decompressor(const Allocator &allocator);
    // A stream in the given framing, with the caller's hooks (or the engine's) and, for gzip,
    // the limits of the header fields kept. Throws as the constructors above.
    explicit Decompressor(Framing framing, const Allocator &allocator = {}, const GzipLimits &limits = {});
    ~Decompressor();

    Decompressor(Decompressor &&other) noexcept;
    Decompressor &operator=(Decompressor &&other) noexcept;
    Decompressor(const Decompressor &) = delete;
    Decompressor &operator=(const Decompressor &) = delete;

    // Decodes from the front of input into the front of output, as far as both allow, and
    // resumes exactly where the last call stopped. The unconsumed rest of the input must be
    // presented again (at the front of the next input span). One call offers the engine at most
    // 2^32 - 1 bytes of each span; larger spans simply take more calls.
    StreamResult decompress(std::span<const std::uint8_t> input,
                            std::span<std::uint8_t> output) noexcept;

    // Starts a new stream on the same memory (window and table storage are kept), in the same
    // framing; the totals, the members counted and the message are cleared.
    Result reset() noexcept;

    // After decompress() returned NeedDict: the stream waits for the dictionary whose Adler-32
    // is dictionary_id(), and set_dictionary() supplies it. A wrong dictionary is DataError and
    // leaves the stream waiting. dictionary_id() is 0 while no dictionary is awaited.
    // A raw stream takes its dictionary before its first decompress() call with input (or
    // right after reset()); there is nothing to check it against.
    bool needs_dictionary() const noexcept { return needs_dictionary_; }
    std::uint32_t dictionary_id() const noexcept;
    Result set_dictionary(std::span<const std::uint8_t> dictionary) noexcept;

    Framing framing() const noexcept { return framing_; }

    // Gzip members. decompress() returns StreamEnd at the end of each member; total_in() then
    // says where in the input it ended, and member_ended() is true. Another member may follow:
    // next_member() goes on with it (the next decompress() reads its header), keeping the totals.
    // StreamError unless a gzip member has just ended.
    bool member_ended() const noexcept { return member_ended_; }
    Result next_member() noexcept;
    // Gzip members completed since construction or the last reset.
    std::uint64_t members() const noexcept { return members_; }
    // The current member's header once it has been read completely; null before that, and
    // for zlib and raw streams.
    const GzipHeader *gzip_header() const noexcept;

    // Skips input up to and including the next full-flush marker (00 00 FF FF), so that a
    // damaged stream can go on at the following block. Ok: found, decoding continues with the
    // block after it (as after a compressor's full flush, nothing may refer back past it).
    // DataError: not found yet, all input consumed; the search goes on with the next call, so a
    // marker may straddle calls. BufError: nothing to search.
    SyncResult sync(std::span<const std::uint8_t> input) noexcept;

    // Checkpoints (<orvzlib/checkpoint.h>). With stop_at_blocks(true), decompress() also returns
    // Ok where a header has been read or a block that is not the final one ends (the input may
    // go on: present its rest again); at_block_boundary() is then
    // true and checkpoint() describes the decoder (nullopt anywhere else). A zlib stream's
    // accepted set_dictionary() leaves it at such a boundary too, before its first block. restore() places a
    // decoder just constructed or reset, in the checkpoint's framing or Auto, at that boundary:
    // fed the input from checkpoint.input_offset() on, it goes on exactly as the decoder the
    // checkpoint was taken from, trailer checks included. StreamError once the stream has
    // begun, for another framing or for values no decoder reports; MemError for the window.
    // A gzip member resumed this way has no gzip_header(); the members after it do.
    void stop_at_blocks(bool on) noexcept { stop_at_blocks_ = on; }
    bool at_block_boundary() const noexcept;
    std::optional<Checkpoint> checkpoint() const;
    Result restore(const Checkpoint &checkpoint) noexcept;

    // The engine's text for the last format error, or "" if there is none since the start or
    // the last reset.
    std::string_view message() const noexcept;

    // Bytes consumed and produced since construction or the last reset, 64 bits wide (the
    // engine's own record counters wrap at 4 GiB).
    std::uint64_t total_in() const noexcept { return total_in_; }
    std::uint64_t total_out() const noexcept { return total_out_; }

private:
    friend struct DecompressorTestAccess;
    struct Record;    // the engine's stream record
    struct GzipStore; // the engine's header record, its areas and the header handed out
    void end() noexcept;
    void take_header() noexcept;

    // On the heap, so a move hands the stream over without moving the record (the engine keeps
    // the address of the gzip store too).
    std::unique_ptr<Record> record_;
    std::unique_ptr<GzipStore> gzip_; // gzip and automatic framings only
    Framing framing_ = Framing::Zlib;
    std::uint64_t total_in_ = 0;
    std::uint64_t total_out_ = 0;
    std::uint64_t members_ = 0;
    bool needs_dictionary_ = false;
    bool member_ended_ = false;
    // Checkpoints: whether calls stop at block ends; bytes of real history in the window (the
    // engine's ring cannot tell), at most 32 KiB; leading bits of the next input byte that lie
    // before a restored position; whether the current member was entered by a restore.
    bool stop_at_blocks_ = false;
    std::uint32_t history_ = 0;
    std::uint8_t skip_bits_ = 0;
    bool member_resumed_ = false;
};

// Decompresses one whole stream in the given framing, zlib unless told otherwise (pass
// Framing::Auto to read gzip too); for gzip, every member, one after the other, with all their
// output. Throws Error with DataError (damaged data, the engine's message), BufError ("unexpected
// end of input", or its output would exceed max_output bytes), NeedDict (a zlib preset
// dictionary is announced and none, or another, was given) or DataError for bytes after the
// stream's end (after a gzip member: bytes that do not start with 1F 8B); std::bad_alloc when
// memory runs out. Gzip data read as zlib fails with "incorrent header check" followed by a hint
// that names the framings that read it. input_offset() is the byte of damaged data (a refused
// trailer word's first byte), the end of the stream for bytes after it, and the input's size for
// an incomplete stream. A raw stream is given `dictionary` before it starts.
ORVZLIB_API std::vector<std::uint8_t> decompress(std::span<const std::uint8_t> stream,
                                                 std::size_t max_output,
                                                 std::span<const std::uint8_t> dictionary = {},
                                                 Framing framing = Framing::Zlib);

} // namespace OrvZlib

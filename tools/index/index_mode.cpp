// The access-point modes of orvz over the library's index, range and parallel decoding API: the
// compressed file is mapped whole, outputs go in place only once complete.
#include "tools/index/index_mode.h"

#include <sys/stat.h>

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "access/access_index.h"
#include "access/parallel_decode.h"
#include "tools/index/mapped_file.h"
#include "tools/index/safe_output.h"
#include "tools/io.h"
#include "tools/options.h"

namespace orvz_tool {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDamaged = 1;
constexpr int kExitTrouble = 2;

OrvZlib::Framing framing_of(std::int32_t framing) { return static_cast<OrvZlib::Framing>(framing); }

int trouble(const std::string &text) {
    std::fprintf(stderr, "orvz: %s\n", text.c_str());
    return kExitTrouble;
}

// Errors on the way through the data: damage and incomplete data are 1, the rest 2.
int data_trouble(const std::string &file, const OrvZlib::Error &e) {
    const bool damaged = e.result() == OrvZlib::Result::DataError || e.result() == OrvZlib::Result::BufError;
    const char *kind = e.result() == OrvZlib::Result::DataError ? "data error: " : "";
    std::fprintf(stderr, "orvz: %s: %s%s\n", file.c_str(), kind, e.what());
    return damaged ? kExitDamaged : kExitTrouble;
}

class IndexJob {
public:
    IndexJob(const Options &options, IndexMode mode) : opt_(options), mode_(mode) {}

    int run() {
        const std::string &file = mode_ == IndexMode::MakeIndex ? *opt_.access.index : opt_.inputs.front();
        if (std::string e = input_.open(file); !e.empty()) return trouble(e);
        if (opt_.dictionary) {
            if (std::string e = dictionary_.open(*opt_.dictionary); !e.empty()) return trouble(e);
        }
        if (mode_ == IndexMode::Range || mode_ == IndexMode::Threads) {
            if (opt_.access.index) {
                if (const int rc = read_index(); rc != kExitOk) return rc;
            }
        }
        if (std::string e = open_output(file); !e.empty()) return trouble(e);
        try {
            decode(file);
        } catch (const WriteFailed &) {
            return trouble(write_error_);
        } catch (const OrvZlib::Error &e) {
            return data_trouble(file, e);
        } catch (const std::bad_alloc &) {
            return trouble(file + ": out of memory");
        }
        if (std::string e = output_.commit(); !e.empty()) {
            if (output_.reader_gone()) {
                index_out_.reset();
                end_for_a_gone_reader();
            }
            return trouble(e);
        }
        if (index_out_) {
            if (std::string e = index_out_->commit(); !e.empty()) return trouble(e);
        }
        return kExitOk;
    }

private:
    struct WriteFailed {};

    int read_index() {
        const std::string &path = *opt_.access.index;
        MappedFile bytes;
        if (std::string e = bytes.open(path); !e.empty()) return trouble(e);
        try {
            index_ = OrvZlib::Index::parse(bytes.bytes());
            index_.check_matches(input_.bytes());
        } catch (const OrvZlib::Error &e) {
            return trouble(path + ": " + e.what());
        }
        has_index_ = true;
        return kExitOk;
    }

    std::string open_output(const std::string &file) {
        const std::vector<struct stat> inputs = input_status(file);
        if (mode_ == IndexMode::MakeIndex) {
            return output_.open(opt_.output == "-" ? file + ".idx" : opt_.output, opt_.force, inputs);
        }
        if (opt_.test) {
            output_.open_discard();
            return {};
        }
        if (mode_ == IndexMode::DecodeAndIndex || (mode_ == IndexMode::Threads && opt_.access.index_out)) {
            index_out_.emplace();
            if (std::string e = index_out_->open(*opt_.access.index_out, opt_.force, inputs); !e.empty()) return e;
        }
        return output_.open(opt_.output, opt_.force, inputs);
    }

    // The files this run reads, which no output may replace.
    std::vector<struct stat> input_status(const std::string &file) const {
        std::vector<struct stat> status;
        for (const std::optional<std::string> &path : {std::optional<std::string>(file), opt_.access.index, opt_.dictionary}) {
            struct stat st {};
            if (path && ::stat(path->c_str(), &st) == 0) status.push_back(st);
        }
        return status;
    }

    void put(std::span<const std::uint8_t> bytes) {
        if (std::string e = output_.write(bytes); !e.empty()) {
            if (output_.reader_gone()) {
                index_out_.reset(); // an --index-out file of this run is not kept
                end_for_a_gone_reader();
            }
            write_error_ = e;
            throw WriteFailed{};
        }
    }

    void decode(const std::string &file) {
        const auto data = input_.bytes();
        const auto dictionary = dictionary_.bytes();
        const auto sink = [this](std::span<const std::uint8_t> piece) { put(piece); };
        const std::uint64_t spacing = opt_.access.spacing.value_or(OrvZlib::kDefaultSpacing);
        switch (mode_) {
        case IndexMode::MakeIndex: {
            const OrvZlib::Index index = OrvZlib::build_index(data, framing_of(opt_.framing), spacing, dictionary);
            put(index.serialise());
            if (opt_.stats) {
                std::fprintf(stderr, "orvz: %s: %zu access points for %llu bytes of output\n", file.c_str(),
                             index.points.size(), static_cast<unsigned long long>(index.uncompressed_size));
            }
            break;
        }
        case IndexMode::Range:
            OrvZlib::decompress_range(data, opt_.access.range_start, opt_.access.range_length,
                                      has_index_ ? &index_ : nullptr, framing_of(opt_.framing), sink, dictionary);
            break;
        case IndexMode::Threads:
            if (has_index_) {
                OrvZlib::decompress_parallel(data, index_, opt_.access.threads, sink, dictionary);
            } else {
                // No index: the chunks' block starts are found as it goes.
                OrvZlib::ParallelOptions parallel;
                parallel.framing = framing_of(opt_.framing);
                parallel.dictionary = dictionary;
                OrvZlib::Index made; // the access points the run confirmed, for --index-out
                if (index_out_) {
                    parallel.index_out = &made;
                    parallel.index_spacing = spacing;
                }
                OrvZlib::decompress_parallel(data, opt_.access.threads, sink, parallel);
                if (index_out_) {
                    if (std::string e = index_out_->write(made.serialise()); !e.empty()) {
                        write_error_ = e;
                        throw WriteFailed{};
                    }
                }
            }
            break;
        case IndexMode::DecodeAndIndex: {
            const OrvZlib::Index index = OrvZlib::build_index(data, framing_of(opt_.framing), spacing, dictionary, sink);
            if (std::string e = index_out_->write(index.serialise()); !e.empty()) {
                write_error_ = e;
                throw WriteFailed{};
            }
            break;
        }
        case IndexMode::None:
            break;
        }
    }

    const Options &opt_;
    IndexMode mode_;
    MappedFile input_;
    MappedFile dictionary_;
    OrvZlib::Index index_;
    bool has_index_ = false;
    SafeOutput output_;
    std::optional<SafeOutput> index_out_;
    std::string write_error_;
};

} // namespace

int run_index_mode(const Options &options, IndexMode mode) {
    IndexJob job(options, mode);
    return job.run();
}

} // namespace orvz_tool

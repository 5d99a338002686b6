// Caller-owned areas for a gzip header record, with guard bytes after the room the engine is
// told of, so that a write past a limit shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/orvzlib.h"

namespace orvz_test {

struct HeaderAreas {
    static constexpr std::uint8_t kGuard = 0xEE;
    static constexpr std::uint32_t kGuards = 16;
    std::vector<std::uint8_t> name, comment, extra;
    gzip_header_s head{};

    HeaderAreas(std::uint32_t name_max, std::uint32_t comment_max, std::uint32_t extra_max)
        : name(name_max + kGuards, kGuard), comment(comment_max + kGuards, kGuard),
          extra(extra_max + kGuards, kGuard) {
        head.name = name.data();
        head.name_max = name_max;
        head.comment = comment.data();
        head.comment_max = comment_max;
        head.extra = extra.data();
        head.extra_max = extra_max;
    }
    HeaderAreas(const HeaderAreas &) = delete; // head points into the areas
    HeaderAreas &operator=(const HeaderAreas &) = delete;

    bool guards_intact() const {
        for (const auto *area : {&name, &comment, &extra}) {
            for (std::size_t i = area->size() - kGuards; i < area->size(); ++i)
                if ((*area)[i] != kGuard) return false;
        }
        return true;
    }
    // The texts as stored (only meaningful with room for at least the terminator).
    std::string name_text() const { return reinterpret_cast<const char *>(name.data()); }
    std::string comment_text() const { return reinterpret_cast<const char *>(comment.data()); }
};

} // namespace orvz_test

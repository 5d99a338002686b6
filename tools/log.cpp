// Standard-error output for orvz. stderr is unbuffered, so each message goes out in one call to
// keep lines whole when several processes share a terminal.
#include "tools/log.h"

#include <cstdio>
#include <utility>

namespace orvz_tool {
namespace {

// Builds each message as one string and writes it to standard error, sharing the terminal line
// with a progress display. progress_width_ ties the two together: progress() records how many
// characters it drew, and clear_progress() uses that to wipe them before error() prints.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

void put(const std::string &line) { std::fputs(line.c_str(), stderr); }

} // namespace

void Log::error(const std::string &text) {
    clear_progress();
    put("orvz: " + text + "\n");
}

void Log::warning(const std::string &text) {
    if (!quiet_) error("warning: " + text);
}

void Log::enable_progress(std::string name, std::uint64_t input_size) {
    // An unknown size of 0 leaves progress off, which also keeps the percentage from dividing by
    // zero.
    if (quiet_ || input_size == 0) return;
    progress_enabled_ = true;
    progress_name_ = std::move(name);
    input_size_ = input_size;
}

void Log::progress(std::uint64_t in_done, std::uint64_t out_done) {
    if (!progress_enabled_) return;
    const Clock::time_point now = Clock::now();
    // last_draw_ begins at the construction time, so a run shorter than 250 ms draws nothing.
    if (now - last_draw_ < kRedrawInterval) return;
    last_draw_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const unsigned percent = static_cast<unsigned>(in_done * 100 / input_size_);
    std::string line = "orvz: " + progress_name_ + ": " + std::to_string(percent) + "% of input, " +
                       format_rate(static_cast<double>(out_done), seconds) + " out";
    const std::size_t width = line.size();
    // Spaces cover the tail of a longer earlier line: after 60 characters, a line of 57 gets 3
    // spaces. The width stored is 57, since the rest is already blank.
    if (width < progress_width_) line.append(progress_width_ - width, ' ');
    progress_width_ = width;
    put("\r" + line);
}

void Log::clear_progress() {
    if (progress_width_ == 0) return;
    // Built in place: g++ 12 at -O3 takes "\r" + std::string(...) for an overlapping copy.
    std::string blank(progress_width_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    put(blank);
    progress_width_ = 0;
}

double Log::elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

std::string hex32(std::uint32_t value) {
    // Two characters of prefix, eight digits and the terminating zero fill all 11 bytes.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

std::string format_rate(double bytes, double seconds) {
    char text[32];
    // Megabytes are decimal: 5000000 bytes in 2 seconds give "2.5 MB/s". A time of zero gives 0.0
    // instead of a division.
    std::snprintf(text, sizeof text, "%.1f MB/s", seconds > 0 ? bytes / seconds / 1e6 : 0.0);
    return text;
}


std::string format_duration(double seconds) {
    char text[32];
    const double ms = seconds * 1000.0;
    if (seconds >= 1.0) {
        // Fewer decimals as the number grows: 4.123 prints as "4.12 s", 12.34 as "12.3 s" and 250
        // as "250 s".
        const char *format = seconds >= 100.0 ? "%.0f s" : seconds >= 10.0 ? "%.1f s" : "%.2f s";
        std::snprintf(text, sizeof text, format, seconds);
    } else {
        const char *format = ms >= 100.0 ? "%.0f ms"
                             : ms >= 10.0 ? "%.1f ms"
                             : ms >= 1.0  ? "%.2f ms"
                                          : "%.3f ms";
        std::snprintf(text, sizeof text, format, ms);
    }
    return text;
}

} // namespace orvz_tool

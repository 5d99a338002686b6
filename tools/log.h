// orvz's standard-error reporting: messages, warnings, the progress line and the statistics.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvz_tool {

class Log {
public:
    using Clock = std::chrono::steady_clock;

    explicit Log(bool quiet) : quiet_(quiet) {}

    // "orvz: <text>" on a line of its own; warnings are silenced by -q, errors never.
    void error(const std::string &text);
    void warning(const std::string &text);

    // The progress line is drawn only after enable_progress(); it redraws at most a few times a
    // second and is wiped before any other message.
    void enable_progress(std::string name, std::uint64_t input_size);
    void progress(std::uint64_t in_done, std::uint64_t out_done);
    void clear_progress();

    // Seconds since construction, for the statistics.
    double elapsed() const;

private:
    bool quiet_;
    bool progress_enabled_ = false;
    std::string progress_name_;
    std::uint64_t input_size_ = 0;
    std::size_t progress_width_ = 0; // characters of the progress line on the screen
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_draw_ = start_;
};

std::string hex32(std::uint32_t value);                // "0x1a2b3c4d"
std::string format_rate(double bytes, double seconds); // "123.4 MB/s"
// A duration to three significant digits: "0.412 ms", "41.2 ms", "412 ms", "4.12 s".
std::string format_duration(double seconds);
// Below this a rate says more about the clock and process start than about decoding.
inline constexpr double kShortestRatedTime = 0.001;

} // namespace orvz_tool

// The batch's messages and its progress bar. Workers report each file through
// one Progress record; it keeps the counts, prints notices and failures on
// stderr and, on a terminal, a bar on stdout (files done of total, the rate and
// an estimate of the time left) that the messages do not tear.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace dibio_tool {

struct BatchCounts {
    size_t converted = 0;
    size_t skipped = 0;
    size_t failed = 0;
};

struct Progress {
    std::mutex mutex;
    BatchCounts counts;
    size_t total = 0;
    bool show_bar = false;  // stdout is a terminal and the user did not ask for quiet
    bool notices = true;    // print why a file was skipped
    bool bar_drawn = false;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last_draw;
};

void StartProgress(Progress& progress, size_t total, bool show_bar, bool notices);
void ReportConverted(Progress& progress);
void ReportSkipped(Progress& progress, const std::string& file, const std::string& why);
void ReportFailed(Progress& progress, const std::string& file, const std::string& why);
// Clears the bar and returns the counts.
BatchCounts FinishProgress(Progress& progress);
// After an interrupt: ends the bar's line (or, without a bar, prints a line)
// with what was done, unless quiet.
void InterruptProgress(Progress& progress);

// The time left as the bar shows it: "12 s", "3 min 05 s", "2 h 10 min".
std::string TimeLeftText(double seconds);

}  // namespace dibio_tool

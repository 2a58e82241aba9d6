/*
 * Keeps the counts of a batch and shows them as a terminal bar, with messages printed between
 * redraws. StartProgress resets the record, the Report functions each count one file, and
 * FinishProgress removes the bar and returns the totals. They all take the record's mutex, which
 * is not recursive, so the helpers ending in Locked expect it to be held already and must not take
 * it again.
 */
#include "progress.h"

#include <cstdio>

namespace dibio_tool {

namespace {

constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// Returns to the first column and erases to the end of the line, so a shorter bar leaves no
// remains of a longer one.
const char kClearLine[] = "\r\033[K";

size_t Done(const Progress& p) { return p.counts.converted + p.counts.skipped + p.counts.failed; }

}  // namespace

std::string TimeLeftText(double seconds) {
    // Rounds before choosing the form, so 59.6 gives "1 min 00 s" and not "60 s". From an hour up
    // the seconds are dropped: 3725 gives "1 h 02 min".
    const long s = static_cast<long>(seconds + 0.5);
    char text[48];
    if (s < 60) {
        std::snprintf(text, sizeof text, "%ld s", s);
    } else if (s < 3600) {
        std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, s / 60 % 60);
    }
    return text;
}

namespace {

void DrawLocked(Progress& p, bool force) {
    if (!p.show_bar) return;
    auto now = std::chrono::steady_clock::now();
    if (!force && now - p.last_draw < kRedrawInterval) return;
    p.last_draw = now;
    size_t done = Done(p);
    // An empty batch shows a full bar and avoids dividing by zero. Otherwise the division rounds
    // down: 7 of 20 files fill 210 / 20 = 10 cells.
    size_t filled = p.total == 0 ? kBarWidth : done * kBarWidth / p.total;
    char bar[kBarWidth + 1];
    for (size_t i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '-';
    bar[kBarWidth] = 0;
    double seconds = std::chrono::duration<double>(now - p.start).count();
    double rate = seconds > 0 ? done / seconds : 0.0;
    std::printf("%s[%s] %zu/%zu files, %.1f files/s", kClearLine, bar, done, p.total, rate);
    // Assumes the average rate since the start will hold: 40 of 100 files in 10 s is 4 per second,
    // so 15 s are left.
    if (rate > 0 && done < p.total) std::printf(", %s left", TimeLeftText((p.total - done) / rate).c_str());
    if (p.counts.failed > 0) std::printf(", %zu failed", p.counts.failed);
    std::fflush(stdout);
    p.bar_drawn = true;
}

// Leaves bar_drawn set, because MessageLocked reads it afterwards to decide whether to draw the
// bar again.
void ClearBarLocked(Progress& p) {
    if (!p.bar_drawn) return;
    std::fputs(kClearLine, stdout);
    std::fflush(stdout);
}

// A message goes on its own line: the bar is taken away first and drawn again after.
void MessageLocked(Progress& p, const std::string& file, const std::string& why) {
    ClearBarLocked(p);
    std::fprintf(stderr, "dibio: %s: %s\n", file.c_str(), why.c_str());
    std::fflush(stderr);
    if (p.bar_drawn) DrawLocked(p, true);
}

// The last file always shows, so the bar ends at total/total.
void CountedLocked(Progress& p) { DrawLocked(p, Done(p) == p.total); }

}  // namespace

void StartProgress(Progress& p, size_t total, bool show_bar, bool notices) {
    std::lock_guard<std::mutex> guard(p.mutex);
    p.counts = BatchCounts{};
    p.total = total;
    p.show_bar = show_bar;
    p.notices = notices;
    p.start = std::chrono::steady_clock::now();
    DrawLocked(p, true);
}

void ReportConverted(Progress& p) {
    std::lock_guard<std::mutex> guard(p.mutex);
    ++p.counts.converted;
    CountedLocked(p);
}

void ReportSkipped(Progress& p, const std::string& file, const std::string& why) {
    std::lock_guard<std::mutex> guard(p.mutex);
    ++p.counts.skipped;
    if (p.notices) MessageLocked(p, file, why);
    CountedLocked(p);
}

void ReportFailed(Progress& p, const std::string& file, const std::string& why) {
    std::lock_guard<std::mutex> guard(p.mutex);
    // Counted before the message, so that the bar redrawn beneath it already includes this
    // failure.
    ++p.counts.failed;
    MessageLocked(p, file, why);
    CountedLocked(p);
}

BatchCounts FinishProgress(Progress& p) {
    std::lock_guard<std::mutex> guard(p.mutex);
    ClearBarLocked(p);
    p.bar_drawn = false;
    return p.counts;
}

void InterruptProgress(Progress& p) {
    std::lock_guard<std::mutex> guard(p.mutex);
    if (!p.notices) return;
    ClearBarLocked(p);
    std::printf("interrupted: converted %zu, skipped %zu, failed %zu, %zu of %zu not done\n", p.counts.converted,
                p.counts.skipped, p.counts.failed, p.total - Done(p), p.total);
    std::fflush(stdout);
}

}  // namespace dibio_tool

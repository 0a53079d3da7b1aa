/*
 * Counts finished pages and shows them as a bar on standard error, redrawn in place after a
 * carriage return. Each public member takes the mutex, so pages finishing on several threads can
 * report at once, and every call of draw and erase here is made under it. A per-page message
 * erases the bar and takes its own line, and the bar is redrawn below it.
 */
#include "tool/progress.h"

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kaltrop {

bool stderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

Progress::Progress(std::size_t total, bool visible) : total_(total), visible_(visible) {
    Locked lock(mutex_);
    draw(false);
}

// Rounds to whole seconds: 125 s gives "2 min 05 s", and 3725 s gives "1 h 02 min".
std::string Progress::duration(double seconds) {
    const auto whole = static_cast<long long>(seconds + 0.5);
    char text[40];
    if (whole < 60) {
        std::snprintf(text, sizeof text, "%lld s", whole);
    } else if (whole < 3600) {
        std::snprintf(text, sizeof text, "%lld min %02lld s", whole / 60, whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld h %02lld min", whole / 3600, whole / 60 % 60);
    }
    return text;
}

std::string Progress::line(std::size_t done, std::size_t total, double seconds) {
    constexpr std::size_t kBar = 24;
    // 5 of 12 pages fill 10 of the 24 places; a total of 0 shows the bar full.
    const std::size_t filled = total == 0 ? kBar : done * kBar / total;
    std::string text = "kaltrop: [" + std::string(filled, '#') + std::string(kBar - filled, '-') + "] " +
                       std::to_string(done) + "/" + std::to_string(total) + " pages";
    if (done == 0 || seconds <= 0) return text;
    const double rate = static_cast<double>(done) / seconds;
    char figures[64];
    std::snprintf(figures, sizeof figures, ", %.1f pages/s", rate);
    text += figures;
    if (done == total) return text + ", done in " + duration(seconds);
    // Rate and estimate appear once a page is done: 5 pages in 10 s is 0.5 pages/s, so 7 more take
    // 14 s.
    return text + ", " + duration(static_cast<double>(total - done) / rate) + " left";
}

void Progress::draw(bool final) {
    if (!visible_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // (Appended, not added: GCC 12 sees a false overlap in "\r" + string.)
    std::string text(1, '\r');
    text += line(done_, total_, seconds);
    // Spaces over whatever the longer line before left.
    const std::size_t length = text.size() - 1;
    if (length < drawn_) text.append(drawn_ - length, ' ');
    drawn_ = length;
    if (final) text += '\n';
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

void Progress::pageDone() {
    Locked lock(mutex_);
    ++done_;
    draw(false);
}

void Progress::erase() {
    if (visible_ && drawn_ > 0) {
        // A '\r', drawn_ spaces and another '\r' blank the bar and leave the cursor at the line's
        // start for the message.
        std::string blank(drawn_ + 2, ' ');
        blank.front() = blank.back() = '\r';
        std::fputs(blank.c_str(), stderr);
        drawn_ = 0;
    }
}

void Progress::pageFailed(const brenvik::Error& error) {
    Locked lock(mutex_);
    ++done_;
    erase();
    brenvik::report(error);
    draw(false);
}

void Progress::pageDone(const std::string& line) {
    Locked lock(mutex_);
    ++done_;
    erase();
    std::fprintf(stderr, "kaltrop: %s\n", line.c_str());
    draw(false);
}

void Progress::finish() {
    Locked lock(mutex_);
    draw(true);
}

}  // namespace kaltrop

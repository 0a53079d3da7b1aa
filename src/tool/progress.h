// The batch's progress bar on standard error: pages done of the total, the
// rate and the time left, redrawn in place on one line. Drawn only when
// asked (on a terminal); the failures of pages are reported through it, so
// that a message never lands in the middle of the bar.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "common/error.h"
#include "tool/threads.h"

namespace kaltrop {

class Progress {
public:
    Progress(std::size_t total, bool visible);
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A page is done; redraws the bar. Safe from any thread.
    void pageDone();
    // Reports the failure of a page (counted as done) on standard error.
    void pageFailed(const brenvik::Error& error);
    // A page done, with a line about it on standard error (-v).
    void pageDone(const std::string& line);
    // Draws the last state and ends the bar's line.
    void finish();

    // The bar's text after `done` of `total` pages in `seconds`.
    static std::string line(std::size_t done, std::size_t total, double seconds);
    // A duration for people: "45 s", "3 min 05 s", "2 h 07 min".
    static std::string duration(double seconds);

private:
    void draw(bool final);  // with the lock held
    void erase();           // the bar, before a message; with the lock held

    Mutex mutex_;
    std::size_t total_;
    std::size_t done_ = 0;
    bool visible_;
    std::size_t drawn_ = 0;  // length of the line on the screen
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Whether standard error is a terminal.
bool stderrIsTerminal();

}  // namespace kaltrop

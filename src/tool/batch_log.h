// What a batch says about its pages: a line per page (-v), the totals at the
// end, and the log file of --log, one JSON object per page and line:
//   {"name": PAGE, "status": "done"|"skipped"|"failed", "lines": N,
//    "characters": N, "milliseconds": N, "message": TEXT}
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "tool/threads.h"

namespace kaltrop {

enum class PageStatus { done, skipped, failed };

struct PageRecord {
    std::string name;  // the page as named on the command line
    PageStatus status = PageStatus::done;
    std::size_t lines = 0;
    std::size_t characters = 0;
    double milliseconds = 0;
    std::string message;  // why it failed ("" otherwise)
};

struct BatchTotals {
    std::size_t done = 0, skipped = 0, failed = 0;
    std::size_t lines = 0, characters = 0;
    double seconds = 0;

    void add(const PageRecord& record);
    // "12 pages: 10 done, 1 skipped, 1 failed; 412 lines, 20311 characters; 3.4 s"
    std::string summary() const;
};

// "PAGE: 31 lines, 2890 characters, 210 ms", or "PAGE: skipped (done before)".
std::string describe(const PageRecord& record);

// The log of --log: created (or emptied) when the batch starts, a line
// written and flushed as each page ends. Safe from any thread.
class BatchLog {
public:
    // Throws brenvik::Error (output) when the file cannot be created.
    explicit BatchLog(const std::string& path);
    BatchLog(const BatchLog&) = delete;
    BatchLog& operator=(const BatchLog&) = delete;
    ~BatchLog();

    void write(const PageRecord& record) noexcept;
    // Closes the file; false (with a message on standard error) when a line
    // could not be written.
    bool close() noexcept;

    // The line of one record, without its newline.
    static std::string line(const PageRecord& record);

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool failed_ = false;
    Mutex mutex_;
};

}  // namespace kaltrop

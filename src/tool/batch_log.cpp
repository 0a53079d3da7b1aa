/*
 * Tallies and records what became of each page of a batch. BatchTotals::add counts a record under
 * its status and sums its lines and characters, and summary renders the totals as one text line;
 * describe gives one page's text. BatchLog opens its file when built and throws if it cannot.
 * write appends one JSON object per line under its mutex and never throws, remembering any failure
 * in failed_. close reports that failure once on standard error and returns whether the log was
 * written whole.
 */
#include "tool/batch_log.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace kaltrop {
namespace {

const char* statusName(PageStatus status) {
    switch (status) {
    case PageStatus::done: return "done";
    case PageStatus::skipped: return "skipped";
    case PageStatus::failed: return "failed";
    }
    // Reached only for a value outside the three enumerators, which the log then shows as failed.
    return "failed";
}

}  // namespace

void BatchTotals::add(const PageRecord& record) {
    switch (record.status) {
    case PageStatus::done: ++done; break;
    case PageStatus::skipped: ++skipped; break;
    case PageStatus::failed: ++failed; break;
    }
    // Lines and characters are summed for every status, not only for done pages.
    lines += record.lines;
    characters += record.characters;
}

std::string BatchTotals::summary() const {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f s", seconds);
    // The page total is the sum of the three counts, e.g. 3 done, 1 skipped, 0 failed gives "4
    // pages: 3 done, 1 skipped, 0 failed; ...".
    return std::to_string(done + skipped + failed) + " pages: " + std::to_string(done) + " done, " +
           std::to_string(skipped) + " skipped, " + std::to_string(failed) + " failed; " + std::to_string(lines) +
           " lines, " + std::to_string(characters) + " characters; " + time;
}

std::string describe(const PageRecord& record) {
    if (record.status == PageStatus::skipped) return record.name + ": skipped (done before)";
    // llround gives whole milliseconds, rounding halves away from zero: 12.5 ms shows as 13 ms.
    return record.name + ": " + std::to_string(record.lines) + " lines, " + std::to_string(record.characters) +
           " characters, " + std::to_string(std::llround(record.milliseconds)) + " ms";
}

// Mode "w" empties a log that already exists.
BatchLog::BatchLog(const std::string& path) : path_(path), file_(std::fopen(path.c_str(), "w")) {
    if (file_ == nullptr)
        throw brenvik::Error(brenvik::ErrorKind::output, path + ": cannot create the log: " + std::strerror(errno));
}

BatchLog::~BatchLog() { close(); }

std::string BatchLog::line(const PageRecord& record) {
    const nlohmann::json object = {{"name", record.name},
                                   {"status", statusName(record.status)},
                                   {"lines", record.lines},
                                   {"characters", record.characters},
                                   {"milliseconds", std::llround(record.milliseconds)},
                                   {"message", record.message}};
    // Names are bytes: what is not UTF-8 shows as U+FFFD.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void BatchLog::write(const PageRecord& record) noexcept {
    try {
        const std::string text = line(record) + "\n";
        Locked lock(mutex_);
        // Once close has run, later writes are dropped.
        if (file_ == nullptr) return;
        // One write per line: an interrupted batch leaves whole lines.
        if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) failed_ = true;
    } catch (...) {
        failed_ = true;
    }
}

bool BatchLog::close() noexcept {
    Locked lock(mutex_);
    // A second close prints nothing and returns the same result as the first.
    if (file_ == nullptr) return !failed_;
    // A failing fclose also marks the log as failed.
    if (std::fclose(file_) != 0) failed_ = true;
    file_ = nullptr;
    if (failed_) std::fprintf(stderr, "kaltrop: %s: cannot write the log\n", path_.c_str());
    return !failed_;
}

}  // namespace kaltrop

// The one error type of the library and the tool, and the one place that
// reports it.
//
// Every operation that cannot do its work throws an Error: what kind of
// failure it is and a message that names the file and the problem (and the
// system's reason where there is one). Nothing thrown leaves the library: each
// exported function runs its work through `guarded`, which turns any failure
// into a report and the function's documented failure value.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <utility>

namespace brenvik {

enum class ErrorKind {
    input,     // a page or line file that cannot be read or is not a bitmap we read
    output,    // a file that cannot be created or completely written
    argument,  // settings refused before any file is touched
    memory,    // storage that cannot be allocated, or sizes beyond the address space
    internal,  // anything else: a fault of ours, still reported and never thrown out
};

class Error : public std::exception {
public:
    Error(ErrorKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    ErrorKind kind() const noexcept { return kind_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    ErrorKind kind_;
    std::string message_;
};

// Writes the message and a newline on standard error (after flushing standard
// output, so that echoed paths come first), prefixed by the process's report
// prefix, and keeps it as the calling thread's last error.
void report(const Error& error);

// Sets the text put in front of every reported message ("kaltrop: " in the
// tool, nothing in the library). Call before any thread reports.
void setReportPrefix(std::string prefix);

// The calling thread's last reported message, without the prefix; empty when
// the thread's last guarded call succeeded.
const std::string& lastError();
void clearLastError();

// Turns whatever was thrown while the current exception is being handled into
// an Error. `context` names what was being worked on (a path; null or empty:
// nothing) for failures that do not say it themselves, such as running out of
// memory.
Error currentError(const char* context);
inline Error currentError(const std::string& context) { return currentError(context.c_str()); }

// Whether the library's in-memory calls also write their failures on
// standard error (off unless a caller asks; the original exports always do).
void setMessagesPrinted(bool printed) noexcept;
bool messagesPrinted() noexcept;

// Keeps a failure as the calling thread's last error without printing it.
void keep(const Error& error);

// How a guarded call reports its failure: printed on standard error and kept
// (the original exports, the tool), or kept and printed only when the caller
// asked for messages (the in-memory API).
enum class Reporting { print, keepUnlessAsked };

// Runs `work` with the thread's last error cleared. Returns its result, or,
// when anything is thrown, reports it and returns `failure`. The context is
// taken as a plain C string so that nothing is allocated before the guard is
// in place: any text about it is built inside the handler.
template <class Result, class Work>
Result guarded(Result failure, const char* context, Work&& work,
               Reporting reporting = Reporting::print) noexcept {
    try {
        clearLastError();
        return std::forward<Work>(work)();
    } catch (...) {
        try {
            const Error error = currentError(context);
            if (reporting == Reporting::print || messagesPrinted()) report(error);
            else keep(error);
        } catch (...) {
            // Not even the report could be made (no memory for its text).
        }
        return failure;
    }
}

// The same with a context the caller already holds as a string.
template <class Result, class Work>
Result guarded(Result failure, const std::string& context, Work&& work,
               Reporting reporting = Reporting::print) noexcept {
    return guarded(failure, context.c_str(), std::forward<Work>(work), reporting);
}
// A context made for the call would be made before the guard: refused.
template <class Result, class Work>
Result guarded(Result failure, std::string&& context, Work&& work, Reporting reporting = Reporting::print) = delete;

}  // namespace brenvik

/*
 * Keeps one report prefix for the whole process and, for each thread, the message of its last
 * failure. report prints and records, keep only records, and currentError rethrows the exception
 * being handled to sort it into an Error.
 */
#include "common/error.h"

#include <atomic>
#include <cstdio>

namespace brenvik {
namespace {

std::string& prefix() {
    static std::string text;
    return text;
}

// Each thread has its own record, so a failure on one thread never shows in another thread's
// lastError.
std::string& threadRecord() {
    thread_local std::string record;
    return record;
}

}  // namespace

void setReportPrefix(std::string text) { prefix() = std::move(text); }

void report(const Error& error) {
    std::fflush(stdout);
    const std::string& message = error.message();
    const std::string& before = prefix();
    std::fprintf(stderr, "%s%s\n", before.c_str(), message.c_str());
    threadRecord() = message;
}

void keep(const Error& error) { threadRecord() = error.message(); }

namespace {
std::atomic<bool> printed{false};
}  // namespace

void setMessagesPrinted(bool on) noexcept { printed.store(on, std::memory_order_relaxed); }
bool messagesPrinted() noexcept { return printed.load(std::memory_order_relaxed); }

const std::string& lastError() { return threadRecord(); }

void clearLastError() { threadRecord().clear(); }

Error currentError(const char* context) {
    std::string where;
    if (context != nullptr && *context != '\0') where.append(1, '\'').append(context).append("': ");
    try {
        // Rethrowing the active exception lets the catch clauses below sort it. This must only be
        // called while an exception is being handled.
        throw;
    } catch (const Error& e) {
        return e;
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::memory, where + "not enough memory");
    } catch (const std::exception& e) {
        return Error(ErrorKind::internal, where + "internal error: " + e.what());
    } catch (...) {
        return Error(ErrorKind::internal, where + "internal error");
    }
}

}  // namespace brenvik

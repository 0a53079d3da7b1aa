#include "common/error.h"

#include <cstdio>

namespace brenvik {
namespace {

std::string& prefix() {
    static std::string text;
    return text;
}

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

const std::string& lastError() { return threadRecord(); }

void clearLastError() { threadRecord().clear(); }

Error currentError(const std::string& context) {
    const std::string where = context.empty() ? std::string() : "'" + context + "': ";
    try {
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

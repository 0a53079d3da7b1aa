#include "tool/batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "output/atomic_output.h"
#include "tool/batch_log.h"
#include "tool/page_run.h"
#include "tool/progress.h"
#include "tool/publisher.h"
#include "tool/threads.h"

namespace kaltrop {
namespace {

using Clock = std::chrono::steady_clock;

// The failure of a page as "PAGE: reason", the reason without the page's name
// when the message begins with it.
brenvik::Error pageError(const std::string& page, const brenvik::Error& error) {
    std::string reason = error.message();
    const std::string named = "'" + page + "': ";
    if (reason.starts_with(named)) reason.erase(0, named.size());
    return brenvik::Error(error.kind(), page + ": " + reason);
}

// A page's folder under its final name is a finished page: folders are
// renamed into place only when their page is done.
bool finished(const Options& options, const std::string& page) {
    std::error_code error;
    return std::filesystem::is_directory(batchFolder(*options.out, page), error);
}

}  // namespace

int runBatch(const Options& options, bool progressBar) {
    const std::vector<std::string>& pages = options.pages;
    // Pages of a run that was killed or lost its power are redone.
    brenvik::removeStaleTemporaries(*options.out);
    std::optional<BatchLog> log;
    try {
        if (options.log) log.emplace(*options.log);
    } catch (const brenvik::Error& e) {
        brenvik::report(e);
        return 1;
    }
    Progress progress(pages.size(), options.progress.value_or(progressBar) && options.verbosity >= 0);
    BatchTotals totals;
    Mutex totalsLock;
    std::atomic<std::size_t> next{0};
    const auto start = Clock::now();
    // A page's end: its line (-v) or failure, its totals and its log line.
    auto ended = [&](PageRecord& record) noexcept {
        try {
            if (record.status == PageStatus::failed) {
                progress.pageFailed(brenvik::Error(brenvik::ErrorKind::output, record.message));
            } else if (options.verbosity > 0) {
                progress.pageDone(describe(record));
            } else {
                progress.pageDone();
            }
            {
                Locked lock(totalsLock);
                totals.add(record);
            }
            if (log) log->write(record);
        } catch (...) {
            // Not even the report could be made (no memory for its text).
        }
    };
    Publisher publisher;
    auto work = [&]() noexcept {
        for (std::size_t i = next++; i < pages.size(); i = next++) {
            const std::string& page = pages[i];
            PageRecord record;
            record.name = page;
            const auto began = Clock::now();
            try {
                if (options.resume && finished(options, page)) {
                    record.status = PageStatus::skipped;
                } else {
                    PageCounts counts;
                    std::unique_ptr<brenvik::StagingFolder> built;
                    runPage(batchRun(options, page), &counts, &built);
                    record.lines = counts.lines;
                    record.characters = counts.characters;
                    record.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
                    // The page is done once its folder is in place.
                    publisher.publish(std::move(built), [record, &ended](const std::string& failure) mutable {
                        if (!failure.empty()) {
                            record.status = PageStatus::failed;
                            record.message = record.name + ": " + failure;
                        }
                        ended(record);
                    });
                    continue;
                }
            } catch (...) {
                record.status = PageStatus::failed;
                try {
                    record.message = pageError(page, brenvik::currentError(page)).message();
                } catch (...) {
                    // No memory for the message.
                }
            }
            record.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
            ended(record);
        }
    };
#if KALTROP_HAVE_THREADS
    // This thread is one of the workers.
    const std::size_t helpers = std::min<std::size_t>(options.jobs, pages.size()) - 1;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(work);
        } catch (const std::exception&) {
            break;  // no more threads to be had: fewer at once
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();
#else
    work();
#endif
    publisher.finish();
    progress.finish();
    totals.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (options.verbosity >= 0) std::fprintf(stderr, "kaltrop: %s\n", totals.summary().c_str());
    if (log) log->close();
    return totals.failed > 0 ? 1 : 0;
}

}  // namespace kaltrop

#include "tool/batch.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include "common/error.h"
#include "output/atomic_output.h"
#include "tool/page_run.h"
#include "tool/progress.h"
#include "tool/threads.h"

namespace kaltrop {
namespace {

// The failure of a page as "PAGE: reason", the reason without the page's name
// when the message begins with it.
brenvik::Error pageError(const std::string& page, const brenvik::Error& error) {
    std::string reason = error.message();
    const std::string named = "'" + page + "': ";
    if (reason.starts_with(named)) reason.erase(0, named.size());
    return brenvik::Error(error.kind(), page + ": " + reason);
}

}  // namespace

int runBatch(const Options& options, bool progressBar) {
    const std::vector<std::string>& pages = options.pages;
    // Pages of a run that was killed or lost its power are redone.
    brenvik::removeStaleTemporaries(*options.out);
    Progress progress(pages.size(), progressBar);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() noexcept {
        for (std::size_t i = next++; i < pages.size(); i = next++) {
            try {
                runPage(batchRun(options, pages[i]));
                progress.pageDone();
            } catch (...) {
                failed = true;
                try {
                    progress.pageFailed(pageError(pages[i], brenvik::currentError(pages[i])));
                } catch (...) {
                    // Not even the report could be made (no memory for its text).
                }
            }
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
    progress.finish();
    return failed ? 1 : 0;
}

}  // namespace kaltrop

// kaltrop PAGE PREFIX: writes the line files and character files of one page,
// silently, and exits with the index of the last line written. Its options
// add a boxes report, an overlay picture and the Gaussian filter before the
// cuts; with --out it cuts a batch of pages, several at once.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "image/image_reader.h"
#include "output/atomic_output.h"
#include "tool/batch.h"
#include "tool/interrupt.h"
#include "tool/options.h"
#include "tool/page_run.h"
#include "tool/progress.h"
#include "tool/threads.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kFailed = -1;

// The folder of an output path ("" for the current folder).
std::string folderOf(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

int usageError(const std::string& problem) {
    std::fprintf(stderr, "kaltrop: %s\n", problem.c_str());
    std::fputs(kaltrop::kUsage, stderr);
    std::fputs("Try 'kaltrop --help' for more information.\n", stderr);
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    brenvik::setReportPrefix("kaltrop: ");
    kaltrop::Options options;
    try {
        options = kaltrop::parseOptions(std::vector<std::string>(argv + 1, argv + argc), kaltrop::coreCount());
    } catch (const kaltrop::UsageError& e) {
        return usageError(e.what());
    }
    switch (options.action) {
    case kaltrop::Options::Action::help:
        std::fputs(kaltrop::kUsage, stdout);
        std::fputs(kaltrop::helpText().c_str(), stdout);
        return 0;
    case kaltrop::Options::Action::version:
        std::fputs("kaltrop " BRENVIK_VERSION "\n", stdout);
        return 0;
    case kaltrop::Options::Action::run:
        break;
    }
    kaltrop::stopOnInterrupt();
    if (options.out) return kaltrop::runBatch(options, kaltrop::stderrIsTerminal());
    const kaltrop::PageRun run = kaltrop::singleRun(options);
    if (!run.pageChosen) {
        // A file of several pages: which one is for the caller to say.
        std::int32_t count = 1;
        try {
            count = brenvik::countPages(run.page);
        } catch (const brenvik::Error&) {
            // Reading the page reports what is wrong with it.
        }
        if (count > 1)
            return usageError("'" + run.page + "' holds " + std::to_string(count) +
                              " pages: choose one with --page N (1 to " + std::to_string(count) +
                              "), or cut them all with --out DIR");
    }
    // Temporaries left by a run that was killed or lost its power.
    for (const auto& path : {run.prefix, run.boxes, run.overlay})
        if (path && *path != "-") brenvik::removeStaleTemporaries(folderOf(*path));
    for (const auto& layout : run.layouts)
        if (layout.second != "-") brenvik::removeStaleTemporaries(folderOf(layout.second));
    return brenvik::guarded(kFailed, run.page, [&] { return kaltrop::runPage(run); });
}

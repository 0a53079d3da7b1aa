#include "tool/page_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

#include "api/page.h"
#include "output/atomic_output.h"
#include "tool/boxes_report.h"
#include "tool/overlay.h"

namespace kaltrop {
namespace {

void writeReport(const std::string& path, const std::string& text) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (path != "-") {
        brenvik::writeWholeFile(path, bytes);
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw brenvik::Error(brenvik::ErrorKind::output,
                             std::string("standard output: cannot write: ") +
                                 (errno != 0 ? std::strerror(errno) : "write failed"));
}

// A path under the page's folder moved to the same place under the folder
// the page is built in.
std::optional<std::string> staged(const std::optional<std::string>& path, const PageRun& run,
                                  const std::string& building) {
    if (!path || !run.folder || !path->starts_with(*run.folder)) return path;
    return building + path->substr(run.folder->size());
}

}  // namespace

std::int32_t runPage(const PageRun& run, PageCounts* counts, std::unique_ptr<brenvik::StagingFolder>* built) {
    std::unique_ptr<brenvik::Page> page = brenvik::Page::fromFile(run.page);
    if (run.smooth) page = page->gaussian(run.smooth->a, run.smooth->b, run.smooth->sigma);
    if (run.robust) page = page->robust();
    // A batch page's folder is built under a temporary name and renamed
    // into place once all of its files are written.
    std::unique_ptr<brenvik::StagingFolder> building;
    if (run.folder) building = std::make_unique<brenvik::StagingFolder>(*run.folder);
    const std::string into = building ? building->path() : std::string();
    const std::optional<std::string> prefix = staged(run.prefix, run, into);
    const std::int32_t last =
        prefix ? page->writePieces(*prefix) : static_cast<std::int32_t>(page->layout().size()) - 1;
    if (run.boxes) {
        const ReportedPage about{run.page, page->width(), page->height(), page->topDown()};
        writeReport(*staged(run.boxes, run, into), boxesReport(about, page->layout(), run.prefix, page->robustCuts()));
    }
    if (run.overlay) {
        // A robust page's lines span their blocks' columns only.
        const std::span<const brenvik::PageBox> boxes =
            page->robustCuts() != nullptr ? std::span<const brenvik::PageBox>(page->lineBoxes()) : std::span<const brenvik::PageBox>();
        writeOverlay(*staged(run.overlay, run, into), OverlayPainter(page->view(), page->topDown(), page->layout(), boxes));
    }
    if (building && built != nullptr) *built = std::move(building);
    else if (building) building->commit();
    if (counts != nullptr) {
        counts->lines = page->layout().size();
        counts->characters = 0;
        for (const brenvik::LineLayout& line : page->layout()) counts->characters += line.characters.size();
    }
    return last;
}

PageRun singleRun(const Options& options) {
    return {options.pages.at(0), options.prefix, options.boxes, options.overlay, options.smooth, std::nullopt,
            options.robust};
}

PageRun batchRun(const Options& options, const std::string& page) {
    const std::string folder = batchFolder(*options.out, page);
    PageRun run{page, std::nullopt, std::nullopt, std::nullopt, options.smooth, folder, options.robust};
    if (options.pieces) run.prefix = folder;
    if (options.boxes) run.boxes = folder + "boxes.json";
    if (options.overlay) run.overlay = folder + defaultOverlayName();
    return run;
}

}  // namespace kaltrop

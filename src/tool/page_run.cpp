#include "tool/page_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>

#include "api/page.h"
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

void makeFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw brenvik::Error(brenvik::ErrorKind::output, folder + ": cannot create the folder: " + error.message());
}

}  // namespace

static std::int32_t runOnePage(const PageRun& run) {
    std::unique_ptr<brenvik::Page> page = brenvik::Page::fromFile(run.page, run.read);
    if (run.smooth) page = page->gaussian(run.smooth->a, run.smooth->b, run.smooth->sigma);
    if (run.robust) page = page->robust();
    if (run.folder) makeFolder(*run.folder);
    const std::int32_t last =
        run.prefix ? page->writePieces(*run.prefix) : static_cast<std::int32_t>(page->layout().size()) - 1;
    if (run.boxes) {
        const ReportedPage about{run.page, page->width(), page->height(), page->topDown(), page->source()};
        writeReport(*run.boxes, boxesReport(about, page->layout(), run.prefix, page->robustCuts()));
    }
    if (run.overlay) {
        // A robust page's lines span their blocks' columns only.
        const std::span<const brenvik::PageBox> boxes =
            page->robustCuts() != nullptr ? std::span<const brenvik::PageBox>(page->lineBoxes()) : std::span<const brenvik::PageBox>();
        writeOverlay(*run.overlay, OverlayPainter(page->view(), page->topDown(), page->layout(), boxes));
    }
    return last;
}

static std::string pageFolderName(std::int32_t index, std::int32_t count) {
    std::string number = std::to_string(index + 1);
    const std::size_t width = std::to_string(count).size();
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    return number + '/';
}

std::int32_t runPage(const PageRun& run) {
    if (!run.folder || run.pageChosen) return runOnePage(run);
    const std::int32_t count = brenvik::countPages(run.page);
    if (count == 1) return runOnePage(run);
    std::int32_t last = -1;
    for (std::int32_t index = 0; index < count; ++index) {
        PageRun one = run;
        one.read.page = index;
        one.folder = *run.folder + pageFolderName(index, count);
        if (run.prefix) one.prefix = one.folder;
        if (run.boxes) one.boxes = *one.folder + "boxes.json";
        if (run.overlay) one.overlay = *one.folder + defaultOverlayName();
        last = runOnePage(one);
    }
    return last;
}

static brenvik::ReadOptions readOptions(const Options& options) {
    brenvik::ReadOptions read;
    read.page = options.page ? *options.page - 1 : 0;
    read.dpi = options.dpi;
    read.maxPixels = options.maxPixels;
    read.bitmapLuminance = options.robust;  // only the robust mode reads it
    return read;
}

PageRun singleRun(const Options& options) {
    return {options.pages.at(0), options.prefix, options.boxes,          options.overlay,
            options.smooth,      std::nullopt,   options.robust,         readOptions(options),
            options.page.has_value()};
}

PageRun batchRun(const Options& options, const std::string& page) {
    const std::string folder = batchFolder(*options.out, page);
    PageRun run{page,           std::nullopt,         std::nullopt, std::nullopt, options.smooth, folder,
                options.robust, readOptions(options), options.page.has_value()};
    if (options.pieces) run.prefix = folder;
    if (options.boxes) run.boxes = folder + "boxes.json";
    if (options.overlay) run.overlay = folder + defaultOverlayName();
    return run;
}

}  // namespace kaltrop

#include "tool/page_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>

#include "api/page.h"
#include "layout/layout.h"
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

std::int32_t runPage(const PageRun& run) {
    std::unique_ptr<brenvik::Page> page = brenvik::Page::fromFile(run.page);
    if (run.smooth) page = page->gaussian(run.smooth->a, run.smooth->b, run.smooth->sigma);
    if (run.robust) page = page->robust();
    if (run.folder) makeFolder(*run.folder);
    const std::int32_t last =
        run.prefix ? page->writePieces(*run.prefix) : static_cast<std::int32_t>(page->layout().size()) - 1;
    if (run.boxes) {
        const ReportedPage about{run.page, page->width(), page->height(), page->topDown()};
        writeReport(*run.boxes, boxesReport(about, page->layout(), run.prefix, page->robustCuts(), &page->glyphs()));
    }
    if (!run.layouts.empty()) {
        std::vector<brenvik::LayoutFormat> formats;
        for (const auto& layout : run.layouts) formats.push_back(layout.first);
        const std::vector<std::string> texts = brenvik::layoutTexts(*page, page->glyphs(), formats, run.page);
        for (std::size_t k = 0; k < texts.size(); ++k) {
            const std::string& file = run.layouts[k].second;
            if (file == "-") {
                writeReport(file, texts[k]);
            } else {
                brenvik::writeLayoutFile(file, texts[k]);
            }
        }
    }
    if (run.overlay) {
        // A robust page's lines span their blocks' columns only.
        const std::span<const brenvik::PageBox> boxes =
            page->robustCuts() != nullptr ? std::span<const brenvik::PageBox>(page->lineBoxes()) : std::span<const brenvik::PageBox>();
        writeOverlay(*run.overlay, OverlayPainter(page->view(), page->topDown(), page->layout(), boxes));
    }
    return last;
}

PageRun singleRun(const Options& options) {
    return {options.pages.at(0), options.prefix, options.boxes, options.overlay, options.smooth, std::nullopt,
            options.robust, options.layouts};
}

PageRun batchRun(const Options& options, const std::string& page) {
    const std::string folder = batchFolder(*options.out, page);
    PageRun run{page, std::nullopt, std::nullopt, std::nullopt, options.smooth, folder, options.robust, {}};
    if (options.pieces) run.prefix = folder;
    if (options.boxes) run.boxes = folder + "boxes.json";
    if (options.overlay) run.overlay = folder + defaultOverlayName();
    for (const auto& [format, file] : options.layouts) run.layouts.emplace_back(format, folder + brenvik::layoutFileName(format));
    return run;
}

}  // namespace kaltrop

/*
 * Carries one page from its file to its output files, and builds the runs the command line asks
 * for. cutPage reads and prepares the page and writes each requested output, passing paths under
 * the run's folder through staged into a temporary folder. runPage creates that StagingFolder and
 * cuts one page, or each page of a file into numbered subfolders; it then commits the folder or
 * hands it to the caller.
 */
#include "tool/page_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "api/page.h"
#include "layout/layout.h"
#include "output/atomic_output.h"
#include "tool/boxes_report.h"
#include "overlay/overlay.h"

namespace kaltrop {
namespace {

// errno is cleared first so a failure that sets none still gets a message; the flush is checked so
// that buffered data which cannot be written fails here.
void writeReport(const std::string& path, std::string_view text) {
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
    // The match is on text: with folder "out/scan/" and building "B/", "out/scan/boxes.json"
    // becomes "B/boxes.json", while "-" and any other path come back as given.
    if (!path || !run.folder || !path->starts_with(*run.folder)) return path;
    return building + path->substr(run.folder->size());
}

}  // namespace

// Cuts one page of the run's file and writes its files; those under the
// run's folder go to the same place under `into` (the folder the page is
// built in), the rest where they are named.
static std::int32_t cutPage(const PageRun& run, const std::string& into, PageCounts* counts) {
    std::unique_ptr<brenvik::Page> page = brenvik::Page::fromFile(run.page, run.read);
    if (run.smooth) page = page->gaussian(run.smooth->a, run.smooth->b, run.smooth->sigma);
    if (run.robust) page = page->robust();
    const std::optional<std::string> prefix = staged(run.prefix, run, into);
    // Without pieces the last index comes from the layout alone, so a page with no lines gives -1.
    const std::int32_t last =
        prefix ? page->writePieces(*prefix) : static_cast<std::int32_t>(page->layout().size()) - 1;
    if (run.boxes) {
        const ReportedPage about{run.page, page->width(), page->height(), page->topDown(), page->source()};
        // The report is handed run.prefix, the final prefix rather than the staged one, so it
        // names where the pieces end up once the folder is renamed.
        writeReport(*staged(run.boxes, run, into), boxesReport(about, page->layout(), run.prefix, page->robustCuts(), &page->glyphs()));
    }
    if (!run.layouts.empty()) {
        std::vector<brenvik::LayoutFormat> formats;
        for (const auto& layout : run.layouts) formats.push_back(layout.first);
        const std::vector<brenvik::LayoutText> texts = brenvik::layoutTexts(*page, page->glyphs(), formats, run.page);
        for (std::size_t k = 0; k < texts.size(); ++k) {
            const std::string& file = run.layouts[k].second;
            if (file == "-") {
                writeReport(file, texts[k].view());
            } else {
                brenvik::writeLayoutFile(*staged(file, run, into), texts[k].view());
            }
        }
    }
    if (run.overlay) brenvik::writeOverlay(*staged(run.overlay, run, into), *page);
    if (counts != nullptr) {
        // Counts add up rather than overwrite, so a file of several pages reports their sum;
        // runPage zeroes them first.
        counts->lines += page->layout().size();
        for (const brenvik::LineLayout& line : page->layout()) counts->characters += line.characters.size();
    }
    return last;
}

// Pages are numbered from 1, padded to the digit count of the page count: index 2 of 12 gives
// "03/", and index 2 of 9 gives "3/".
static std::string pageFolderName(std::int32_t index, std::int32_t count) {
    std::string number = std::to_string(index + 1);
    const std::size_t width = std::to_string(count).size();
    if (number.size() < width) number.insert(0, width - number.size(), '0');
    return number + '/';
}

std::int32_t runPage(const PageRun& run, PageCounts* counts, std::unique_ptr<brenvik::StagingFolder>* built) {
    if (counts != nullptr) *counts = {};
    if (!run.folder) return cutPage(run, std::string(), counts);
    const std::int32_t count = run.pageChosen ? 1 : brenvik::countPages(run.page);
    // A batch page's folder is built under a temporary name and renamed into
    // place once all of its files are written; that of a file of several
    // pages holds a folder for each page, and appears once all are cut.
    auto building = std::make_unique<brenvik::StagingFolder>(*run.folder);
    std::int32_t last = -1;
    if (count == 1) {
        last = cutPage(run, building->path(), counts);
    } else {
        for (std::int32_t index = 0; index < count; ++index) {
            const std::string name = pageFolderName(index, count);
            // Each page gets a copy of the run reading page index, with its folder set to the
            // subfolder and its outputs moved there under default names, so staged maps
            // "out/scan/03/x" to the building path plus "03/x".
            PageRun one = run;
            one.read.page = index;
            one.folder = *run.folder + name;
            if (run.prefix) one.prefix = one.folder;
            if (run.boxes) one.boxes = *one.folder + "boxes.json";
            if (run.overlay) one.overlay = *one.folder + brenvik::defaultOverlayName();
            for (auto& [format, file] : one.layouts) file = *one.folder + brenvik::layoutFileName(format);
            const std::string into = building->path() + name;
            std::error_code error;
            // The subfolder is made inside the staging folder; the error names the final folder,
            // as the user will see it.
            std::filesystem::create_directory(into, error);
            if (error)
                throw brenvik::Error(brenvik::ErrorKind::output,
                                     "'" + *one.folder + "': cannot create the folder: " + error.message());
            last = cutPage(one, into, counts);
        }
    }
    // With built, the caller receives the folder still uncommitted; otherwise it is committed
    // here, only after every page was cut.
    if (built != nullptr) *built = std::move(building);
    else building->commit();
    return last;
}

static brenvik::ReadOptions readOptions(const Options& options) {
    brenvik::ReadOptions read;
    // --page counts from 1 and ReadOptions from 0, so --page 3 reads index 2; without --page the
    // first page is read.
    read.page = options.page ? *options.page - 1 : 0;
    read.dpi = options.dpi;
    read.maxPixels = options.maxPixels;
    read.bitmapLuminance = options.robust;  // only the robust mode reads it
    return read;
}

PageRun singleRun(const Options& options) {
    return {options.pages.at(0), options.prefix,         options.boxes,
            options.overlay,     options.smooth,         std::nullopt,
            options.robust,      readOptions(options),   options.page.has_value(),
            options.layouts};
}

PageRun batchRun(const Options& options, const std::string& page) {
    // Files named with --boxes, --overlay and the layouts serve only as switches here: each output
    // gets a fixed name inside the page's folder.
    const std::string folder = batchFolder(*options.out, page);
    PageRun run{page,           std::nullopt,         std::nullopt,             std::nullopt, options.smooth, folder,
                options.robust, readOptions(options), options.page.has_value(), {}};
    if (options.pieces) run.prefix = folder;
    if (options.boxes) run.boxes = folder + "boxes.json";
    if (options.overlay) run.overlay = folder + brenvik::defaultOverlayName();
    for (const auto& [format, file] : options.layouts) run.layouts.emplace_back(format, folder + brenvik::layoutFileName(format));
    return run;
}

}  // namespace kaltrop

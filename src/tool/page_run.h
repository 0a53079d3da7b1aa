// One page's work: read it, smooth it if asked, cut it in robust mode if
// asked, write its pieces, its report and its overlay, in that order; the
// first failure throws its brenvik::Error and ends the page's work. Each file
// is renamed into place when complete: without a folder the files written
// before a failure stay; with one (a batch) the page's folder appears whole or
// not at all, and an older folder of the page is replaced only then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/image_reader.h"
#include "output/atomic_output.h"
#include "tool/options.h"

namespace kaltrop {

struct PageRun {
    std::string page;                    // the page file, as named on the command line
    std::optional<std::string> prefix;   // the piece files' prefix; none: no pieces
    std::optional<std::string> boxes;    // the report's file, "-" for standard output
    std::optional<std::string> overlay;  // the overlay's file
    std::optional<Smooth> smooth;
    std::optional<std::string> folder;   // made (with its parents) whole once the page is done
    bool robust = false;                 // cut in robust mode
    brenvik::ReadOptions read{};         // the page of the file, the resolution, the pixel limit
    bool pageChosen = false;             // --page given: only that page, else every page of the file
    std::vector<std::pair<brenvik::LayoutFormat, std::string>> layouts{};  // each format's file
};

// What a page held, for a batch's log and summary (all the pages of a file
// of several pages together).
struct PageCounts {
    std::size_t lines = 0;
    std::size_t characters = 0;
};

// Does the work; returns the index of the page's last line (-1: no ink), and
// its counts when asked. With a folder, the page's files are written into a
// temporary folder beside it, renamed into place when all are written. In a
// batch (with a folder), a file of several pages without a page chosen has
// each page cut into a folder of its own inside the file's folder, numbered
// from 1 with zero padding ("01/" to "12/"), one page read at a time; the
// file's folder appears once all of them are cut. With `built`, a batch
// page's folder is handed out unrenamed, for the caller to commit.
std::int32_t runPage(const PageRun& run, PageCounts* counts = nullptr,
                     std::unique_ptr<brenvik::StagingFolder>* built = nullptr);

// The runs of the command line: one without --out, one per page with it.
PageRun singleRun(const Options& options);
PageRun batchRun(const Options& options, const std::string& page);

}  // namespace kaltrop

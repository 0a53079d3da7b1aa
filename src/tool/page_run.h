// One page's work: read it, smooth it if asked, cut it in robust mode if
// asked, make its folder, write its pieces, its report and its overlay, in
// that order; the first failure throws its brenvik::Error and ends the page's
// work (the files written before it stay).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tool/options.h"

namespace kaltrop {

struct PageRun {
    std::string page;                    // the page file, as named on the command line
    std::optional<std::string> prefix;   // the piece files' prefix; none: no pieces
    std::optional<std::string> boxes;    // the report's file, "-" for standard output
    std::optional<std::string> overlay;  // the overlay's file
    std::optional<Smooth> smooth;
    std::optional<std::string> folder;   // made (with its parents) once the page is read
    bool robust = false;                 // cut in robust mode
    std::vector<std::pair<brenvik::LayoutFormat, std::string>> layouts{};  // each format's file
};

// Does the work; returns the index of the page's last line (-1: no ink).
std::int32_t runPage(const PageRun& run);

// The runs of the command line: one without --out, one per page with it.
PageRun singleRun(const Options& options);
PageRun batchRun(const Options& options, const std::string& page);

}  // namespace kaltrop

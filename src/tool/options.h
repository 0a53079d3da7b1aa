// Kaltrop's command line: what to do with which pages.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image_reader.h"
#include "layout/layout.h"

namespace kaltrop {

// The Gaussian threshold filter's settings, run on each page before it is cut.
struct Smooth {
    std::int32_t a = 0;  // columns of the kernel
    std::int32_t b = 0;  // rows of the kernel
    double sigma = 0;
};

struct Options {
    enum class Action { run, help, version };
    Action action = Action::run;

    // The pages, as named on the command line: one without --out.
    std::vector<std::string> pages;
    // Without --out: the prefix of the piece files (none with --no-pieces).
    std::optional<std::string> prefix;
    // Without --out: the report's file ("-": standard output) and the
    // overlay's file. With --out only whether they are written.
    std::optional<std::string> boxes;
    std::optional<std::string> overlay;
    bool pieces = true;
    // The layouts asked for, each with its file (without --out) or with
    // none (with --out: DIR/<name>/ and the format's file name).
    std::vector<std::pair<brenvik::LayoutFormat, std::string>> layouts;
    std::optional<Smooth> smooth;
    bool robust = false;  // cut in robust mode (after smoothing)
    // With --out: the folder each page's folder is made in, and the number of
    // pages cut at once.
    std::optional<std::string> out;
    unsigned jobs = 1;
    // The page of a multi-page file (from 1), the resolution over the file's
    // (0: the file's), the most pixels a page may have (0: no limit).
    std::optional<std::int32_t> page;
    double dpi = 0;
    std::uint64_t maxPixels = brenvik::kDefaultMaxPixels;
    // With --out: skip the pages whose folder is there (a folder appears
    // only when its page is done), the per-page log's file, and the progress
    // bar forced on or off (none: drawn on a terminal).
    bool resume = false;
    std::optional<std::string> log;
    std::optional<bool> progress;
    // What a batch prints besides failures: -1 nothing (-q), 0 a summary at
    // the end, 1 also a line per page (-v).
    int verbosity = 0;
};

// A command line that asks for nothing sensible; what() says why.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads the arguments after the program's name. Throws UsageError.
// `defaultJobs` is --jobs when it is not given.
Options parseOptions(const std::vector<std::string>& args, unsigned defaultJobs);

// The usage lines and the text of --help.
extern const char* const kUsage;
std::string helpText();

// The folder a page's files go to in a batch: DIR/<page name without its
// extension>/, as the prefix of its piece files (ends with '/').
std::string batchFolder(const std::string& out, const std::string& page);

}  // namespace kaltrop

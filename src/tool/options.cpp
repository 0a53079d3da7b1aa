/*
 * Turns the command line into an Options value for either one page or a batch of pages. The batch
 * is recognised before parsing, because it changes how options are declared: --boxes and --overlay
 * become flags and --layout takes a format alone. parseOptions declares everything with CLI11 and
 * parses. Help and version return early with only the action set; otherwise the combinations are
 * checked and any conflict is thrown as a UsageError with its message. The batch branch also
 * refuses two pages that would share a folder, and the single-page branch checks the operand count
 * and the prefix.
 */
#include "tool/options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <tuple>

#include "filter/gaussian_kernel.h"
#include "overlay/overlay.h"

namespace kaltrop {
namespace {

// Whether the command line asks for a batch: --out before any "--". The
// batch's --boxes and --overlay name no file, so they are declared as flags.
bool asksForBatch(const std::vector<std::string>& args) {
    // Everything after "--" is an operand, so "kaltrop -- --out" names a page called --out and is
    // no batch.
    for (const std::string& arg : args) {
        if (arg == "--") return false;
        if (arg == "--out" || arg.starts_with("--out=")) return true;
    }
    return false;
}

// The name without folder and extension: "scans/p1.tif" gives "p1", which becomes the page's
// folder in a batch.
std::string stemOf(const std::string& page) { return std::filesystem::path(page).stem().string(); }

bool readable(const std::string& path) {
    // Opening for reading is the whole test; the file is closed again at once.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

// In a batch --boxes and --overlay take no file: an operand right after one
// of them that is no readable page was most likely meant as its file.
void refuseFilesOfBatchFlags(const std::vector<std::string>& args) {
    // The loop stops at "--" and needs a word after the flag. "--boxes report.json p.png" with no
    // readable report.json is refused, while "--boxes -v" (another option) or "--boxes p.png" (a
    // readable page) pass.
    for (std::size_t i = 0; i + 1 < args.size() && args[i] != "--"; ++i) {
        if (args[i] != "--boxes" && args[i] != "--overlay") continue;
        const std::string& next = args[i + 1];
        if (next.starts_with("-") || readable(next)) continue;
        throw UsageError("'" + next + "' is no readable page; with --out, " + args[i] +
                         " takes no file (each page's goes into its folder)");
    }
}

// A prefix is used verbatim: one that names an existing folder without the
// separator at its end would put the files beside the folder, named after it.
bool namesFolder(const std::string& prefix) {
    // An empty prefix, or one already ending in the separator, puts files inside a folder, so
    // there is nothing to refuse.
    if (prefix.empty() || prefix.back() == '/') return false;
#ifdef _WIN32
    if (prefix.back() == '\\' || prefix.back() == ':') return false;
#endif
    std::error_code error;
    // The error_code overload makes a missing or unreachable path answer false instead of
    // throwing.
    return std::filesystem::is_directory(prefix, error);
}

// --layout's values: FORMAT FILE pairs, or (in a batch) formats alone, each
// format at most once.
std::vector<std::pair<brenvik::LayoutFormat, std::string>> parseLayouts(const std::vector<std::string>& args,
                                                                         bool batch) {
    std::vector<std::pair<brenvik::LayoutFormat, std::string>> layouts;
    // A single run reads the words two at a time, FORMAT then FILE; a batch reads one at a time,
    // FORMAT alone.
    const std::size_t step = batch ? 1 : 2;
    for (std::size_t k = 0; k + step <= args.size(); k += step) {
        const std::optional<brenvik::LayoutFormat> format = brenvik::layoutFormatNamed(args[k]);
        if (!format)
            throw UsageError("--layout: no format '" + args[k] + "' (page, alto, hocr or tsv)");
        // Each new format is compared with those already taken, so "--layout alto a.xml --layout
        // alto b.xml" is refused.
        for (const auto& [known, file] : layouts)
            if (known == *format) throw UsageError("--layout " + args[k] + " is asked for twice");
        // A batch keeps an empty file name here; each page's layout file is named inside its own
        // folder.
        layouts.emplace_back(*format, batch ? std::string() : args[k + 1]);
    }
    return layouts;
}

}  // namespace

const char* const kUsage =
    "usage: kaltrop PAGE PREFIX\n"
    "   or: kaltrop [OPTIONS] [--] PAGE [PREFIX]\n"
    "   or: kaltrop --out DIR [--jobs N] [OPTIONS] [--] PAGE...\n";

std::string helpText() {
    // The overlay's default name and whether PNG is available are asked at run time, so the text
    // is built on each call.
    const std::string overlayName = brenvik::defaultOverlayName();
    return std::string(
               "Cuts the page PAGE (a BMP, PNG, JPEG, TIFF or PNM file) into its text lines\n"
               "and their characters and writes each as a BMP file: PREFIX + \"Line_<i>.bmp\"\n"
               "for line i and PREFIX + \"line <i>_ char<j>.bmp\" for character j of line i,\n"
               "counted from 0.\n"
               "The prefix is used verbatim: end it with \"/\" to name an existing directory\n"
               "(a prefix that names a folder without it is refused).\n"
               "Prints nothing. The exit status is the index of the last line written, the\n"
               "number of lines minus 1; -1 (255 in a POSIX shell) when the page has no ink,\n"
               "cannot be read, or a file cannot be written. Errors go to standard error.\n"
               "\n"
               "With --out every operand is a page, cut into DIR/<its name without the\n"
               "extension>/ (folders are made as needed), N pages at once. The exit status\n"
               "is 0 when every page succeeded, else 1; each failed page is named with its\n"
               "reason on standard error. On a terminal a progress bar is drawn there, and\n"
               "a summary ends the batch (pages done, skipped, failed; lines; time).\n"
               "\n"
               "Every file appears under its name only when it is complete; a page's folder\n"
               "appears only when all of its files are written. SIGINT (Ctrl-C) and SIGTERM\n"
               "stop at once, remove what was unfinished and exit with 130 and 143.\n"
               "\n"
               "  --boxes FILE        also write the cuts as a JSON report to FILE, or to\n"
               "                      standard output for \"-\"; with --out, a flag:\n"
               "                      DIR/<name>/boxes.json\n"
               "  --overlay FILE      also draw the page dimmed, its line bands and character\n"
               "                      boxes in colour, top row first, as ") +
           (brenvik::pngAvailable() ? "a PNG file (a 24-bit\n"
                             "                      BMP file when FILE ends in .bmp); with --out, a flag:\n"
                             "                      DIR/<name>/"
                           : "a 24-bit BMP file\n"
                             "                      (this build has no PNG library); with --out, a flag:\n"
                             "                      DIR/<name>/") +
           overlayName +
           "\n"
           "  --smooth A B SIGMA  cut the page as the Gaussian threshold filter leaves it\n"
           "                      (the library's OutGauss.bmp): an A x B kernel,\n"
           "                      A columns by B rows, odd sizes; for gray and colour scans\n"
           "  --robust            cut as real scans need: motes removed, the page levelled\n"
           "                      (skews up to 5 degrees), rules and frames set aside,\n"
           "                      columns found, broken lines mended;\n"
           "                      lines numbered in reading order, the pieces cut from\n"
           "                      the cleaned, level page\n"
           "  --page N            cut page N (from 1) of a file of several pages (a\n"
           "                      multi-page TIFF); without it a batch cuts every page,\n"
           "                      each into DIR/<name>/<N>/, and a single run refuses such\n"
           "                      a file\n"
           "  --dpi N             the page's resolution, over what the file says (the\n"
           "                      report gives it)\n"
           "  --max-pixels N      refuse pages of more than N pixels before reading them\n"
           "                      (default " + std::to_string(brenvik::kDefaultMaxPixels) + "; 0: no limit but the format's)\n"
           "  --layout FORMAT FILE  also write the layout for OCR tools to FILE (\"-\":\n"
           "                      standard output), in the\n"
           "                      scan's coordinates: FORMAT page (PAGE XML 2019-07-15),\n"
           "                      alto (ALTO 4.4), hocr (hOCR 1.2) or tsv (Tesseract's\n"
           "                      TSV); may be repeated; with --out, FORMAT alone:\n"
           "                      DIR/<name>/page.xml, alto.xml, page.hocr or page.tsv\n"
           "  --no-pieces         write no line or character files, only the report, the\n"
           "                      overlay or the layouts; PREFIX is not given\n"
           "  --out DIR           cut every PAGE into its folder in DIR\n"
           "  --jobs N            pages cut at once with --out (default: the number of cores)\n"
           "  --resume            with --out: skip the pages whose folder is there (done\n"
           "                      before), and say how many were skipped\n"
           "  --log FILE          with --out: write one JSON object per page and line to\n"
           "                      FILE (name, status, lines, characters, milliseconds,\n"
           "                      message)\n"
           "  -q, --quiet         with --out: print nothing but failures\n"
           "  -v, --verbose       with --out: also print a line per page\n"
           "  --progress          with --out: draw the progress bar even off a terminal\n"
           "  --no-progress       with --out: draw no progress bar\n"
           "  -h, --help          show this help\n"
           "  --version           show the version\n"
           "  --                  end of options: the next arguments are operands\n";
}

// "runs" with "a/p1.png" gives "runs/p1/"; "runs/" is not given a second separator.
std::string batchFolder(const std::string& out, const std::string& page) {
    std::string folder = out;
    const bool separated = !folder.empty() && (folder.back() == '/'
#ifdef _WIN32
                                               || folder.back() == '\\'
#endif
                                              );
    if (!separated) folder += '/';
    return folder + stemOf(page) + '/';
}

Options parseOptions(const std::vector<std::string>& args, unsigned defaultJobs) {
    Options options;
    // Decided before any option is declared, since the declarations of --boxes, --overlay and
    // --layout depend on it.
    const bool batch = asksForBatch(args);

    CLI::App app{"", "kaltrop"};
    app.set_help_flag("-h,--help");
    app.set_version_flag("--version", "kaltrop " BRENVIK_VERSION);
    std::vector<std::string> operands;
    app.add_option("operands", operands);
    std::string boxesFile, overlayFile, out;
    bool boxesFlag = false, overlayFlag = false, noPieces = false;
    // In a batch they name no file (a value is refused as no boolean): each
    // page's go into its folder.
    CLI::Option* boxesOption = batch ? app.add_flag("--boxes", boxesFlag) : app.add_option("--boxes", boxesFile);
    CLI::Option* overlayOption = batch ? app.add_flag("--overlay", overlayFlag) : app.add_option("--overlay", overlayFile);
    std::tuple<std::int32_t, std::int32_t, double> smooth;
    CLI::Option* smoothOption = app.add_option("--smooth", smooth);
    std::vector<std::string> layoutArgs;
    // Each occurrence of --layout takes one group of type_size values (a pair in a single run),
    // and TakeAll collects every occurrence into the one flat list that parseLayouts splits.
    app.add_option("--layout", layoutArgs)
        ->type_size(batch ? 1 : 2)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--no-pieces", noPieces);
    app.add_flag("--robust", options.robust);
    app.add_option("--out", out);
    std::int32_t pageNumber = 0;
    // Only 1 up to the largest 32-bit int; zero or a negative page number is refused by CLI11
    // itself.
    CLI::Option* pageOption = app.add_option("--page", pageNumber)->check(CLI::Range(1, 0x7FFFFFFF));
    CLI::Option* dpiOption = app.add_option("--dpi", options.dpi);
    // Starts at the default held in Options, so an absent --max-pixels keeps it. The signed type
    // with a range from 0 refuses negative values before the cast to unsigned below.
    std::int64_t maxPixels = static_cast<std::int64_t>(options.maxPixels);
    app.add_option("--max-pixels", maxPixels)->check(CLI::Range(std::int64_t{0}, std::int64_t{0x7FFFFFFFFFFFFFFF}));
    unsigned jobs = defaultJobs;
    // Also caps the number of pages cut at once at 4096.
    CLI::Option* jobsOption = app.add_option("--jobs", jobs)->check(CLI::Range(1u, 4096u));
    bool quiet = false, verbose = false, progressOn = false, progressOff = false;
    std::string logFile;
    app.add_flag("-q,--quiet", quiet);
    app.add_flag("-v,--verbose", verbose);
    CLI::Option* resumeOption = app.add_flag("--resume", options.resume);
    CLI::Option* logOption = app.add_option("--log", logFile);
    CLI::Option* progressOption = app.add_flag("--progress", progressOn);
    CLI::Option* noProgressOption = app.add_flag("--no-progress", progressOff);

    // CLI11's vector form of parse reads its arguments from the back, so they are handed over
    // reversed.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(std::move(reversed));
    } catch (const CLI::CallForHelp&) {
        options.action = Options::Action::help;
        return options;
    } catch (const CLI::CallForVersion&) {
        options.action = Options::Action::version;
        return options;
    } catch (const CLI::Error& e) {
        // In a batch a parse error with --boxes or --overlay present most often comes from a file
        // name given after one of those flags, so the message says so.
        if (batch && (boxesOption->count() > 0 || overlayOption->count() > 0))
            throw UsageError(std::string(e.what()) + " (with --out, --boxes and --overlay take no file)");
        throw UsageError(e.what());
    }

    options.pieces = !noPieces;
    options.jobs = jobs;
    // Set only when given, so a run without --page keeps the value Options starts with.
    if (pageOption->count() > 0) options.page = pageNumber;
    options.maxPixels = static_cast<std::uint64_t>(maxPixels);
    // Written as a negation so that a NaN, which fails both comparisons, is refused as well; the
    // accepted range is above 0 up to 1000000.
    if (dpiOption->count() > 0 && !(options.dpi > 0 && options.dpi <= 1e6))
        throw UsageError("--dpi " + dpiOption->as<std::string>() + ": a resolution is more than 0 and at most 1000000 dots per inch");
    if (quiet && verbose) throw UsageError("-q and -v ask for opposite things");
    // -1 for quiet, 1 for verbose, 0 for neither.
    options.verbosity = quiet ? -1 : verbose ? 1 : 0;
    if (progressOn && progressOff) throw UsageError("--progress and --no-progress ask for opposite things");
    // Without either flag the default held in Options is left as it is.
    if (progressOn || progressOff) options.progress = progressOn;
    if (smoothOption->count() > 0) {
        options.smooth = Smooth{std::get<0>(smooth), std::get<1>(smooth), std::get<2>(smooth)};
        try {
            // The kernel check throws the library's error, which is turned into a usage error so
            // that the usage text is printed with it.
            brenvik::checkKernelSettings(options.smooth->a, options.smooth->b, options.smooth->sigma);
        } catch (const brenvik::Error& e) {
            throw UsageError("--smooth refused: " + e.message());
        }
    }
    options.layouts = parseLayouts(layoutArgs, batch);
    const bool boxes = batch ? boxesFlag : boxesOption->count() > 0;
    const bool overlay = batch ? overlayFlag : overlayOption->count() > 0;
    // With no pieces the run must still write something: the report, the overlay or a layout.
    if (!options.pieces && !boxes && !overlay && options.layouts.empty())
        throw UsageError("--no-pieces writes nothing without --boxes, --overlay or --layout");

    if (batch) {
        if (out.empty()) throw UsageError("--out needs a folder");
        if (operands.empty()) throw UsageError("--out needs the pages to cut");
        refuseFilesOfBatchFlags(args);
        options.out = out;
        if (logOption->count() > 0) {
            if (logFile.empty()) throw UsageError("--log needs a file");
            options.log = logFile;
        }
        // An empty path marks the output as asked for; each page's file is named inside its
        // folder.
        if (boxes) options.boxes = "";
        if (overlay) options.overlay = "";
        // Maps each folder to the first page cut into it. "a/p.png" and "b/p.tif" both give
        // "out/p/", and the second is refused.
        std::map<std::string, std::string> byFolder;
        for (const std::string& page : operands) {
            const std::string stem = stemOf(page);
            if (stem.empty() || stem == "." || stem == "..")
                throw UsageError("'" + page + "' has no name to make its folder of");
            const std::string folder = batchFolder(out, page);
#ifdef _WIN32
            // Windows names A and a alike.
            std::string key = folder;
            // Only ASCII letters are folded to lower case; other bytes are compared as they are.
            std::transform(key.begin(), key.end(), key.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
#else
            const std::string& key = folder;
#endif
            const auto [at, fresh] = byFolder.emplace(key, page);
            if (!fresh)
                throw UsageError("'" + at->second + "' and '" + page + "' would both be cut into '" + folder + "'");
        }
        options.pages = operands;
        return options;
    }

    // These options have no meaning for one page, so giving them without --out is an error rather
    // than being ignored.
    for (const CLI::Option* batchOnly : {jobsOption, resumeOption, logOption, progressOption, noProgressOption})
        if (batchOnly->count() > 0) throw UsageError(batchOnly->get_name() + " is taken only with --out");
    if (boxes) options.boxes = boxesFile;
    if (overlay) {
        // Standard output is taken by --boxes with "-", but never by the overlay picture.
        if (overlayFile == "-") throw UsageError("--overlay writes a file, not standard output");
        options.overlay = overlayFile;
    }
    // The names are compared as text, so two spellings of one path are not caught here.
    if (options.boxes && options.overlay && *options.boxes == *options.overlay)
        throw UsageError("--boxes and --overlay name the same file '" + *options.overlay + "'");
    // PAGE and PREFIX with pieces; PAGE alone with --no-pieces.
    const std::size_t wanted = options.pieces ? 2 : 1;
    if (operands.size() < wanted) {
        std::string message = options.pieces ? "a page and a prefix are needed" : "a page is needed";
        // --layout takes two values: a page given after it with no FILE
        // became that FILE.
        if (!options.layouts.empty()) {
            // The last pair's FILE is the word most likely meant as the page, so the message names
            // it.
            const auto& [format, file] = options.layouts.back();
            message += std::string(" ('") + file + "' was taken as the FILE of --layout " +
                       brenvik::layoutFormatName(format) + ", which takes FORMAT FILE)";
        }
        throw UsageError(message);
    }
    if (operands.size() > wanted)
        throw UsageError(options.pieces ? "one page and one prefix are taken, " + std::to_string(operands.size()) +
                                              " operands were given"
                                        : "with --no-pieces only the page is given, " +
                                              std::to_string(operands.size()) + " operands were given");
    options.pages = {operands[0]};
    if (options.pieces) {
        options.prefix = operands[1];
        // "out" naming an existing folder would give files such as "outLine_0.bmp" beside it, so
        // the prefix is refused and the user is asked to add the separator.
        if (namesFolder(*options.prefix))
            throw UsageError("the prefix '" + *options.prefix + "' names a folder: write '" + *options.prefix +
                             "/' to put the files in it");
    }
    return options;
}

}  // namespace kaltrop

// kaltrop PAGE PREFIX: writes the line files and character files of one page,
// silently, and exits with the index of the last line written.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/error.h"
#include "segmentation/segmentation.h"

namespace {

constexpr const char* kUsage = "usage: kaltrop PAGE PREFIX\n";

constexpr const char* kHelp =
    "Cuts the BMP page PAGE into its text lines and their characters and writes\n"
    "each as a BMP file: PREFIX + \"Line_<i>.bmp\" for line i and\n"
    "PREFIX + \"line <i>_ char<j>.bmp\" for character j of line i, counted from 0.\n"
    "The prefix is used verbatim: end it with \"/\" to name an existing directory.\n"
    "Prints nothing. The exit status is the index of the last line written, the\n"
    "number of lines minus 1; -1 (255 in a POSIX shell) when the page has no ink,\n"
    "cannot be read, or a file cannot be written. Errors go to standard error.\n"
    "\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n"
    "  --          end of options: the next arguments are PAGE and PREFIX\n";

constexpr int kUsageError = 2;
constexpr int kFailed = -1;

int usageError(const std::string& problem) {
    std::fprintf(stderr, "kaltrop: %s\n", problem.c_str());
    std::fputs(kUsage, stderr);
    std::fputs("Try 'kaltrop --help' for more information.\n", stderr);
    return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
    brenvik::setReportPrefix("kaltrop: ");
    std::vector<std::string> operands;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-h" || arg == "--help")) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            return 0;
        } else if (options && arg == "--version") {
            std::fputs("kaltrop " BRENVIK_VERSION "\n", stdout);
            return 0;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            return usageError("unknown option '" + arg + "'");
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.size() < 2) return usageError("a page and a prefix are needed");
    if (operands.size() > 2)
        return usageError("one page and one prefix are taken, " + std::to_string(operands.size()) +
                          " operands were given");
    return brenvik::guarded(kFailed, operands[0],
                            [&] { return brenvik::segmentImage(operands[0], operands[1], brenvik::Echo::None); });
}

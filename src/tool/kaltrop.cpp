// kaltrop PAGE PREFIX: writes the line files and character files of one page,
// silently, and exits with the index of the last line written.
#include <cstdio>
#include <cstring>

#include "segmentation/segmentation.h"

namespace {

constexpr const char* kUsage = "usage: kaltrop PAGE PREFIX\n";

constexpr const char* kHelp =
    "Cuts the 24-bit BMP page PAGE into its text lines and their characters and\n"
    "writes each as a BMP file: PREFIX + \"Line_<i>.bmp\" for line i and\n"
    "PREFIX + \"line <i>_ char<j>.bmp\" for character j of line i, counted from 0.\n"
    "The prefix is used verbatim: end it with \"/\" to name an existing directory.\n"
    "Prints nothing. The exit status is the index of the last line written, the\n"
    "number of lines minus 1; -1 (255 in a POSIX shell) when the page has no ink\n"
    "or cannot be read. Errors go to standard error.\n"
    "\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n";

constexpr int kUsageError = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fputs("kaltrop " BRENVIK_VERSION "\n", stdout);
        return 0;
    }
    if (argc < 3) {
        std::fputs(kUsage, stderr);
        std::fputs("Try 'kaltrop --help' for more information.\n", stderr);
        return kUsageError;
    }
    return brenvik::segmentImage(argv[1], argv[2], brenvik::Echo::None);
}

// Runs the built kaltrop program as a user does.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#if KALTROP_HAVE_PNG
#include <png.h>
#endif

#include "api/page.h"
#include "filter/gaussian_filter.h"
#include "robust/robust.h"
#include "segmentation/layout.h"
#include "segmentation/segmentation.h"
#include "support/bmp_bytes.h"
#include "support/drawn_page.h"
#include "tool/boxes_report.h"
#include "overlay/overlay.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Holds what one child run left behind: its exit status and the whole text it wrote to standard
// output and standard error. The status stays -1 when fork or waitpid fails or the child did not
// end by exiting, for instance when a signal ended it.
struct Outcome {
    int status = -1;  // the exit status as a shell sees it, 0 to 255
    std::string out;
    std::string err;
};

// Reads the whole file and turns its bytes into a string, one char per byte, so binary bytes pass
// through unchanged.
std::string text(const fs::path& p) {
    auto bytes = readFile(p);
    return {bytes.begin(), bytes.end()};
}

// Runs kaltrop with `args` in the directory `cwd`.
Outcome runKaltrop(const std::vector<std::string>& args, const fs::path& cwd) {
    // The child's streams go to files rather than pipes, so the parent can simply wait and read
    // them afterwards without having to drain a pipe while the child runs. Both files are removed
    // before returning, so a later filesIn(cwd) never lists them;
    // EmptyPrefixWritesIntoTheCurrentDirectory depends on this, because it runs with `out_` as the
    // working directory.
    const fs::path out = cwd / ".stdout", err = cwd / ".stderr";
    // argv points into the strings of `args`, so `args` must outlive the execv call. The
    // const_cast is needed only because execv takes char* const[].
    std::vector<char*> argv{const_cast<char*>(KALTROP_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Flushes every stdio output stream before fork, so the child never writes a copy of text that
    // the parent had buffered.
    std::fflush(nullptr);
    const pid_t child = fork();
    // In the child, the streams are redirected and the directory changed before execv. Any
    // failure, execv included, ends the child with _exit(127), which skips the parent's atexit
    // handlers and stdio buffers; the test then sees status 127.
    if (child == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome outcome;
    int status = 0;
    // child > 0 rules out a failed fork. Only a normal exit sets the status, so a signal leaves
    // -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    // Both files are read only after waitpid, so they hold everything the child wrote.
    outcome.out = text(out);
    outcome.err = text(err);
    fs::remove(out);
    fs::remove(err);
    return outcome;
}

// The files in `dir` by name, with their bytes.
std::map<std::string, std::vector<std::uint8_t>> filesIn(const fs::path& dir) {
    // Lists only the top level of `dir`, not subfolders, keyed by file name. The std::map keeps
    // names in sorted order, so two listings compare equal regardless of the order the files were
    // written in. Within this file, unqualified calls find this function, and
    // testing_support::filesIn is reached only through its qualified name.
    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : fs::directory_iterator(dir)) files[e.path().filename().string()] = readFile(e.path());
    return files;
}

// Gives each test an `out` folder for kaltrop's pieces and a `reference` folder for what the
// library writes in-process, so the two can be compared file by file.
class Kaltrop : public testing::Test {
protected:
    // dir_ must be declared before out_ and reference_, because members are initialised in
    // declaration order and both paths are built from dir_.path().
    ScratchDir dir_;
    fs::path out_ = dir_.path() / "out";
    fs::path reference_ = dir_.path() / "reference";
    // create_directory makes a single level, so it depends on dir_.path() already existing.
    Kaltrop() {
        fs::create_directory(out_);
        fs::create_directory(reference_);
    }
};

// Checks that the status is the index of the last line. For example, the first case has ink in
// rows 0, 2 and 4 separated by blank rows, so it has three lines and status 2. The second case has
// one line and status 0. The third holds only gray digits, which are not ink, so no line is found
// and the -1 this gives reaches the shell as 255.
TEST_F(Kaltrop, ExitsWithTheLastLineIndexAndPrintsNothing) {
    struct Case {
        std::vector<std::string> rows;
        int status;
    };
    const std::vector<Case> cases = {
        {{"#.#..", ".....", ".#...", ".....", "..#.."}, 2},
        {{".....", "#.##."}, 0},
        {{".....", "12345"}, 255},
    };
    for (const Case& c : cases) {
        const std::string page = dir_.file("page.bmp", drawnFile(c.rows));
        // Both folders are emptied for each case, so pieces left by an earlier case cannot mask a
        // missing or extra file.
        for (const fs::path& d : {out_, reference_}) {
            fs::remove_all(d);
            fs::create_directory(d);
        }
        // The in-process library writes the expected pieces; kaltrop must write the same names and
        // bytes.
        brenvik::segmentImage(page, (reference_ / "p-").string(), brenvik::Echo::None);
        // "--" ends the options; what follows is taken as it stands.
        fs::copy_file(page, dir_.path() / "-page.bmp", fs::copy_options::overwrite_existing);
        // Both command lines write into the same `out_` without clearing it in between. Each must
        // match the reference on its own, status and silence included.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{page, "out/p-"}, {"--", "-page.bmp", "out/p-"}}) {
            const Outcome o = runKaltrop(args, dir_.path());
            EXPECT_EQ(o.status, c.status) << c.rows[0];
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(filesIn(out_), filesIn(reference_));
        }
    }
}

// The page has ink in rows 0 and 2, so it has two lines and status 1. The sorted listing puts
// "Line_…" before "line …" because 'L' sorts before 'l' in byte order, and it ends with the page
// itself, which sits in the same folder.
TEST_F(Kaltrop, EmptyPrefixWritesIntoTheCurrentDirectory) {
    dir_.file("out/page.bmp", drawnFile({"#...", "....", "#..."}));
    const Outcome o = runKaltrop({"page.bmp", ""}, out_);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : filesIn(out_)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Line_0.bmp", "Line_1.bmp", "line 0_ char0.bmp", "line 1_ char0.bmp",
                                               "page.bmp"}));
}

// Only the start and end of the message are checked, because the list of forms in between depends
// on what the build can read.
TEST_F(Kaltrop, NamesAFileOfNoKnownFormAndTheFormsItReads) {
    dir_.file("notes.txt", {'h', 'i', '\n'});
    const Outcome o = runKaltrop({"notes.txt", "out/"}, dir_.path());
    EXPECT_EQ(o.status, 255);
    EXPECT_TRUE(o.err.starts_with("kaltrop: 'notes.txt': not an image of a form this build reads (BMP")) << o.err;
    EXPECT_TRUE(o.err.ends_with(" and PNM): its first bytes are those of none of them\n")) << o.err;
    EXPECT_TRUE(filesIn(out_).empty());
}

// The bytes begin with the BMP signature, so the file is taken as a bitmap and refused for its
// length rather than for its form. The refusal ends with status 255 and writes no piece.
TEST_F(Kaltrop, ReportsARefusedPageAndExitsWithMinusOne) {
    dir_.file("notes.bmp", {'B', 'M', 0});
    const Outcome o = runKaltrop({"notes.bmp", "out/"}, dir_.path());
    EXPECT_EQ(o.status, 255);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "kaltrop: 'notes.bmp': not a bitmap: 3 bytes, shorter than the 54-byte header\n");
    EXPECT_TRUE(filesIn(out_).empty());
}

// A folder named Line_1.bmp occupies the name of the second line's file. With "missing/" the very
// first file fails, because that folder does not exist. With "out/" the first line's files are
// written before the second line's file fails.
TEST_F(Kaltrop, AFileThatCannotBeWrittenIsAFailure) {
    dir_.file("page.bmp", drawnFile({"#...", "....", "#..."}));
    fs::create_directory(out_ / "Line_1.bmp");  // in the way of the second line
    for (const auto& [prefix, failing] : {std::pair<std::string, std::string>{"missing/", "missing/Line_0.bmp"},
                                          {"out/", "out/Line_1.bmp"}}) {
        const Outcome o = runKaltrop({"page.bmp", prefix}, dir_.path());
        EXPECT_EQ(o.status, 255) << prefix;
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(o.err.starts_with("kaltrop: " + failing + ": cannot create: ")) << o.err;
    }
    // What came before the failure stays, complete.
    fs::remove(out_ / "Line_1.bmp");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : filesIn(out_)) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Line_0.bmp", "line 0_ char0.bmp"}));
}

// Usage errors exit with 2 and put a "kaltrop: " message followed by the usage text on standard
// error. -h and --help print the usage on standard output and exit with 0, even when other
// arguments follow.
TEST_F(Kaltrop, ExplainsItsUsage) {
    const std::string usage = "usage: kaltrop PAGE PREFIX\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        bool onStdout;  // usage on standard output (asked for) or on standard error
    };
    // a.bmp exists, so the cases that name it fail only because of their arguments. page.bmp does
    // not exist, so those cases must be refused before any page is read.
    dir_.file("a.bmp", drawnFile({"#.#"}));
    const std::vector<Case> cases = {
        {{}, 2, false},
        {{"page.bmp"}, 2, false},
        {{"a.bmp", "b.bmp", "out/"}, 2, false},  // not a batch: nothing named after b.bmp
        {{"--frobnicate", "page.bmp", "out/"}, 2, false},
        {{"-h"}, 0, true},
        {{"--help", "page.bmp", "out/"}, 0, true},
        {{"--no-pieces", "a.bmp"}, 2, false},
        {{"--no-pieces", "--boxes", "b.json", "a.bmp", "out/"}, 2, false},
        {{"--jobs", "2", "a.bmp", "out/"}, 2, false},
        {{"--smooth", "2", "3", "1", "a.bmp", "out/"}, 2, false},
        {{"--out", "batch", "x/a.bmp", "a.bmp"}, 2, false},  // both would be cut into batch/a/
        {{"--out", "batch"}, 2, false},
    };
    // Every case runs in the same folder; the checks after the loop confirm that none of them left
    // a file behind.
    for (const Case& c : cases) {
        const Outcome o = runKaltrop(c.args, dir_.path());
        EXPECT_EQ(o.status, c.status);
        if (c.onStdout) {
            EXPECT_TRUE(o.out.starts_with(usage)) << o.out;
            EXPECT_EQ(o.err, "");
        } else {
            EXPECT_TRUE(o.err.starts_with("kaltrop: ")) << o.err;
            EXPECT_NE(o.err.find("\n" + usage), std::string::npos) << o.err;
            EXPECT_EQ(o.out, "");
        }
    }
    const Outcome version = runKaltrop({"--version"}, dir_.path());
    EXPECT_EQ(version.status, 0);
    // The version macro is joined at compile time with the literal text around it.
    EXPECT_EQ(version.out, "kaltrop " BRENVIK_VERSION "\n");
    EXPECT_TRUE(filesIn(out_).empty());
    // This file would exist had "a.bmp b.bmp out/" been run as page a.bmp with the prefix "b.bmp".
    EXPECT_FALSE(fs::exists(dir_.path() / "b.bmpLine_0.bmp")) << "a usage error wrote files";
    EXPECT_FALSE(fs::exists(dir_.path() / "b.json")) << "a usage error wrote files";
    EXPECT_FALSE(fs::exists(dir_.path() / "batch")) << "a usage error wrote files";
}

// A page of three lines with gray that is not ink, drawn in stored order.
const std::vector<std::string> kPage = {
    "..##..#...#", "..#.#.##...", "5..........", ".#...###..9", "...........", "#..9.#.###.", "8.........1",
};

// The cuts a report describes, and its piece files' prefix.
struct ReadReport {
    // Holds the page fields read back from a report, laid out like the structure that boxesReport
    // takes, so the report can be written again from them.
    kaltrop::ReportedPage page;
    std::vector<brenvik::LineLayout> lines;
    // Stays empty when no line names a file, as in a report written with --no-pieces.
    std::optional<std::string> prefix;
};

// Rebuilds the inputs of boxesReport from a report's JSON; the header checks are non-fatal, so
// reading goes on after a mismatch. The report's page_number counts from 1, while pageIndex counts
// from 0. Any resolution_source other than "file" or "option" reads as none.
ReadReport readReport(const std::string& text) {
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json["format"], "brenvik-boxes");
    EXPECT_EQ(json["version"], 2);
    EXPECT_EQ(json["mode"], "exact");
    ReadReport read;
    const auto& page = json["page"];
    if (!page["path"].is_null()) read.page.path = page["path"].get<std::string>();
    read.page.width = page["width"];
    read.page.height = page["height"];
    read.page.topDown = page["orientation"] == "top-down";
    if (!page["resolution"].is_null()) {
        read.page.source.dpiX = page["resolution"][0];
        read.page.source.dpiY = page["resolution"][1];
    }
    read.page.source.resolutionSource = page["resolution_source"] == "file"     ? brenvik::ResolutionSource::file
                                        : page["resolution_source"] == "option" ? brenvik::ResolutionSource::option
                                                                                : brenvik::ResolutionSource::none;
    read.page.source.pageIndex = page["page_number"].get<std::int32_t>() - 1;
    read.page.source.pageCount = page["page_count"];
    for (const auto& line : json["lines"]) {
        // Builds a line from its stored row pair and then adds each character's column pair in
        // report order.
        brenvik::LineLayout cuts{{line["rows"][0], line["rows"][1]}, {}};
        for (const auto& character : line["characters"])
            cuts.characters.push_back({character["columns"][0], character["columns"][1]});
        read.lines.push_back(cuts);
        // The prefix is what is left of a line's file path once that line's own file name is cut
        // from its end. For example, "out/p-Line_0.bmp" minus "Line_0.bmp" gives "out/p-". Each
        // line that names a file overwrites the prefix, so the last such line decides it.
        const std::string name = kaltrop::lineFileName(line["index"]);
        if (!line["file"].is_null()) read.prefix = line["file"].get<std::string>().substr(0, line["file"].get<std::string>().size() - name.size());
    }
    return read;
}

// Runs once for a bottom-up page and once for a top-down page. The kaltrop run must match the
// in-process segmentation in status and files, and its report must read back to the page's own
// size, orientation, layout and prefix.
TEST_F(Kaltrop, TheBoxesReportDescribesThePiecesAndRoundTrips) {
    for (const bool topDown : {false, true}) {
        const std::string page = dir_.file("page.bmp", drawnFile(kPage, topDown));
        for (const fs::path& d : {out_, reference_}) {
            fs::remove_all(d);
            fs::create_directory(d);
        }
        const std::int32_t last = brenvik::segmentImage(page, (reference_ / "p-").string(), brenvik::Echo::None);
        const Outcome o = runKaltrop({"--boxes", "boxes.json", "page.bmp", "out/p-"}, dir_.path());
        EXPECT_EQ(o.status, last);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(filesIn(out_), filesIn(reference_));

        const std::string report = text(dir_.path() / "boxes.json");
        const ReadReport read = readReport(report);
        const brenvik::BitmapImage image = brenvik::readBitmap(page);
        EXPECT_EQ(read.page.path, "page.bmp");
        EXPECT_EQ(read.page.width, image.width);
        EXPECT_EQ(read.page.height, image.height);
        EXPECT_EQ(read.page.topDown, topDown);
        EXPECT_EQ(read.lines, brenvik::pageLayout(image));
        EXPECT_EQ(read.prefix, "out/p-");
        // Every file named is one the segmentation wrote, and every one is named.
        const auto json = nlohmann::json::parse(report);
        std::size_t named = 0;
        for (const auto& line : json["lines"]) {
            // Collects the file named by the line and by each of its characters, so every piece
            // the report names is checked to exist.
            std::vector<std::string> files{line["file"]};
            for (const auto& character : line["characters"]) files.push_back(character["file"]);
            for (const std::string& file : files) {
                EXPECT_TRUE(fs::exists(dir_.path() / file)) << file;
                ++named;
            }
            // Picture coordinates from the stored rows.
            const std::int32_t top = topDown ? line["rows"][0].get<std::int32_t>() : image.height - line["rows"][1].get<std::int32_t>();
            EXPECT_EQ(line["rows_from_top"], nlohmann::json::array({top, top + line["rows"][1].get<std::int32_t>() - line["rows"][0].get<std::int32_t>()}));
            EXPECT_EQ(line["box"], nlohmann::json::array({0, top, image.width, line["rows_from_top"][1]}));
        }
        // Equal counts, together with the existence checks, mean that the report names every
        // written piece, not just some of them.
        EXPECT_EQ(named, filesIn(out_).size());
        // What is read back writes the same report.
        const auto glyphs = brenvik::pageGlyphs(*brenvik::Page::fromFile(page));
        // The report rebuilt from what was read back, with no robust cuts (nullptr), must equal
        // the written report byte for byte. This shows that readReport recovers every field the
        // writer uses.
        EXPECT_EQ(kaltrop::boxesReport(read.page, read.lines, read.prefix, nullptr, &glyphs), report);

        // The report alone, on standard output: the same cuts, no files.
        const Outcome alone = runKaltrop({"--no-pieces", "--boxes", "-", "page.bmp"}, dir_.path());
        EXPECT_EQ(alone.status, last);
        EXPECT_EQ(alone.err, "");
        EXPECT_EQ(alone.out, kaltrop::boxesReport(read.page, read.lines, std::nullopt, nullptr, &glyphs));
        EXPECT_EQ(filesIn(out_), filesIn(reference_));
    }
    // A report that cannot be written is a failure, after the pieces.
    const Outcome o = runKaltrop({"--boxes", "missing/b.json", "page.bmp", "out/q-"}, dir_.path());
    EXPECT_EQ(o.status, 255);
    EXPECT_TRUE(o.err.starts_with("kaltrop: missing/b.json: cannot create: ")) << o.err;
    EXPECT_TRUE(fs::exists(out_ / "q-Line_0.bmp"));
}

// A gray or colour page of `width` x `height`: noisy light background, dark
// strokes in bands; the blue byte differs from green and red.
std::vector<std::uint8_t> scan(std::int32_t width, std::int32_t height, bool topDown) {
    // Seeding with the size makes every call with the same size draw the same pixels, 3148 for 100
    // x 48, so both orientations hold the same picture.
    std::mt19937 random(static_cast<unsigned>(width * 31 + height));
    std::vector<Triplet> pixels;
    for (std::int32_t r = 0; r < height; ++r)
        for (std::int32_t c = 0; c < width; ++c) {
            // Strokes fill row bands 4–7, 16–19 and so on, skip every fourth group of four
            // columns, and leave out about one stroke pixel in five. The && stops early, so
            // random() is drawn only for pixels inside a band and column group.
            const bool stroke = (r / 4) % 3 == 1 && (c / 4) % 4 != 0 && random() % 5 != 0;
            const auto blue = static_cast<std::uint8_t>(stroke ? random() % 90 : 170 + random() % 86);
            // The order of the two random() calls is fixed, because a braced initializer list
            // evaluates its elements left to right.
            pixels.push_back({blue, static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random())});
        }
    // A negative height in a BMP header marks the rows as stored top-down.
    return bmpFile(width, topDown ? -height : height, [&](int r, int c) { return pixels[static_cast<std::size_t>(r * width + c)]; });
}

// Compares --smooth with the two steps done separately: the Gaussian filter writes OutGauss.bmp,
// and that file is then segmented. The cases include a size of 1, a negative sigma and a size of
// 101, so kaltrop must match the library on those too.
TEST_F(Kaltrop, SmoothCutsWhatTheFilterWrites) {
    struct Case {
        std::string a, b, sigma;
    };
    const std::vector<Case> cases = {{"3", "3", "1.0"}, {"5", "3", "0.8"}, {"7", "9", "2.5"}, {"3", "1", "-1"}, {"101", "3", "1"}};
    const fs::path twoSteps = dir_.path() / "two";
    std::size_t pieces = 0;
    for (const bool topDown : {false, true}) {
        dir_.file("scan.bmp", scan(100, 48, topDown));
        for (const Case& c : cases) {
            for (const fs::path& d : {out_, twoSteps}) {
                fs::remove_all(d);
                fs::create_directory(d);
            }
            // The filter prints to standard output; the text is captured and discarded to keep the
            // test's output clean.
            testing::internal::CaptureStdout();
            brenvik::GaussianFilter((dir_.path() / "scan.bmp").string(), std::stoi(c.a), std::stoi(c.b), std::stod(c.sigma),
                                    (twoSteps / "").string());
            testing::internal::GetCapturedStdout();
            const std::int32_t last = brenvik::segmentImage((twoSteps / "OutGauss.bmp").string(), (twoSteps / "p-").string(),
                                                            brenvik::Echo::None);
            // The filtered image is removed, so `twoSteps` holds only the pieces to compare with
            // `out_`.
            fs::remove(twoSteps / "OutGauss.bmp");
            const Outcome o = runKaltrop({"--smooth", c.a, c.b, c.sigma, "scan.bmp", "out/p-"}, dir_.path());
            // Masking with 255 gives the status a shell sees, so a -1 from segmentImage compares
            // as 255.
            EXPECT_EQ(o.status, last & 255) << c.a << " " << c.b << " " << c.sigma;
            EXPECT_EQ(o.out, "");
            EXPECT_EQ(o.err, "");
            EXPECT_EQ(filesIn(out_), filesIn(twoSteps)) << c.a << " " << c.b << " " << c.sigma;
            pieces += filesIn(out_).size();
        }
    }
    // This guards against scans that give no pieces, which would make every file comparison pass
    // trivially.
    EXPECT_GT(pieces, 40u) << "the scans must give pieces to compare";
}

TEST_F(Kaltrop, TheOverlayShowsThePageAndItsCuts) {
    for (const bool topDown : {false, true}) {
        const std::string page = dir_.file("page.bmp", drawnFile(kPage, topDown));
        const brenvik::BitmapImage image = brenvik::readBitmap(page);
        const std::vector<brenvik::LineLayout> lines = brenvik::pageLayout(image);
        // Builds the expected picture in-process from the same page, orientation and layout that
        // kaltrop uses.
        const brenvik::OverlayPainter painter(image, topDown, lines);
        const brenvik::Overlay expected = brenvik::renderOverlay(painter);

        // A name ending in .bmp: the 24-bit colour BMP, in any build.
        Outcome o = runKaltrop({"--no-pieces", "--overlay", "overlay.bmp", "page.bmp"}, dir_.path());
        // The status is the last line's index, which is the line count minus one.
        EXPECT_EQ(o.status, static_cast<int>(lines.size()) - 1);
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(readFile(dir_.path() / "overlay.bmp"), brenvik::encodeColourBmp(painter));

        o = runKaltrop({"--no-pieces", "--overlay", "overlay.png", "page.bmp"}, dir_.path());
        EXPECT_EQ(o.status, static_cast<int>(lines.size()) - 1);
        EXPECT_EQ(o.err, "");
#if KALTROP_HAVE_PNG
        // Uses libpng's simplified API. Asking for PNG_FORMAT_RGB gives three bytes per pixel, and
        // a row stride of 0 packs the rows with no gap, so the pixel at (x, y) starts at 3 * (y *
        // width + x).
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        ASSERT_NE(png_image_begin_read_from_file(&png, (dir_.path() / "overlay.png").c_str()), 0);
        png.format = PNG_FORMAT_RGB;
        std::vector<std::uint8_t> rgb(PNG_IMAGE_SIZE(png));
        ASSERT_NE(png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr), 0) << png.message;
        ASSERT_EQ(png.width, static_cast<png_uint_32>(expected.width));
        ASSERT_EQ(png.height, static_cast<png_uint_32>(expected.height));
        for (std::int32_t y = 0; y < expected.height; ++y)
            for (std::int32_t x = 0; x < expected.width; ++x) {
                const std::size_t at = 3 * static_cast<std::size_t>(y * expected.width + x);
                EXPECT_EQ((brenvik::Rgb{rgb[at], rgb[at + 1], rgb[at + 2]}), expected.at(x, y)) << x << ", " << y;
            }
#else
        // A build without PNG support writes the BMP encoding even under a .png name.
        EXPECT_EQ(readFile(dir_.path() / "overlay.png"), brenvik::encodeColourBmp(painter));
#endif
    }
#if KALTROP_HAVE_PNG
    // A page without pixels has a BMP picture (a bare header), no PNG one.
    dir_.file("empty.bmp", drawnFile({}));
    // drawnFile({}) gives a page with no pixels. Its BMP overlay is the 54-byte header alone,
    // while a PNG is refused with status 255 and a message that points to a .bmp name.
    EXPECT_EQ(runKaltrop({"--no-pieces", "--overlay", "e.bmp", "empty.bmp"}, dir_.path()).err, "");
    EXPECT_EQ(readFile(dir_.path() / "e.bmp").size(), 54u);
    const Outcome empty = runKaltrop({"--no-pieces", "--overlay", "e.png", "empty.bmp"}, dir_.path());
    EXPECT_EQ(empty.status, 255);
    EXPECT_EQ(empty.err, "kaltrop: e.png: a page without pixels has no PNG picture (a name ending in .bmp has one)\n");
#endif
}

// Robust mode: the pieces of the cleaned, level page in reading order, the
// report of the robust cuts, the overlay of their boxes; combined with
// --smooth, the smoothed page is cut.
TEST_F(Kaltrop, RobustCutsTheLevelPageInReadingOrder) {
    const TwoColumnPage drawn;
    const std::int32_t width = drawn.level.width, height = drawn.level.height;
    // The page is stored top-down (negative height) and drawn tilted by -1.2, which the report's
    // angle must match to within 0.1.
    const std::string page = dir_.file("page.bmp", grayFile(width, -height, drawn.scan(true, -1.2)));
    const brenvik::RobustLayout core = [&] {
        const brenvik::BitmapImage image = brenvik::readBitmap(page);
        return brenvik::robustLayout(image.view(), image.header);
    }();
    // The robust layout is computed in-process and its pieces are written to `reference_`. Its 25
    // lines give kaltrop status 24.
    ASSERT_EQ(core.lines.size(), 25u);
    brenvik::writeRobustPieces(core, (reference_ / "p-").string(), brenvik::Echo::None);

    const Outcome o = runKaltrop({"--robust", "--boxes", "boxes.json", "--overlay", "o.bmp", "page.bmp", "out/p-"},
                                 dir_.path());
    EXPECT_EQ(o.status, 24);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(filesIn(out_), filesIn(reference_));

    const auto report = nlohmann::json::parse(text(dir_.path() / "boxes.json"));
    EXPECT_EQ(report["mode"], "robust");
    EXPECT_NEAR(report["angle"].get<double>(), -1.2, 0.1);
    EXPECT_EQ(report["centre"], nlohmann::json::array({700.0, 550.0}));
    ASSERT_EQ(report["lines"].size(), 25u);
    EXPECT_EQ(report["blocks"].size(), core.blocks.size());
    EXPECT_EQ(report["rules"].size(), core.rules.size());
    for (std::size_t i = 0; i < core.lines.size(); ++i) {
        const auto& line = report["lines"][i];
        const brenvik::RobustLine& cut = core.lines[i];
        EXPECT_EQ(line["box"], nlohmann::json::array({cut.box.left, cut.box.top, cut.box.right, cut.box.bottom}));
        EXPECT_EQ(line["block"], cut.block);
        EXPECT_EQ(line["rows"], nlohmann::json::array({cut.rows.start, cut.rows.end}));
        // Top-down: stored rows are rows from the top.
        EXPECT_EQ(line["rows_from_top"], line["rows"]);
        EXPECT_EQ(line["file"], "out/p-Line_" + std::to_string(i) + ".bmp");
        EXPECT_EQ(line["characters"].size(), cut.characters.size());
    }
    // The overlay: the level page's size; between the columns, beside a line
    // of the left block, the page is not tinted.
    const brenvik::BitmapImage overlay = brenvik::readBitmap((dir_.path() / "o.bmp").string());
    EXPECT_EQ(overlay.width, width);
    EXPECT_EQ(overlay.height, height);
    const brenvik::PageBox first = core.lines[1].box;
    const std::int32_t y = (first.top + first.bottom) / 2;
    const brenvik::PageBox left = core.blocks[static_cast<std::size_t>(core.lines[1].block)];
    const brenvik::PageBox right = core.blocks[static_cast<std::size_t>(core.lines[13].block)];
    ASSERT_LT(left.right, right.left);
    const std::int32_t gutter = (left.right + right.left) / 2;
    // Row y counted from the top is stored row height - 1 - y in the view read back.
    EXPECT_EQ(overlay.view().row(height - 1 - y)[gutter], 255);  // white paper stays white: blue byte

    // --smooth then --robust: the smoothed page, cut in robust mode.
    const Outcome smoothed = runKaltrop({"--smooth", "3", "3", "1.0", "--robust", "--no-pieces", "--boxes", "-", "page.bmp"},
                                        dir_.path());
    // The same page goes through the Page API in the same order as the options, smoothing first
    // and then robust cutting, to give the report expected on standard output.
    const auto smoothedPage = brenvik::Page::fromFile(page)->gaussian(3, 3, 1.0)->robust();
    const auto smoothedGlyphs = brenvik::pageGlyphs(*smoothedPage);
    EXPECT_EQ(smoothed.out, kaltrop::boxesReport({"page.bmp", width, height, true, smoothedPage->source()},
                                                 smoothedPage->layout(), std::nullopt,
                                                 smoothedPage->robustCuts(), &smoothedGlyphs));
}

// The command line of a single run that writes what a batch writes for
// `page` with the batch's `flags`.
std::vector<std::string> singleRun(const std::string& page, const std::string& stem, const std::vector<std::string>& flags) {
    // The trailing slash makes the pieces go inside the page's folder. For example, "scans/b.bmp"
    // has the stem "b", so its report goes to "batch/b/boxes.json" and its pieces use the prefix
    // "batch/b/"; the subfolder of the page's name plays no part.
    const std::string folder = "batch/" + stem + "/";
    std::vector<std::string> args;
    bool pieces = true;
    for (const std::string& flag : flags) {
        if (flag == "--boxes") args.insert(args.end(), {"--boxes", folder + "boxes.json"});
        if (flag == "--overlay") args.insert(args.end(), {"--overlay", folder + brenvik::defaultOverlayName()});
        // With --no-pieces no prefix is given, since a prefix together with --no-pieces is a usage
        // error.
        if (flag == "--no-pieces") pieces = false;
        if (flag == "--robust") args.push_back(flag);
    }
    if (!pieces) args.push_back("--no-pieces");
    args.push_back(page);
    if (pieces) args.push_back(folder);
    return args;
}

// Each case runs the batch once in `b` and once per page as a single run in `s`. The two output
// trees must match, the bad page must get no folder, and the batch exits with 1 and prints only
// the bad page's message under -q.
TEST_F(Kaltrop, ABatchCutsEveryGoodPageAndNamesTheBadOnes) {
    struct Case {
        std::vector<std::string> flags;
        std::string jobs;
    };
    const std::vector<Case> cases = {{{"--boxes", "--overlay"}, "1"}, {{"--boxes", "--overlay"}, "3"},
                                     {{}, "2"}, {{"--no-pieces", "--boxes"}, "4"},
                                     {{"--robust", "--boxes", "--overlay"}, "2"}};
    // The same pages under a folder for the batch and one for single runs.
    const std::map<std::string, std::vector<std::uint8_t>> pages = {
        {"a.bmp", drawnFile(kPage)},
        {"scans/b.bmp", drawnFile({"#.#.#", ".....", "##..#"}, true)},
        {"bad.bmp", {'B', 'M', 0}},
        {"c.bmp", drawnFile({"...", "..."})},
        {"d.bmp", drawnFile({"#.#", "#.#"})},
    };
    // Both trees get the same pages, so the relative names on each command line resolve the same
    // way in each.
    const fs::path batch = dir_.path() / "b", single = dir_.path() / "s";
    for (const Case& c : cases) {
        for (const fs::path& d : {batch, single}) {
            fs::remove_all(d);
            fs::create_directories(d / "scans");
            for (const auto& [name, bytes] : pages) writeFile(d / name, bytes);
        }
        std::vector<std::string> args{"-q", "--out", "batch", "--jobs", c.jobs};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        for (const auto& [name, bytes] : pages) args.push_back(name);
        const Outcome o = runKaltrop(args, batch);
        const std::string label = testing::PrintToString(args);
        EXPECT_EQ(o.status, 1) << label;
        EXPECT_EQ(o.out, "") << label;
        EXPECT_EQ(o.err, "kaltrop: bad.bmp: not a bitmap: 3 bytes, shorter than the 54-byte header\n") << label;
        EXPECT_FALSE(fs::exists(batch / "batch" / "bad")) << label;
        for (const auto& [name, bytes] : pages) {
            if (name == "bad.bmp") continue;
            const std::string stem = fs::path(name).stem().string();
            // A single run does not create its output folder, as the "missing/" cases show, so the
            // folder is made first. The outcome is ignored: c.bmp has no ink, so its single run
            // ends with 255.
            fs::create_directories(single / "batch" / stem);
            runKaltrop(singleRun(name, stem, c.flags), single);
        }
        const Files written = testing_support::filesIn(batch / "batch");
        EXPECT_EQ(written, testing_support::filesIn(single / "batch")) << label;
        EXPECT_GE(written.size(), 4u) << label;

        // Without the bad page: success, and silent away from a terminal.
        args.erase(std::find(args.begin(), args.end(), "bad.bmp"));
        fs::remove_all(batch / "batch");
        const Outcome good = runKaltrop(args, batch);
        EXPECT_EQ(good.status, 0) << label;
        EXPECT_EQ(good.err, "") << label;
        EXPECT_EQ(testing_support::filesIn(batch / "batch"), written) << label;
    }
}

// The lambda appends the batch options and pages after the flags it is given, and with --jobs 1
// the pages are handled one at a time. The totals add up the good pages: a.bmp has 3 lines and 7
// characters and b.bmp has 1 of each, which makes 4 and 8.
TEST_F(Kaltrop, ABatchSaysWhatItDidResumesAndLogsEachPage) {
    dir_.file("a.bmp", drawnFile(kPage));
    dir_.file("b.bmp", drawnFile({"#.#"}));
    dir_.file("bad.bmp", {'B', 'M', 0});
    const std::vector<std::string> pages{"a.bmp", "bad.bmp", "b.bmp"};
    auto batch = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"--out", "batch", "--jobs", "1"});
        args.insert(args.end(), pages.begin(), pages.end());
        return runKaltrop(args, dir_.path());
    };
    const Outcome verbose = batch({"-v", "--log", "log.jsonl"});
    EXPECT_EQ(verbose.status, 1);
    // A line per page as each ends, then the totals.
    for (const char* line : {"kaltrop: a.bmp: 3 lines, 7 characters, ", "kaltrop: bad.bmp: not a bitmap",
                                    "kaltrop: b.bmp: 1 lines, 1 characters, ",
                                    "kaltrop: 3 pages: 2 done, 0 skipped, 1 failed; 4 lines, 8 characters; "})
        EXPECT_NE(verbose.err.find(line), std::string::npos) << line << " in " << verbose.err;
    // The log: a JSON object per page and line.
    std::map<std::string, nlohmann::json> log;
    const std::string logged = text(dir_.path() / "log.jsonl");
    // Parses each newline-ended line as one JSON object and keys it by page name; any text after
    // the last newline is not parsed.
    for (std::size_t at = 0, end; (end = logged.find('\n', at)) != std::string::npos; at = end + 1) {
        const nlohmann::json entry = nlohmann::json::parse(logged.substr(at, end - at));
        log[entry["name"].get<std::string>()] = entry;
    }
    ASSERT_EQ(log.size(), 3u) << logged;
    EXPECT_EQ(log["a.bmp"]["status"], "done");
    EXPECT_EQ(log["bad.bmp"]["status"], "failed");
    EXPECT_NE(log["bad.bmp"]["message"].get<std::string>().find("not a bitmap"), std::string::npos);
    EXPECT_EQ(log["b.bmp"]["lines"], 1);
    EXPECT_EQ(log["b.bmp"]["characters"], 1);
    EXPECT_TRUE(log["b.bmp"]["milliseconds"].is_number_integer());

    // --resume skips the finished pages and says so; -q prints failures only.
    const Outcome resumed = batch({"--resume"});
    EXPECT_NE(resumed.err.find("kaltrop: 3 pages: 0 done, 2 skipped, 1 failed; 0 lines, "), std::string::npos)
        << resumed.err;
    const Outcome quiet = batch({"-q", "--resume"});
    EXPECT_EQ(quiet.err, "kaltrop: bad.bmp: not a bitmap: 3 bytes, shorter than the 54-byte header\n");
}

TEST_F(Kaltrop, ABatchOnATerminalDrawsItsProgress) {
    dir_.file("a.bmp", drawnFile(kPage));
    dir_.file("b.bmp", drawnFile({"#.#"}));
    dir_.file("bad.bmp", {'B', 'M', 0});
    // Standard error on a terminal, standard output on a file.
    int terminal = -1, screen = -1;
    // openpty gives a controller end and a terminal end. The child's standard error goes to the
    // terminal end, so kaltrop sees a terminal, while its standard output goes to a file.
    ASSERT_EQ(openpty(&terminal, &screen, nullptr, nullptr, nullptr), 0);
    std::vector<char*> argv{const_cast<char*>(KALTROP_PATH)};
    std::vector<std::string> args{"--out", "batch", "--jobs", "1", "a.bmp", "bad.bmp", "b.bmp"};
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int out = open((dir_.path() / ".stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (out < 0 || dup2(out, 1) < 0 || dup2(screen, 2) < 0 || chdir(dir_.path().c_str()) != 0) _exit(127);
        // The child closes its copy of the controller end, and the parent closes its copy of the
        // terminal end, so the parent's reads stop once the child has exited and closed the last
        // terminal descriptor.
        close(terminal);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(screen);
    std::string shown;
    char buffer[4096];
    // Keeps reading until read returns 0 or an error, which ends the loop once the terminal side
    // is closed.
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, static_cast<std::size_t>(n));
    close(terminal);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    // The bar is drawn, redrawn in place, erased for the failure's message
    // and ends on its own line, all pages done.
    EXPECT_TRUE(shown.starts_with("\rkaltrop: [------------------------] 0/3 pages")) << shown;
    EXPECT_NE(shown.find("\rkaltrop: bad.bmp: not a bitmap"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\rkaltrop: [########################] 3/3 pages"), std::string::npos) << shown;
    // The terminal turns each "\n" the program writes into "\r\n".
    EXPECT_TRUE(shown.ends_with("\r\n")) << shown;  // the terminal's newline
    EXPECT_EQ(text(dir_.path() / ".stdout"), "");
}

}  // namespace

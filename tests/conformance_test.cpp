// The reader against the public BMP conformance set: good files (g/),
// questionable ones (q/) and bad ones (b/). The set lives outside the project
// (its folder is given at configure time, or by BRENVIK_BMPSUITE); without it
// these tests are skipped.
//
// Most pictures of the set are one 127 x 64 image in another form. The
// references are decoded here, by a decoder of this test's own that takes only
// uncompressed Windows files, from the plainest files: the blue bytes of
// g/rgb32.bmp (the full-colour picture) and of q/rgba32-1.bmp (the same with
// transparent areas, whose colours differ), and the palette blue of g/pal8.bmp,
// g/pal4.bmp and g/pal1.bmp (the picture reduced to their palettes). The
// tables below say what every file of the set must read as, or why it is
// refused; a file they do not name fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "bitmap/bitmap.h"
#include "library/size_queries.h"
#include "segmentation/profiles.h"
#include "segmentation/segmentation.h"
#include "support/bmp_bytes.h"
#include "support/exports.h"
#include "support/outcome.h"

namespace {

using namespace brenvik;
using namespace testing_support;
namespace fs = std::filesystem;

// A non-empty BRENVIK_BMPSUITE takes precedence; when it is unset or empty, the folder fixed at
// configure time is used.
fs::path suiteFolder() {
    if (const char* env = std::getenv("BRENVIK_BMPSUITE"); env != nullptr && *env != '\0') return env;
    return BRENVIK_BMPSUITE_DIR;
}

// Reads two bytes at `at`, low byte first: bytes 0x7F 0x00 give 127. The caller must make sure
// both bytes exist.
std::uint32_t get16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}

// What a file's headers say, taken from its bytes.
struct Declared {
    bool header = false;  // "BM", an info header of one of the format's sizes, all present
    std::int32_t width = 0;
    std::int32_t height = 0;

    // Files shorter than 18 bytes, or not starting with "BM", keep header false and width and
    // height 0. The queries test expects exactly those values for such files.
    explicit Declared(const std::vector<std::uint8_t>& b) {
        if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return;
        const std::uint32_t info = get32(b, kInfoSize);
        const std::uint32_t sizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
        // The header counts only if its size is one of the listed sizes and all of it lies inside
        // the file. A 66-byte info header (b/badheadersize.bmp) therefore leaves header false.
        header = std::find(std::begin(sizes), std::end(sizes), info) != std::end(sizes) && b.size() >= 14 + info;
        if (!header) return;
        // The 12-byte header stores width and height as 16-bit fields at 18 and 20; the other
        // headers store 32-bit fields. The signed cast keeps a negative (top-down) height as it is
        // stored.
        width = info == 12 ? static_cast<std::int32_t>(get16(b, 18)) : static_cast<std::int32_t>(get32(b, kWidth));
        height = info == 12 ? static_cast<std::int32_t>(get16(b, 20)) : static_cast<std::int32_t>(get32(b, kHeight));
    }
};

// The blue values of an uncompressed Windows file of 1, 2, 4 or 8 bits (an
// index past the palette is 0) or 32 bits (the first byte), stored order.
struct Picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> blue;
};

// Precondition: the file is an uncompressed Windows bitmap of 1, 2, 4, 8 or 32 bits. Rows are read
// from the pixel offset in stored order, which is bottom-up for a positive height. The height is
// taken as its absolute value.
Picture decodePlain(const std::vector<std::uint8_t>& b) {
    Picture p;
    const std::uint32_t bits = get16(b, kBitCount);
    const std::size_t offset = get32(b, kOffBits);
    const std::size_t palette = 14 + get32(b, kInfoSize);
    // A non-zero count at offset 46 limits the palette. Otherwise a palette format has 2^bits
    // entries and 32 bits has none. Indices at or past the limit read as 0, the same rule
    // b/pal8badindex.bmp is checked against.
    const std::uint32_t entries = get32(b, 46) != 0 ? get32(b, 46) : bits <= 8 ? 1u << bits : 0;
    p.width = static_cast<std::int32_t>(get32(b, kWidth));
    p.height = std::abs(static_cast<std::int32_t>(get32(b, kHeight)));
    // Rows are padded to whole 4-byte words. At width 127: 1 bit gives (127 + 31) / 32 * 4 = 16
    // bytes, 4 bits give 64, 8 bits 128 and 32 bits 508.
    const std::size_t stride = (static_cast<std::size_t>(p.width) * bits + 31) / 32 * 4;
    for (std::size_t r = 0; r < static_cast<std::size_t>(p.height); ++r)
        for (std::size_t c = 0; c < static_cast<std::size_t>(p.width); ++c) {
            const std::size_t row = offset + r * stride;
            if (bits == 32) {
                // Each 32-bit pixel takes four bytes, and its first byte is kept. at() throws
                // instead of reading past the end of a short file.
                p.blue.push_back(b.at(row + 4 * c));
                continue;
            }
            const std::size_t bit = c * bits;
            // Pixels are packed from the most significant bit. At 4 bits, column 2 is bit 8, the
            // high nibble of byte 1 (shift 8 - 4 - 0 = 4). Column 3 is bit 12, the low nibble
            // (shift 0).
            const std::uint32_t index = (b.at(row + bit / 8) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
            // Palette entries are 4 bytes each, blue first, and start right after the 14-byte file
            // header and the info header.
            p.blue.push_back(index < entries ? b.at(palette + 4 * index) : std::uint8_t{0});
        }
    return p;
}

// How a file's reading relates to its reference.
enum class Relation {
    exact,      // the same values
    topDown,    // the same picture stored top-down: rows in the other order
    cut,        // the reference's values, or white where the RLE data ends early; the last row white
    quantised,  // the blue channel rounded to `bits` bits, read back: round(round(v * m / 255) * 255 / m), m = 2^bits - 1
    nearLevel,  // on one of the `bits`-bit channel's levels, within one level of the reference (dithered files)
};

// An entry written as {kPal8} takes the defaults: exact relation, 8 bits, no reason.
struct Expected {
    const char* reference;  // a file of the set, decoded by decodePlain; "" for the file itself
    Relation relation = Relation::exact;
    int bits = 8;
    const char* why = "";  // for a bad file that is read
};

constexpr const char* kPicture = "g/rgb32.bmp";
constexpr const char* kAlphaPicture = "q/rgba32-1.bmp";
constexpr const char* kPal8 = "g/pal8.bmp";
constexpr const char* kPal4 = "g/pal4.bmp";
constexpr const char* kPal1 = "g/pal1.bmp";

// The table is built once, on the first call, and shared by every later call. Its keys have the
// same "set/name" form as SuiteFile::name.
const std::map<std::string, Expected>& readings() {
    using R = Relation;
    // Entries with reference "" are compared with decodePlain of the file itself, so those files
    // must be uncompressed Windows files that decodePlain can take.
    static const std::map<std::string, Expected> table = {
        {"g/pal1.bmp", {""}},
        {"g/pal1bg.bmp", {""}},
        {"g/pal1wb.bmp", {kPal1}},
        {"g/pal4.bmp", {""}},
        {"g/pal4gs.bmp", {""}},
        {"g/pal4rle.bmp", {kPal4}},
        {"g/pal8-0.bmp", {kPal8}},
        {"g/pal8.bmp", {""}},
        {"g/pal8gs.bmp", {""}},
        {"g/pal8nonsquare.bmp", {""}},
        {"g/pal8os2.bmp", {kPal8}},
        {"g/pal8rle.bmp", {kPal8}},
        {"g/pal8topdown.bmp", {kPal8, R::topDown}},
        {"g/pal8v4.bmp", {kPal8}},
        {"g/pal8v5.bmp", {kPal8}},
        {"g/pal8w124.bmp", {""}},
        {"g/pal8w125.bmp", {""}},
        {"g/pal8w126.bmp", {""}},
        {"g/rgb16-565.bmp", {kPicture, R::quantised, 5}},
        {"g/rgb16-565pal.bmp", {kPicture, R::quantised, 5}},
        {"g/rgb16.bmp", {kPicture, R::quantised, 5}},
        {"g/rgb16bfdef.bmp", {kPicture, R::quantised, 5}},
        {"g/rgb24.bmp", {kPicture}},
        {"g/rgb24pal.bmp", {kPicture}},
        {"g/rgb32.bmp", {kPicture}},
        {"g/rgb32bf.bmp", {kPicture}},
        {"g/rgb32bfdef.bmp", {kPicture}},
        {"q/pal1p1.bmp", {""}},
        {"q/pal2.bmp", {""}},
        {"q/pal2color.bmp", {""}},
        {"q/pal4rlecut.bmp", {kPal4, R::cut}},
        {"q/pal4rletrns.bmp", {kPal4}},
        {"q/pal8offs.bmp", {kPal8}},
        {"q/pal8os2-hs.bmp", {kPal8}},
        {"q/pal8os2-sz.bmp", {kPal8}},
        {"q/pal8os2sp.bmp", {kPal8}},
        {"q/pal8os2v2-16.bmp", {kPal8}},
        {"q/pal8os2v2-40sz.bmp", {kPal8}},
        {"q/pal8os2v2-sz.bmp", {kPal8}},
        {"q/pal8os2v2.bmp", {kPal8}},
        {"q/pal8oversizepal.bmp", {kPal8}},
        {"q/pal8rlecut.bmp", {kPal8, R::cut}},
        {"q/pal8rletrns.bmp", {kPal8}},
        {"q/rgb16-231.bmp", {kPicture, R::nearLevel, 1}},
        {"q/rgb16-3103.bmp", {kPicture, R::nearLevel, 3}},
        {"q/rgb16faketrns.bmp", {kPicture, R::quantised, 5}},
        {"q/rgb24largepal.bmp", {kPicture}},
        {"q/rgb24lprof.bmp", {kPicture}},
        {"q/rgb24prof.bmp", {kPicture}},
        {"q/rgb24prof2.bmp", {kPicture}},
        {"q/rgb24rle24.bmp", {kPal8}},
        {"q/rgb32-111110.bmp", {kPicture, R::quantised, 10}},
        {"q/rgb32-7187.bmp", {kPicture, R::nearLevel, 7}},
        {"q/rgb32-xbgr.bmp", {kPicture}},
        {"q/rgb32fakealpha.bmp", {kPicture}},
        {"q/rgb32h52.bmp", {kPicture}},
        {"q/rgba16-1924.bmp", {kAlphaPicture, R::nearLevel, 2}},
        {"q/rgba16-4444.bmp", {kAlphaPicture, R::quantised, 4}},
        {"q/rgba16-5551.bmp", {kPicture, R::quantised, 5}},
        {"q/rgba32-1.bmp", {""}},
        {"q/rgba32-1010102.bmp", {kAlphaPicture, R::quantised, 10}},
        {"q/rgba32-2.bmp", {kAlphaPicture}},
        {"q/rgba32-61754.bmp", {kAlphaPicture, R::quantised, 5}},
        {"q/rgba32-81284.bmp", {kAlphaPicture}},
        {"q/rgba32abf.bmp", {kAlphaPicture}},
        {"q/rgba32h56.bmp", {kAlphaPicture}},
        // Bad files whose pixels are all there and mean one thing.
        {"b/badbitssize.bmp", {kPal1, R::exact, 8, "biSizeImage is not needed for uncompressed pixels"}},
        {"b/baddens1.bmp", {kPal1, R::exact, 8, "the resolution does not change the pixels (pieces copy it)"}},
        {"b/baddens2.bmp", {kPal1, R::exact, 8, "the resolution does not change the pixels (pieces copy it)"}},
        {"b/badfilesize.bmp", {kPal1, R::exact, 8, "bfSize is not used: the pixel data is all present"}},
        {"b/pal8badindex.bmp", {"", R::exact, 8, "indices past the palette read as black, 0"}},
    };
    return table;
}

// What the message of each refused file says after "'path': ".
const std::map<std::string, std::string>& refusals() {
    // Each text is checked only as a prefix after "'path': ", so the reader's message may continue
    // past it.
    static const std::map<std::string, std::string> table = {
        {"q/pal1huffmsb.bmp", "unsupported: compression 3 (OS/2 Huffman-coded 1-bit pixels)"},
        {"q/rgb24jpeg.bmp", "unsupported: compression 4 (an embedded JPEG)"},
        {"q/rgb24png.bmp", "unsupported: compression 5 (an embedded PNG)"},
        {"q/rgba64.bmp", "unsupported: 64 bits per pixel"},
        {"b/badbitcount.bmp", "unsupported: 30000 bits per pixel"},
        {"b/badheadersize.bmp", "not a bitmap: info header of 66 bytes"},
        {"b/badpalettesize.bmp", "palette of 305402420 entries runs past the pixel data at offset 1062"},
        {"b/badplanes.bmp", "unsupported: 30000 colour planes"},
        {"b/badrle.bmp", "corrupt RLE data: a run of 32 pixels at column 113 of row 0 passes the end of the row"},
        {"b/badrle4.bmp", "corrupt RLE data: a run of 32 pixels at column 107 of row 0 passes the end of the row"},
        {"b/badrle4bis.bmp", "corrupt RLE data: a move of 145 columns and 0 rows from column 27 of row 21"},
        {"b/badrle4ter.bmp", "corrupt RLE data: a move of 145 columns and 1 rows from column 27 of row 21"},
        {"b/badrlebis.bmp", "corrupt RLE data: a move of 145 columns and 0 rows from column 27 of row 21"},
        {"b/badrleter.bmp", "corrupt RLE data: a move of 145 columns and 1 rows from column 27 of row 21"},
        {"b/badwidth.bmp", "negative width -127"},
        {"b/reallybig.bmp", "pixel count overflows: 3000000 x 2000000 pixels"},
        {"b/rgb16-880.bmp", "unsupported: bit fields without a blue channel (blue mask 0)"},
        {"b/rletopdown.bmp", "unsupported: RLE8 stored top-down (height -64)"},
        {"b/shortfile.bmp", "truncated: pixel data holds 211 bytes, the header promises 1024"},
    };
    return table;
}

struct SuiteFile {
    std::string set;  // "g", "q" or "b"
    std::string name;  // "g/pal8.bmp"
    fs::path path;
};

class Conformance : public testing::Test {
protected:
    // Without g/ or b/ the whole fixture is skipped; q/ alone may be missing, and files() passes
    // over it.
    void SetUp() override {
        root_ = suiteFolder();
        if (!fs::is_directory(root_ / "g") || !fs::is_directory(root_ / "b"))
            GTEST_SKIP() << "BMP conformance set not found at " << root_
                         << " (set BRENVIK_BMPSUITE to its folder): conformance not checked";
    }

    // Only .bmp entries of the three sets are collected. Sorting by path makes the order, the
    // printed figures and the first failure independent of the order the directory listing
    // returns.
    std::vector<SuiteFile> files() const {
        std::vector<SuiteFile> out;
        for (const char* set : {"g", "q", "b"}) {
            if (!fs::is_directory(root_ / set)) continue;
            for (const auto& entry : fs::directory_iterator(root_ / set))
                if (entry.path().extension() == ".bmp")
                    out.push_back({set, std::string(set) + "/" + entry.path().filename().string(), entry.path()});
        }
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
        return out;
    }

    fs::path root_;
};

// round(v * 255 / m), m = 2^bits - 1.
int level(double v, int bits) { return static_cast<int>(std::floor(v * 255.0 / (std::ldexp(1.0, bits) - 1) + 0.5)); }

// Why `read` is not what `reference` and `e` make of it, or "".
std::string mismatch(const BitmapImage& read, const Picture& reference, const Expected& e) {
    // Sizes are compared first; only when they match is the pixel walk below guaranteed to stay
    // within reference.blue.
    if (read.width != reference.width || read.height != reference.height)
        return "reads as " + std::to_string(read.width) + " x " + std::to_string(read.height) + ", not " +
               std::to_string(reference.width) + " x " + std::to_string(reference.height);
    const auto w = static_cast<std::size_t>(read.width);
    const auto h = static_cast<std::size_t>(read.height);
    const double max = std::ldexp(1.0, e.bits) - 1;
    for (std::size_t r = 0; r < h; ++r)
        for (std::size_t c = 0; c < w; ++c) {
            const int got = read.pixels[r * w + c];
            // A top-down file stores at row r what its bottom-up reference stores at row h - 1 -
            // r.
            const std::size_t from = (e.relation == Relation::topDown ? h - 1 - r : r) * w + c;
            const int want = reference.blue[from];
            bool fits = got == want;
            // Any pixel may also be white, because rows past the end of the RLE data are left
            // white.
            if (e.relation == Relation::cut) fits = got == want || got == 255;
            // Five bits, reference 200: round(200 * 31 / 255) = 24, and level(24, 5) = round(24 *
            // 255 / 31) = 197, so 197 must be read.
            if (e.relation == Relation::quantised) fits = got == level(std::floor(want * max / 255.0 + 0.5), e.bits);
            if (e.relation == Relation::nearLevel) {
                bool onLevel = false;
                // The value must be one of the 2^bits levels and within ceil(255 / max) of the
                // reference. At 3 bits the levels are 0, 36, 73, … 255 and the tolerance is 37. At
                // 1 bit only 0 and 255 are levels, and the tolerance of 255 accepts either.
                for (int v = 0; v <= static_cast<int>(max); ++v) onLevel = onLevel || level(v, e.bits) == got;
                fits = onLevel && std::abs(got - want) <= static_cast<int>(std::ceil(255.0 / max));
            }
            if (!fits)
                return "pixel " + std::to_string(c) + " of row " + std::to_string(r) + " reads " + std::to_string(got) +
                       ", the reference holds " + std::to_string(want);
        }
    // The last stored row, read.width values before the end, must be entirely white for a cut
    // file.
    if (e.relation == Relation::cut &&
        !std::all_of(read.pixels.end() - read.width, read.pixels.end(), [](std::uint8_t v) { return v == 255; }))
        return "the last row, after the end of the RLE data, is not white";
    // An empty string means every pixel fits.
    return {};
}

TEST_F(Conformance, EveryFileReadsAsItsReferenceOrIsRefusedForWhatItHolds) {
    std::map<std::string, Picture> references;
    // Each reference is decoded once and kept. A std::map insertion leaves earlier elements in
    // place, so the returned reference stays valid.
    auto reference = [&](const std::string& name) -> const Picture& {
        auto it = references.find(name);
        if (it == references.end()) it = references.emplace(name, decodePlain(readFile(root_ / name))).first;
        return it->second;
    };
    std::map<std::string, std::pair<int, int>> figures;  // set -> {read, refused}
    std::vector<std::string> badButRead;
    for (const SuiteFile& f : files()) {
        SCOPED_TRACE(f.name);
        const ReadOutcome r = tryReadBitmap(f.path.string());
        // Counts the file as read or refused for its set, whatever the tables say about it.
        ++(r.ok() ? figures[f.set].first : figures[f.set].second);
        const auto expected = readings().find(f.name);
        const auto refused = refusals().find(f.name);
        if (expected != readings().end()) {
            // A named file that is refused stops the test here rather than comparing an empty
            // image.
            ASSERT_TRUE(r.ok()) << r.error;
            const Expected& e = expected->second;
            // A non-empty reference name selects that file's decoding; "" compares the file with
            // its own decoding.
            const std::string problem = mismatch(r.image, reference(*e.reference ? e.reference : f.name), e);
            EXPECT_EQ(problem, "") << "does not read as " << (*e.reference ? e.reference : "its own decoding");
            if (f.set == "b") badButRead.push_back(f.name + ": " + e.why);
        } else if (refused != refusals().end()) {
            // rfind(x, 0) == 0 is a starts-with test: the message must begin with the quoted path
            // and then the tabled text.
            EXPECT_EQ(r.error.rfind("'" + f.path.string() + "': " + refused->second, 0), 0u) << r.error;
            EXPECT_TRUE(r.image.pixels.empty());
        } else {
            // A file that neither table names fails, so new files of the set must be classified.
            ADD_FAILURE() << "a file of the set that the tables do not name: " << (r.ok() ? "read" : r.error);
        }
    }
    // Only good files must all be read; q/ and b/ may go either way as the tables allow.
    EXPECT_EQ(figures["g"].second, 0) << "every good file is read";
    std::cout << "conformance:";
    for (const char* set : {"g", "q", "b"})
        std::cout << ' ' << set << "/ " << figures[set].first << " read, " << figures[set].second << " refused;";
    // "crashes 0" is printed as it stands: this line is reached only if no file brought the
    // process down.
    std::cout << " crashes 0\n";
    for (const std::string& b : badButRead) std::cout << "  read although in b/: " << b << '\n';
    for (const char* set : {"g", "q", "b"}) {
        // RecordProperty puts the per-set figures into the test report alongside the printed line.
        RecordProperty(std::string(set) + "_read", figures[set].first);
        RecordProperty(std::string(set) + "_refused", figures[set].second);
    }
}

TEST_F(Conformance, QueriesAnswerForEveryFile) {
    for (const SuiteFile& f : files()) {
        const std::string path = f.path.string();
        // The expected width and height come from the raw header bytes, independent of the reader.
        // A file the reader refuses can still have a header the width and height queries must
        // answer from.
        const Declared declared(readFile(f.path));
        const bool readable = tryReadBitmap(path).ok();
        const Exports& lib = Exports::get();
        // Refused files are reported on stderr; it is captured so the check at the end can look at
        // it.
        testing::internal::CaptureStderr();
        EXPECT_EQ(lib.WidthVB(path.c_str()), declared.header ? declared.width : 0) << path;
        // lastError is read right after WidthVB, so it reflects that call: empty exactly when the
        // header is well formed.
        EXPECT_EQ(lib.lastError().empty(), declared.header) << path;
        EXPECT_EQ(lib.HeightVB(path.c_str()), declared.header ? declared.height : 0) << path;
        const std::int32_t lines = lib.linecountVB(path.c_str());
        // Each error is copied right after its own call, because the next call replaces lastError.
        const std::string lineError = lib.lastError();
        const std::int32_t characters = lib.charCountVB(path.c_str());
        const std::string characterError = lib.lastError();
        const std::string reported = testing::internal::GetCapturedStderr();
        if (readable) {
            // A readable page may still count -1 lines; only the refused case pins -1 and 0
            // exactly.
            EXPECT_GE(lines, -1) << path;
            EXPECT_GE(characters, 0) << path;
            EXPECT_EQ(lineError + characterError, "") << path;
        } else {
            EXPECT_EQ(lines, -1) << path;
            EXPECT_EQ(characters, 0) << path;
            EXPECT_EQ(lineError.rfind("'" + path + "': ", 0), 0u) << path;
            // Both queries must report the same message for a refused file.
            EXPECT_EQ(characterError, lineError) << path;
        }
        // The path appears in the captured stderr exactly when the reader refuses the file.
        EXPECT_EQ(reported.find("'" + path + "': ") != std::string::npos, !readable) << path;
    }
}

TEST_F(Conformance, SegmentationsWriteReadableFilesOrNothing) {
    ScratchDir out;
    for (const SuiteFile& f : files()) {
        const std::string path = f.path.string();
        const bool readable = tryReadBitmap(path).ok();
        // Appending an empty element gives the folder with a trailing separator, so the calls
        // write their pieces inside it.
        const std::string prefix = (out.path() / "").string();
        const Exports& lib = Exports::get();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::int32_t lines = lib.segmentLines(path.c_str(), prefix.c_str());
        const std::int32_t done[] = {lib.segmentLinesVB(path.c_str(), prefix.c_str()),
                                     lib.segmentCharactersVB(path.c_str(), 0, prefix.c_str()),
                                     lib.segmentImageVB(path.c_str(), prefix.c_str()),
                                     lib.GaussianFilterVB(path.c_str(), 3, 3, 1.0, prefix.c_str())};
        testing::internal::GetCapturedStdout();
        const std::string reported = testing::internal::GetCapturedStderr();
        const std::vector<std::string> written = out.names();
        // Each of the four calls returns 1 for a readable page and 0 for a refused one.
        for (const std::int32_t d : done) EXPECT_EQ(d, readable ? 1 : 0) << path;
        if (!readable) {
            EXPECT_EQ(lines, -1) << path;
            // A refused page must leave the output folder empty and its error in lastError.
            EXPECT_TRUE(written.empty()) << path;
            EXPECT_EQ(lib.lastError().rfind("'" + path + "': ", 0), 0u) << path;
        } else {
            // The count that segmentLines returns must agree with the line query on the same page.
            EXPECT_EQ(lines, lib.linecountVB(path.c_str())) << path;
            EXPECT_EQ(reported, "") << path;
        }
        // Every piece must be a 24-bit, uncompressed file behind a 54-byte header (14 + 40), with
        // no colour count, whatever form the page had.
        for (const std::string& name : written) {
            // Whatever the page's form: 24-bit gray behind a 40-byte header.
            const std::vector<std::uint8_t> bytes = readFile(out.path() / name);
            ASSERT_GE(bytes.size(), 54u) << path << " gave " << name;
            EXPECT_EQ(get32(bytes, kOffBits), 54u) << path << " gave " << name;
            EXPECT_EQ(get32(bytes, kInfoSize), 40u) << path << " gave " << name;
            EXPECT_EQ(get16(bytes, kBitCount), 24u) << path << " gave " << name;
            EXPECT_EQ(get32(bytes, kCompression), 0u) << path << " gave " << name;
            EXPECT_EQ(get32(bytes, 46), 0u) << path << " gave " << name;
            // The size field must equal the real length of the file.
            EXPECT_EQ(get32(bytes, kFileSize), bytes.size()) << path << " gave " << name;
            ReadOutcome piece = tryReadBitmap((out.path() / name).string());
            EXPECT_TRUE(piece.ok()) << path << " gave " << name << ": " << piece.error;
            // Pieces are removed after checking, so names() for the next suite file lists only
            // that file's output.
            fs::remove(out.path() / name);
        }
    }
}

}  // namespace

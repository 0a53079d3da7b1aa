// Failures from outside while a call runs: the output directory disappears
// between two pieces, a file-size limit stops a piece midway, the page is
// replaced while it is being read. Every file written before the failure stays
// as it was, no part of the failing file is left, nothing is written after it,
// and nothing crashes.
//
// The failures are placed exactly: this program is linked with --wrap for the
// C library's open, rename, linkat and fseeko, so a test can act just before
// a given file is opened or just before the reader moves in its page. Each
// file is written without its final name and given it when complete (linked
// or renamed into place): those calls say which file each writing open was
// for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/bitmap.h"
#include "filter/gaussian_filter.h"
#include "output/atomic_output.h"
#include "segmentation/profiles.h"
#include "segmentation/segmentation.h"
#include "support/bmp_bytes.h"
#include "support/outcome.h"

namespace hooks {
// Called before the named file is opened, and before a stream is positioned.
std::function<void(const std::string& path, bool writing)> beforeOpen;
std::function<void(long offset, int whence)> beforeSeek;
std::function<void(const std::string& to)> afterRename;
}  // namespace hooks

extern "C" {
int __real_open(const char* path, int flags, ...);
int __real_open64(const char* path, int flags, ...);
int __real_rename(const char* from, const char* to);
int __real_fseeko(std::FILE* stream, off_t offset, int whence);
int __real_fseeko64(std::FILE* stream, off64_t offset, int whence);

namespace {
int openThrough(int (*real)(const char*, int, ...), const char* path, int flags, std::va_list args) {
    const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
    if (hooks::beforeOpen) hooks::beforeOpen(path, (flags & O_ACCMODE) != O_RDONLY);
    return real(path, flags, mode);
}
}  // namespace

int __wrap_open(const char* path, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    const int fd = openThrough(__real_open, path, flags, args);
    va_end(args);
    return fd;
}
int __wrap_open64(const char* path, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    const int fd = openThrough(__real_open64, path, flags, args);
    va_end(args);
    return fd;
}
int __real_openat(int folder, const char* path, int flags, ...);
int __real_openat64(int folder, const char* path, int flags, ...);
namespace {
int openatThrough(int (*real)(int, const char*, int, ...), int folder, const char* path, int flags,
                  std::va_list args) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
    if (hooks::beforeOpen) hooks::beforeOpen(path, (flags & O_ACCMODE) != O_RDONLY);
    return real(folder, path, flags, mode);
}
}  // namespace
int __wrap_openat(int folder, const char* path, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    const int fd = openatThrough(__real_openat, folder, path, flags, args);
    va_end(args);
    return fd;
}
int __wrap_openat64(int folder, const char* path, int flags, ...) {
    std::va_list args;
    va_start(args, flags);
    const int fd = openatThrough(__real_openat64, folder, path, flags, args);
    va_end(args);
    return fd;
}
int __real_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags);
int __wrap_linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    const int result = __real_linkat(fromFolder, from, toFolder, to, flags);
    if (result == 0 && hooks::afterRename) hooks::afterRename(to);
    return result;
}
int __wrap_rename(const char* from, const char* to) {
    const int result = __real_rename(from, to);
    if (result == 0 && hooks::afterRename) hooks::afterRename(to);
    return result;
}
int __wrap_fseeko(std::FILE* stream, off_t offset, int whence) {
    if (hooks::beforeSeek) hooks::beforeSeek(static_cast<long>(offset), whence);
    return __real_fseeko(stream, offset, whence);
}
int __wrap_fseeko64(std::FILE* stream, off64_t offset, int whence) {
    if (hooks::beforeSeek) hooks::beforeSeek(static_cast<long>(offset), whence);
    return __real_fseeko64(stream, offset, whence);
}
}

namespace {

using namespace brenvik;
using namespace testing_support;
namespace fs = std::filesystem;

// Three lines of three characters. In stored order each line is taller than
// the one before it and each character wider (1, 4 and 8 columns, so 4, 8 and
// 12 wide in its file): each piece's file is larger than those of its kind
// before it.
const std::vector<std::string> kPage = {
    "#.####.########.",
    "................",
    "#.####.########.",
    "#.####.########.",
    "................",
    "#.####.########.",
    "#.####.########.",
    "#.####.########.",
};

// One writing operation on a path, with its outputs under a prefix. It runs
// as an export runs it: a failure is reported on standard error.
struct Operation {
    const char* name;
    std::function<void(const std::string& input, const std::string& prefix)> work;
    void run(const std::string& input, const std::string& prefix) const {
        brenvik::guarded(0, input, [&] {
            work(input, prefix);
            return 1;
        });
    }
};

const std::vector<Operation> kOperations = {
    {"segmentLines", [](const auto& in, const auto& prefix) { segmentLines(in, prefix, Echo::PathAndNewline); }},
    {"segmentImage", [](const auto& in, const auto& prefix) { segmentImage(in, prefix, Echo::PathOnly); }},
    {"segmentCharacters", [](const auto& in, const auto& prefix) { segmentCharacters(in, 4, prefix); }},
    {"GaussianFilter", [](const auto& in, const auto& prefix) { GaussianFilter(in, 3, 5, 1.0, prefix); }},
};

// A writing operation and one of the files it writes.
struct PieceCase {
    const char* operation;
    std::string piece;
};

const Operation& operation(const std::string& name) {
    for (const Operation& op : kOperations)
        if (name == op.name) return op;
    throw std::invalid_argument(name);
}

class FailureInjection : public testing::Test {
protected:
    FailureInjection() {
        page_ = dir_.file("page.bmp", drawnFile(kPage));
        fs::create_directory(out_);
    }
    ~FailureInjection() override {
        hooks::beforeOpen = nullptr;
        hooks::beforeSeek = nullptr;
        hooks::afterRename = nullptr;
    }

    // What the operation writes undisturbed: the file `piece`, every file it
    // writes before that one, and the number of files before it.
    struct Reference {
        std::vector<std::uint8_t> piece;
        Files before;
        std::size_t opensBefore = 0;
    };
    Reference reference(const Operation& op, const std::string& piece) {
        const fs::path folder = dir_.path() / (std::string("reference-") + op.name);
        fs::create_directory(folder);
        std::vector<std::string> order;
        hooks::afterRename = [&](const std::string& to) {
            const std::string name = fs::path(to).filename().string();
            if (!isTemporaryName(name)) order.push_back(name);  // a file replaced through a temporary
        };
        testing::internal::CaptureStdout();
        op.run(page_, (folder / "").string());
        hooks::afterRename = nullptr;
        testing::internal::GetCapturedStdout();
        const Files files = filesIn(folder);
        Reference ref;
        for (const std::string& name : order) {
            if (name == piece) {
                ref.piece = files.at(name);
                return ref;
            }
            ref.before[name] = files.at(name);
            ++ref.opensBefore;
        }
        ADD_FAILURE() << piece << " is not written at all";
        return ref;
    }

    ScratchDir dir_;
    std::string page_;
    fs::path out_ = dir_.path() / "out";
};

TEST_F(FailureInjection, OutputDirectoryThatDisappearsBetweenPiecesKeepsEveryEarlierFile) {
    const std::vector<PieceCase> cases = {
        {"segmentLines", "Line_1.bmp"},
        {"segmentLines", "Line_2.bmp"},
        {"segmentImage", "Line_1.bmp"},
        {"segmentImage", "line 0_ char1.bmp"},
        {"segmentImage", "line 2_ char0.bmp"},
        {"segmentCharacters", "line 4_ char2.bmp"},
    };
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + ", gone before " + c.piece);
        const Operation& op = operation(c.operation);
        const Reference ref = reference(op, c.piece);

        fs::remove_all(out_);
        fs::create_directory(out_);
        const fs::path gone = dir_.path() / "gone";
        fs::remove_all(gone);
        const std::string failing = (out_ / c.piece).string();
        std::size_t opens = 0;
        hooks::beforeOpen = [&](const std::string&, bool writing) {
            if (writing && opens++ == ref.opensBefore) fs::rename(out_, gone);
        };
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        op.run(page_, (out_ / "").string());
        hooks::beforeOpen = nullptr;
        testing::internal::GetCapturedStdout();
        const std::string errors = testing::internal::GetCapturedStderr();

        EXPECT_EQ(errors, failing + ": cannot create: No such file or directory\n");
        EXPECT_FALSE(fs::exists(out_)) << "written after the failure";
        EXPECT_EQ(filesIn(gone), ref.before);
    }
}

// Each piece is larger than the pieces of its kind before it, so a file-size
// limit of one byte less than a piece stops exactly that piece.
TEST_F(FailureInjection, FileSizeLimitStopsAtThePieceItCutsAndLeavesNoPartOfIt) {
    // segmentImage under a size limit is covered with the segmentation's tests.
    const std::vector<PieceCase> cases = {
        {"segmentLines", "Line_1.bmp"},
        {"segmentLines", "Line_2.bmp"},
        {"segmentCharacters", "line 4_ char2.bmp"},
    };
    for (const PieceCase& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + ", cut at " + c.piece);
        const Operation& op = operation(c.operation);
        const Reference ref = reference(op, c.piece);
        const auto limit = static_cast<rlim_t>(ref.piece.size() - 1);
        for (const auto& [name, bytes] : ref.before) ASSERT_LE(bytes.size(), limit) << name;

        fs::remove_all(out_);
        fs::create_directory(out_);
        const fs::path errors = dir_.path() / "errors.txt";
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit size{limit, limit};
            std::signal(SIGXFSZ, SIG_IGN);
            if (std::freopen("/dev/null", "w", stdout) == nullptr ||
                std::freopen(errors.c_str(), "w", stderr) == nullptr || setrlimit(RLIMIT_FSIZE, &size) != 0)
                _exit(100);
            op.run(page_, (out_ / "").string());
            std::fflush(nullptr);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        const std::vector<std::uint8_t> log = readFile(errors);
        EXPECT_EQ(std::string(log.begin(), log.end()), (out_ / c.piece).string() + ": cannot write: File too large\n");
        EXPECT_EQ(filesIn(out_), ref.before);
    }
}

// A page of `lines` lines of characters, `width` columns wide.
std::vector<std::uint8_t> textPage(int width, int lines) {
    std::vector<std::string> rows;
    for (int l = 0; l < lines; ++l) {
        std::string row;
        while (static_cast<int>(row.size()) < width) row += (row.size() / 3 + static_cast<std::size_t>(l)) % 4 == 0 ? '.' : '#';
        for (int r = 0; r < 2 + l % 3; ++r) rows.push_back(row);
        rows.push_back(std::string(static_cast<std::size_t>(width), '.'));
    }
    return drawnFile(rows);
}

// The page changes while the reader reads it: after its header is read and
// before the reader takes the file's size, or after the size is taken and
// before the pixels are read. The page is larger than a stream's buffer, so
// that the reader cannot have all of it before it is changed.
TEST_F(FailureInjection, PageReplacedWhileItIsReadNeverCrashes) {
    const std::vector<std::uint8_t> original = textPage(120, 12);
    const std::vector<std::uint8_t> other = textPage(150, 14);
    ASSERT_GT(original.size(), std::size_t{BUFSIZ} + 1000);
    const std::vector<std::uint8_t> small = drawnFile({"#.#", "..."});
    struct Case {
        const char* name;
        int when;  // SEEK_END: before the size is taken; SEEK_SET: before the pixels
        std::function<void(const std::string& page)> replace;
        bool refused;  // the reader must refuse what it finds
    };
    auto rewrite = [](const std::vector<std::uint8_t>& bytes) {
        return [bytes](const std::string& page) {  // in place: the open stream sees it
            std::FILE* f = std::fopen(page.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            fs::resize_file(page, bytes.size());
        };
    };
    auto truncate = [](std::uintmax_t size) { return [size](const std::string& page) { fs::resize_file(page, size); }; };
    auto renameOver = [](const std::vector<std::uint8_t>& bytes) {
        return [bytes](const std::string& page) {  // a new file: the open stream keeps the old one
            writeFile(page + ".new", bytes);
            fs::rename(page + ".new", page);
        };
    };
    const std::vector<Case> cases = {
        {"emptied before the size", SEEK_END, truncate(0), true},
        {"emptied before the pixels", SEEK_SET, truncate(0), true},
        {"cut in the pixels before the size", SEEK_END, truncate(original.size() - 5), true},
        {"cut in the pixels before the pixels", SEEK_SET, truncate(original.size() - 5), true},
        {"cut to its header before the pixels", SEEK_SET, truncate(54), true},
        {"overwritten by a larger page before the pixels", SEEK_SET, rewrite(other), false},
        {"overwritten by a smaller page before the size", SEEK_END, rewrite(small), true},
        {"overwritten by a smaller page before the pixels", SEEK_SET, rewrite(small), true},
        {"replaced by another file before the pixels", SEEK_SET, renameOver(small), false},
    };
    for (const Operation& op : kOperations)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(op.name) + ", page " + c.name);
            writeFile(page_, original);
            fs::remove_all(out_);
            fs::create_directory(out_);
            int fired = 0;
            hooks::beforeSeek = [&](long, int whence) {
                if (whence == c.when && fired++ == 0) c.replace(page_);
            };
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            op.run(page_, (out_ / "").string());
            hooks::beforeSeek = nullptr;
            testing::internal::GetCapturedStdout();
            const std::string errors = testing::internal::GetCapturedStderr();

            EXPECT_EQ(fired, 1) << "the reader no longer seeks where this test replaces the page";
            if (c.refused) {
                EXPECT_EQ(errors.rfind("'" + page_ + "': truncated", 0), 0u) << errors;
                EXPECT_TRUE(filesIn(out_).empty());
            }
            for (const auto& [name, bytes] : filesIn(out_)) {
                const std::string path = (out_ / name).string();
                EXPECT_TRUE(tryReadBitmap(path).ok()) << name;
            }
        }
}

// The same, unplaced: a thread rewrites the page in place, alternating two
// pages of different sizes, while calls read it.
TEST_F(FailureInjection, PageRewrittenByAnotherThreadNeverCrashes) {
    const std::vector<std::uint8_t> pages[] = {drawnFile(kPage), drawnFile({"#.#.#.#.", "........", "#.#.#.#."})};
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (std::size_t i = 0; !done; ++i) {
            const auto& bytes = pages[i % 2];
            std::FILE* f = std::fopen(page_.c_str(), "r+b");
            if (f == nullptr) continue;
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
            std::error_code ec;
            fs::resize_file(page_, bytes.size(), ec);
        }
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int call = 0; call < 200; ++call) {
        const std::int32_t lines =
            brenvik::guarded(-1, page_, [&] { return segmentImage(page_, (out_ / "").string(), Echo::None); });
        EXPECT_GE(lines, -1);
        EXPECT_LE(lines, 3);
        EXPECT_GE(brenvik::guarded(0, page_, [&] { return charCount(page_); }), 0);
    }
    done = true;
    writer.join();
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    for (const auto& [name, bytes] : filesIn(out_)) EXPECT_TRUE(tryReadBitmap((out_ / name).string()).ok()) << name;
}

}  // namespace

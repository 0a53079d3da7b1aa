// Real signals sent to real kaltrop processes at random moments: whatever is
// under a final name afterwards is complete (the same bytes as an
// uninterrupted run writes), no temporary is left, the exit status is the
// shell's for the signal, and --resume then completes the batch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "output/atomic_output.h"
#include "support/bmp_bytes.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A page of many short lines of narrow characters: thousands of piece files.
std::vector<std::uint8_t> textPage(int width, int height, int seed) {
    return bmpFile(width, height, [&](int r, int c) {
        const bool ink = r % 24 >= 6 && r % 24 < 18 && (c + seed) % 9 < 5 && c > 8 && c < width - 8;
        const std::uint8_t v = ink ? 0 : 255;
        return Triplet{v, v, v};
    });
}


// Starts kaltrop in `cwd`, its output streams discarded.
pid_t start(const std::vector<std::string>& args, const fs::path& cwd) {
    std::vector<char*> argv{const_cast<char*>(KALTROP_PATH)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return child;
}

// The shell's exit status: 128 + the signal for a process a signal ended.
int finish(pid_t child) {
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every name under `dir` that is a temporary.
std::vector<std::string> temporariesIn(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (brenvik::isTemporaryName(e.path().filename().string())) found.push_back(e.path().string());
    return found;
}

class Interrupt : public testing::Test {
protected:
    Interrupt() {
        for (const fs::path& d : {reference_, run_}) {
            fs::create_directories(d / "out");
            for (int i = 0; i < 3; ++i) writeFile(d / ("p" + std::to_string(i) + ".bmp"), textPage(600, 480, i));
        }
    }

    // Runs `args` uninterrupted in the reference folder; answers its status
    // and how long it took (the span the signals are sent in, nothing asserted).
    std::pair<int, double> reference(const std::vector<std::string>& args) {
        fs::remove_all(reference_ / "out");
        fs::create_directory(reference_ / "out");
        const auto t0 = Clock::now();
        const int status = finish(start(args, reference_));
        return {status, std::chrono::duration<double>(Clock::now() - t0).count()};
    }

    ScratchDir dir_;
    fs::path reference_ = dir_.path() / "reference";
    fs::path run_ = dir_.path() / "run";
};

TEST_F(Interrupt, NothingIncompleteIsLeftUnderAFinalName) {
    const std::vector<std::vector<std::string>> commands = {
        {"--boxes", "out/boxes.json", "--overlay", "out/overlay.png", "p0.bmp", "out/"},
        {"--out", "out", "--jobs", "2", "--boxes", "--overlay", "p0.bmp", "p1.bmp", "p2.bmp"},
    };
    std::mt19937 random(std::random_device{}());
    for (const auto& args : commands) {
        const auto [status, seconds] = reference(args);
        ASSERT_TRUE(status == 0 || args[0] != "--out") << status;
        const Files complete = filesIn(reference_ / "out");
        ASSERT_FALSE(complete.empty());
        std::uniform_real_distribution<double> moment(0.0, seconds);
        for (int round = 0; round < 4; ++round) {
            const int signal = round % 2 == 0 ? SIGINT : SIGTERM;
            const double after = moment(random);
            const std::string label = testing::PrintToString(args) + ", signal " + std::to_string(signal) +
                                      " after " + std::to_string(after) + " s";
            fs::remove_all(run_ / "out");
            fs::create_directory(run_ / "out");
            const pid_t child = start(args, run_);
            std::this_thread::sleep_for(std::chrono::duration<double>(after));
            kill(child, signal);
            const int ended = finish(child);
            EXPECT_TRUE(ended == 128 + signal || ended == status) << label << ": status " << ended;
            EXPECT_EQ(temporariesIn(run_ / "out"), std::vector<std::string>{}) << label;
            for (const auto& [name, bytes] : filesIn(run_ / "out")) {
                const auto want = complete.find(name);
                ASSERT_NE(want, complete.end()) << label << ": " << name;
                EXPECT_TRUE(bytes == want->second) << label << ": " << name << " is incomplete";
            }
            if (args[0] != "--out") continue;
            // Each page's folder is whole or absent; --resume completes the rest.
            std::vector<std::string> resume = args;
            resume.insert(resume.begin(), "--resume");
            EXPECT_EQ(finish(start(resume, run_)), 0) << label;
            EXPECT_TRUE(filesIn(run_ / "out") == complete) << label << ": resumed";
        }
    }
}

}  // namespace

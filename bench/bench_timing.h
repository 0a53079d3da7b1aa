// What the benchmarks time their work with: wall and thread CPU time, the
// median of a run's samples, and a scratch folder of the process's own.
#pragma once

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace bench_timing {

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The processor time the calling thread has used, in seconds (its system
// calls included, whatever else the machine runs).
inline double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The wall time `work` takes, in seconds; its thread processor time is added
// to `cpu` when one is given.
template <class Work>
double seconds(Work&& work, std::vector<double>* cpu = nullptr) {
    const double c0 = threadSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    work();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (cpu != nullptr) cpu->push_back(threadSeconds() - c0);
    return wall;
}

// A folder in the temporary folder named after `name` and the process,
// made at once and removed with all it holds when the object goes.
struct ScratchFolder {
    std::filesystem::path dir;
    explicit ScratchFolder(const std::string& name)
        : dir(std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(dir);
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
};

}  // namespace bench_timing

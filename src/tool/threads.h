// Threads where the C++ library has them. MinGW's win32 thread model (the
// Windows cross builds) has no std::thread or std::mutex: there a batch runs
// one page at a time and the lock does nothing.
#pragma once

#include <cstddef>

#if KALTROP_HAVE_THREADS
#include <mutex>
#include <thread>
#endif

namespace kaltrop {

#if KALTROP_HAVE_THREADS
using Mutex = std::mutex;
inline unsigned coreCount() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? cores : 1;
}
#else
struct Mutex {
    void lock() {}
    void unlock() {}
};
inline unsigned coreCount() { return 1; }
#endif

// Holds a Mutex for its scope.
class Locked {
public:
    explicit Locked(Mutex& mutex) : mutex_(mutex) { mutex_.lock(); }
    ~Locked() { mutex_.unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    Mutex& mutex_;
};

}  // namespace kaltrop

#include "tool/interrupt.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "output/atomic_output.h"
#include "tool/threads.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <unistd.h>
#endif

namespace kaltrop {
namespace {

// The shell's status for a process ended by a signal: 128 + its number.
constexpr int kSignalStatusBase = 128;

[[noreturn]] void stop(int signal) {
    brenvik::abandonOutputs();
    static const char message[] = "\nkaltrop: interrupted; unfinished files removed\n";
#if defined(_WIN32)
    std::fputs(message, stderr);
#else
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, message, sizeof message - 1);
#endif
    std::_Exit(kSignalStatusBase + signal);
}

#if defined(_WIN32)
BOOL WINAPI onConsoleEvent(DWORD event) {
    // Windows runs this on a thread of its own.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) stop(SIGINT);
    return FALSE;
}
#endif

}  // namespace

void stopOnInterrupt() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#elif KALTROP_HAVE_THREADS
    // The signals are blocked in every thread (threads started later inherit
    // the mask) and taken by one thread that waits for them: the removal of
    // temporaries then runs as ordinary code, not in a signal handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    try {
        std::thread([signals] {
            int signal = 0;
            while (sigwait(&signals, &signal) != 0) {
            }
            stop(signal);
        }).detach();
    } catch (...) {
        pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);  // no thread to be had: the default action
    }
#endif
}

}  // namespace kaltrop

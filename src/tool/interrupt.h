// Stopping on an interrupt: SIGINT or SIGTERM (Ctrl-C or Ctrl-Break in a
// Windows console) ends Kaltrop at once. Every temporary file and folder is
// removed first (pages in flight are abandoned; nothing incomplete is ever
// under a final name), and the exit status is the shell's for the signal:
// 130 for SIGINT, 143 for SIGTERM.
#pragma once

namespace kaltrop {

// Call once, before any other thread is started.
void stopOnInterrupt();

}  // namespace kaltrop

// The batch: every page of the command line cut into its folder under --out,
// N pages at once from a shared queue, with a progress bar on a terminal.
#pragma once

#include "tool/options.h"

namespace kaltrop {

// Cuts every page of `options` (which has --out). Each failure is reported
// as "PAGE: reason" and the other pages go on. Returns 0 when every page
// succeeded, else 1.
int runBatch(const Options& options, bool progressBar);

}  // namespace kaltrop

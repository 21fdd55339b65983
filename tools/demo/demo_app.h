// DemoApp: the demo host app. It embeds the SDK as an app does (a central manager with
// credentials, its delegate, location updates) on a simulated phone that walks through a site.
#pragma once

#include <atomic>

#include "tools/demo/demo_options.h"

namespace vesk::demo {

// Exit statuses of a run.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;    // the cloud could not be reached, refused us, ...
inline constexpr int kExitBadInput = 2;  // options, site file or certificate unusable
inline constexpr int kExitInterrupted = 130;

// Runs the demo: prints a line a second and a summary to standard output, and one line to
// standard error when it cannot go on. `interrupted` ends the walk early (Ctrl-C); the summary of
// what ran is still printed.
int runDemo(const DemoOptions& options, const std::atomic<bool>& interrupted);

}  // namespace vesk::demo

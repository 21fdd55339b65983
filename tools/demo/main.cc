// vesk-demo: the demo host app (scripts/demo runs it against a stand-in cloud).
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "tools/demo/demo_app.h"

namespace {

// Shared between the signal handler and runDemo, which reads it to end the walk early.
std::atomic<bool> interrupted{false};

extern "C" void onSignal(int) { interrupted.store(true); }

}  // namespace

int main(int argc, char** argv) {
    // Skips argv[0], the program name.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    auto parsed = vesk::demo::parseCommandLine(arguments);
    if (!parsed) {
        std::cerr << "vesk-demo: " << parsed.error().message << "\n";
        return vesk::demo::kExitBadInput;
    }
    if (!parsed->options) {
        std::cout << parsed->help << "\n";
        return vesk::demo::kExitOk;
    }
    // Installed only after parsing succeeds, so an interrupt during parsing gets the default
    // action.
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    return vesk::demo::runDemo(*parsed->options, interrupted);
}

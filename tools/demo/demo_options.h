// The demo host app's command line: the site, the walk, the cloud and what to write.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/result.h"

namespace vesk::demo {

struct DemoOptions {
    std::string site;                                  // site file the walk goes through
    std::uint32_t seed = 1;                            // of the walk and the radio
    double duration = 120.0;                           // seconds of walking
    bool durationGiven = false;                        // --duration was given
    std::optional<std::pair<double, double>> silence;  // seconds from the start
    std::string cloud;                                 // WebSocket URL
    std::string ca;                                    // CA certificate of the cloud (PEM or DER)
    std::string org;
    std::string secret;
    std::optional<pid_t> terminatorPid;  // the stand-in cloud that --silence switches
    std::string svg;                     // picture of the run; empty: none
    double connectTimeout = 15.0;        // seconds of wall time to wait for the first connection
    bool quiet = false;                  // no per-second lines
    bool console = false;                // the SDK's console lines on standard error
};

// What the command line asked for: options to run with, or help to print (exit 0), or an error.
struct ParsedCommandLine {
    std::optional<DemoOptions> options;
    std::string help;
};

// Reads the command line. An error's message is one line for the user.
platform::Result<ParsedCommandLine> parseCommandLine(const std::vector<std::string>& arguments);

// "FROM:TO" (seconds, FROM < TO) into its two numbers.
std::optional<std::pair<double, double>> parseWindow(const std::string& text);

}  // namespace vesk::demo

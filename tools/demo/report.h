// Report: the demo's output — a header, one line a second, event lines and the summary.
#pragma once

#include <filesystem>
#include <string>

#include "tools/demo/demo_options.h"
#include "tools/demo/run_record.h"
#include "tools/sim/site_file.h"
#include "tools/sim/walk.h"

namespace vesk::demo {

// Requests younger than this at the end count as in flight rather than lost.
inline constexpr double kInFlightSeconds = 5.0;

class Report {
public:
    Report(const sim::SiteFile& site, const RunRecord& record, bool quiet)
        : site_(site), record_(record), quiet_(quiet) {}

    void begin(const DemoOptions& options, const std::filesystem::path& sitePath,
               const sim::Walk& walk, double seconds);
    // The line of second `t`: the latest position reported since the previous line.
    void second(double t);
    // An event as it happens (printed even when quiet).
    void event(double t, const std::string& text);
    // `end`: seconds since the walk began.
    void summary(double end);

    // The name of a map of the site, or its id.
    std::string mapName(const std::string& mapId) const;

private:
    const sim::SiteFile& site_;
    const RunRecord& record_;
    bool quiet_;
    std::size_t printedFixes_ = 0;
};

}  // namespace vesk::demo

/*
 * Prints the demo's output from a RunRecord it only reads: begin prints the header and column
 * titles, second prints one row a second, event prints timestamped lines and summary derives
 * counts and percentile spreads. Each call flushes standard output so lines appear as they happen
 * even when piped. printedFixes_ holds the number of fixes at the previous row, which is how
 * second tells whether anything new arrived.
 */
#include "tools/demo/report.h"

#include <cstdio>

namespace vesk::demo {

namespace {

// Text longer than 63 characters is truncated by snprintf. Callers formatting one number pass 0 as
// an unused second argument, which printf ignores.
std::string format(const char* pattern, double a, double b) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, a, b);
    return text;
}

// `scale` converts units: round trips stored in seconds use 1000, so 0.042 prints as 42.0 ms.
void printSpread(const char* what, const Spread& s, const char* unit, double scale) {
    if (s.count == 0) {
        std::printf("  %-28s none\n", what);
        return;
    }
    std::printf("  %-28s p50 %.1f %s, p95 %.1f %s, max %.1f %s (%zu)\n", what, s.p50 * scale, unit,
                s.p95 * scale, unit, s.max * scale, unit, s.count);
}

}  // namespace

std::string Report::mapName(const std::string& mapId) const {
    // The floor's name when it has one; otherwise the first 8 characters of the id, or "-" for an
    // empty id.
    if (const auto* floor = site_.floor(mapId); floor && !floor->name.empty()) return floor->name;
    return mapId.empty() ? "-" : mapId.substr(0, 8);
}

void Report::begin(const DemoOptions& options, const std::filesystem::path& sitePath,
                   const sim::Walk& walk, double seconds) {
    std::printf("vesk-demo: site %s, seed %u, a walk of %.0f s through %zu waypoints, run %.0f s\n",
                sitePath.filename().c_str(), options.seed, walk.duration(), walk.route().size(),
                seconds);
    std::printf("cloud %s, organisation %s\n", options.cloud.c_str(), options.org.c_str());
    if (options.silence) {
        std::printf(
            "the stand-in cloud is silent from %.0f s to %.0f s; meanwhile the engine's own "
            "estimates are the dead-reckoned fixes\n",
            options.silence->first, options.silence->second);
    }
    if (!quiet_) {
        std::printf("%5s  %-14s %-14s %6s %6s %5s  %13s  %13s %6s\n", "t/s", "source", "map", "x/m",
                    "y/m", "±m", "engine x,y", "true x,y", "err/m");
    }
    std::fflush(stdout);
}

void Report::second(double t) {
    if (quiet_) return;
    // Before any truth is recorded, a default TruePosition is shown.
    const sim::TruePosition truth =
        record_.truePath.empty() ? sim::TruePosition{} : record_.truePath.back();
    const std::string trueText = format("%6.1f %6.1f", truth.position.x, truth.position.y);
    std::string engineText = "            -";
    // The engine column shows an estimate at most one second old: one made at 9.4 s appears on the
    // row of second 10 but not of 11.
    if (record_.engine && t - record_.engine->t <= 1.0) {
        engineText = format("%6.1f %6.1f", record_.engine->x, record_.engine->y);
    }
    // Compares counts, so a report merged into an existing Fix adds no new row content and the row
    // shows "(none)" with the true map.
    if (printedFixes_ == record_.fixes.size()) {
        std::printf("%5.0f  %-14s %-14s %6s %6s %5s  %13s  %13s %6s\n", t, "(none)",
                    mapName(truth.mapId).c_str(), "-", "-", "-", engineText.c_str(),
                    trueText.c_str(), "-");
    } else {
        // Only the newest fix is shown, even when several arrived during the second.
        const Fix& f = record_.fixes.back();
        printedFixes_ = record_.fixes.size();
        std::string x = "-", y = "-", radius = "-", error = "-";
        if (f.hasPoint) {
            x = format("%.1f", f.x, 0);
            y = format("%.1f", f.y, 0);
            // No error when the fix's map differs from the true map, shown as "floor?".
            if (auto e = f.error()) {
                error = format("%.1f", *e, 0);
            } else {
                error = "floor?";
            }
        } else if (f.source == FixSource::OSLocation) {
            x = format("%.5f", f.latitude, 0);
            y = format("%.5f", f.longitude, 0);
        }
        if (f.radius) radius = format("%.0f", *f.radius, 0);
        std::printf("%5.0f  %-14s %-14s %6s %6s %5s  %13s  %13s %6s\n", t,
                    sourceName(f.source).c_str(),
                    (f.hasPoint ? mapName(f.mapId) : std::string("-")).c_str(), x.c_str(),
                    y.c_str(), radius.c_str(), engineText.c_str(), trueText.c_str(), error.c_str());
    }
    std::fflush(stdout);
}

void Report::event(double t, const std::string& text) {
    std::printf("%5.1f  -- %s\n", t, text.c_str());
    std::fflush(stdout);
}

void Report::summary(double end) {
    std::printf("\nsummary\n");
    const auto counts = record_.fixesBySource();
    std::string bySource;
    std::size_t total = 0;
    // std::map iterates in FixSource order, so sources print in a fixed order.
    for (const auto& [source, n] : counts) {
        bySource += (bySource.empty() ? "" : ", ") + sourceName(source) + " " + std::to_string(n);
        total += n;
    }
    std::printf("  %-28s %zu%s%s%s\n", "fixes", total, bySource.empty() ? "" : " (",
                bySource.c_str(), bySource.empty() ? "" : ")");
    std::size_t cloudOff = 0, drOff = 0;
    const auto cloudErrors = record_.errors(&isCloud, &cloudOff);
    // The unary plus turns the captureless lambda into the plain function pointer that errors
    // takes.
    const auto drErrors = record_.errors(
        +[](FixSource s) { return s == FixSource::DeadReckoning; }, &drOff);
    printSpread("cloud fix error", spreadOf(cloudErrors), "m", 1.0);
    if (cloudOff != 0) std::printf("  %-28s %zu\n", "cloud fixes on another floor", cloudOff);
    printSpread("dead-reckoning fix error", spreadOf(drErrors), "m", 1.0);
    if (drOff != 0) std::printf("  %-28s %zu\n", "dead-reckoned on another floor", drOff);
    std::printf("  %-28s sent %lld, answered %lld, timed out %lld, in flight at the end %lld\n",
                "requests", static_cast<long long>(record_.requestsSent),
                static_cast<long long>(record_.requestsAnswered),
                static_cast<long long>(record_.requestsTimedOut),
                static_cast<long long>(record_.inFlight(end, kInFlightSeconds)));
    // Printed only when the count is positive.
    if (const auto lost = record_.vanished(end, kInFlightSeconds); lost > 0) {
        std::printf("  %-28s %lld\n", "requests unaccounted for", static_cast<long long>(lost));
    }
    printSpread("request round trip", spreadOf(record_.roundTrips), "ms", 1000.0);
    std::printf("  %-28s %lld up, %lld down\n", "link", static_cast<long long>(record_.connects),
                static_cast<long long>(record_.disconnects));
    std::fflush(stdout);
}

}  // namespace vesk::demo

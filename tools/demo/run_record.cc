/*
 * Holds what a run observed and the helpers that summarise it. fixAt merges the reports of one
 * instant into a single Fix; noteEngineEstimate adds dead-reckoned fixes only once the cloud has
 * been silent for kCloudSilentAfterSeconds; errors and spreadOf turn the fixes and round trips
 * into the summary's figures.
 */
#include "tools/demo/run_record.h"

#include <algorithm>

namespace vesk::demo {

std::string sourceName(FixSource source) {
    switch (source) {
        case FixSource::Cloud:
            return "cloud";
        case FixSource::CloudLate:
            return "cloud-late";
        case FixSource::DeadReckoning:
            return "dead-reckoning";
        case FixSource::LastKnown:
            return "last-known";
        case FixSource::OSLocation:
            return "os-location";
    }
    return "?";
}

// Codes 0 and 5 both map to Cloud; any other unlisted code yields nothing.
std::optional<FixSource> sourceOfCode(std::int32_t code) {
    switch (code) {
        case 0:
        case 5:
            return FixSource::Cloud;
        case 1:
            return FixSource::OSLocation;
        case 2:
            return FixSource::DeadReckoning;
        case 3:
            return FixSource::LastKnown;
        case 4:
            return FixSource::CloudLate;
        default:
            return std::nullopt;
    }
}

std::optional<double> Fix::error() const {
    // Compared only on the same map; then the straight-line distance, e.g. fix (3, 4) against
    // truth (0, 0) gives 5.
    if (!hasPoint || mapId != truth.mapId) return std::nullopt;
    return std::hypot(x - truth.position.x, y - truth.position.y);
}

Fix& RunRecord::fixAt(double t, const sim::TruePosition& truth) {
    // A new Fix starts when there is none, the time differs, or the last one came from the engine,
    // so manager callbacks never merge into an engine fix.
    if (fixes.empty() || fixes.back().t != t || fixes.back().fromEngine) {
        Fix f;
        f.t = t;
        f.truth = truth;
        fixes.push_back(std::move(f));
    }
    return fixes.back();
}

void RunRecord::noteEngineEstimate(const EngineEstimate& estimate, const sim::TruePosition& truth) {
    // Estimates with no map or exactly at the origin are dropped and do not replace `engine`.
    if (estimate.mapId.empty() || (estimate.x == 0.0 && estimate.y == 0.0)) return;
    engine = estimate;
    const auto lastCloud =
        std::find_if(fixes.rbegin(), fixes.rend(), [](const Fix& f) { return isCloud(f.source); });
    // While the latest cloud fix is recent, only `engine` is updated and no fix is added.
    if (lastCloud != fixes.rend() && estimate.t - lastCloud->t < kCloudSilentAfterSeconds) return;
    Fix f;
    f.t = estimate.t;
    f.source = FixSource::DeadReckoning;
    f.fromEngine = true;
    f.hasPoint = true;
    f.mapId = estimate.mapId;
    f.x = estimate.x;
    f.y = estimate.y;
    f.truth = truth;
    fixes.push_back(std::move(f));
}

Spread spreadOf(std::vector<double> values) {
    Spread s;
    s.count = values.size();
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const auto rank = [&](double q) {
        // Nearest rank: for 4 values p50 takes ceil(2.0) = 2, the second smallest, and p95 takes
        // ceil(3.8) = 4, the largest; the clamp keeps the index at least 1.
        const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
        return values[std::clamp<std::size_t>(i, 1, values.size()) - 1];
    };
    s.p50 = rank(0.50);
    s.p95 = rank(0.95);
    s.max = values.back();
    return s;
}

// Counts handles sent at most `seconds` before `now`; answered requests have already left sentAt.
std::int64_t RunRecord::inFlight(double now, double seconds) const {
    std::int64_t n = 0;
    for (const auto& [handle, at] : sentAt) {
        if (now - at <= seconds) ++n;
    }
    return n;
}

void RunRecord::forgetHistory() {
    // The last fix stays: the next report at the same moment merges into it, and the engine's
    // estimates are judged against the cloud's latest fix.
    std::vector<Fix> kept;
    if (!fixes.empty()) kept.push_back(std::move(fixes.back()));
    fixes = std::move(kept);
    // Only the fix list and these two are cleared; counters, sentAt and `engine` stay.
    truePath = {};
    roundTrips = {};
}

std::map<FixSource, std::size_t> RunRecord::fixesBySource() const {
    std::map<FixSource, std::size_t> counts;
    for (const auto& f : fixes) ++counts[f.source];
    return counts;
}

// `offMap`, which may be null, counts matching point fixes on another map than the truth's.
std::vector<double> RunRecord::errors(bool (*which)(FixSource), std::size_t* offMap) const {
    std::vector<double> out;
    if (offMap) *offMap = 0;
    for (const auto& f : fixes) {
        if (!which(f.source) || !f.hasPoint) continue;
        if (auto e = f.error()) {
            out.push_back(*e);
        } else if (offMap) {
            ++*offMap;
        }
    }
    return out;
}

}  // namespace vesk::demo

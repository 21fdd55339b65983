// The per-request analytics the app receives: response times, their histogram, the interval
// between requests and the beams each request carried.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sdk/central/core/central_manager.h"
#include "sdk/central/uploads/uploads.h"
#include "sdk/services/alerts/printed_form.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::central {

using json = nlohmann::json;
using Op = VSKCentralManagerDelegateOp;

namespace {

// The rolling list keeps this many of the latest response times.
constexpr std::size_t kMaxResponseTimes = 20;

// The histogram bucket of a response time: the time rounded to one decimal ("0.0" .. "1.9"), or
// "2" for every time whose rounded value is 2 s or more.
std::string bucketOf(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", seconds);
    const float rounded = std::strtof(text, nullptr);
    if (rounded >= 2.0f) return "2";
    return text;
}

}  // namespace

void Uploads::dataAnalyticsWithHandle(const json& response, std::int32_t handle) {
    if (answersAnalyticsRequest(response)) responseTimeWithHandle(handle);
}

bool Uploads::answersAnalyticsRequest(const json& response) {
    if (!response.is_object()) return false;
    const auto replyPath = response.find("ReplyPath");
    return replyPath != response.end() && replyPath->is_object() && replyPath->contains("Opaque");
}

void Uploads::responseTimeWithHandle(std::int32_t handle) {
    auto& f = m_.fields();
    const std::string key = std::to_string(handle);
    double seconds = 0.0;
    std::vector<double> latest;
    json histogram;
    {
        // The list and histogram updates read and write: one response at a time. The app is told
        // after the lock is let go, so its callbacks may take their time or call back in.
        std::lock_guard serial(f.analyticsMutex);
        const auto sent = f.requestHandlerCounterDict.with(
            [&](const std::map<std::string, services::VeskDate>& table)
                -> std::optional<services::VeskDate> {
                const auto it = table.find(key);
                if (it == table.end()) return std::nullopt;
                return it->second;
            });
        if (!sent) return;
        seconds = m_.now() - *sent;
        latest = f.requestInTimeIntsDiffArr.with([&](std::vector<double>& times) {
            times.push_back(seconds);
            if (times.size() > kMaxResponseTimes) {
                times.erase(times.begin(), times.end() - static_cast<long>(kMaxResponseTimes));
            }
            return times;
        });
        const std::string bucket = bucketOf(seconds);
        histogram = f.requestInTimeIntsHistoric.with([&](json& counts) {
            if (!counts.is_object()) counts = json::object();
            const auto it = counts.find(bucket);
            counts[bucket] =
                it != counts.end() && it->is_number_integer() ? it->get<std::int32_t>() + 1 : 1;
            return counts;
        });
    }
    m_.tellApp(Op::TimeSinceSentForCounter,
               &VSKCentralManagerDelegate::veskManagerTimeSinceSentForCounter, seconds, key);
    m_.tellApp(Op::RequestInTimeInts, &VSKCentralManagerDelegate::veskManagerRequestInTimeInts,
               latest);
    m_.tellApp(Op::RequestInTimeIntsHistoric,
               &VSKCentralManagerDelegate::veskManagerRequestInTimeIntsHistoric, histogram);
}

void Uploads::reportBackToApp(double interval, services::VeskDate date) {
    const auto delegate = m_.fields().delegate.get().lock();
    m_.responseProcessing().checkForNullMapReporting(delegate, date);
    analyticsForReport(delegate, interval);
}

void Uploads::analyticsForReport(const std::shared_ptr<VSKCentralManagerDelegate>& delegate,
                                 double interval) {
    if (!delegate) return;
    if (delegate->implements(Op::BeaconsSent)) {
        auto& f = m_.fields();
        json beams;
        {
            std::lock_guard lock(f.lock);
            beams = f.beaconInformation.get();
        }
        const json withCounts = appendRSSIs(beams);
        services::VSKLogger::info("beaconInformation RSSI and Beams Data: " +
                                  services::boundedDescription(withCounts));
        delegate->veskManagerBeaconsSent(m_, withCounts);
    }
    if (delegate->implements(Op::RequestOutTimeInt)) {
        delegate->veskManagerRequestOutTimeInt(m_, interval);
    }
}

json Uploads::appendRSSIs(const json& beams) {
    json out = json::array();
    if (!beams.is_array()) return out;
    for (const auto& beam : beams) {
        if (!beam.is_object()) continue;
        const auto rssis = beam.find("RSSIs");
        if (rssis == beam.end()) continue;
        json counted = beam;
        counted["RSSICount"] = rssis->is_array() ? rssis->size() : 0;
        out.push_back(std::move(counted));
    }
    return out;
}

}  // namespace vesk::central

/*
 * Builds the JSON answer to one location request. locationResponse takes identifiers, motion and
 * compass heading from the request, the position and path-loss model from the Estimate, and the
 * reply path, terminator id, sequence count and time from the AnswerContext. It falls back to a
 * default wherever the request lacks a field or holds it with another type. isoTime formats the
 * single timestamp that fills both "Timestamp" keys.
 */
#include "tools/terminator/cloud/location_answer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace vesk::terminator {

namespace {

// A key that is absent or not a string gives the fallback, so a numeric "VeskID" becomes the empty
// text.
std::string stringOr(const nlohmann::json& object, const char* key, std::string fallback) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

std::string isoTime(double secondsSince1970) {
    // Seconds and milliseconds both come from floor, so a negative time such as -0.25 gives second
    // -1 and 750 ms rather than 0 and -250.
    const auto whole = static_cast<std::time_t>(std::floor(secondsSince1970));
    const int millis =
        static_cast<int>(std::floor((secondsSince1970 - std::floor(secondsSince1970)) * 1000.0));
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[96];
    // For a tiny negative time such as -1e-20, the fraction rounds to exactly 1.0 and gives 1000
    // ms; the clamp keeps the field at 999.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  std::clamp(millis, 0, 999));
    return text;
}

nlohmann::json locationResponse(const nlohmann::json& request, const Estimate& estimate,
                                const AnswerContext& context) {
    const std::string veskId = stringOr(request, "VeskID", "");
    std::string uniqueId = veskId;
    if (const auto device = request.find("Device");
        device != request.end() && device->is_object()) {
        // UniqueID falls back to the VeskID both when "Device" lacks the key and when it holds no
        // string there.
        uniqueId = stringOr(*device, "UniqueID", veskId);
    }
    bool moving = false;
    if (const auto it = request.find("isDeviceMoving"); it != request.end() && it->is_boolean()) {
        moving = it->get<bool>();
    }
    bool angleSet = false;
    long angle = 0;
    if (const auto compass = request.find("Compass"); compass != request.end() &&
                                                      compass->is_array() && !compass->empty() &&
                                                      compass->back().is_object()) {
        const auto heading = compass->back().find("true");
        if (heading != compass->back().end() && heading->is_number()) {
            const double degrees = heading->get<double>();
            if (std::isfinite(degrees)) {
                angleSet = true;
                // The double fmod maps any finite heading into [0, 360): -90 gives -90, plus 360
                // is 270. Rounding can reach 360 (359.7 gives 360), which % 360 folds to 0.
                angle = std::lround(std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0)) % 360;
            }
        }
    }
    // The request's own sequence id comes back, so that the phone's engine files this answer
    // under the estimate it answers; a request without one gets the cloud's count of answers.
    nlohmann::json sequenceId = context.sequence;
    if (const auto sequence = request.find("Sequence");
        sequence != request.end() && sequence->is_object()) {
        const auto id = sequence->find("Id");
        // Only non-negative integers are taken; -3 or 2.5 keeps the context's count, and the
        // signed check comes before the conversion to uint64.
        if (id != sequence->end() && id->is_number_integer() &&
            (id->is_number_unsigned() || id->get<std::int64_t>() >= 0)) {
            sequenceId = id->get<std::uint64_t>();
        }
    }
    const std::string now = isoTime(context.now);
    // "X" and "Y" round half away from zero (2.5 gives 3), "Radius" rounds up (1.01 gives 2),
    // while XFloat, YFloat and RawEstimate carry the unrounded values.
    return {
        {"MapName", estimate.mapId},
        {"VeskID", veskId},
        {"UniqueID", uniqueId},
        {"X", std::lround(estimate.x)},
        {"Y", std::lround(estimate.y)},
        {"XFloat", estimate.x},
        {"YFloat", estimate.y},
        {"Radius", static_cast<long>(std::ceil(estimate.radius))},
        {"Probability", estimate.probability},
        {"Ple", estimate.ple},
        {"Intercept", estimate.intercept},
        {"Motion", moving},
        {"AngleSet", angleSet},
        {"Angle", angle},
        {"Speed", 0.0},
        {"SpeedSet", false},
        {"RawEstimate", {{"X", estimate.x}, {"Y", estimate.y}, {"Z", 0.0}}},
        {"ErrorPresent", false},
        {"ErrorValue", 0},
        {"Timestamp", now},
        {"ReplyPath", {{"Topic", "ep-req"}, {"Opaque", context.opaque}}},
        {"InfoFromTerminator",
         {{"ID", context.terminatorId}, {"Timestamp", now}, {"Terminator", "vesk-terminator"}}},
        {"Sequence", {{"Id", sequenceId}, {"RequestMsg", ""}, {"ResponseMsg", ""}}},
    };
}

}  // namespace vesk::terminator

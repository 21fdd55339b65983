// The location response that answers one location request.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/terminator/cloud/locator.h"

namespace vesk::terminator {

// What the response takes from the terminator rather than from the estimate.
struct AnswerContext {
    std::string terminatorId;    // "InfoFromTerminator" → "ID"
    std::string opaque;          // "ReplyPath" → "Opaque": names the request among all answered
    std::uint64_t sequence = 0;  // "Sequence" → "Id"
    double now = 0.0;            // seconds since 1970
};

// The response to `request` for `estimate`: every key the SDK and its engine read.
//   MapName      the estimate's map id
//   VeskID       the request's "VeskID"; UniqueID its "Device" → "UniqueID" (else the VeskID)
//   X, Y         the position in whole metres; XFloat, YFloat in metres
//   Radius       metres, rounded up; Probability percent
//   Ple, Intercept   the estimate's path-loss model as the engine reads it (Estimate::ple and
//                    Estimate::intercept): dB per decade, and the power at 1 m less the device's
//                    power
//   Motion       the request's "isDeviceMoving"
//   AngleSet, Angle  the last "Compass" sample's "true" heading, when the request has one
//   Speed, SpeedSet  0 and false; ErrorPresent, ErrorValue false and 0
//   RawEstimate  {X, Y, Z}: the same position (the terminator does not smooth)
//   Timestamp    now, ISO-8601 UTC with milliseconds
//   ReplyPath    {"Topic": "ep-req", "Opaque": context.opaque}
//   InfoFromTerminator {ID, Timestamp (RFC 3339), Terminator: "vesk-terminator"}
//   Sequence     {Id: context.sequence, RequestMsg: "", ResponseMsg: ""}
nlohmann::json locationResponse(const nlohmann::json& request, const Estimate& estimate,
                                const AnswerContext& context);

// ISO-8601 UTC with milliseconds ("2026-01-01T00:00:00.000Z").
std::string isoTime(double secondsSince1970);

}  // namespace vesk::terminator

// The engine's configuration record and its defaults.
#pragma once

#include <cstdint>
#include <string_view>

#include "location/location_json/codec.h"

namespace vesk::loclib::config {

struct DrV1paramsT {
    bool Active = false;
    double PF_JUMP_DIST = 0;
    std::int64_t JUMP_HYST = 0;
    double SECONDS_EXPIRE_EPRESPONSE = 0;
    double MAX_LATENCY = 0;
    bool FLAG_RAW_TO_SNAP = false;
    double TIMESCALE_TOWARD_SNAP = 0;
    double SPEED = 0;
    double MAXNUDGE = 0;
    double GyroCompassTimescale = 0;
    double HeadingCorrectionTimescale = 0;
    double LocationCorrectionTimescale = 0;
    double SpeedCorrectionTimescale = 0;
    std::int64_t COMPASS_CUTOVER = 0;
    std::int64_t HeadMismatchLength = 0;
    double MAX_SNAP_DISTANCE = 0;
    std::int64_t NsnapAngles = 0;
    float Android_MOTION_FILTER_THRESHOLD = 0;
    float IOS_MOTION_FILTER_THRESHOLD = 0;
    double TIMESCALE_TOWARD_PF = 0;
    double MapTransitionHold = 0;

    friend bool operator==(const DrV1paramsT&, const DrV1paramsT&) = default;
};

struct MapTransitionConfig {
    bool Active = false;
    std::int64_t TS_MAX_NAMES = 0;
    std::int64_t MAP_HYSTERESIS = 0;

    friend bool operator==(const MapTransitionConfig&, const MapTransitionConfig&) = default;
};

struct DrConfigT {
    DrV1paramsT DR;
    MapTransitionConfig MapTransition;

    friend bool operator==(const DrConfigT&, const DrConfigT&) = default;
};

DrV1paramsT DefaultDrParams();
MapTransitionConfig DefaultMapTransition();

// The configuration a map record carries under DRInternals -> Config. A block whose
// Active is false (or absent) is replaced by its defaults; an active block is taken as
// given. Empty bytes give the defaults.
DrConfigT NewConfig(std::string_view mapRecord);

}  // namespace vesk::loclib::config

namespace vesk::loclib::json {
VESK_JSON_RECORD(config::DrV1paramsT);
VESK_JSON_RECORD(config::MapTransitionConfig);
VESK_JSON_RECORD(config::DrConfigT);
}  // namespace vesk::loclib::json

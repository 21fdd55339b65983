/*
 * Reads the dead-reckoning and map-transition settings from a map record nested as DRInternals ->
 * Config, and fills any block that is not active with its defaults. The two anonymous-namespace
 * records give the decoder that nesting. The field lists pass each member's own identifier as its
 * name.
 */
#include "location/loclib/config/config.h"

namespace vesk::loclib::config {
namespace {

struct ConfigHolder {
    DrConfigT Config;
};
struct MapRecordConfig {
    ConfigHolder DRInternals;
};

}  // namespace
}  // namespace vesk::loclib::config

namespace vesk::loclib::json {

VESK_JSON_RECORD(config::ConfigHolder);
VESK_JSON_RECORD(config::MapRecordConfig);

// The string given to fieldOf is the member's identifier, so renaming a member changes that
// string.
#define F(T, m) fieldOf<&T::m>(#m)
using P = config::DrV1paramsT;
VESK_JSON_FIELDS(config::DrV1paramsT, F(P, Active), F(P, PF_JUMP_DIST), F(P, JUMP_HYST),
                 F(P, SECONDS_EXPIRE_EPRESPONSE), F(P, MAX_LATENCY), F(P, FLAG_RAW_TO_SNAP),
                 F(P, TIMESCALE_TOWARD_SNAP), F(P, SPEED), F(P, MAXNUDGE),
                 F(P, GyroCompassTimescale), F(P, HeadingCorrectionTimescale),
                 F(P, LocationCorrectionTimescale), F(P, SpeedCorrectionTimescale),
                 F(P, COMPASS_CUTOVER), F(P, HeadMismatchLength), F(P, MAX_SNAP_DISTANCE),
                 F(P, NsnapAngles), F(P, Android_MOTION_FILTER_THRESHOLD),
                 F(P, IOS_MOTION_FILTER_THRESHOLD), F(P, TIMESCALE_TOWARD_PF),
                 F(P, MapTransitionHold))
using M = config::MapTransitionConfig;
VESK_JSON_FIELDS(config::MapTransitionConfig, F(M, Active), F(M, TS_MAX_NAMES),
                 F(M, MAP_HYSTERESIS))
VESK_JSON_FIELDS(config::DrConfigT, F(config::DrConfigT, DR), F(config::DrConfigT, MapTransition))
VESK_JSON_FIELDS(config::ConfigHolder, F(config::ConfigHolder, Config))
VESK_JSON_FIELDS(config::MapRecordConfig, F(config::MapRecordConfig, DRInternals))
#undef F

}  // namespace vesk::loclib::json

namespace vesk::loclib::config {

DrV1paramsT DefaultDrParams() {
    DrV1paramsT p;
    p.Active = true;
    p.PF_JUMP_DIST = 7.0;
    p.JUMP_HYST = 3;
    p.SECONDS_EXPIRE_EPRESPONSE = 1.5;
    p.MAX_LATENCY = 0.5;
    p.FLAG_RAW_TO_SNAP = true;
    p.TIMESCALE_TOWARD_SNAP = 7.0;
    p.SPEED = 1.1;
    p.MAXNUDGE = 5.0;
    p.GyroCompassTimescale = 1200.0;
    p.HeadingCorrectionTimescale = 15.0;
    p.LocationCorrectionTimescale = 15.0;
    p.SpeedCorrectionTimescale = 18.0;
    p.COMPASS_CUTOVER = 500;
    p.HeadMismatchLength = 3;
    p.MAX_SNAP_DISTANCE = 3.0;
    p.NsnapAngles = 1;
    p.Android_MOTION_FILTER_THRESHOLD = 1.5f;
    p.IOS_MOTION_FILTER_THRESHOLD = 1.5f;
    p.TIMESCALE_TOWARD_PF = 4.0;
    p.MapTransitionHold = 6.0;
    return p;
}

// The aggregate order is Active, TS_MAX_NAMES, MAP_HYSTERESIS, giving active, 20 and 3.
MapTransitionConfig DefaultMapTransition() { return MapTransitionConfig{true, 20, 3}; }

DrConfigT NewConfig(std::string_view mapRecord) {
    DrConfigT cfg;
    // Empty bytes skip decoding and leave both blocks inactive, so both sets of defaults apply.
    if (!mapRecord.empty()) {
        MapRecordConfig rec;
        json::decode(mapRecord, rec);  // what cannot be read stays zero
        cfg = rec.DRInternals.Config;
    }
    // Replacement is whole-block: a record that sets fields but leaves Active false loses all of
    // them. Since both defaults set Active, the returned config always has both blocks active.
    if (!cfg.DR.Active) cfg.DR = DefaultDrParams();
    if (!cfg.MapTransition.Active) cfg.MapTransition = DefaultMapTransition();
    return cfg;
}

}  // namespace vesk::loclib::config

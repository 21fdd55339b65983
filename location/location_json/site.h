// Site records the engine reads: devices, map geo-reference and beam summaries.
#pragma once

#include <cstdint>
#include <string>

#include "location/location_json/codec.h"

namespace vesk::loclib::json {

// One device of a site, as the cloud's site-device reply lists it.
struct DevicesT {
    std::string type;
    std::string id;
    std::int64_t major = 0;
    List<std::int64_t> minors;
    std::int64_t first_minor = 0;
    std::int64_t orientation = 0;
    std::int64_t power = 0;
    std::string uuid;
    double x = 0, y = 0;  // position on the map image, pixels
    double z = 0;
    std::string map_id;
    std::string model;
    std::string ant_type;
    double height = 0;
};

struct NorthT {
    bool Active = false;
    double DX = 0, DY = 0;
};

struct GlobalUV {
    std::uint32_t U = 0, V = 0;
};

struct GlobalCorners {
    bool Active = false;
    GlobalUV TopLeft, TopRight, BottomLeft, BottomRight;
};

struct GeoRefParams {
    NorthT North;
    GlobalCorners ImageCorners;
};

// Summary of all readings of one beacon in a request.
struct BeamT {
    std::string Uuid;
    std::int64_t Major = 0, Minor = 0;
    std::int64_t RssiNum = 0;
    float RssiMean = 0;
    std::int64_t Azimuth = 0;
    bool BtOmni = false;
};

VESK_JSON_RECORD(DevicesT);
VESK_JSON_RECORD(NorthT);
VESK_JSON_RECORD(GlobalUV);
VESK_JSON_RECORD(GlobalCorners);
VESK_JSON_RECORD(GeoRefParams);
VESK_JSON_RECORD(BeamT);

}  // namespace vesk::loclib::json

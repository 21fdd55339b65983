// The cloud's location response as the engine stores it, and the reply route.
#pragma once

#include <cstdint>
#include <string>

#include "location/location_json/codec.h"

namespace vesk::loclib::json {

// Route of a reply; Topic, Partition and TCP are left out of the text when empty.
struct ReplyPath {
    std::string Topic;
    std::int32_t Partition = 0;
    std::string TCP;
    std::string Opaque;
};

struct InfoFromTerminatorT {
    std::string ID;
    Time Timestamp;
    std::string Terminator;
};

struct CoordsT {
    double X = 0, Y = 0, Z = 0;
};

struct SeqRespT {
    std::uint64_t Id = 0;
    std::string RequestMsg, ResponseMsg;
};

struct EpResponseT {
    json::ReplyPath ReplyPath;
    InfoFromTerminatorT InfoFromTerminator;
    std::string Timestamp;
    std::string VeskID;
    std::string UniqueID;
    std::string MapName;
    std::int64_t X = 0, Y = 0;
    float XFloat = 0, YFloat = 0;
    std::int64_t Radius = 0, Probability = 0;
    double Ple = 0;
    bool Motion = false;
    double Intercept = 0;
    bool AngleSet = false;
    std::int64_t Angle = 0;
    float Speed = 0;
    bool SpeedSet = false;
    CoordsT RawEstimate;
    bool ErrorPresent = false;
    std::int64_t ErrorValue = 0;
    SeqRespT Sequence;
};

VESK_JSON_RECORD(ReplyPath);
VESK_JSON_RECORD(InfoFromTerminatorT);
VESK_JSON_RECORD(CoordsT);
VESK_JSON_RECORD(SeqRespT);
VESK_JSON_RECORD(EpResponseT);

}  // namespace vesk::loclib::json

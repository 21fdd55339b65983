// The dead-reckoning engine's state: the internal record (sensor tails, filters, alignment,
// transform, estimate history), the external record (positions, poses, motion), the stored cloud
// responses and the whole per-client `State`, with their creation, copying and JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "location/location_json/codec.h"
#include "location/location_json/request.h"
#include "location/location_json/response.h"
#include "location/loclib/beacons/beacon_map.h"
#include "location/loclib/config/config.h"
#include "location/loclib/dr/grid_fix.h"
#include "location/loclib/dr/sensors.h"
#include "location/loclib/dr/transform.h"
#include "location/loclib/math/filters/gauss.h"
#include "location/loclib/math/matrix.h"
#include "location/loclib/math/quaternion/quaternion.h"
#include "location/loclib/motion/lowpass.h"
#include "location/loclib/paths/paths.h"

namespace vesk::loclib::dr {

struct HeadXY {
    double X = 0, Y = 0;
    bool Init = false;
};

struct LePointEst {
    double T = 0, X = 0, Y = 0, Z = 0, Latency = 0;
    std::string MapId;
};

// The running alignment of the inertial track with the RSSI track.
struct AlignmentSVD {
    std::int64_t N = 0;                   // updates
    std::int64_t NObs = 0;                // sensor samples seen
    std::vector<float> MotionState;       // the motion detector's low-pass state
    double MeanFromX = 0, MeanFromY = 0;  // running mean of the inertial track
    double MeanToX = 0, MeanToY = 0;      // running mean of the RSSI track
    std::vector<double> H;                // weighted cross-covariance, 2 × 2 row by row
    double Hmag = 0;                      // weighted spread of the inertial track
};

// A pose and whether it was set.
struct Estimate {
    json::PoseT Pose;
    bool Present = false;
};

// The estimates of one request, under its history key.
struct AllEstimates {
    std::uint64_t Key = 0;
    Estimate Sensors, MidSensors, PF, LE, MLE;
    std::uint64_t Date = 0, MidDate = 0;  // nanoseconds since 1970
};

// The estimate history: request key → estimates. Writes go through store() under the history's
// lock, and a copy is taken under the source's lock.
class MEmap {
public:
    MEmap() = default;
    MEmap(const MEmap& other);
    MEmap& operator=(const MEmap& other);
    MEmap(MEmap&& other) noexcept : history_(std::move(other.history_)) {}
    MEmap& operator=(MEmap&& other) noexcept;

    // The entry of key, or null. Reads take no lock: the history's owner does not write it from
    // another thread at the same time.
    const AllEstimates* find(std::uint64_t key) const;
    void store(std::uint64_t key, const AllEstimates& entry);
    void erase(std::uint64_t key);
    const std::map<std::uint64_t, AllEstimates>& History() const { return history_; }
    // Removes, under the lock, every entry whose key lies outside [first, last].
    void keepRange(std::uint64_t first, std::uint64_t last);

private:
    mutable std::mutex lock_;
    std::map<std::uint64_t, AllEstimates> history_;
};

struct InternalState {
    Sensors Tails;                      // samples carried over from the last request
    double LastTime = 0;                // the next grid time to produce (0: no grid yet)
    json::LocEstimatesT Locations;      // of the current request
    json::LocEstimatesT LastLocations;  // of the previous request
    math::filters::KalmanState KF = math::filters::NewKalmanState();
    math::Vector Gravity = math::Vector(3);
    std::int64_t NObs = 0;
    std::vector<float> MotionState = std::vector<float>(motion::Order, 0.0f);
    HeadXY LastHeadQ, LastHeadC, LastHeadH;
    double ActiveSpeed = 0;  // m/s
    std::vector<double> HeadingMismatch;
    std::vector<LePointEst> LeHistory;
    double LastMapTransition = 0;  // seconds
    double Now = 0;                // seconds since 1970
    AlignmentSVD SVD;
    Transform SensorTransform;
    MEmap Estimates;
    double MagneticAngle = 0;  // radians
};

struct ExternalState {
    bool Present = false;
    double X = 0, Y = 0;  // metres
    double OffsetX = 0, OffsetY = 0;
    double Speed = 0, SpeedSd = 0;
    double Angle = 0;                 // radians
    double PFAngle = 0, AngleSd = 0;  // degrees
    math::quaternion::QuaternionT Orientation;
    double Pmotion = 0;
    double North = 0, Declination = 0;  // radians
    std::string MapId;
    bool NotFirst = false;
    json::PoseT SVD, SVD2, Inertial, RSSI;
};

// A stored cloud response.
struct Response {
    double Timestamp = 0;  // seconds since 1970, when it was stored
    json::EpResponseT Data;
    double TerminatorLatency = 0, CloudLatency = 0, Latency = 0;  // seconds
    std::uint64_t Key = 0;  // the history key of the request it answers
};

// The stored responses, newest first. Copies of a state share one list; a new list is built
// whenever it changes.
struct ResponseList {
    std::shared_ptr<const std::vector<Response>> items;

    std::size_t size() const { return items ? items->size() : 0; }
    bool empty() const { return size() == 0; }
    const Response& front() const { return items->front(); }
    const std::vector<Response>& all() const;
};

// The site data a state sees: its client's beacon map and path map (null in a lite copy).
struct MapData {
    std::shared_ptr<const beacons::BeaconMap> Beacons;
    std::shared_ptr<const paths::PathMap> Paths;
};

// The recent jump flags of cloud fixes (true: the fix lay farther than PF_JUMP_DIST).
struct JumpFlags {
    std::vector<bool> flags;
};

struct State {
    InternalState Internal;
    ExternalState External;
    ResponseList EpResponses;
    config::DrConfigT Config;
    MapData Map;
    bool Init = false;
    Surface Surf;
    std::vector<std::string> RecordList;
    JumpFlags RangeT;
};

InternalState NewInternalState(double now);
State NewState(double now, std::int64_t particleCount, const MapData& mapData);
// Deep copies; the response list is shared.
InternalState CopyInternalState(const InternalState& internal);
State CopyState(const State& state);

// What the grid fix reads of a state.
GridState GridStateOf(const State& state);

// The path map of a state, or an empty one when its map view has none.
const paths::PathMap& PathMapOf(const State& state);

}  // namespace vesk::loclib::dr

namespace vesk::loclib::json {

VESK_JSON_RECORD(math::quaternion::QuaternionT);
VESK_JSON_RECORD(dr::HeadXY);
VESK_JSON_RECORD(dr::LePointEst);
VESK_JSON_RECORD(dr::AlignmentSVD);
VESK_JSON_RECORD(dr::Estimate);
VESK_JSON_RECORD(dr::AllEstimates);
VESK_JSON_RECORD(dr::InternalState);
VESK_JSON_RECORD(dr::ExternalState);
VESK_JSON_RECORD(dr::Response);
VESK_JSON_RECORD(dr::State);

// The gravity vector: a list of its numbers.
template <>
struct CustomCodec<math::Vector> {
    static const TypeCodec* get();
};
// The history: a list of its entries in key order; decoding files each under its Key.
template <>
struct CustomCodec<dr::MEmap> {
    static const TypeCodec* get();
};
template <>
struct CustomCodec<dr::ResponseList> {
    static const TypeCodec* get();
};
// {"Beacons": beacon map or null, "Paths": path map or null}.
template <>
struct CustomCodec<dr::MapData> {
    static const TypeCodec* get();
};
// A list of booleans.
template <>
struct CustomCodec<dr::JumpFlags> {
    static const TypeCodec* get();
};

}  // namespace vesk::loclib::json

// The location request as the engine reads and returns it, and its nested records.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "location/location_json/codec.h"
#include "location/location_json/response.h"

namespace vesk::loclib::json {

struct DeviceInfoT {
    std::string UniqueID, IPAddress, Model, Mac, Version, OS;
};

struct BeaconT {
    std::string Date;
    std::string UUID;
    double Distance = 0;
    std::int64_t RSSI = 0;
    // A List of values beside the single RSSI above; nothing in this record ties the two together
    // or fixes the list's length.
    List<std::int64_t> RSSIs;
    std::int64_t Major = 0;  // carried as a string of digits
    std::int64_t Minor = 0;  // carried as a string of digits
    std::int64_t TxPower = 0;
};

struct LocationFixT {
    std::string Date;
    double Latitude = 0, Longitude = 0, Altitude = 0;
    // Held as int64, unlike the double coordinates above, so these four members cannot keep a
    // fractional part.
    std::int64_t ElapsedTime = 0, Accuracy = 0, Bearing = 0, Speed = 0;
    std::string Provider;
};

struct AccelerometerT {
    double X = 0, Y = 0, Z = 0;
};

struct LinearAccT {
    double X = 0, Y = 0, Z = 0, Time = 0;
};

struct GyroscopeT {
    double X = 0, Y = 0, Z = 0, Time = 0;
};

struct QuaternionT {
    double X = 0, Y = 0, Z = 0, W = 0, Time = 0;
};

struct CompassT {
    double GeoX = 0;
    double True = 0;  // key "true": true heading in degrees
    double accuracy = 0;
    double GeoY = 0, GeoZ = 0;
    double magnetic = 0;
    double Time = 0;
};

struct DebugT {
    std::int64_t NoInternet = 0, NoBeacon = 0;
    std::string MapID;
    double LastX = 0, LastY = 0;
};

struct IntPointT {
    std::int64_t X = 0, Y = 0;
};

struct MarkerT {
    std::string Date;
    // Four integer points, while StaticX and StaticY below are doubles beside the integer Static;
    // the record keeps both forms and does not reconcile them.
    IntPointT Current, Previous, Actual, Dest;
    double StaticX = 0, StaticY = 0;
    IntPointT Static;
    std::string Zone, Collection, RecordingId;
    bool dwell = false;
    std::string timestamp;
};

// Sensor readings of one time, one sub-object per sensor.
struct AxesAccuracyStampT {  // Accelerometer, Gravity
    double X = 0, Y = 0, Z = 0;
    std::int64_t Accuracy = 0;
    // A float keeps about seven significant digits, so a large timestamp loses precision:
    // 1234567.89 is held as 1234567.875.
    float Timestamp = 0;
};
// Same members as AxesAccuracyStampT with Accuracy and Timestamp swapped; the separate type keeps
// that order in its field list in request.cc.
struct AxesStampAccuracyT {  // Gyroscope, MagneticField
    double X = 0, Y = 0, Z = 0;
    float Timestamp = 0;
    std::int64_t Accuracy = 0;
};
struct SensorStatusT {
    std::string Status;
};
struct LightT {
    std::int64_t LightLevel = 0;
    float Timestamp = 0;
    std::int64_t Accuracy = 0;
};
struct PressureReadingT {  // LinearAcceleration, Pressure
    double AtmosphericPressure = 0;
    float Timestamp = 0;
    std::int64_t Accuracy = 0;
};
struct StepCounterT {
    std::int64_t StepsCounted = 0;
    float Timestamp = 0;
    std::int64_t Accuracy = 0;
};

// One snapshot, with each sensor a single nested object rather than a list. AmbientTemperature
// holds only a status string, and SignificantMotion and StepDetector are plain strings.
struct SensorT {
    std::string Date;
    AxesAccuracyStampT Accelerometer;
    SensorStatusT AmbientTemperature;
    AxesAccuracyStampT Gravity;
    AxesStampAccuracyT Gyroscope;
    LightT Light;
    PressureReadingT LinearAcceleration;
    AxesStampAccuracyT MagneticField;
    PressureReadingT Pressure;
    std::string SignificantMotion;
    StepCounterT StepCounter;
    std::string StepDetector;
};

struct XYT {
    double X = 0, Y = 0;
};

struct LatLongT {
    double Lat = 0, Long = 0;
};

struct DebugDrT {
    std::string Version;
    double Angle = 0, Speed = 0, Time = 0, Offset = 0;
};

struct DrParamsT {
    bool Present = false;
    double Speed = 0, SpeedSd = 0, Angle = 0, AngleSd = 0;
};

struct PoseT {
    std::string MapId;
    double X = 0, Y = 0, Z = 0, Heading = 0;
    // A nested QuaternionT with its own double Time, separate from the uint64 Time of the pose
    // itself.
    QuaternionT Q;
    double Lat = 0, Lon = 0;
    std::uint32_t U = 0, V = 0;  // global map coordinates
    double Speed = 0;
    std::uint64_t Time = 0;
};

struct LocationT {
    PoseT Raw, Snapped;
};

struct LocEstimatesT {
    // Four LocationT values, each a Raw and a Snapped PoseT, so eight poses in all.
    LocationT Backend, Client, Offset, Test;
};

struct LocT {
    std::string Name, Meta;
    PoseT Point;
    std::string Data;
};

struct DrDataT {
    std::string Hash;       // engine version
    std::string State;      // packed full state
    std::string StateLite;  // packed lite state
};

struct SeqReqT {
    // Same Id type as SeqRespT in response.h, which adds ResponseMsg next to RequestMsg.
    std::uint64_t Id = 0;
    std::string RequestMsg;
};

// One wayfinding path segment; `path` holds three numbers per point.
struct WayPath {
    std::int64_t lid = 0;
    double length = 0;
    // Read and written through pathSegmentCodec(), given in request.cc.
    List<double> path;
    std::string segmentType;
    // Exactly two values, zero-filled by the empty braces.
    std::array<double, 2> point{};
    std::int64_t flags = 0;
    std::int64_t gid = 0;
};

// The top-level request. Every List member holds repeated entries of its record, and RawAcc reuses
// LinearAccT. ReplyPath and InfoFromTerminator are the same record types that EpResponseT carries.
struct EpRequestT {
    std::int64_t V = 0;
    std::string Date;
    std::string VeskID;
    std::string Alert;
    // Qualified with json:: because the member takes the type's own name; an unqualified type name
    // here, then redeclared as a member, would change meaning within the class.
    json::ReplyPath ReplyPath;
    InfoFromTerminatorT InfoFromTerminator;
    DeviceInfoT Device;
    MarkerT Marker;
    List<BeaconT> Beacon;
    List<LocationFixT> Location;
    List<SensorT> Sensor;
    List<AccelerometerT> Accelerometer;
    List<LinearAccT> LinearAcc;
    List<GyroscopeT> Gyroscope;
    List<CompassT> Compass;
    List<QuaternionT> Quaternion;
    double MilliBars = 0;
    double originX = 0;
    double originY = 0;
    bool isDeviceMoving = false;
    bool isAppStarted = false;
    bool isFirstRequest = false;
    DebugT Debug;
    double Latency = 0;
    double CloudLatency = 0;
    // The only int32 member here; the other integers in the request are int64.
    std::int32_t CompassOffset = 0;
    bool UseOffset = false;
    bool DDead = false;
    XYT ModifiedEstimate_App;
    LatLongT ModifiedEstimateLatLong_App;
    DebugDrT Debug_Dr;
    XYT ModifiedEstimate_Dr;
    DrParamsT DrParams;
    List<LinearAccT> RawAcc;
    LocEstimatesT LocationEstimates;
    List<WayPath> Way;
    std::string DRVersion;
    DrDataT DRInternals;
    std::string SDKVersion;
    std::string App;
    std::string AppVersion;
    List<LocT> LocEst;
    SeqReqT Sequence;
};

// One line for each of the structs above, in declaration order, each matching a VESK_JSON_FIELDS
// list in request.cc; a new record needs both.
VESK_JSON_RECORD(DeviceInfoT);
VESK_JSON_RECORD(BeaconT);
VESK_JSON_RECORD(LocationFixT);
VESK_JSON_RECORD(AccelerometerT);
VESK_JSON_RECORD(LinearAccT);
VESK_JSON_RECORD(GyroscopeT);
VESK_JSON_RECORD(QuaternionT);
VESK_JSON_RECORD(CompassT);
VESK_JSON_RECORD(DebugT);
VESK_JSON_RECORD(IntPointT);
VESK_JSON_RECORD(MarkerT);
VESK_JSON_RECORD(AxesAccuracyStampT);
VESK_JSON_RECORD(AxesStampAccuracyT);
VESK_JSON_RECORD(SensorStatusT);
VESK_JSON_RECORD(LightT);
VESK_JSON_RECORD(PressureReadingT);
VESK_JSON_RECORD(StepCounterT);
VESK_JSON_RECORD(SensorT);
VESK_JSON_RECORD(XYT);
VESK_JSON_RECORD(LatLongT);
VESK_JSON_RECORD(DebugDrT);
VESK_JSON_RECORD(DrParamsT);
VESK_JSON_RECORD(PoseT);
VESK_JSON_RECORD(LocationT);
VESK_JSON_RECORD(LocEstimatesT);
VESK_JSON_RECORD(LocT);
VESK_JSON_RECORD(DrDataT);
VESK_JSON_RECORD(SeqReqT);
VESK_JSON_RECORD(WayPath);
VESK_JSON_RECORD(EpRequestT);

}  // namespace vesk::loclib::json

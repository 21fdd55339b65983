/*
 * Binds each request record declared in request.h to its JSON keys: every VESK_JSON_FIELDS call
 * pairs a type with one fieldOf entry per member, naming the member by pointer and giving its key.
 * Most entries go through the local F shorthand, so their key is the member's own spelling. The
 * few written out in full need a key that cannot be a member name, or pass a codec as a second
 * argument. Nested records such as PoseT inside LocationT, or LocationT inside LocEstimatesT, have
 * their own lists here, and EpRequestT reaches them all through its members.
 */
#include "location/location_json/request.h"

namespace vesk::loclib::json {

// The # operator turns the member name into the key string, so F(BeaconT, UUID) expands to
// fieldOf<&BeaconT::UUID>("UUID"). Renaming a member therefore renames its JSON key too, odd
// casing included, as with dwell, timestamp or isDeviceMoving.
#define F(T, m) fieldOf<&T::m>(#m)

// Each list below names every member of its struct in declaration order, so keep a list in step
// when a member is added. Entries that bypass F: BeaconT's Major and Minor pass quotedIntCodec(),
// WayPath's path passes pathSegmentCodec(), and CompassT's True is keyed "true" by hand, since F
// would give "True" and a member cannot be named after the keyword true. AxesAccuracyStampT and
// AxesStampAccuracyT bind the same five members and differ only in where Accuracy and Timestamp
// fall, as in their structs.
VESK_JSON_FIELDS(DeviceInfoT, F(DeviceInfoT, UniqueID), F(DeviceInfoT, IPAddress),
                 F(DeviceInfoT, Model), F(DeviceInfoT, Mac), F(DeviceInfoT, Version),
                 F(DeviceInfoT, OS))

VESK_JSON_FIELDS(BeaconT, F(BeaconT, Date), F(BeaconT, UUID), F(BeaconT, Distance),
                 F(BeaconT, RSSI), F(BeaconT, RSSIs),
                 fieldOf<&BeaconT::Major>("Major", quotedIntCodec()),
                 fieldOf<&BeaconT::Minor>("Minor", quotedIntCodec()), F(BeaconT, TxPower))

VESK_JSON_FIELDS(LocationFixT, F(LocationFixT, Date), F(LocationFixT, Latitude),
                 F(LocationFixT, Longitude), F(LocationFixT, Altitude),
                 F(LocationFixT, ElapsedTime), F(LocationFixT, Accuracy), F(LocationFixT, Bearing),
                 F(LocationFixT, Speed), F(LocationFixT, Provider))

VESK_JSON_FIELDS(AccelerometerT, F(AccelerometerT, X), F(AccelerometerT, Y), F(AccelerometerT, Z))

VESK_JSON_FIELDS(LinearAccT, F(LinearAccT, X), F(LinearAccT, Y), F(LinearAccT, Z),
                 F(LinearAccT, Time))

VESK_JSON_FIELDS(GyroscopeT, F(GyroscopeT, X), F(GyroscopeT, Y), F(GyroscopeT, Z),
                 F(GyroscopeT, Time))

VESK_JSON_FIELDS(QuaternionT, F(QuaternionT, X), F(QuaternionT, Y), F(QuaternionT, Z),
                 F(QuaternionT, W), F(QuaternionT, Time))

VESK_JSON_FIELDS(CompassT, F(CompassT, GeoX), fieldOf<&CompassT::True>("true"),
                 F(CompassT, accuracy), F(CompassT, GeoY), F(CompassT, GeoZ), F(CompassT, magnetic),
                 F(CompassT, Time))

VESK_JSON_FIELDS(DebugT, F(DebugT, NoInternet), F(DebugT, NoBeacon), F(DebugT, MapID),
                 F(DebugT, LastX), F(DebugT, LastY))

VESK_JSON_FIELDS(IntPointT, F(IntPointT, X), F(IntPointT, Y))

VESK_JSON_FIELDS(MarkerT, F(MarkerT, Date), F(MarkerT, Current), F(MarkerT, Previous),
                 F(MarkerT, Actual), F(MarkerT, Dest), F(MarkerT, StaticX), F(MarkerT, StaticY),
                 F(MarkerT, Static), F(MarkerT, Zone), F(MarkerT, Collection),
                 F(MarkerT, RecordingId), F(MarkerT, dwell), F(MarkerT, timestamp))

VESK_JSON_FIELDS(AxesAccuracyStampT, F(AxesAccuracyStampT, X), F(AxesAccuracyStampT, Y),
                 F(AxesAccuracyStampT, Z), F(AxesAccuracyStampT, Accuracy),
                 F(AxesAccuracyStampT, Timestamp))

VESK_JSON_FIELDS(AxesStampAccuracyT, F(AxesStampAccuracyT, X), F(AxesStampAccuracyT, Y),
                 F(AxesStampAccuracyT, Z), F(AxesStampAccuracyT, Timestamp),
                 F(AxesStampAccuracyT, Accuracy))

VESK_JSON_FIELDS(SensorStatusT, F(SensorStatusT, Status))

VESK_JSON_FIELDS(LightT, F(LightT, LightLevel), F(LightT, Timestamp), F(LightT, Accuracy))

VESK_JSON_FIELDS(PressureReadingT, F(PressureReadingT, AtmosphericPressure),
                 F(PressureReadingT, Timestamp), F(PressureReadingT, Accuracy))

VESK_JSON_FIELDS(StepCounterT, F(StepCounterT, StepsCounted), F(StepCounterT, Timestamp),
                 F(StepCounterT, Accuracy))

VESK_JSON_FIELDS(SensorT, F(SensorT, Date), F(SensorT, Accelerometer),
                 F(SensorT, AmbientTemperature), F(SensorT, Gravity), F(SensorT, Gyroscope),
                 F(SensorT, Light), F(SensorT, LinearAcceleration), F(SensorT, MagneticField),
                 F(SensorT, Pressure), F(SensorT, SignificantMotion), F(SensorT, StepCounter),
                 F(SensorT, StepDetector))

VESK_JSON_FIELDS(XYT, F(XYT, X), F(XYT, Y))

VESK_JSON_FIELDS(LatLongT, F(LatLongT, Lat), F(LatLongT, Long))

VESK_JSON_FIELDS(DebugDrT, F(DebugDrT, Version), F(DebugDrT, Angle), F(DebugDrT, Speed),
                 F(DebugDrT, Time), F(DebugDrT, Offset))

VESK_JSON_FIELDS(DrParamsT, F(DrParamsT, Present), F(DrParamsT, Speed), F(DrParamsT, SpeedSd),
                 F(DrParamsT, Angle), F(DrParamsT, AngleSd))

VESK_JSON_FIELDS(PoseT, F(PoseT, MapId), F(PoseT, X), F(PoseT, Y), F(PoseT, Z), F(PoseT, Heading),
                 F(PoseT, Q), F(PoseT, Lat), F(PoseT, Lon), F(PoseT, U), F(PoseT, V),
                 F(PoseT, Speed), F(PoseT, Time))

VESK_JSON_FIELDS(LocationT, F(LocationT, Raw), F(LocationT, Snapped))

VESK_JSON_FIELDS(LocEstimatesT, F(LocEstimatesT, Backend), F(LocEstimatesT, Client),
                 F(LocEstimatesT, Offset), F(LocEstimatesT, Test))

VESK_JSON_FIELDS(LocT, F(LocT, Name), F(LocT, Meta), F(LocT, Point), F(LocT, Data))

VESK_JSON_FIELDS(DrDataT, F(DrDataT, Hash), F(DrDataT, State), F(DrDataT, StateLite))

VESK_JSON_FIELDS(SeqReqT, F(SeqReqT, Id), F(SeqReqT, RequestMsg))

VESK_JSON_FIELDS(WayPath, F(WayPath, lid), F(WayPath, length),
                 fieldOf<&WayPath::path>("path", pathSegmentCodec()), F(WayPath, segmentType),
                 F(WayPath, point), F(WayPath, flags), F(WayPath, gid))

using Q = EpRequestT;
// Q only keeps this long list short. F stringizes the member alone, so the keys read "V", "Date"
// and so on, and PoseT's member Q is untouched because it is always named through PoseT. ReplyPath
// and InfoFromTerminator are response.h records whose keys come from the lists in response.cc.
VESK_JSON_FIELDS(EpRequestT, F(Q, V), F(Q, Date), F(Q, VeskID), F(Q, Alert), F(Q, ReplyPath),
                 F(Q, InfoFromTerminator), F(Q, Device), F(Q, Marker), F(Q, Beacon), F(Q, Location),
                 F(Q, Sensor), F(Q, Accelerometer), F(Q, LinearAcc), F(Q, Gyroscope), F(Q, Compass),
                 F(Q, Quaternion), F(Q, MilliBars), F(Q, originX), F(Q, originY),
                 F(Q, isDeviceMoving), F(Q, isAppStarted), F(Q, isFirstRequest), F(Q, Debug),
                 F(Q, Latency), F(Q, CloudLatency), F(Q, CompassOffset), F(Q, UseOffset),
                 F(Q, DDead), F(Q, ModifiedEstimate_App), F(Q, ModifiedEstimateLatLong_App),
                 F(Q, Debug_Dr), F(Q, ModifiedEstimate_Dr), F(Q, DrParams), F(Q, RawAcc),
                 F(Q, LocationEstimates), F(Q, Way), F(Q, DRVersion), F(Q, DRInternals),
                 F(Q, SDKVersion), F(Q, App), F(Q, AppVersion), F(Q, LocEst), F(Q, Sequence))

#undef F

}  // namespace vesk::loclib::json

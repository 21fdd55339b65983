/*
 * Gives the estimate history locked copying and writing, gives the response list an empty
 * fallback, and creates and copies states along with the read-only views the grid fix and snapping
 * use. It then registers the JSON form of every state record. Most records are written field by
 * field. The gravity vector, the history, the response list, the map data and the jump flags get
 * hand-written codecs. Each of these codecs decodes into a plain intermediate form, which adopt
 * then turns into the real object.
 */
#include "location/loclib/dr/state.h"

namespace vesk::loclib::dr {

// Copies under the source's lock, so a concurrent store on the source cannot change the map
// mid-copy. The new history needs no lock of its own yet, since no other code can reach it.
MEmap::MEmap(const MEmap& other) {
    std::lock_guard<std::mutex> hold(other.lock_);
    history_ = other.history_;
}

// The source is copied under its lock first, and this history's lock is taken only afterwards. No
// thread ever holds both locks, so two assignments in opposite directions cannot deadlock.
MEmap& MEmap::operator=(const MEmap& other) {
    // Self-assignment returns at once instead of copying the map onto itself.
    if (this == &other) return *this;
    std::map<std::uint64_t, AllEstimates> copy;
    {
        std::lock_guard<std::mutex> hold(other.lock_);
        copy = other.history_;
    }
    std::lock_guard<std::mutex> hold(lock_);
    history_ = std::move(copy);
    return *this;
}

MEmap& MEmap::operator=(MEmap&& other) noexcept {
    // Self-move returns early so the map is never moved into itself.
    if (this == &other) return *this;
    std::lock_guard<std::mutex> hold(lock_);
    history_ = std::move(other.history_);
    return *this;
}

// The pointer addresses the entry inside the map and stays usable until that key is erased, pruned
// or the history is reassigned.
const AllEstimates* MEmap::find(std::uint64_t key) const {
    const auto it = history_.find(key);
    return it == history_.end() ? nullptr : &it->second;
}

// Storing under an existing key replaces that entry.
void MEmap::store(std::uint64_t key, const AllEstimates& entry) {
    std::lock_guard<std::mutex> hold(lock_);
    history_[key] = entry;
}

void MEmap::erase(std::uint64_t key) {
    std::lock_guard<std::mutex> hold(lock_);
    history_.erase(key);
}

// Example: keys {3, 5, 9} with first 4 and last 8 leave {5}. A last of UINT64_MAX keeps everything
// from first up. A first above last removes every entry.
void MEmap::keepRange(std::uint64_t first, std::uint64_t last) {
    std::lock_guard<std::mutex> hold(lock_);
    history_.erase(history_.begin(), history_.lower_bound(first));
    if (last != UINT64_MAX) history_.erase(history_.upper_bound(last), history_.end());
}

// A null list reads as a static empty vector, so callers get a reference whether or not a response
// was ever stored.
const std::vector<Response>& ResponseList::all() const {
    static const std::vector<Response> none;
    return items ? *items : none;
}

// Every other field keeps its default from InternalState.
InternalState NewInternalState(double now) {
    InternalState s;
    s.Now = now;
    return s;
}

// The state starts with External present and an identity orientation. It holds the same beacon and
// path maps as mapData through the shared pointers.
State NewState(double now, std::int64_t /*particleCount*/, const MapData& mapData) {
    State s;
    s.Map = mapData;
    s.Internal = NewInternalState(now);
    s.External.Present = true;
    s.External.Orientation = math::quaternion::kIdentity;
    return s;
}

InternalState CopyInternalState(const InternalState& internal) { return internal; }

// The copy is member-wise. The history is copied under its source's lock through MEmap's copy
// constructor, while the response list and the beacon and path maps stay shared through their
// pointers.
State CopyState(const State& state) { return state; }

// The grid view borrows raw pointers into the state, which hold only while the state, its map data
// and its response list live. Newest points at the front entry, which is the newest stored
// response, or is null when none is stored.
GridState GridStateOf(const State& state) {
    GridState g;
    g.MapId = state.External.MapId;
    g.BMap = state.Map.Beacons.get();
    g.PMap = state.Map.Paths.get();
    g.Newest = state.EpResponses.empty() ? nullptr : &state.EpResponses.front().Data;
    return g;
}

// The static empty map lets callers get a reference even when there is no path data.
const paths::PathMap& PathMapOf(const State& state) {
    static const paths::PathMap none;
    return state.Map.Paths ? *state.Map.Paths : none;
}

}  // namespace vesk::loclib::dr

namespace vesk::loclib::json {
namespace {

using dr::AllEstimates;
using dr::Estimate;

// Writes items as a comma-separated JSON array, so an empty vector gives [].
template <class T>
void encodeResponseItems(const std::vector<T>& items, std::string& out) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        encodeTo(items[i], out);
    }
    out += ']';
}

// Writes a Vector as a list of numbers. Decoding fills a vector<double> form, which adopt moves
// into a new Vector.
class VectorNumbersCodec final : public TypeCodec {
public:
    void encode(const void* obj, std::string& out) const override {
        encodeTo(static_cast<const math::Vector*>(obj)->data(), out);
    }
    void clear(void* obj) const override { *static_cast<math::Vector*>(obj) = math::Vector(); }
    const TypeCodec* formCodec() const override { return codecOf<std::vector<double>>(); }
    std::shared_ptr<void> newForm() const override {
        return std::make_shared<std::vector<double>>();
    }
    void adopt(void* form, void* obj) const override {
        *static_cast<math::Vector*>(obj) =
            math::Vector(std::move(*static_cast<std::vector<double>*>(form)));
    }
};

// Entries are written in ascending key order with no separate key, since each entry carries its
// own Key.
class HistoryCodec final : public TypeCodec {
public:
    void encode(const void* obj, std::string& out) const override {
        const auto& h = static_cast<const dr::MEmap*>(obj)->History();
        out += '[';
        bool first = true;
        for (const auto& [key, entry] : h) {
            if (!first) out += ',';
            first = false;
            encodeTo(entry, out);
        }
        out += ']';
    }
    void clear(void* obj) const override { *static_cast<dr::MEmap*>(obj) = dr::MEmap(); }
    const TypeCodec* formCodec() const override { return codecOf<std::vector<AllEstimates>>(); }
    std::shared_ptr<void> newForm() const override {
        return std::make_shared<std::vector<AllEstimates>>();
    }
    // Decoding replaces the whole history. It starts from an empty map and files each decoded
    // entry under its Key, so a later entry with a repeated Key overwrites the earlier one.
    void adopt(void* form, void* obj) const override {
        auto& m = *static_cast<dr::MEmap*>(obj);
        m = dr::MEmap();
        for (const AllEstimates& e : *static_cast<std::vector<AllEstimates>*>(form))
            m.store(e.Key, e);
    }
};

// A null list is written as []. Decoding builds a new shared vector, so other states still sharing
// the old list keep it.
class ResponseListCodec final : public TypeCodec {
public:
    void encode(const void* obj, std::string& out) const override {
        encodeResponseItems(static_cast<const dr::ResponseList*>(obj)->all(), out);
    }
    // Clearing drops only this object's pointer, leaving any shared list intact for its other
    // holders.
    void clear(void* obj) const override { static_cast<dr::ResponseList*>(obj)->items.reset(); }
    const TypeCodec* formCodec() const override { return codecOf<std::vector<dr::Response>>(); }
    std::shared_ptr<void> newForm() const override {
        return std::make_shared<std::vector<dr::Response>>();
    }
    void adopt(void* form, void* obj) const override {
        static_cast<dr::ResponseList*>(obj)->items = std::make_shared<std::vector<dr::Response>>(
            std::move(*static_cast<std::vector<dr::Response>*>(form)));
    }
};

// Decoding target for MapData: plain maps, which adopt then wraps in new shared pointers.
struct MapDataForm {
    beacons::BeaconMap Beacons;
    paths::PathMap Paths;
};

}  // namespace

VESK_JSON_RECORD(MapDataForm);
VESK_JSON_FIELDS(MapDataForm, fieldOf<&MapDataForm::Beacons>("Beacons"),
                 fieldOf<&MapDataForm::Paths>("Paths"))

namespace {

// A missing map is written as null. adopt always sets both pointers, each to a new map built from
// the decoded form, so a decoded state shares no map data with another.
class MapDataCodec final : public TypeCodec {
public:
    void encode(const void* obj, std::string& out) const override {
        const auto& m = *static_cast<const dr::MapData*>(obj);
        out += "{\"Beacons\":";
        if (m.Beacons) {
            encodeTo(*m.Beacons, out);
        } else {
            out += "null";
        }
        out += ",\"Paths\":";
        if (m.Paths) {
            encodeTo(*m.Paths, out);
        } else {
            out += "null";
        }
        out += '}';
    }
    void clear(void* obj) const override { *static_cast<dr::MapData*>(obj) = dr::MapData(); }
    const TypeCodec* formCodec() const override { return codecOf<MapDataForm>(); }
    std::shared_ptr<void> newForm() const override { return std::make_shared<MapDataForm>(); }
    void adopt(void* form, void* obj) const override {
        auto& f = *static_cast<MapDataForm*>(form);
        auto& m = *static_cast<dr::MapData*>(obj);
        m.Beacons = std::make_shared<beacons::BeaconMap>(std::move(f.Beacons));
        m.Paths = std::make_shared<paths::PathMap>(std::move(f.Paths));
    }
};

// Appends each boolean of a list to the JumpFlags it was given.
class FlagPusher final : public TypeCodec {
public:
    void encode(const void*, std::string&) const override {}
    void clear(void*) const override {}
    // A null element is accepted and appends nothing.
    Fit fromNull(void*) const override { return Fit::Ok; }
    Fit fromBool(void* obj, bool v) const override {
        static_cast<dr::JumpFlags*>(obj)->flags.push_back(v);
        return Fit::Ok;
    }
};

class JumpFlagsCodec final : public TypeCodec {
public:
    void encode(const void* obj, std::string& out) const override {
        const auto& f = static_cast<const dr::JumpFlags*>(obj)->flags;
        out += '[';
        for (std::size_t i = 0; i < f.size(); ++i) {
            if (i) out += ',';
            out += f[i] ? "true" : "false";
        }
        out += ']';
    }
    void clear(void* obj) const override { static_cast<dr::JumpFlags*>(obj)->flags.clear(); }
    // Entering the array clears the list, so decoding replaces earlier flags instead of adding to
    // them.
    Fit beginArray(void* obj) const override {
        clear(obj);
        return Fit::Ok;
    }
    // Every element goes to the same pusher aimed at the whole JumpFlags, whatever its index, so
    // booleans are appended in array order.
    Target element(void* obj, std::size_t) const override {
        static const FlagPusher pusher;
        return {&pusher, obj};
    }
};

}  // namespace

// Each codec is a function-local static: it is built once, on the first call, and shared by every
// later call.
const TypeCodec* CustomCodec<math::Vector>::get() {
    static const VectorNumbersCodec c;
    return &c;
}
const TypeCodec* CustomCodec<dr::MEmap>::get() {
    static const HistoryCodec c;
    return &c;
}
const TypeCodec* CustomCodec<dr::ResponseList>::get() {
    static const ResponseListCodec c;
    return &c;
}
const TypeCodec* CustomCodec<dr::MapData>::get() {
    static const MapDataCodec c;
    return &c;
}
const TypeCodec* CustomCodec<dr::JumpFlags>::get() {
    static const JumpFlagsCodec c;
    return &c;
}

using DrQuaternion = math::quaternion::QuaternionT;
VESK_JSON_FIELDS(DrQuaternion, fieldOf<&DrQuaternion::W>("W"), fieldOf<&DrQuaternion::X>("X"),
                 fieldOf<&DrQuaternion::Y>("Y"), fieldOf<&DrQuaternion::Z>("Z"))

VESK_JSON_FIELDS(dr::HeadXY, fieldOf<&dr::HeadXY::X>("X"), fieldOf<&dr::HeadXY::Y>("Y"),
                 fieldOf<&dr::HeadXY::Init>("Init"))

VESK_JSON_FIELDS(dr::LePointEst, fieldOf<&dr::LePointEst::T>("T"), fieldOf<&dr::LePointEst::X>("X"),
                 fieldOf<&dr::LePointEst::Y>("Y"), fieldOf<&dr::LePointEst::Z>("Z"),
                 fieldOf<&dr::LePointEst::Latency>("Latency"),
                 fieldOf<&dr::LePointEst::MapId>("MapId"))

using DrAlignment = dr::AlignmentSVD;
VESK_JSON_FIELDS(DrAlignment, fieldOf<&DrAlignment::N>("N"), fieldOf<&DrAlignment::NObs>("NObs"),
                 fieldOf<&DrAlignment::MotionState>("MotionState"),
                 fieldOf<&DrAlignment::MeanFromX>("MeanFromX"),
                 fieldOf<&DrAlignment::MeanFromY>("MeanFromY"),
                 fieldOf<&DrAlignment::MeanToX>("MeanToX"),
                 fieldOf<&DrAlignment::MeanToY>("MeanToY"), fieldOf<&DrAlignment::H>("H"),
                 fieldOf<&DrAlignment::Hmag>("Hmag"))

// An estimate is written as its pose's fields followed by Present.
using DrPose = PoseT;
VESK_JSON_FIELDS(
    Estimate, fieldAt<&Estimate::Pose, &DrPose::MapId>("MapId"),
    fieldAt<&Estimate::Pose, &DrPose::X>("X"), fieldAt<&Estimate::Pose, &DrPose::Y>("Y"),
    fieldAt<&Estimate::Pose, &DrPose::Z>("Z"),
    fieldAt<&Estimate::Pose, &DrPose::Heading>("Heading"),
    fieldAt<&Estimate::Pose, &DrPose::Q>("Q"), fieldAt<&Estimate::Pose, &DrPose::Lat>("Lat"),
    fieldAt<&Estimate::Pose, &DrPose::Lon>("Lon"), fieldAt<&Estimate::Pose, &DrPose::U>("U"),
    fieldAt<&Estimate::Pose, &DrPose::V>("V"), fieldAt<&Estimate::Pose, &DrPose::Speed>("Speed"),
    fieldAt<&Estimate::Pose, &DrPose::Time>("Time"), fieldOf<&Estimate::Present>("Present"))

VESK_JSON_FIELDS(AllEstimates, fieldOf<&AllEstimates::Key>("Key"),
                 fieldOf<&AllEstimates::Sensors>("Sensors"),
                 fieldOf<&AllEstimates::MidSensors>("MidSensors"), fieldOf<&AllEstimates::PF>("PF"),
                 fieldOf<&AllEstimates::LE>("LE"), fieldOf<&AllEstimates::MLE>("MLE"),
                 fieldOf<&AllEstimates::Date>("Date"), fieldOf<&AllEstimates::MidDate>("MidDate"))

using DrInternal = dr::InternalState;
// Gravity goes through the vector codec, and Estimates through the history codec as a key-ordered
// list.
VESK_JSON_FIELDS(
    DrInternal, fieldOf<&DrInternal::Tails>("Tails"), fieldOf<&DrInternal::LastTime>("LastTime"),
    fieldOf<&DrInternal::Locations>("Locations"),
    fieldOf<&DrInternal::LastLocations>("LastLocations"), fieldOf<&DrInternal::KF>("KF"),
    fieldOf<&DrInternal::NObs>("NObs"), fieldOf<&DrInternal::MotionState>("MotionState"),
    fieldOf<&DrInternal::LastHeadQ>("LastHeadQ"), fieldOf<&DrInternal::LastHeadC>("LastHeadC"),
    fieldOf<&DrInternal::LastHeadH>("LastHeadH"), fieldOf<&DrInternal::ActiveSpeed>("ActiveSpeed"),
    fieldOf<&DrInternal::HeadingMismatch>("HeadingMismatch"),
    fieldOf<&DrInternal::LeHistory>("LeHistory"),
    fieldOf<&DrInternal::LastMapTransition>("LastMapTransition"), fieldOf<&DrInternal::Now>("Now"),
    fieldOf<&DrInternal::SVD>("SVD"), fieldOf<&DrInternal::SensorTransform>("SensorTransform"),
    fieldOf<&DrInternal::MagneticAngle>("MagneticAngle"), fieldOf<&DrInternal::Gravity>("Gravity"),
    fieldOf<&DrInternal::Estimates>("Estimates"))

using DrExternal = dr::ExternalState;
VESK_JSON_FIELDS(DrExternal, fieldOf<&DrExternal::Present>("Present"), fieldOf<&DrExternal::X>("X"),
                 fieldOf<&DrExternal::Y>("Y"), fieldOf<&DrExternal::OffsetX>("OffsetX"),
                 fieldOf<&DrExternal::OffsetY>("OffsetY"), fieldOf<&DrExternal::Speed>("Speed"),
                 fieldOf<&DrExternal::SpeedSd>("SpeedSd"), fieldOf<&DrExternal::Angle>("Angle"),
                 fieldOf<&DrExternal::PFAngle>("PFAngle"), fieldOf<&DrExternal::AngleSd>("AngleSd"),
                 fieldOf<&DrExternal::Orientation>("Orientation"),
                 fieldOf<&DrExternal::Pmotion>("Pmotion"), fieldOf<&DrExternal::North>("North"),
                 fieldOf<&DrExternal::Declination>("Declination"),
                 fieldOf<&DrExternal::MapId>("MapId"), fieldOf<&DrExternal::NotFirst>("NotFirst"),
                 fieldOf<&DrExternal::SVD>("SVD"), fieldOf<&DrExternal::SVD2>("SVD2"),
                 fieldOf<&DrExternal::Inertial>("Inertial"), fieldOf<&DrExternal::RSSI>("RSSI"))

using DrResponse = dr::Response;
VESK_JSON_FIELDS(DrResponse, fieldOf<&DrResponse::Timestamp>("Timestamp"),
                 fieldOf<&DrResponse::Data>("Data"),
                 fieldOf<&DrResponse::TerminatorLatency>("TerminatorLatency"),
                 fieldOf<&DrResponse::CloudLatency>("CloudLatency"),
                 fieldOf<&DrResponse::Latency>("Latency"), fieldOf<&DrResponse::Key>("Key"))

using DrState = dr::State;
// EpResponses, Map and RangeT use the hand-written codecs above, while Internal and External use
// their field lists.
VESK_JSON_FIELDS(DrState, fieldOf<&DrState::Internal>("Internal"),
                 fieldOf<&DrState::External>("External"),
                 fieldOf<&DrState::EpResponses>("EpResponses"), fieldOf<&DrState::Config>("Config"),
                 fieldOf<&DrState::Map>("Map"), fieldOf<&DrState::Init>("Init"),
                 fieldOf<&DrState::Surf>("Surf"), fieldOf<&DrState::RecordList>("RecordList"),
                 fieldOf<&DrState::RangeT>("RangeT"))

}  // namespace vesk::loclib::json

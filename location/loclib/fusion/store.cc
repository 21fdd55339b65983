#include "location/loclib/fusion/store.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>

#include "location/location_json/codec.h"
#include "location/loclib/dr/angles.h"
#include "location/loclib/dr/dead_reckon.h"
#include "location/loclib/dr/rot_trans.h"
#include "location/loclib/fusion/packed_states.h"
#include "location/loclib/messages.h"
#include "location/loclib/worker_pool.h"

namespace vesk::loclib::fusion {
namespace {

// An estimate puts its results into the record only once nothing can fail any more.
static_assert(std::is_nothrow_move_assignable_v<dr::State>);
static_assert(std::is_trivially_copyable_v<config::MapTransitionConfig>);

// The request's map: the current-map choice with beacons heard, else the map it names.
std::string chooseMap(const std::shared_ptr<beacons::BeaconMap>& beacons, maps::TsMap& history,
                      json::EpRequestT& request) {
    if (request.Beacon && !request.Beacon->empty())
        return maps::CurrentMap(history, *beacons, *request.Beacon);
    return request.Debug.MapID;
}

}  // namespace

double SystemWallClock() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return static_cast<double>(ns) * 1e-9;
}

void StandardErrorLine(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

Store::Store(WallClock clock, std::string version, LogLine log)
    : clock_(std::move(clock)), version_(std::move(version)), log_(std::move(log)) {}

std::shared_ptr<Store::Client> Store::lookUp(const std::string& client, bool create) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = cache_.find(client);
    if (it != cache_.end()) return it->second;
    if (!create) return nullptr;
    auto record = std::make_shared<Client>();
    record->data.State = dr::NewState(0, NPart, record->data.Map());
    cache_.emplace(client, record);
    return record;
}

void Store::reset(Data& d) { d.State = dr::NewState(d.State.Internal.Now, 0, d.Map()); }

bool Store::InitializeDR(const std::string& client) {
    const auto c = lookUp(client, true);
    std::lock_guard<std::mutex> hold(c->lock);
    reset(c->data);
    return true;
}

std::string Store::GetLocationEstimate(const std::string& client, std::string_view bytes,
                                       std::uint64_t key) {
    json::EpRequestT request = DeserializeEpRequest(bytes);
    const auto c = lookUp(client, true);
    std::lock_guard<std::mutex> hold(c->lock);
    Data& d = c->data;
    // The estimate works on copies and puts them back only when it has completed: one that fails
    // leaves the record, its state and its stored records as they were.
    dr::State state = d.State;

    // Responses stored since the last estimate go in front of the state's list.
    if (!d.NewResponses.empty()) {
        auto merged = std::make_shared<std::vector<dr::Response>>(d.NewResponses);
        const auto& old = state.EpResponses.all();
        merged->insert(merged->end(), old.begin(), old.end());
        if (merged->size() > kMaxResponses) merged->resize(kMaxResponses);
        state.EpResponses.items = std::move(merged);
    }

    // The transform is fitted toward the compass's true heading (radians) or the map's north.
    const double heading = request.Compass && !request.Compass->empty()
                               ? request.Compass->back().True / dr::kDegPerRadian
                               : state.External.North;
    state.Internal.SensorTransform = dr::GetRotTrans(key, state, kTransformDecay, heading);
    state.Internal.Now = clock_();

    if (d.LastCollection.empty() && !request.Marker.Collection.empty())
        state = dr::NewState(state.Internal.Now, 0, d.Map());
    std::string collection = request.Marker.Collection;

    // The packed states show the state before this request; they are packed on the engine's
    // workers while the dead-reckoning step runs here.
    auto before = std::make_shared<const dr::State>(state);
    auto packed = std::make_shared<PackedStates>();
    WorkerPool& pool = WorkerPool::shared();
    WorkerPool::Job packing = pool.start(
        [before, packed, &pool] { *packed = PackStates(*before, kLiteResponses, pool); });
    // Should a step below fail, the packing still ends before the record's lock is given up.
    struct Collect {
        WorkerPool::Job& job;
        ~Collect() {
            try {
                job.wait();
            } catch (...) {  // the step's own failure is the one that counts
            }
        }
    } collect{packing};
    state.RecordList.clear();

    maps::TsMap history = d.TsMap;
    const std::string mapId = chooseMap(d.BMap, history, request);
    request.LocationEstimates.Client.Raw.MapId = mapId;
    request.LocationEstimates.Client.Snapped.MapId = mapId;
    if (mapId != state.External.MapId) state.External.MapId = mapId;
    history.Config = d.PMap->GetConfigMapID(mapId).MapTransition;

    dr::DeadReckoned step = dr::DeadReckon(key, request, state);
    json::EpRequestT& answer = step.request;
    answer.DRVersion = version_;
    answer.DRInternals.Hash = version_;
    // The history key travels with the request, so the cloud's answer can be filed under it.
    answer.Sequence.Id = key;

    packing.wait();
    answer.DRInternals.State = std::move(packed->full);
    answer.DRInternals.StateLite = std::move(packed->lite);
    std::string text = SerializeEpRequest(answer);

    // Complete: the record takes the new state.
    d.State = std::move(step.state);
    d.NewResponses.clear();
    d.LastCollection.swap(collection);
    d.TsMap.Ids.swap(history.Ids);
    d.TsMap.Config = history.Config;
    return text;
}

void Store::StoreEpResponse(const std::string& client, std::string_view bytes,
                            std::int64_t latencyMs) {
    const auto c = lookUp(client, true);
    std::lock_guard<std::mutex> hold(c->lock);
    Data& d = c->data;
    dr::Response r;
    r.Timestamp = clock_();
    r.Data = DeserializeEpResponse(bytes);
    // Every estimate packs every kept response: one far larger than a real answer is not kept.
    if (const std::size_t size = json::encode(r.Data).size(); size > kMaxStoredResponseBytes) {
        log_("vesk engine: a cloud response of " + std::to_string(size) + " bytes is over the " +
             std::to_string(kMaxStoredResponseBytes) + " bytes kept; it is not stored");
        return;
    }
    r.CloudLatency = static_cast<double>(latencyMs) * 0.001;
    r.Latency = r.CloudLatency;
    r.Key = r.Data.Sequence.Id;
    d.NewResponses.insert(d.NewResponses.begin(), r);
    if (d.NewResponses.size() > kMaxResponses) d.NewResponses.resize(kMaxResponses);

    dr::MEmap& history = d.State.Internal.Estimates;
    dr::AllEstimates e;
    if (const dr::AllEstimates* found = history.find(r.Key)) {
        e = *found;
    } else {
        e.Key = r.Key;
    }
    e.PF.Pose = json::PoseT{};
    e.PF.Pose.MapId = r.Data.MapName;
    e.PF.Pose.X = r.Data.XFloat;
    e.PF.Pose.Y = r.Data.YFloat;
    e.PF.Pose.Z = 1.0;
    e.PF.Pose.Heading = static_cast<double>(r.Data.Angle);
    e.PF.Present = true;
    e.LE.Pose = json::PoseT{};
    e.LE.Pose.MapId = r.Data.MapName;
    e.LE.Pose.X = r.Data.RawEstimate.X;
    e.LE.Pose.Y = r.Data.RawEstimate.Y;
    e.LE.Pose.Z = r.Data.RawEstimate.Z;
    e.LE.Present = true;
    history.store(r.Key, e);
}

void Store::StoreWayfindingPath(const std::string& client, std::string_view ways) {
    const auto c = lookUp(client, true);
    std::lock_guard<std::mutex> hold(c->lock);
    c->data.PMap->SetWayfinding(ways, c->data.State.External.MapId);
}

void Store::ClearWayfindingPath(const std::string& client) {
    const auto c = lookUp(client, true);
    std::lock_guard<std::mutex> hold(c->lock);
    c->data.PMap->ClearWayfinding();
}

double Store::DetectPercentMotion(const std::string& client) {
    const auto c = lookUp(client, true);
    std::lock_guard<std::mutex> hold(c->lock);
    return c->data.State.External.Pmotion;
}

bool Store::DetectMotion(const std::string& client) { return DetectPercentMotion(client) > 0.5; }

std::string Store::GetMapId(const std::string& client, std::string_view bytes) {
    json::EpRequestT request = DeserializeEpRequest(bytes);
    const auto c = lookUp(client, true);
    std::lock_guard<std::mutex> hold(c->lock);
    return chooseMap(c->data.BMap, c->data.TsMap, request);
}

bool Store::StoreSiteDevices(const std::string& client, std::string_view bytes) {
    const auto c = lookUp(client, false);
    if (!c) return false;
    const DeviceList list = GetDeviceInfoList(bytes);
    if (!list.ok) return false;
    std::lock_guard<std::mutex> hold(c->lock);
    return c->data.BMap->Store(list.devices);
}

bool Store::StoreMapInfo(const std::string& client, std::string_view maps) {
    const auto c = lookUp(client, false);
    if (!c) return false;
    std::lock_guard<std::mutex> hold(c->lock);
    return c->data.PMap->Store(maps);
}

bool Store::StoreOneMapInfo(const std::string& client, std::string_view map) {
    const auto c = lookUp(client, false);
    if (!c) return false;
    std::lock_guard<std::mutex> hold(c->lock);
    return c->data.PMap->StoreOne(map);
}

bool Store::Insert(const std::string& client, std::string_view record) {
    const auto c = lookUp(client, false);
    if (!c) return false;
    std::lock_guard<std::mutex> hold(c->lock);
    c->data.State.RecordList.emplace_back(record);
    return true;
}

bool Store::View(const std::string& client, const std::function<void(const Data&)>& read) {
    const auto c = lookUp(client, false);
    if (!c) return false;
    std::lock_guard<std::mutex> hold(c->lock);
    read(c->data);
    return true;
}

}  // namespace vesk::loclib::fusion

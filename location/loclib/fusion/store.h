// The per-client engine store: one record of engine data per client id, and the operations the
// exported interface runs on it, each holding the record's lock for its whole work.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "location/loclib/beacons/beacon_map.h"
#include "location/loclib/dr/state.h"
#include "location/loclib/maps/map_history.h"
#include "location/loclib/paths/paths.h"

namespace vesk::loclib::fusion {

// Stored cloud responses kept per client, and their share in the lite packed state.
inline constexpr std::size_t kMaxResponses = 120;
inline constexpr std::size_t kLiteResponses = 31;
// The largest cloud response kept, in bytes of its stored form (the members the engine keeps, as
// the packed state writes them). Real answers keep well under a kilobyte; every estimate packs
// all kept responses, so one far larger would slow every later estimate and swell its answer.
inline constexpr std::size_t kMaxStoredResponseBytes = 8 * 1024;
// Decay of the track-to-map fit per request of history.
inline constexpr double kTransformDecay = 0.95;

// The engine data of one client.
struct Data {
    dr::State State;
    std::shared_ptr<beacons::BeaconMap> BMap = std::make_shared<beacons::BeaconMap>();
    maps::TsMap TsMap;
    std::shared_ptr<paths::PathMap> PMap = std::make_shared<paths::PathMap>();
    std::vector<dr::Response> NewResponses;  // stored since the last estimate, newest first
    std::string LastCollection;
    std::map<double, std::uint32_t> TerminatorTimes;

    // The map view a new state is given: this record's beacon map and path map.
    dr::MapData Map() const { return {BMap, PMap}; }
};

// Wall-clock seconds since 1970.
using WallClock = std::function<double()>;
double SystemWallClock();

// Where the store writes its log lines (without a line end); by default the standard error.
using LogLine = std::function<void(const std::string&)>;
void StandardErrorLine(const std::string& line);

class Store {
public:
    explicit Store(WallClock clock = SystemWallClock, std::string version = {},
                   LogLine log = StandardErrorLine);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Operations that create the client's record when it has none.
    bool InitializeDR(const std::string& client);
    // The answer to one request, run under history key `key`; empty when it cannot be encoded.
    std::string GetLocationEstimate(const std::string& client, std::string_view request,
                                    std::uint64_t key);
    // A response whose stored form is larger than kMaxStoredResponseBytes is left out, with a
    // log line.
    void StoreEpResponse(const std::string& client, std::string_view response,
                         std::int64_t latencyMs);
    void StoreWayfindingPath(const std::string& client, std::string_view ways);
    void ClearWayfindingPath(const std::string& client);
    double DetectPercentMotion(const std::string& client);
    bool DetectMotion(const std::string& client);
    std::string GetMapId(const std::string& client, std::string_view request);

    // Operations on an existing record only: false when the client has none.
    // A list that cannot be read stores nothing and is a failure.
    bool StoreSiteDevices(const std::string& client, std::string_view devices);
    bool StoreMapInfo(const std::string& client, std::string_view maps);
    bool StoreOneMapInfo(const std::string& client, std::string_view map);
    bool Insert(const std::string& client, std::string_view record);

    // Runs `read` on the client's record under its lock; false when there is none.
    bool View(const std::string& client, const std::function<void(const Data&)>& read);

    // Particles handed to every new state (always 0).
    const std::int64_t NPart = 0;

private:
    struct Client {
        std::mutex lock;  // held for each whole operation on the record
        Data data;
    };

    std::shared_ptr<Client> lookUp(const std::string& client, bool create);
    void reset(Data& d);

    WallClock clock_;
    std::string version_;
    LogLine log_;
    std::mutex lock_;  // guards the table
    std::map<std::string, std::shared_ptr<Client>> cache_;
};

}  // namespace vesk::loclib::fusion

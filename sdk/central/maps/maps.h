// Maps: the sites' map lists, the current map, the maps store and the floor-plan image cache and
// downloads.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/base/guarded.h"
#include "platform/network/http_client.h"
#include "sdk/services/models/map.h"

namespace vesk::central {

class CentralManager;
class VSKCentralManagerDelegate;

// A map change asks every known site for its map list; each list goes to the engine and the maps
// store, and the current map's record fills the current map. Its floor-plan image comes from the
// cache, from the app (when the map data source says so) or from an HTTPS download of the SDK,
// which is attached to the map it was asked for and cached under that map's id. Map lists arrive
// on the main queue; the image task runs on a global queue and its result is applied on the main
// queue.
class Maps {
public:
    // The largest floor-plan image accepted, and how long a download may wait on the server
    // (platform::HttpRequest::timeoutSeconds: a slow but steady download goes on).
    static constexpr std::size_t kMaxImageBytes = 32u << 20;
    static constexpr double kImageTimeoutSeconds = 60.0;
    // After a failed floor-plan download the map's lists are asked for again (and the download
    // tried again) no sooner than this; the pause doubles with each failure of the same map, up to
    // the longest.
    static constexpr double kImageRetryPauseSeconds = 30.0;
    static constexpr double kImageRetryLongestPauseSeconds = 600.0;

    explicit Maps(CentralManager& manager) : m_(manager) {}

    // Asks every site in `sites` for its map list; their number is the count awaited.
    void fetchMapDetails();
    // A location answer on the current map, whose image is not cached: asks for the map lists
    // again, unless the current map is in hand and its image download failed within the retry
    // pause (otherwise every answer would bring the lists, the virtual beacons and another
    // download attempt).
    void fetchMapDetailsForUncachedMap();
    // A map list ("maps" reply).
    void restMapsResponse(const nlohmann::json& reply);
    // A map-list query that brought no reply: counted among the lists awaited like one that came,
    // so that the app still hears that all maps are in.
    void mapListMissing();

    // The maps store: the last map of each id (from its record). Thread-safe.
    void setMapByMapId(const nlohmann::json& record, const std::string& id);
    std::map<std::string, services::VSKMap> getMaps() const;
    // The image cache: a copy of the map stored under `id`; storing an absent map does nothing.
    std::optional<services::VSKMap> cachedImagesObjectForKey(const std::string& id) const;
    void cachedImagesSetObjectForKey(const std::optional<services::VSKMap>& map,
                                     const std::string& id);

    // GETs `url` (which must be https) with the size cap and time-out above; `done` runs on the
    // HTTP client's thread.
    void downloadMapWithURLOnComplete(const std::string& url,
                                      std::function<void(platform::HttpResponse)> done);

private:
    void currentMapRecord(const nlohmann::json& record, const std::string& mapId);
    void imageTask(const nlohmann::json& record, const std::string& mapId,
                   const std::weak_ptr<VSKCentralManagerDelegate>& delegate);
    void imageDownloaded(const nlohmann::json& record, const std::string& mapId,
                         const std::weak_ptr<VSKCentralManagerDelegate>& delegate,
                         const platform::HttpResponse& response, double started);
    // The current map when it is the map of `mapId`, else the map its record describes.
    services::VSKMap mapFor(const nlohmann::json& record, const std::string& mapId) const;
    void tellDidUpdateMap(const std::weak_ptr<VSKCentralManagerDelegate>& delegate,
                          const services::VSKMap& map);
    void tellDataSource(const std::string& info);

    // The map ids whose last image download failed: when the next attempt may start, and the
    // pause after the next failure.
    struct ImageRetry {
        double notBefore = 0.0;
        double nextPause = kImageRetryPauseSeconds;
    };
    void noteImageDownload(const std::string& mapId, bool failed);

    CentralManager& m_;
    platform::Guarded<std::map<std::string, ImageRetry>> imageRetries_;
};

}  // namespace vesk::central

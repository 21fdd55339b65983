// The sites' map lists, the current map, the maps store and the image cache.
#include "sdk/central/maps/maps.h"

#include <algorithm>

#include "platform/text/bounded_text.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/engine/central_engine.h"
#include "sdk/central/maps/map_record.h"
#include "sdk/central/site_data/app_calls.h"
#include "sdk/central/site_data/rest_path.h"
#include "sdk/services/logging/bounded_json_text.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

namespace {

using Op = VSKCentralManagerDelegateOp;
using D = VSKCentralManagerDelegate;

// One map list awaited fewer. The count stops at 0: a surplus list does not wrap it around. False
// when nothing was awaited.
bool countMapListIn(CentralFields& f) {
    // Decrements without going below 0: compare_exchange_weak reloads `remaining` on a failed
    // swap, so the loop retries with the latest count. From 2 it goes to 1 and returns true; at 0
    // nothing changes and it returns false.
    std::uint64_t remaining = f.numOfSitesRemaining.load();
    while (remaining > 0 &&
           !f.numOfSitesRemaining.compare_exchange_weak(remaining, remaining - 1)) {
    }
    return remaining > 0;
}

// Records whose "id" is not a string give nothing and are skipped.
std::optional<std::string> mapIdOf(const nlohmann::json& record) {
    if (!record.is_object()) return std::nullopt;
    const auto it = record.find("id");
    if (it == record.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

// Resets both counts to the number of usable site ids and asks for each site's map list;
// restMapsResponse and mapListMissing count the answers down.
void Maps::fetchMapDetails() {
    auto& f = m_.fields();
    // Only the ids a query can be sent for are awaited.
    std::vector<std::string> sites = f.sites.get();
    std::erase_if(sites, [](const std::string& id) { return !restPathSegment(id); });
    f.numOfSites = sites.size();
    f.numOfSitesRemaining = sites.size();
    for (const auto& id : sites) m_.siteData().getMapDetailsForSiteId(id);
}

// The fetch is skipped only while the current map is the chosen one and its image is within a
// retry pause after a failed download.
void Maps::fetchMapDetailsForUncachedMap() {
    auto& f = m_.fields();
    const auto mapId = f.mapID.get();
    const auto current = f.mapObject.get();
    if (mapId && current && current->mapId() == *mapId) {
        const double now = m_.now();
        const bool waiting = imageRetries_.with([&](const auto& retries) {
            const auto it = retries.find(*mapId);
            return it != retries.end() && now < it->second.notBefore;
        });
        if (waiting) return;
    }
    fetchMapDetails();
}

// A success forgets the map's pauses; each failure sets the next allowed time to now plus the
// pause and doubles the pause up to kImageRetryLongestPauseSeconds, so a pause p is followed by
// 2p, 4p and so on.
void Maps::noteImageDownload(const std::string& mapId, bool failed) {
    const double now = m_.now();
    imageRetries_.with([&](auto& retries) {
        if (!failed) {
            retries.erase(mapId);
            return;
        }
        ImageRetry& retry = retries[mapId];
        retry.notBefore = now + retry.nextPause;
        retry.nextPause = std::min(retry.nextPause * 2.0, kImageRetryLongestPauseSeconds);
    });
}

// A site whose list could not be had still counts as answered, so the all-maps callback comes
// after the last site either way.
void Maps::mapListMissing() {
    auto& f = m_.fields();
    // Nothing awaited (a query of an earlier fetch): the callback of that fetch has been given.
    if (!countMapListIn(f)) return;
    if (f.numOfSitesRemaining == 0) {
        m_.tellApp(Op::DidReceivedAllMapsAt, &D::veskManagerDidReceivedAllMapsAt, getMaps(),
                   m_.now());
    }
}

void Maps::restMapsResponse(const nlohmann::json& reply) {
    auto& f = m_.fields();
    services::consoleLine(reply.is_array() ? "response is an array" : "response is a dictionary");
    services::consoleLine("restMapsResponse: " + services::boundedJsonText(reply));
    if (reply.is_array()) {
        // Only an array counts as a site's list; a dictionary reply leaves the count as it is.
        countMapListIn(f);
        std::optional<std::string> text;
        // dump throws on strings that are not valid UTF-8; the store is then skipped but the
        // records are still read.
        try {
            text = reply.dump();
        } catch (const nlohmann::json::exception&) {
            services::VeskLogEvent::logErrorMessage("Error storing map", m_.logCaller());
        }
        if (CentralEngine* engine = m_.engine(); engine && text) engine->StoreMapInfo(*text);

        for (const auto& record : reply) {
            const auto id = mapIdOf(record);
            if (!id) continue;
            setMapByMapId(record, *id);
            services::VeskLogEvent::logVerboseMessage(
                "Map information obtained " + platform::boundedText(*id), m_.logCaller());
            if (appImplements(m_, Op::ReceivedLogMessageForCode)) {
                tellAppLogLine(m_, "Received maps from API", kLogCodeSiteData);
                // substr keeps a shorter id whole.
                m_.uploads().logVerboseMessage("-Received maps(" + id->substr(0, 5) + ") from API");
            }
            // The chosen map's record also becomes the current map.
            if (f.mapID.get() == *id) currentMapRecord(record, *id);
        }
    }
    // Fires on every reply that finds the count at 0, including one that did not count down.
    if (f.numOfSitesRemaining == 0) {
        m_.tellApp(Op::DidReceivedAllMapsAt, &D::veskManagerDidReceivedAllMapsAt, getMaps(),
                   m_.now());
    }
}

// Makes a record the current map: asks for its beacons, announces the coming update, then takes a
// cached image map, starts an image fetch, or announces the map without an image; afterwards adds
// the record's paths and publishes the origin.
void Maps::currentMapRecord(const nlohmann::json& record, const std::string& mapId) {
    auto& f = m_.fields();
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    m_.runtime().globalQueue(platform::GlobalPriority::Default)->post([weak, mapId] {
        if (auto self = weak.lock()) self->siteData().getVBeaconsForMapID(mapId);
    });

    // Filling the current map keeps fields the record does not set.
    services::VSKMap map = f.mapObject.get().value_or(services::VSKMap());
    fillMapFromRecord(map, record);
    const auto cached = cachedImagesObjectForKey(mapId);
    f.didGetMap = true;
    f.mapObject.set(map);
    m_.tellApp(Op::WillUpdateMapAt, &D::veskManagerWillUpdateMapAt, map, m_.now());

    const bool isImage = isImageRecord(record);
    if (cached) {
        // The cached map replaces the one just filled; of this record only the paths, added below,
        // are kept.
        map = *cached;
        f.mapObject.set(map);
        // The cache message is logged once, the flag being cleared by the exchange.
        if (f.isFirstTimeSendingCacheMapLog.exchange(false)) {
            services::VeskLogEvent::logVerboseMessage(
                "Using cached map with ID=" + platform::boundedText(map.mapId().value_or("")),
                m_.logCaller());
        }
        tellAppLogLine(m_, "Found floorplan image from cache", kLogCodeSiteData);
        m_.tellApp(Op::DidUpdateMapAt, &D::veskManagerDidUpdateMapAt, &map, m_.now());
    } else if (isImage && !f.isFetchingMapImage.exchange(true)) {
        map.setMapType(1);
        f.mapObject.set(map);
        std::weak_ptr<VSKCentralManagerDelegate> delegate = f.delegate.get();
        m_.runtime()
            .globalQueue(platform::GlobalPriority::Default)
            ->post([weak, record, mapId, delegate] {
                if (auto self = weak.lock()) self->maps().imageTask(record, mapId, delegate);
            });
    } else {
        map.setMapImage(nullptr);
        map.setMapType(isImage ? 1 : 0);
        f.mapObject.set(map);
        // This message is logged for every map that reaches this branch, image records included.
        services::VeskLogEvent::logVerboseMessage("Google Map was received", m_.logCaller());
        m_.tellApp(Op::DidUpdateMapAt, &D::veskManagerDidUpdateMapAt, &map, m_.now());
    }

    // Paths go onto the stored current map after the branch, and only a valid origin is published;
    // otherwise the invalid coordinate is.
    const services::Coordinate2D origin = f.mapObject.with([&](auto& current) {
        if (!current) return kInvalidCoordinate;
        fillMapPathsFromRecord(*current, record);
        return isValidCoordinate(current->mapOrigin()) ? current->mapOrigin() : kInvalidCoordinate;
    });
    f.mapOrigin.set(origin);
    f.shouldSendMapObjectNullCallback = false;
    tellAppReceiveLog(m_, "Map information obtained from Rest API");
}

// ---- Maps store and image cache ----

void Maps::setMapByMapId(const nlohmann::json& record, const std::string& id) {
    // A null record is ignored; a record with an id already stored replaces that map.
    if (record.is_null()) return;
    m_.fields().mapsObject.with([&](auto& maps) { maps[id] = mapFromRecord(record); });
}

std::map<std::string, services::VSKMap> Maps::getMaps() const {
    return m_.fields().mapsObject.get();
}

std::optional<services::VSKMap> Maps::cachedImagesObjectForKey(const std::string& id) const {
    return m_.fields().cachedImages.with([&](const auto& cache) -> std::optional<services::VSKMap> {
        const auto it = cache.find(id);
        if (it == cache.end()) return std::nullopt;
        return it->second;
    });
}

void Maps::cachedImagesSetObjectForKey(const std::optional<services::VSKMap>& map,
                                       const std::string& id) {
    // An absent map leaves the cache as it is; an id already cached is overwritten.
    if (!map) return;
    m_.fields().cachedImages.with([&](auto& cache) { cache[id] = *map; });
}

}  // namespace vesk::central

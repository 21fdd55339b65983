// The current map's floor-plan image: the app's choice, the SDK's HTTPS download and its result.
#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/text/bounded_text.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/maps/floor_plan_image.h"
#include "sdk/central/maps/map_record.h"
#include "sdk/central/maps/maps.h"
#include "sdk/central/site_data/app_calls.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

namespace {

using Op = VSKCentralManagerDelegateOp;
using DataSourceOp = VSKCentralManagerMapDataSource::Op;

bool isHttpsImageURL(const std::string& url) {
    static constexpr std::string_view kScheme = "https://";
    return url.size() > kScheme.size() &&
           std::equal(kScheme.begin(), kScheme.end(), url.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// Six decimals: 1.5 becomes "1.500000".
std::string secondsText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Why a download gave no image, or nothing when it did.
std::optional<std::string> downloadFailureOf(
    const platform::HttpResponse& response,
    const std::shared_ptr<const services::VSKImage>& image) {
    // The first cause found is reported: a transport error, then a status outside 200–299, then a
    // body that decodes to no image.
    if (!response.error.empty()) return response.error;
    if (response.status < 200 || response.status > 299) {
        return "HTTP status " + std::to_string(response.status);
    }
    if (!image) return std::string("the answer is not an image");
    return std::nullopt;
}

}  // namespace

// Only a delegate that is still alive and implements DidUpdateMapAt is told; the map is passed by
// address for the call only.
void Maps::tellDidUpdateMap(const std::weak_ptr<VSKCentralManagerDelegate>& delegate,
                            const services::VSKMap& map) {
    const auto app = delegate.lock();
    if (app && app->implements(Op::DidUpdateMapAt))
        app->veskManagerDidUpdateMapAt(m_, &map, m_.now());
}

void Maps::tellDataSource(const std::string& info) {
    const auto source = m_.fields().mapDataSource.get().lock();
    if (source && source->implements(DataSourceOp::DownloadMapWithInfo)) {
        source->veskCentralManagerDownloadMapWithInfo(m_, info);
    }
}

// The current map object when it is this map, so fields already set on it are kept; otherwise a
// map built from the record and marked as a floor plan.
services::VSKMap Maps::mapFor(const nlohmann::json& record, const std::string& mapId) const {
    auto current = m_.fields().mapObject.get();
    if (current && current->mapId() == mapId) return *current;
    services::VSKMap map = mapFromRecord(record);
    map.setMapType(1);
    return map;
}

// Without a string "url" the fetch ends at once. Otherwise the address goes onto the current map,
// and either the data source takes over the download or the SDK downloads it, with the result
// handled by imageDownloaded on the main queue.
void Maps::imageTask(const nlohmann::json& record, const std::string& mapId,
                     const std::weak_ptr<VSKCentralManagerDelegate>& delegate) {
    auto& f = m_.fields();
    const auto url = record.find("url");
    if (url == record.end() || !url->is_string()) {
        // Clearing the flag lets a later map record start another fetch.
        f.isFetchingMapImage = false;
        return;
    }
    const std::string address = url->get<std::string>();
    f.mapObject.with([&](auto& current) {
        if (current && current->mapId() == mapId) current->setMapURL(address);
    });
    tellAppLogLine(m_, "Downloading floorplan image", kLogCodeSiteData);

    const auto source = f.mapDataSource.get().lock();
    // A true answer from shouldDownloadMap means the SDK does not download; the map is still
    // announced, without a new image, when it is current.
    if (source && source->implements(DataSourceOp::ShouldDownloadMap) &&
        source->shouldDownloadMap(m_)) {
        tellDataSource("SDK will not download the map");
        f.isFetchingMapImage = false;
        if (f.mapID.get() == mapId) tellDidUpdateMap(delegate, mapFor(record, mapId));
        return;
    }

    const double started = m_.now();
    tellDataSource("Begin downloading...");
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    const platform::QueuePtr main = m_.mainQueue();
    // The HTTP callback is moved onto the main queue and reaches the manager only while it still
    // exists.
    downloadMapWithURLOnComplete(
        address, [weak, main, record, mapId, delegate, started](platform::HttpResponse response) {
            main->post([weak, record, mapId, delegate, started, response = std::move(response)] {
                if (auto self = weak.lock()) {
                    self->maps().imageDownloaded(record, mapId, delegate, response, started);
                }
            });
        });
}

void Maps::downloadMapWithURLOnComplete(const std::string& url,
                                        std::function<void(platform::HttpResponse)> done) {
    // A non-https address gets no request; done is called at once with an error, which
    // imageDownloaded reports as a failure.
    if (!isHttpsImageURL(url)) {
        platform::HttpResponse refused;
        refused.error = "the image address is not an https URL";
        done(std::move(refused));
        return;
    }
    platform::HttpRequest request;
    request.method = "GET";
    request.url = url;
    // The timeout and the body size limit come from the Maps constants.
    request.timeoutSeconds = kImageTimeoutSeconds;
    request.maxBodyBytes = kMaxImageBytes;
    m_.httpClient()->send(std::move(request), std::move(done));
}

void Maps::imageDownloaded(const nlohmann::json& record, const std::string& mapId,
                           const std::weak_ptr<VSKCentralManagerDelegate>& delegate,
                           const platform::HttpResponse& response, double started) {
    auto& f = m_.fields();
    // The map may have changed since the task began: the image is still cached under its own map,
    // but only the current map is announced.
    const bool stillCurrent = f.mapID.get() == mapId;
    const std::string took = secondsText(m_.now() - started);
    // The body is decoded only when there was no transport error.
    const auto image = response.error.empty() ? decodeFloorPlanImage(response.body) : nullptr;
    services::VSKMap map = mapFor(record, mapId);
    const auto failure = downloadFailureOf(response, image);
    // Feeds the retry pause that fetchMapDetailsForUncachedMap waits out.
    noteImageDownload(mapId, failure.has_value());
    if (failure) {
        // Reported and not cached: a later record of this map tries again, after a pause.
        tellDataSource("Download failed after " + took + "s: " + *failure);
        services::VeskLogEvent::logErrorMessage(
            "Floor-plan image of map ID=" + platform::boundedText(mapId) +
                " not downloaded: " + platform::boundedText(*failure),
            m_.logCaller());
    } else {
        tellDataSource("Download complete. Took " + took + "s");
        services::VeskLogEvent::logVerboseMessage(
            "Image Map was received with map ID=" + platform::boundedText(mapId), m_.logCaller());
        map.setMapImage(image);
        f.mapObject.with([&](auto& current) {
            if (current && current->mapId() == mapId) current->setMapImage(image);
        });
        // The first image cached for a map id is kept; a later download does not replace it.
        if (!cachedImagesObjectForKey(mapId)) {
            cachedImagesSetObjectForKey(map, mapId);
            if (stillCurrent) f.didGetMap = true;
        }
    }
    if (stillCurrent) tellDidUpdateMap(delegate, map);
    // Cleared after the announcement, so a new fetch can start only once this one is done.
    f.isFetchingMapImage = false;
}

}  // namespace vesk::central

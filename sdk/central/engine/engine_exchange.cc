/*
 * Sends a serialised location request through the engine and parses the answer. From the answer's
 * LocationEstimates it follows the client's snapped map into the current map, stores the offset
 * and client headings, logs the backend and client records and, when asked, reports the estimates
 * to the app. A missing engine or a non-JSON answer gives a discarded value whose lookups all
 * return null, so every later step still runs, with empty data.
 */
#include "sdk/central/engine/engine_exchange.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "sdk/central/core/central_manager.h"
#include "sdk/central/engine/central_engine.h"
#include "sdk/central/request/app_notices.h"
#include "sdk/services/logging/bounded_json_text.h"
#include "sdk/services/logging/console_logger.h"

namespace vesk::central {

using json = nlohmann::json;
using Op = VSKCentralManagerDelegateOp;
using D = VSKCentralManagerDelegate;

namespace {

// object[key], or null when `object` is no object or lacks the key.
json memberOf(const json& object, const char* key) {
    // Returning null for a non-object lets lookups chain through a missing or discarded level
    // without checks.
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? json() : *it;
}

// The "Heading" of an estimate's pose, or nothing.
std::optional<json> headingOf(const json& estimate, const char* pose) {
    json heading = memberOf(memberOf(estimate, pose), "Heading");
    if (heading.is_null()) return std::nullopt;
    return heading;
}

}  // namespace

json EngineExchange::getAndProcessedDR(std::string_view request, bool report, std::int32_t handle,
                                       AppNotices* later) {
    auto& f = m_.fields();
    std::string answerText;
    bool moving = false;
    if (CentralEngine* engine = m_.engine()) {
        // The estimate and the motion test run back to back on this thread. Without an engine the
        // text stays empty and moving stays false.
        answerText = engine->GetLocationEstimate(request);
        services::consoleLine("DateString: the request is " + std::to_string(handle));
        moving = engine->DetectMotion();
    }
    // The engine's own text, written from its typed records (no nesting a peer can choose): parsed
    // directly, not through the reader of outside JSON.
    json answer = json::parse(answerText, nullptr, false);
    // The parse above does not throw, so empty or malformed text becomes a discarded value. Only
    // the text's size is logged.
    if (answer.is_discarded()) {
        services::consoleLine("err = the engine's answer is not JSON (" +
                              std::to_string(answerText.size()) + " bytes)");
    }
    const json estimates = memberOf(answer, "LocationEstimates");
    const json client = memberOf(estimates, "Client");
    const json offset = memberOf(estimates, "Offset");
    const json backend = memberOf(estimates, "Backend");

    // The map of the engine's client estimate becomes the current map once it is cached.
    const json mapId = memberOf(memberOf(client, "Snapped"), "MapId");
    std::optional<services::VSKMap> cached;
    if (mapId.is_string()) {
        f.cachedImages.with([&](const std::map<std::string, services::VSKMap>& cache) {
            const auto it = cache.find(mapId.get<std::string>());
            if (it != cache.end()) cached = it->second;
        });
    }
    if (cached) {
        const std::string id = mapId.get<std::string>();
        // Only a change of map updates the current map and tells the app; the same cached id twice
        // in a row notifies once.
        if (!id.empty() && id != f.currentDRMapID.get()) {
            f.currentDRMapID.set(id);
            f.mapObject.set(cached);
            tellAppLater(m_, later, Op::DidUpdateDRMapAt, &D::veskManagerDidUpdateDRMapAt, *cached,
                         m_.now());
        }
    } else {
        // An uncached or missing map clears the id, so when that map later appears in the cache it
        // counts as a change and is reported.
        f.currentDRMapID.set("");
    }

    f.drOffset.set(headingOf(offset, "Raw"));
    f.drClient.set(headingOf(client, "Snapped"));
    // A non-object client becomes an empty object so the flag can still be added; the heading
    // callback still receives the unmodified client.
    json clientWithMotion = client.is_object() ? client : json::object();
    clientWithMotion["hasMotion"] = moving;
    // The engine's records carry what the cloud named (map names): bounded lines.
    services::consoleLine("Feature-dr-sdk: The Backend data is " +
                          services::boundedJsonText(backend));
    services::consoleLine("Feature-dr-sdk: The DR data is " + services::boundedJsonText(client));

    if (report) {
        tellAppLater(m_, later, Op::DidUpdateDRHeading, &D::veskManagerDidUpdateDRHeading, client);
        std::vector<services::VSKMap> maps;
        // The list holds the current map when one is set and is empty otherwise.
        if (auto map = f.mapObject.get()) maps.push_back(std::move(*map));
        tellAppLater(m_, later, Op::DidUpdateDRRelativeLocationInMapsAt,
                     &D::veskManagerDidUpdateDRRelativeLocationInMapsAt, clientWithMotion, maps,
                     std::optional<VeskDate>());
        tellAppLater(m_, later, Op::DidUpdateDRBackendRelativeLocationInMapsAt,
                     &D::veskManagerDidUpdateDRBackendRelativeLocationInMapsAt, backend, maps,
                     std::optional<VeskDate>());
    }
    // The answer is returned even when it is discarded, so the caller checks is_discarded itself.
    return answer;
}

}  // namespace vesk::central

// The replies of the site data queries: the dispatcher, site lists and searches, RF recordings,
// virtual beacons and the client record.
#include "sdk/central/core/sensing_seams.h"
#include "sdk/central/maps/maps.h"
#include "sdk/central/site_data/app_calls.h"
#include "sdk/central/site_data/rest_path.h"
#include "sdk/central/site_data/site_data.h"
#include "sdk/services/helpers/data_analytics.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

namespace {

using Op = VSKCentralManagerDelegateOp;
using D = VSKCentralManagerDelegate;

// The text of `key` in `object`, when it is one.
std::optional<std::string> replyText(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The usable "id" texts of the site objects of a site list, in order. Objects without one are
// passed over, and so are ids that cannot stand in a query path ("", "..": no query is sent for
// them, so counting them would leave a load waiting for an answer that never comes).
std::vector<std::string> siteIdsOf(const nlohmann::json& list) {
    std::vector<std::string> ids;
    for (const auto& site : list) {
        if (auto id = replyText(site, "id"); id && restPathSegment(*id)) {
            ids.push_back(std::move(*id));
        }
    }
    return ids;
}

std::string siteIdsText(const std::vector<std::string>& ids) { return boundedJsonText(ids); }

// An RF answer for the current map: its "map_id" is the current map id.
bool isRecordingOfCurrentMap(CentralManager& m, const nlohmann::json& answer) {
    const auto mapId = replyText(answer, "map_id");
    return mapId && m.fields().mapID.get() == *mapId;
}

}  // namespace

void SiteData::didReceiveRestResponseForType(const nlohmann::json& reply, const std::string& type) {
    auto& f = m_.fields();
    // Its query is done: what waits goes out first, so that the cloud has it while this is read.
    restQueries_.settled(type, querySender());
    services::VSKDataAnalytics::sharedInstance().logAnyRXSize(reply);
    f.restQueryResponse.set(reply);
    if (type == "sites") {
        restSiteResponseProcessorWithCheckForNewerBeacons(f.isCheckingForNewerBeacons);
    } else if (type == "beacons") {
        restBeaconsResponse(reply);
        if (f.isCheckingForNewerBeacons) {
            restBeaconResponseCheckingForNewerBeacons();
        } else {
            restBeaconResponseNotCheckingForNewerBeacons();
        }
    } else if (type == "maps") {
        m_.maps().restMapsResponse(reply);
    } else if (type == "vbeacons") {
        restVbeaconsResponse(reply);
    } else if (type == "update-self") {
        getClientInformation();
    } else if (type == "self") {
        m_.tellApp(Op::DidReceivedClientInformation, &D::veskManagerDidReceivedClientInformation,
                   reply);
        std::lock_guard lock(f.lock);
        f.clientInformation.set(reply);
    } else if (type == "rfdiags-start") {
        restStartRFResponse(reply);
    } else if (type == "rfdiags-stop") {
        restStopRFResponse(reply);
    } else if (type == "site_search" && reply.is_array()) {
        for (const auto& site : reply) {
            if (!site.is_object() || site.empty()) continue;
            if (auto id = replyText(site, "id"); id && restPathSegment(*id)) {
                restSiteSearchResponseWithCheckForNewerBeacons({*id}, false);
            }
        }
    }
}

void SiteData::restSiteResponseProcessorWithCheckForNewerBeacons(bool check) {
    auto& f = m_.fields();
    const nlohmann::json reply = f.restQueryResponse.get();
    if (!reply.is_array()) {
        // An error answer ({"status", "detail"}) is not a site list: the sites in hand stay.
        services::VeskLogEvent::logWarnMessage("Site list is not a list: " + boundedJsonText(reply),
                                               m_.logCaller());
        return;
    }
    const std::vector<std::string> ids = siteIdsOf(reply);
    tellAppReceiveLog(m_, "Sites Updated from Rest API");
    const bool logsWithCode = appImplements(m_, Op::ReceivedLogMessageForCode);
    if (logsWithCode) {
        tellAppLog("Received sites from API", kLogCodeSiteData);
        m_.uploads().logVerboseMessage("-Received sites from API:\n" + siteIdsText(ids));
    }
    f.siteCount = static_cast<std::int32_t>(ids.size());
    newerBeaconsCheckIncomplete_ = false;
    deviceListUnanswered_ = false;
    f.sites.set(ids);
    services::VeskLogEvent::logVerboseMessage("Site information obtained " + siteIdsText(ids),
                                              m_.logCaller());
    for (const auto& id : ids) {
        f.isCheckingForNewerBeacons = check;
        getBeaconUUIDDictionaryForSiteId(id);
        if (logsWithCode) {
            tellAppLog("Downloading beacons for siteID", kLogCodeSiteData);
            m_.uploads().logVerboseMessage("-Downloading beacons for siteID(" + id.substr(0, 5) +
                                           ")...");
        }
    }
}

void SiteData::restSiteSearchResponseWithCheckForNewerBeacons(const std::vector<std::string>& ids,
                                                              bool check) {
    auto& f = m_.fields();
    f.isCheckingForNewerBeacons = check;
    tellAppReceiveLog(m_, "Sites Updated from Rest API");
    const bool logsWithCode = appImplements(m_, Op::ReceivedLogMessageForCode);
    if (logsWithCode) {
        tellAppLog("Received sites from API", kLogCodeSiteData);
        m_.uploads().logVerboseMessage("-Received sites from API:\n" + siteIdsText(ids));
    }
    f.sites.set(ids);
    f.siteCount = static_cast<std::int32_t>(ids.size());
    newerBeaconsCheckIncomplete_ = false;
    deviceListUnanswered_ = false;
    for (const auto& id : ids) {
        getBeaconUUIDDictionaryForSiteId(id);
        if (logsWithCode) {
            tellAppLog("Downloading beacons for siteID", kLogCodeSiteData);
            m_.uploads().logVerboseMessage("-Downloading beacons for siteID(" + id.substr(0, 5) +
                                           ")...");
        }
    }
}

void SiteData::restStartRFResponse(const nlohmann::json& answer) {
    if (!isRecordingOfCurrentMap(m_, answer)) return;
    const std::string id = replyText(answer, "id").value_or("");
    m_.tellApp(Op::OnStartRFRecordingResponseWithIsSuccessAndMessage,
               &D::veskManagerOnStartRFRecordingResponseWithIsSuccessAndMessage, id, !id.empty(),
               answer);
}

void SiteData::restStopRFResponse(const nlohmann::json& answer) {
    if (!isRecordingOfCurrentMap(m_, answer)) return;
    const bool success = !replyText(answer, "id").value_or("").empty();
    m_.tellApp(Op::OnStopRFRecordingResponseWithMessage,
               &D::veskManagerOnStopRFRecordingResponseWithMessage, success, answer);
}

void SiteData::restVbeaconsResponse(const nlohmann::json& reply) {
    if (reply.is_array()) {
        if (const auto proximity = m_.proximityManager()) proximity->updateBeacons(reply);
        services::VeskLogEvent::logVerboseMessage(
            "Virtual beacon information obtained " + boundedJsonText(reply), m_.logCaller());
    }
    tellAppLog("Received virtual beacons from API", kLogCodeSiteData);
    m_.tellApp(Op::DidReceivedVirtualBeacons, &D::veskManagerDidReceivedVirtualBeacons,
               reply.is_array() ? reply : nlohmann::json::array({reply}));
}

void SiteData::didFailRestQueryForType(const std::string& type) {
    restQueries_.settled(type, querySender());
    restQueryFailed(type);
}

void SiteData::restQueryFailed(const std::string& type) {
    services::VeskLogEvent::logWarnMessage(
        "REST query \"" + platform::boundedText(type) + "\" brought no reply", m_.logCaller());
    if (type == "beacons") {
        deviceListMissing();
    } else if (type == "maps") {
        m_.maps().mapListMissing();
    } else if (type == "sites") {
        // No load starts without its site list: the refresh asks for it again.
        refreshSoon();
    }
}

void SiteData::restQueriesLost() {
    std::vector<RestQuery> again;
    for (auto& query : restQueries_.lost()) {
        if (query.isGet()) {
            again.push_back(std::move(query));
        } else {
            // Not asked again: the cloud may have done what it asked.
            restQueryFailed(query.type);
        }
    }
    if (again.empty()) return;
    services::VeskLogEvent::logVerboseMessage(
        std::to_string(again.size()) +
            " REST queries of the last connection are asked again on the next one",
        m_.logCaller());
    restQueries_.waitFirst(std::move(again));
}

}  // namespace vesk::central

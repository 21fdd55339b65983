// The REST queries of the site data: sites, devices, maps, zones, virtual beacons, the site search,
// RF recordings and the client record.
#include <ctime>

#include "platform/text/bounded_text.h"
#include "sdk/central/site_data/app_calls.h"
#include "sdk/central/site_data/rest_path.h"
#include "sdk/central/site_data/site_data.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/log_event.h"

namespace vesk::central {

namespace {

// The save of the client record logs under this code; every other query here logs under
// kLogCodeSiteData.
constexpr std::int32_t kSaveClientLogCode = 9;

// "yyyy-MM-dd_HH-mm-ss" in UTC.
std::string rfRecordingName(double secondsSince1970) {
    // The cast drops fractions of a second and gmtime_r works in UTC, so the local time zone never
    // shows; 0.0 gives 1970-01-01_00-00-00.
    const auto seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &utc);
    return text;
}

}  // namespace

void SiteData::tellAppLog(const std::string& text, std::int32_t code) {
    tellAppLogLine(m_, text, code);
}

std::optional<std::string> SiteData::pathWithId(const std::string& prefix, const std::string& id,
                                                const std::string& suffix) {
    // Empty, "." and ".." ids yield nothing; the warning names the prefix and suffix but not the
    // id.
    const auto segment = restPathSegment(id);
    if (!segment) {
        services::VeskLogEvent::logWarnMessage(
            "REST query " + prefix + "..." + suffix + " not sent: the id is empty or not usable",
            m_.logCaller());
        return std::nullopt;
    }
    // E.g. "/sites/", "a b" and "/maps" give "/sites/a%20b/maps".
    return prefix + *segment + suffix;
}

RestQueryWindow::Send SiteData::querySender() {
    // The sender runs under the window's lock, both at submit and whenever waiting queries are
    // drained, so it checks the session again: the session may have gone or disconnected since the
    // query began to wait, and false leaves that query at the head of the queue.
    return [this](const RestQuery& query) {
        const auto session = m_.currentWebSocketManager();
        if (!session || (!query.always && !session->isConnected())) return false;
        if (query.full) {
            session->sendFullRESTQueryAndType(*query.full, query.type);
        } else {
            session->sendRESTQueryAndType(query.path, query.type);
        }
        return true;
    };
}

bool SiteData::submitQuery(RestQuery query) {
    const auto session = m_.currentWebSocketManager();
    // Checked before the window so that a query made while disconnected is dropped rather than
    // queued; of the queries here only the site search sets always.
    if (!session || (!query.always && !session->isConnected())) return false;
    // Copied first because the query is moved into the window while the type is still needed for
    // the warning and the failure report.
    const std::string type = query.type;
    switch (restQueries_.submit(std::move(query), querySender())) {
        case RestQueryWindow::Submitted::Sent:
        // A waiting query counts as sent: it goes out once a reply or a failure frees a slot.
        case RestQueryWindow::Submitted::Waiting:
            return true;
        case RestQueryWindow::Submitted::NotSent:
            return false;
        case RestQueryWindow::Submitted::Refused:
            break;
    }
    services::VeskLogEvent::logWarnMessage(
        "REST query \"" + type + "\" not sent: " + std::to_string(kRestQueriesWaiting) +
            " queries wait already",
        m_.logCaller());
    // Counted as a query that brought nothing, on the main queue where replies are counted.
    std::weak_ptr<CentralManager> weak = m_.weak_from_this();
    m_.mainQueue()->runOrPost([weak, type] {
        if (auto self = weak.lock()) self->siteData().restQueryFailed(type);
    });
    return false;
}

// Path queries never set always, so they need a connection, and the result is not used.
void SiteData::sendPathQuery(const std::string& path, const std::string& type) {
    (void)submitQuery({type, path, std::nullopt, false});
}

bool SiteData::sendFullQuery(const nlohmann::json& query, const std::string& type, bool always) {
    return submitQuery({type, {}, query, always});
}

// Drains waiting queries while there is room and the session takes them; the first one it refuses
// stops the drain.
void SiteData::sendWaitingQueries() { restQueries_.sendWaiting(querySender()); }

void SiteData::getSiteDictionary() {
    tellAppLog("Downloading sites...", kLogCodeSiteData);
    sendPathQuery("/sites", "sites");
}

void SiteData::getBeaconUUIDDictionaryForSiteId(const std::string& siteId) {
    tellAppLog("Downloading beacons for siteID(" + platform::boundedText(siteId) + ")",
               kLogCodeSiteData);
    // With an unusable site id only the log line is given.
    if (const auto path = pathWithId("/sites/", siteId, "/devices"))
        sendPathQuery(*path, "beacons");
}

void SiteData::getMapDetailsForSiteId(const std::string& siteId) {
    tellAppLog("Downloading maps for siteID(" + platform::boundedText(siteId) + ")",
               kLogCodeSiteData);
    if (const auto path = pathWithId("/sites/", siteId, "/maps")) sendPathQuery(*path, "maps");
}

void SiteData::getZonesDetailsForSiteId(const std::string& siteId) {
    tellAppLog("Downloading zones...", kLogCodeSiteData);
    if (const auto path = pathWithId("/sites/", siteId, "/stats/zones")) {
        sendPathQuery(*path, "zones");
    }
}

void SiteData::getVBeaconsForMapID(const std::string& mapId) {
    tellAppLog("Downloading virtual beacons...", kLogCodeSiteData);
    if (const auto path = pathWithId("/maps/", mapId, "/vbeacons"))
        sendPathQuery(*path, "vbeacons");
}

void SiteData::getSiteFromBeaconID(const sensing::SiteSearchCache& beacons) {
    // The scanner's namespace-to-instances cache becomes the JSON of eddystone_uids through its
    // nlohmann conversion.
    const nlohmann::json uids = beacons;
    services::consoleLine("beaconInfo: " + boundedJsonText(uids));
    // Sent with always set, so the search can go out while the session is not connected.
    sendFullQuery(
        {{"method", "POST"}, {"url", "/sites/search"}, {"payload", {{"eddystone_uids", uids}}}},
        "site_search", true);
}

void SiteData::startRFRecordingWithFloorNameWithSurveyIdWithSurveyName(
    const std::string& siteId, const std::string& /*floorName*/,
    const std::optional<std::string>& surveyId, const std::optional<std::string>& /*surveyName*/) {
    tellAppLog("starting RF Recording...", kLogCodeSiteData);
    nlohmann::json recording = {
        {"name", rfRecordingName(m_.now())}, {"type", "sdkclient"}, {"duration", 180}};
    // The floor and survey names are not part of the payload; the survey id goes in only when
    // given.
    if (surveyId) recording["sitesurvey_path_id"] = *surveyId;
    if (const auto path = pathWithId("/sites/", siteId, "/rfdiags")) {
        // The recording counts as started only once its query has gone to the cloud.
        if (sendFullQuery({{"method", "POST"}, {"url", *path}, {"payload", recording}},
                          "rfdiags-start", false)) {
            m_.fields().isStartRfRecordingInitiated = true;
        }
    }
}

void SiteData::stopRFRecordingWithRequestBodyAndRecordingId(const std::string& siteId,
                                                            const nlohmann::json& body,
                                                            const std::string& recordingId) {
    // Cleared before any id check, so even a stop that sends nothing ends the started state.
    m_.fields().isStartRfRecordingInitiated = false;
    tellAppLog("stopping RF Recording...", kLogCodeSiteData);
    // The site path ends in a slash and the recording id is encoded on its own: site s1 and
    // recording r/2 give /sites/s1/rfdiags/r%2F2/stop.
    const auto site = pathWithId("/sites/", siteId, "/rfdiags/");
    const auto recording = restPathSegment(recordingId);
    if (!site || !recording) return;
    sendFullQuery({{"method", "POST"},
                   {"url", *site + *recording + "/stop"},
                   {"payload", body.is_null() ? nlohmann::json::object() : body}},
                  "rfdiags-stop", false);
}

void SiteData::getClientInformation() {
    tellAppLog("Downloading client information", kLogCodeSiteData);
    // A full query with method GET, so isGet treats it as repeatable after a lost connection.
    sendFullQuery({{"method", "GET"}, {"url", "/self"}}, "self", false);
}

void SiteData::saveClientInformation(const nlohmann::json& client) {
    tellAppLog("Saving client information", kSaveClientLogCode);
    // The log line is given before this check, so it appears even when nothing is sent.
    if (!client.is_object()) return;
    sendFullQuery({{"method", "PUT"}, {"url", "/self"}, {"payload", client}}, "update-self", false);
}

}  // namespace vesk::central

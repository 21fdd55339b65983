// SiteData: the REST queries for the organisation's sites, devices, maps, zones, virtual beacons,
// RF recordings and the client record, their replies, and the organisation's beacon lists.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/runtime/timer.h"
#include "sdk/central/site_data/rest_query_window.h"
#include "sdk/sensing/beacon_manager.h"

namespace vesk::central {

class CentralManager;

// Queries may be sent from any thread; replies arrive on the main queue, where the beacon lists are
// merged and handed to the scanner. Every query with an app log line gives that line (code 3, or 9
// for a save) first, then is sent only while the cloud session is connected (the site search
// always); a query made while it is not is dropped. Ids are percent-encoded into the paths; an
// empty id sends nothing.
//
// At most kRestQueriesInFlight queries wait for their replies at a time; the others wait in the
// order they were made and go out as replies and failures come in (see RestQueryWindow). Every
// query that goes out ends in its reply or a failure: a query whose reply cannot come (its handle
// was taken again, no reply came within the session's REST reply time-out, its reply does not
// decode, or too many wait) counts as failed, so a device list or map list that fails still counts
// as one of those awaited, and a load ends with the lists that came. When the connection ends, the
// GET queries still out are asked again on the next one (their replies cannot come any more), and
// the others count as failed.
//
// What failed is asked again as the refresh asks: a load of the beacon lists that the site list or
// a device list left without a reply brings the 6-hour refresh (the site list, then each site's
// device list, checked against the lists in hand) forward to kRefreshRetryFirstPause later, and
// each further such load doubles the pause up to kRefreshRetryLongestPause; a load with every reply
// sets it back. The site search goes out again by itself with the next request tick that hears an
// unknown site's beacon, and the map lists with the next location response that names a map not
// in hand.
class SiteData {
public:
    static constexpr double kRefreshRetryFirstPause = 60.0;
    static constexpr double kRefreshRetryLongestPause = 600.0;

    explicit SiteData(CentralManager& manager) : m_(manager) {}

    // ---- Queries ----
    void getSiteDictionary();                                          // "/sites"
    void getBeaconUUIDDictionaryForSiteId(const std::string& siteId);  // device list
    void getMapDetailsForSiteId(const std::string& siteId);            // map list
    void getZonesDetailsForSiteId(const std::string& siteId);
    void getVBeaconsForMapID(const std::string& mapId);
    // The sites of the Eddystone UIDs the scanner heard (namespace -> instances).
    void getSiteFromBeaconID(const sensing::SiteSearchCache& beacons);
    // Starts an RF recording of 180 s named by the UTC time; the survey id is sent when given.
    void startRFRecordingWithFloorNameWithSurveyIdWithSurveyName(
        const std::string& siteId, const std::string& floorName,
        const std::optional<std::string>& surveyId, const std::optional<std::string>& surveyName);
    // Stops one; a null body is sent as an empty object.
    void stopRFRecordingWithRequestBodyAndRecordingId(const std::string& siteId,
                                                      const nlohmann::json& body,
                                                      const std::string& recordingId);
    // The client record ("/self"), after every connection.
    void getClientInformation();
    // Saves the client record; anything but an object is not sent.
    void saveClientInformation(const nlohmann::json& client);

    // ---- Small operations of the app ----
    // The client record's "name", or "Anonymous" without one: the device name of requests.
    std::string getClientName() const;
    void updateEverythingWhenSiteIdChangesTo(const std::string& siteId);
    void requestBeaconUUIDsForSiteId(const std::string& siteId);
    // The zone statistics of every known site.
    void fetchZonesDetails();
    // The app's message entries for the next location request.
    void alert(const nlohmann::json& message);
    // The proximity of the virtual beacons to a point (metres on the current map).
    void startVirtualBeaconProximity(double x, double y);

    // ---- Replies (main queue) ----
    // A decoded REST reply and the type of its query.
    void didReceiveRestResponseForType(const nlohmann::json& reply, const std::string& type);
    void restSiteResponseProcessorWithCheckForNewerBeacons(bool check);
    void restSiteSearchResponseWithCheckForNewerBeacons(const std::vector<std::string>& ids,
                                                        bool check);
    void restStartRFResponse(const nlohmann::json& answer);
    void restStopRFResponse(const nlohmann::json& answer);
    void restVbeaconsResponse(const nlohmann::json& reply);
    // A query of `type` that went out will bring no reply.
    void didFailRestQueryForType(const std::string& type);
    // A new connection is started: the replies of the queries still out cannot come.
    void restQueriesLost();
    // Sends the queries that wait, as room allows (the session has connected).
    void sendWaitingQueries();

    // ---- Beacon lists from the device lists (main queue) ----
    // Hands a device list to the engine.
    void restBeaconsResponse(const nlohmann::json& deviceList);
    // First load of the device list in the last reply: merged into the lists in hand; the last
    // awaited one hands them over.
    void restBeaconResponseNotCheckingForNewerBeacons();
    // Newer-beacons check: merged into a list of its own, compared with the lists in hand when the
    // last awaited one arrives, and applied as a first load is when it differs.
    void restBeaconResponseCheckingForNewerBeacons();
    // Hands the lists to the scanner, the app, the event bus and the OS-location wrapper, resumes
    // the requests and arms the 6-hour refresh.
    void convertToUUIDAndStartSending();
    // The hand-over without normalisation, app callback, bus event or refresh.
    void beaconListUpdateAndStartSending();
    // (Re)starts the 6-hour refresh timer; its first tick comes at once.
    void compareBeaconTimer();
    // A stop of the request timer ends the refresh timer; the next start re-arms it for the time
    // its next tick was due (at once when that has passed). Nothing before the first hand-over.
    void pauseBeaconTimer();
    void resumeBeaconTimer();
    // A refresh: the next device lists are checked against the lists in hand.
    void compareBeaconList();

private:
    // Sends a path query / a full query when the session is connected (or waits its turn).
    void sendPathQuery(const std::string& path, const std::string& type);
    // True when the query was handed to the session or waits its turn.
    bool sendFullQuery(const nlohmann::json& query, const std::string& type, bool always);
    bool submitQuery(RestQuery query);
    // "<prefix><encoded id><suffix>", or nothing (with a warning) for an unusable id.
    std::optional<std::string> pathWithId(const std::string& prefix, const std::string& id,
                                          const std::string& suffix);
    void tellAppLog(const std::string& text, std::int32_t code);
    // Arms the refresh's next tick `delay` seconds from now, replacing the armed one; with
    // `after`, only when no arm or stop came since the tick of that generation. False when not.
    bool armBeaconTimer(double delay, std::optional<std::uint64_t> after);
    // The same, under beaconListRefreshTimer's lock, which holds `timer`.
    void armBeaconTimerLocked(platform::TimerPtr& timer, double delay);
    void refreshTick(std::uint64_t generation);
    // A load missed replies: the refresh comes after the retry pause, unless it is due sooner.
    void refreshSoon();
    // The load has ended: a refresh is owed when a device list brought no reply; otherwise the
    // retry pause starts afresh.
    void loadEnded();
    // What is awaited of a query of `type` that brought nothing counts as done.
    void restQueryFailed(const std::string& type);
    // One awaited device list that did not come: counted as a first load or check counts a list.
    void deviceListMissing();
    // The end of a newer-beacons check when its last awaited list is in.
    void finishNewerBeaconsCheck();
    void finishFirstLoad();
    void applyCheckedLists();
    RestQueryWindow::Send querySender();

    CentralManager& m_;
    RestQueryWindow restQueries_;
    // A device list of the newer-beacons check in progress did not come, or was no list: the check
    // cannot tell the lists changed, so the lists in hand stay (main queue).
    bool newerBeaconsCheckIncomplete_ = false;
    // A device list of the load in progress brought no reply (main queue).
    bool deviceListUnanswered_ = false;
};

}  // namespace vesk::central

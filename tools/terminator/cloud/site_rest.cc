/*
 * Answers REST queries that arrive as WebSocket payloads. readRestQuery turns a payload into a
 * method, a path and an optional body. SiteRest::answer splits the path into segments and routes
 * on their count and names to the site file's lookups, to the client record, or to rfdiags for RF
 * recordings. The client record and the open recordings are the only state that changes; each
 * access to them holds mutex_. Errors are JSON answers from error, so every query gets a reply
 * object.
 */
#include "tools/terminator/cloud/site_rest.h"

#include <charconv>
#include <vector>

#include "platform/text/outside_json.h"

namespace vesk::terminator {

using nlohmann::json;

namespace {

// Drops the query string, then splits on '/' and skips empty pieces: "/sites//x/?a=1" gives
// ["sites", "x"], so doubled or trailing slashes route the same.
std::vector<std::string> segmentsOf(std::string_view path) {
    path = path.substr(0, path.find('?'));
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return segments;
}

// A member of the client's payload: taken when it has the expected type, else the fallback.
json memberOr(const json& object, const char* key, json fallback) {
    const auto it = object.find(key);
    if (it == object.end()) return fallback;
    // Any two numbers count as one type, so a duration of 90.5 is kept against the integer
    // fallback, while a duration of "90" falls back to 180.
    if (it->type() != fallback.type() && !(it->is_number() && fallback.is_number()))
        return fallback;
    return *it;
}

constexpr std::string_view kRecordingPrefix = "rf-";

// N of a recording id "rf-N".
std::optional<std::uint64_t> recordingNumber(std::string_view id) {
    if (!id.starts_with(kRecordingPrefix)) return std::nullopt;
    id.remove_prefix(kRecordingPrefix.size());
    std::uint64_t number = 0;
    const auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), number);
    if (ec != std::errc() || end != id.data() + id.size() || std::to_string(number) != id)
        return std::nullopt;  // not the text this number is written as ("007", "+7")
    return number;
}

bool siteExists(const sim::SiteFile& site, const std::string& id) {
    for (const auto& record : site.sites()) {
        if (record.value("id", "") == id) return true;
    }
    return false;
}

}  // namespace

platform::Result<RestQuery> readRestQuery(std::string_view payload) {
    // A payload beginning with "/" is a GET of that path with no body and is never parsed as JSON.
    if (payload.starts_with("/")) return RestQuery{"GET", std::string(payload), std::nullopt};
    const auto object = platform::readOutsideJson(payload);
    if (object.is_discarded() || !object.is_object()) {
        return platform::makeError("the query is neither a path nor a JSON object");
    }
    const auto method = object.find("method");
    const auto url = object.find("url");
    if (method == object.end() || !method->is_string() || url == object.end() ||
        !url->is_string()) {
        return platform::makeError("the query lacks a \"method\" or a \"url\"");
    }
    RestQuery query{method->get<std::string>(), url->get<std::string>(), std::nullopt};
    // The body is kept whatever its JSON type; each route that uses it checks for an object
    // itself.
    if (const auto body = object.find("payload"); body != object.end()) query.payload = *body;
    return query;
}

json SiteRest::error(int status, std::string detail) {
    return {{"status", status}, {"detail", std::move(detail)}};
}

SiteRest::SiteRest(const sim::SiteFile& site, std::string imageBase, SiteRestLimits limits)
    : site_(site), imageBase_(std::move(imageBase)), limits_(limits), client_(site.client()) {}

json SiteRest::answer(std::string_view payload, const std::string& currentMap) {
    auto query = readRestQuery(payload);
    // An unreadable query is answered with status 400 and the parse message, not failed.
    if (!query) return error(400, query.error().message);
    return answer(*query, currentMap);
}

json SiteRest::answer(const RestQuery& query, const std::string& currentMap) {
    const auto s = segmentsOf(query.path);
    const std::string& method = query.method;
    auto notAllowed = [&] { return error(405, "Method \"" + method + "\" not allowed."); };
    auto found = [&](const json* value) { return value ? *value : error(404, "Not found."); };

    if (s.size() == 1 && s[0] == "sites") {
        return method == "GET" ? site_.sites() : notAllowed();
    }
    if (s.size() == 2 && s[0] == "sites" && s[1] == "search") {
        if (method != "POST") return notAllowed();
        if (!query.payload || !query.payload->is_object()) return site_.sitesForEddystone(json{});
        // A payload without "eddystone_uids" searches with an empty object.
        return site_.sitesForEddystone(query.payload->value("eddystone_uids", json::object()));
    }
    if (s.size() == 1 && s[0] == "self") {
        std::lock_guard lock(mutex_);
        if (method == "GET") return client_;
        if (method != "PUT") return notAllowed();
        // A PUT without an object body changes nothing and returns the current record.
        if (!query.payload || !query.payload->is_object()) return client_;
        // The merge is shallow: update replaces each top-level key whole. It works on a copy, so a
        // PUT refused for size leaves client_ as it was.
        json updated = client_.is_object() ? client_ : json::object();
        updated.update(*query.payload);
        if (updated.dump().size() > limits_.clientRecordBytes) {
            return error(413, "The client record would be too large.");
        }
        client_ = std::move(updated);
        return client_;
    }
    if (s.size() >= 3 && s[0] == "sites") {
        const std::string& id = s[1];
        if (s.size() == 3 && s[2] == "devices") {
            return method == "GET" ? found(site_.devicesOfSite(id)) : notAllowed();
        }
        if (s.size() == 3 && s[2] == "maps") {
            if (method != "GET") return notAllowed();
            auto maps = site_.mapsOfSite(id, imageBase_);
            return maps ? *maps : error(404, "Not found.");
        }
        if (s.size() == 4 && s[2] == "stats" && s[3] == "zones") {
            return method == "GET" ? found(site_.zonesOfSite(id)) : notAllowed();
        }
        // Matches both the start form "/sites/ID/rfdiags" and the stop form
        // "/sites/ID/rfdiags/RID/stop"; only the five-segment form passes a recording id.
        if (s[2] == "rfdiags" && (s.size() == 3 || (s.size() == 5 && s[4] == "stop"))) {
            if (method != "POST") return notAllowed();
            return rfdiags(id, s.size() == 5 ? s[3] : "", query, currentMap);
        }
    }
    if (s.size() == 3 && s[0] == "maps" && s[2] == "vbeacons") {
        return method == "GET" ? found(site_.virtualBeaconsOfMap(s[1])) : notAllowed();
    }
    return error(404, "Not found.");
}

json SiteRest::rfdiags(const std::string& siteId, const std::string& recordingId,
                       const RestQuery& query, const std::string& currentMap) {
    if (!siteExists(site_, siteId)) return error(404, "Not found.");
    std::lock_guard lock(mutex_);
    if (!recordingId.empty()) {
        const auto number = recordingNumber(recordingId);
        const auto it = number ? recordings_.find(*number) : recordings_.end();
        // A recording can be stopped only through the site it was started on; another site's path
        // gets 404 and the recording stays open.
        if (it == recordings_.end() || it->second.value("site_id", "") != siteId) {
            return error(404, "Not found.");
        }
        json answer = {{"id", recordingId},
                       {"map_id", it->second["map_id"]},
                       {"site_id", siteId},
                       {"stopped", true}};
        // The stop erases the recording, so stopping it a second time gives 404.
        recordings_.erase(it);
        return answer;
    }
    // Without a current map, the first floor of this site in the site file's order supplies the
    // map id; a site with no floors leaves it empty.
    std::string mapId = currentMap;
    if (mapId.empty()) {
        for (const auto& floor : site_.floors()) {
            if (floor.siteId == siteId) {
                mapId = floor.mapId;
                break;
            }
        }
    }
    // Numbers only rise and are never reused, even after stops or evictions.
    const std::uint64_t number = nextRecording_++;
    const std::string id = std::string(kRecordingPrefix) + std::to_string(number);
    const json body = query.payload && query.payload->is_object() ? *query.payload : json::object();
    json answer = {{"id", id},
                   {"map_id", mapId},
                   {"site_id", siteId},
                   {"name", memberOr(body, "name", "")},
                   {"type", memberOr(body, "type", "sdkclient")},
                   {"duration", memberOr(body, "duration", 180)}};
    // The std::map orders by number, so eviction drops the oldest open recordings first: with a
    // limit of 256, the 257th open start evicts the oldest still open.
    recordings_[number] = answer;
    while (recordings_.size() > limits_.openRecordings) recordings_.erase(recordings_.begin());
    return answer;
}

}  // namespace vesk::terminator

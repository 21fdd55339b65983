// SiteRest: the answers to REST queries over the WebSocket, from a site file.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "tools/sim/site_file.h"

namespace vesk::terminator {

// A REST query as it travels: the path form (the payload is the path, a GET) or the full form
// (a JSON object with "method", "url" and an optional "payload").
struct RestQuery {
    std::string method;
    std::string path;
    std::optional<nlohmann::json> payload;
};

// Reads a query payload. Fails on a payload that is neither a path beginning with "/" nor a JSON
// object with a string "method" and a string "url".
platform::Result<RestQuery> readRestQuery(std::string_view payload);

// What the clients' writes to the REST answers may hold.
struct SiteRestLimits {
    std::size_t clientRecordBytes = 64 * 1024;  // the client record, as JSON text
    std::size_t openRecordings = 256;           // RF recordings started and not stopped
};

// Answers the queries of the SDK's query set from a site file (docs/site-file.md lists them).
// Anything else, and an id the file does not know, gets the error object
// {"status": 404, "detail": "Not found."}; a known path with another method gets
// {"status": 405, "detail": "Method \"X\" not allowed."}; an unreadable query gets
// {"status": 400, "detail": ...}. A PUT of "/self" merges its object payload into the client
// record, which later GETs return; a PUT that would make the record larger than
// `SiteRestLimits::clientRecordBytes` is refused with {"status": 413, ...} and changes nothing. RF
// recordings: "POST /sites/ID/rfdiags" starts one and answers {"id", "map_id", "site_id", "name",
// "type", "duration"}; "POST /sites/ID/rfdiags/RID/stop" stops it and answers {"id", "map_id",
// "site_id", "stopped": true}. Of the recordings started and not stopped, the newest
// `SiteRestLimits::openRecordings` are kept (an older one is answered as unknown). Thread-safe.
class SiteRest {
public:
    // `imageBase` replaces "{image_base}" in map URLs (the terminator's HTTPS floor-plan address).
    SiteRest(const sim::SiteFile& site, std::string imageBase, SiteRestLimits limits = {});

    // `currentMap` is the map the asking client was last located on (the map of a new RF
    // recording); empty when none.
    nlohmann::json answer(const RestQuery& query, const std::string& currentMap);
    nlohmann::json answer(std::string_view payload, const std::string& currentMap);

    static nlohmann::json error(int status, std::string detail);

private:
    nlohmann::json rfdiags(const std::string& siteId, const std::string& rest,
                           const RestQuery& query, const std::string& currentMap);

    const sim::SiteFile& site_;
    const std::string imageBase_;
    const SiteRestLimits limits_;
    std::mutex mutex_;
    nlohmann::json client_;
    std::map<std::uint64_t, nlohmann::json> recordings_;  // number of "rf-N" → start answer
    std::uint64_t nextRecording_ = 1;
};

}  // namespace vesk::terminator

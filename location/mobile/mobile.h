// The engine's exported interface: the only door into the on-device location engine. Records
// travel as JSON text; every call waits for the engine's start and runs on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/engine_version.h"  // vesk::MobileDR_VERSION, the engine build's 40-hex-digit id

namespace vesk::mobile {

// Every operation works on the one client record of the process (client id ""). The first call
// of an operation marked (creates) makes that record; the site-data stores and MobileInsert need
// it to exist and answer false before (the central manager resets the engine first).

// Resets the engine state; keeps the site data, map history and stored responses. Always true.
// (creates)
bool MobileInitializeDR();

// A JSON list of site devices into the beacon map. False when there is no record yet, or when
// the text is not a list of devices that can be read to its end (then nothing is stored).
bool MobileStoreSiteDevices(std::string_view devices);
// A JSON array of map records (path graphs, geo-reference, configuration), or one record.
// False when there is no record yet, or for empty or unreadable text.
bool MobileStoreMapInfo(std::string_view maps);
bool MobileStoreOneMapInfo(std::string_view map);

// One estimate: the location request in, the request with the engine's estimates, its version
// and packed states out; the history key of the estimate is written into "Sequence"."Id" so the
// cloud's answer can be filed under it. Empty when the answer cannot be encoded. (creates)
std::string MobileGetLocationEstimate(std::string_view request);
// A cloud location response and its latency in whole milliseconds. (creates)
void MobileStoreEpResponse(std::string_view response, std::int64_t latencyMs);

// The wayfinding path (a JSON list of path segments) for the current map, and its removal.
// (creates)
void MobileStoreWayfindingPath(std::string_view ways);
void MobileClearWayfindingPath();

// Appends a JSON record to the state's record list, which the next estimate's full packed state
// carries. False when there is no record yet.
bool MobileInsert(std::string_view record);

// Probability of motion of the last estimate, and whether it is above 0.5. (creates)
double MobileDetectPercentMotion();
bool MobileDetectMotion();

// The current-map choice for a request (appends to the map history like an estimate). (creates)
std::string MobileGetMapId(std::string_view request);

// Always true; setting it has no effect.
bool MobileGetUseLE();
void MobileSetUseLE(bool use);

// The history key the next estimate uses; raised by one per estimate.
std::int64_t MobileGetSEQUENCE_ID();
void MobileSetSEQUENCE_ID(std::int64_t value);

}  // namespace vesk::mobile

// Sightings the scanner keeps between drains, and the beam records made of them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vesk::sensing {

// One parsed advertisement that the scanner keeps until the next drain.
struct BeaconSighting {
    std::string uuid;       // lower case
    std::int32_t rssi = 0;  // dBm
    std::string major;      // decimal text
    std::string minor;      // decimal text
    std::string type;       // "Altbeacon", "Eddystone", "SRsp-iBeacon" or "TestLabBeacon"
    std::string frame;  // frame text, "iBeacon" for a scan response, "TestBeacon" in the test lab

    bool operator==(const BeaconSighting&) const = default;
    // {"UUID", "RSSI", "Major", "Minor", "Type", "Frame"}
    nlohmann::json toJson() const;
};

// One beacon heard and accepted since the last drain: the entry of the location request's "Beacon"
// list.
struct BeamRecord {
    std::string uuid;
    std::string major;
    std::string minor;
    std::int32_t txPower = 100;       // dBm from the third party beacon list, 100 when unknown
    std::vector<std::int32_t> rssis;  // in arrival order; never empty
    std::string frame;                // the frame of the first accepted sighting

    bool operator==(const BeamRecord&) const = default;
    // {"UUID", "Major", "Minor", "TxPower", "RSSIs", "Frame"}
    nlohmann::json toJson() const;
};

nlohmann::json toJson(const std::vector<BeamRecord>& records);

}  // namespace vesk::sensing

/*
 * Turns sightings and beam records into JSON objects with fixed capitalized keys, and a record
 * list into an array in list order; an empty list gives an empty array rather than null.
 */
#include "sdk/sensing/beacon_records.h"

namespace vesk::sensing {

nlohmann::json BeaconSighting::toJson() const {
    return {{"UUID", uuid},   {"RSSI", rssi}, {"Major", major},
            {"Minor", minor}, {"Type", type}, {"Frame", frame}};
}

nlohmann::json BeamRecord::toJson() const {
    return {{"UUID", uuid},       {"Major", major}, {"Minor", minor},
            {"TxPower", txPower}, {"RSSIs", rssis}, {"Frame", frame}};
}

nlohmann::json toJson(const std::vector<BeamRecord>& records) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& record : records) array.push_back(record.toJson());
    return array;
}

}  // namespace vesk::sensing

// SiteData: the REST queries for the organisation's sites, devices, maps, virtual beacons and the
// client record, and their replies.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "sdk/sensing/beacon_manager.h"

namespace vesk::central {

class CentralManager;

// Built with the site data work; until then these do nothing.
class SiteData {
public:
    explicit SiteData(CentralManager& manager) : m_(manager) {}

    // The client-information query ("/self"), after every connection.
    void getClientInformation();
    // A decoded REST reply and the type of its query (main queue).
    void didReceiveRestResponseForType(const nlohmann::json& reply, const std::string& type);
    // The site search for the Eddystone beacons the scanner heard (home until site data is
    // built).
    void getSiteFromBeaconID(const sensing::SiteSearchCache& beacons);
    // The client record's "name", or "Anonymous" without one: the device name of requests.
    std::string getClientName() const;

private:
    [[maybe_unused]] CentralManager& m_;
};

}  // namespace vesk::central

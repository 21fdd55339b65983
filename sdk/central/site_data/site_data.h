// SiteData: the REST queries for the organisation's sites, devices, maps, virtual beacons and the
// client record, and their replies.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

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

private:
    [[maybe_unused]] CentralManager& m_;
};

}  // namespace vesk::central

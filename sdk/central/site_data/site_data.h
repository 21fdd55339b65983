// SiteData: the REST queries for the organisation's sites, devices, maps, virtual beacons and the
// client record, and their replies.
#pragma once

namespace vesk::central {

class CentralManager;

// Built with the site data work; until then these do nothing.
class SiteData {
public:
    explicit SiteData(CentralManager& manager) : m_(manager) {}

    // The client-information query ("/self"), after every connection.
    void getClientInformation();

private:
    [[maybe_unused]] CentralManager& m_;
};

}  // namespace vesk::central

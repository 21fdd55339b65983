// The small site data operations of the app: the client name, site changes, zones, the app's
// message entries and the virtual beacons' proximity.
#include "sdk/central/site_data/site_data.h"

#include "sdk/central/core/central_manager.h"
#include "sdk/central/core/sensing_seams.h"

namespace vesk::central {

std::string SiteData::getClientName() const {
    const nlohmann::json client = m_.fields().clientInformation.get();
    if (client.is_object()) {
        const auto name = client.find("name");
        if (name != client.end() && name->is_string()) return name->get<std::string>();
    }
    return "Anonymous";
}

void SiteData::updateEverythingWhenSiteIdChangesTo(const std::string& siteId) {
    getBeaconUUIDDictionaryForSiteId(siteId);
}

void SiteData::requestBeaconUUIDsForSiteId(const std::string& siteId) {
    getBeaconUUIDDictionaryForSiteId(siteId);
}

void SiteData::fetchZonesDetails() {
    for (const auto& id : m_.fields().sites.get()) getZonesDetailsForSiteId(id);
}

void SiteData::alert(const nlohmann::json& message) { m_.fields().msgDict.set(message); }

void SiteData::startVirtualBeaconProximity(double x, double y) {
    if (const auto proximity = m_.proximityManager()) proximity->startProximityWithLocation(x, y);
}

}  // namespace vesk::central

#include "sdk/central/site_data/site_data.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// Homes of the site data work; see site_data.h.
void SiteData::getClientInformation() {}
void SiteData::didReceiveRestResponseForType(const nlohmann::json& /*reply*/,
                                             const std::string& /*type*/) {}
void SiteData::getSiteFromBeaconID(const sensing::SiteSearchCache&) {}

std::string SiteData::getClientName() const {
    const nlohmann::json client = m_.fields().clientInformation.get();
    if (client.is_object()) {
        const auto name = client.find("name");
        if (name != client.end() && name->is_string()) return name->get<std::string>();
    }
    return "Anonymous";
}

}  // namespace vesk::central

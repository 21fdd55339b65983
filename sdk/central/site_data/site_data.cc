#include "sdk/central/site_data/site_data.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// Homes of the site data work; see site_data.h.
void SiteData::getClientInformation() {}
void SiteData::didReceiveRestResponseForType(const nlohmann::json& /*reply*/,
                                             const std::string& /*type*/) {}

}  // namespace vesk::central

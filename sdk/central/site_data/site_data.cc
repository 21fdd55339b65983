#include "sdk/central/site_data/site_data.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// Home of the site data work; see site_data.h.
void SiteData::getClientInformation() {}

}  // namespace vesk::central

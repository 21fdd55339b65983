// The health wait that follows a health-check ping, and its verdict.
#include "sdk/central/background/background.h"
#include "sdk/central/core/central_manager.h"

namespace vesk::central {

void Background::tellAppMessage(const std::string& text) {
    m_.tellApp(VSKCentralManagerDelegateOp::DidUpdateAppMessageDateUpdated,
               &VSKCentralManagerDelegate::veskManagerDidUpdateAppMessageDateUpdated, text,
               m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(m_.now()));
}

void Background::healthCheckNow() {}
void Background::waitForSometimeForHealthResponse(HealthCheck::Token) {}
void Background::healthWaitTick(HealthCheck::Token) {}

}  // namespace vesk::central

#include "sdk/central/response/response_processing.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// Homes of the response processing work; see response_processing.h.
void ResponseProcessing::waitTillAppIsActive() {}
void ResponseProcessing::clearCurrentMap() {}
void ResponseProcessing::didReceiveLocationResponse(const nlohmann::json& /*response*/) {}
void ResponseProcessing::didReceiveNotificationResponse(
    const std::optional<nlohmann::json>& /*message*/) {}

}  // namespace vesk::central

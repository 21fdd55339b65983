/*
 * Defines response processing entry points with empty bodies: each accepts its arguments, ignores
 * them and returns at once, so a call changes no field of the manager and tells the app nothing.
 */
#include "sdk/central/response/response_processing.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// Homes of the response processing work; see response_processing.h.
void ResponseProcessing::waitTillAppIsActive() {}
void ResponseProcessing::clearCurrentMap() {}
// A location response of any shape, null included, is dropped here.
void ResponseProcessing::didReceiveLocationResponse(const nlohmann::json& /*response*/) {}
void ResponseProcessing::didReceiveNotificationResponse(
    const std::optional<nlohmann::json>& /*message*/) {}
void ResponseProcessing::checkIfErrorWhileSendingLocationRequest(services::VeskDate) {}
void ResponseProcessing::checkIfCorrectiveActionNeedsToBeTaken(
    services::VeskDate, const std::shared_ptr<VSKCentralManagerDelegate>&) {}
void ResponseProcessing::checkIfShouldReportBackLocationAlways(
    const std::string&, const std::shared_ptr<VSKCentralManagerDelegate>&) {}
void ResponseProcessing::checkIfFlipToOSLocation(
    services::VeskDate, const std::shared_ptr<VSKCentralManagerDelegate>&) {}

}  // namespace vesk::central

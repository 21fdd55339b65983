#include "sdk/central/request/request_tick.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// Homes of the location request work; see request_tick.h.
void RequestTick::newSend() {}
void RequestTick::checkAndSendSDKLogs() {}

}  // namespace vesk::central

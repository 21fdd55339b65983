#include "sdk/central/uploads/uploads.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

void Uploads::sendAppLogs(const nlohmann::json& /*log*/) {}

void Uploads::logVerboseMessage(const std::string& text) {
    if (!m_.fields().shouldShowVerboseLogs) return;
    m_.tellApp(VSKCentralManagerDelegateOp::ReceivedVerboseLogMessage,
               &VSKCentralManagerDelegate::managerReceivedVerboseLogMessage, text);
}

}  // namespace vesk::central

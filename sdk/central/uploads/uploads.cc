#include "sdk/central/uploads/uploads.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

void Uploads::sendAppLogs(const nlohmann::json& /*log*/) {}
// The request analytics are a home until the uploads are built; the null-map test that follows them
// runs already.
void Uploads::reportBackToApp(double, services::VeskDate date) {
    m_.responseProcessing().checkForNullMapReporting(m_.fields().delegate.get().lock(), date);
}
void Uploads::dataAnalyticsWithHandle(const nlohmann::json&, std::int32_t) {}

std::uint64_t Uploads::determineLoggingLevel(std::int32_t loggerLevel) {
    switch (loggerLevel) {
        case 0:
            return 4;
        case 1:
            return 0;
        case 2:
            return 1;
        case 3:
            return 2;
        case 4:
            return 3;
        case 5:
            return 4;
        default:
            return 2;
    }
}

void Uploads::logVerboseMessage(const std::string& text) {
    if (!m_.fields().shouldShowVerboseLogs) return;
    m_.tellApp(VSKCentralManagerDelegateOp::ReceivedVerboseLogMessage,
               &VSKCentralManagerDelegate::managerReceivedVerboseLogMessage, text);
}

}  // namespace vesk::central

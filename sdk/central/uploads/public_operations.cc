// The app's operations on logs, diagnostics and request analytics.
#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// The level also becomes the user-set level; the logger gets level + 1 for 0..4, otherwise 3.
void VSKCentralManager::setLogLevel(std::uint64_t level) { impl().uploads().setLogLevel(level); }

void VSKCentralManager::sendLogReport(const std::string& comment) {
    impl().uploads().sendLogReport(comment);
}

// Only whether `logs` is present matters; the log store's own prepared batch is what is uploaded.
void VSKCentralManager::sendSDKLogsAndType(const std::optional<nlohmann::json>& logs,
                                           const std::string& type) {
    impl().uploads().sendSDKLogsAndType(logs, type);
}

// Read from the shared analytics instance rather than from this manager's state.
std::uint64_t VSKCentralManager::getAccumulativeTXSize() const {
    return Uploads::getAccumulativeTXSize();
}

std::uint64_t VSKCentralManager::getAccumulativeRXSize() const {
    return Uploads::getAccumulativeRXSize();
}

}  // namespace vesk::central

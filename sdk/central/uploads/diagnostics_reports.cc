// The manager's side of the diagnostics manager's reports: each passes to its feature.
#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// Passed on unchanged; the uploads side keeps the link statistics on the device and sends nothing.
void CentralManager::didUpdateMetrics(const nlohmann::json& linkStatistics) {
    uploads_.didUpdateMetrics(linkStatistics);
}
void CentralManager::didUpdateLogs(const nlohmann::json& logs) { uploads_.didUpdateLogs(logs); }
// The uploads send a "client-diags" message only while the session is connected and the manager is
// not in micro-location-only mode.
void CentralManager::didUpdateDiagnostics(const nlohmann::json& uuidToMinors) {
    uploads_.didUpdateDiagnostics(uuidToMinors);
}
// Stays optional: with an empty one the uploads send nothing.
void CentralManager::didUpdateSDKLogs(const std::optional<nlohmann::json>& logs) {
    uploads_.didUpdateSDKLogs(logs);
}
// The uploads store the milliseconds as the latency and on the shared point.
void CentralManager::didUpdateLatency(double milliseconds) {
    uploads_.didUpdateLatency(milliseconds);
}
// The unanswered requests are only counted on the device.
void CentralManager::didUpdateUnansweredRequests(const std::map<std::int32_t, double>&) {}
// Each value goes to the field tests unchanged and in the same order.
void CentralManager::
    didUpdateErrorWithActualXActualYCalculatedXCalculatedYMapIdWithPleInterceptCalculatedMotion(
        double error, double actualX, double actualY, double calculatedX, double calculatedY,
        const std::optional<std::string>& mapId, std::int32_t ple, std::int32_t intercept,
        bool calculatedMotion) {
    fieldTests_.didUpdateError(error, actualX, actualY, calculatedX, calculatedY, mapId, ple,
                               intercept, calculatedMotion);
}

}  // namespace vesk::central

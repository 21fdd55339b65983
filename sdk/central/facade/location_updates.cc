// The app's calls that start, stop and steer location updates; the work is the session's.
#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// Each call here forwards to the session with no checks of its own. Any ordering rules, such as
// start before pause, are the session's.
void VSKCentralManager::startLocationUpdates() { impl().session().startLocationUpdates(); }
void VSKCentralManager::stopLocationUpdates() { impl().session().stopLocationUpdates(); }
void VSKCentralManager::connectToCloud() { impl().session().connectToCloud(); }
void VSKCentralManager::disconnectFromCloud() { impl().session().disconnectFromCloud(); }
void VSKCentralManager::pauseLocationUpdates() { impl().session().pauseLocationUpdates(); }
void VSKCentralManager::resumeLocationUpdates() { impl().session().resumeLocationUpdates(); }
// The background calls go to impl().background() rather than to the session.
void VSKCentralManager::requestBackgroundTaskExtension() {
    impl().background().requestBackgroundTaskExtension();
}
void VSKCentralManager::backgroundAppSetting(bool on) {
    impl().background().backgroundAppSetting(on);
}
void VSKCentralManager::wakeUpAppSetting(bool on) { impl().background().wakeUpAppSetting(on); }
// The settings argument is not passed on: updateSettings is called with no arguments, whatever
// JSON the app gives.
void VSKCentralManager::updateSettings(const nlohmann::json& /*settings*/) {
    impl().background().updateSettings();
}
void VSKCentralManager::setAppInfoWithNameAndVersion(const std::string& name,
                                                     const std::string& version) {
    impl().background().setAppInfoWithNameAndVersion(name, version);
}

void VSKCentralManager::setCompassStatus(bool on) { impl().session().setCompassStatus(on); }
// The keep-alive and DR-internals flags are plain writes and reads of the shared fields. No
// sub-manager is told of the change.
void VSKCentralManager::setIfShouldSendKeepAlive(bool on) {
    impl().fields().shouldSendKeepAlive = on;
}
bool VSKCentralManager::getIfShouldSendKeepAlive() const {
    return impl().fields().shouldSendKeepAlive;
}
void VSKCentralManager::setSendDRInternalsAlways(bool on) {
    impl().fields().shouldSendDRInternalsAlways = on;
}
bool VSKCentralManager::getSendDRInternalsAlways() const {
    return impl().fields().shouldSendDRInternalsAlways;
}
// The alerts flag is set through the session, while getIfShouldSendAlerts reads
// fields().shouldSendAlerts directly.
void VSKCentralManager::setIfShouldSendAlerts(bool on) {
    impl().session().setIfShouldSendAlerts(on);
}
bool VSKCentralManager::getIfShouldSendAlerts() const { return impl().fields().shouldSendAlerts; }
void VSKCentralManager::startAssetTransmission() { impl().session().startAssetTransmission(); }
void VSKCentralManager::stopAssetTransmission() { impl().session().stopAssetTransmission(); }

}  // namespace vesk::central

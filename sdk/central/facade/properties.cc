// The app-facing properties.
#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// The delegate is held as a weak_ptr and locked on each read. The getter therefore returns null
// once the app has released its delegate, and the manager never keeps it alive.
std::shared_ptr<VSKCentralManagerDelegate> VSKCentralManager::delegate() const {
    return impl().fields().delegate.get().lock();
}
void VSKCentralManager::setDelegate(std::weak_ptr<VSKCentralManagerDelegate> delegate) {
    impl().fields().delegate.set(std::move(delegate));
}
std::shared_ptr<sensing::VSKProximityDelegate> VSKCentralManager::proximityDelegate() const {
    return impl().fields().proximityDelegate.get().lock();
}
void VSKCentralManager::setProximityDelegate(
    std::weak_ptr<sensing::VSKProximityDelegate> delegate) {
    impl().fields().proximityDelegate.set(std::move(delegate));
}
std::shared_ptr<VSKCentralManagerMapDataSource> VSKCentralManager::mapDataSource() const {
    return impl().fields().mapDataSource.get().lock();
}
void VSKCentralManager::setMapDataSource(std::weak_ptr<VSKCentralManagerMapDataSource> dataSource) {
    impl().fields().mapDataSource.set(std::move(dataSource));
}

// Expands to a getter that load()s the field and a setter that assigns it. The field in fields()
// must have exactly the getter's name.
#define VESK_FLAG_PROPERTY(name, setter)                                         \
    bool VSKCentralManager::name() const { return impl().fields().name.load(); } \
    void VSKCentralManager::setter(bool on) { impl().fields().name = on; }

// Twelve flags. Each setter only stores the bool; nothing else is called when a flag changes.
VESK_FLAG_PROPERTY(isSmoothingEnabled, setIsSmoothingEnabled)
VESK_FLAG_PROPERTY(isRunning, setIsRunning)
VESK_FLAG_PROPERTY(shouldShowVerboseLogs, setShouldShowVerboseLogs)
VESK_FLAG_PROPERTY(shouldSendLocationResponseAlways, setShouldSendLocationResponseAlways)
VESK_FLAG_PROPERTY(shouldSwitchToOSLocation, setShouldSwitchToOSLocation)
VESK_FLAG_PROPERTY(shouldDoJustMicroLocation, setShouldDoJustMicroLocation)
VESK_FLAG_PROPERTY(shouldEnableDebugInfo, setShouldEnableDebugInfo)
VESK_FLAG_PROPERTY(shouldSendDeviceIsMoving, setShouldSendDeviceIsMoving)
VESK_FLAG_PROPERTY(shouldUseUDP, setShouldUseUDP)
VESK_FLAG_PROPERTY(shouldUseDeadReckoning, setShouldUseDeadReckoning)
VESK_FLAG_PROPERTY(shouldSendLogs, setShouldSendLogs)
VESK_FLAG_PROPERTY(shouldSendMillibars, setShouldSendMillibars)
#undef VESK_FLAG_PROPERTY

std::uint64_t VSKCentralManager::smoothingNumber() const {
    return impl().fields().smoothingNumber.load();
}
// Stores the count as given; no range is checked here.
void VSKCentralManager::setSmoothingNumber(std::uint64_t count) {
    impl().fields().smoothingNumber = count;
}
// counter and timeElapsed have no setters here, so the app can only read them.
std::int64_t VSKCentralManager::counter() const { return impl().fields().counter.load(); }
std::int64_t VSKCentralManager::timeElapsed() const { return impl().fields().timeElapsed.load(); }

}  // namespace vesk::central

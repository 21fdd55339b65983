// The app's operations of the field tests.
#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// The three marker overloads share setMarkerInformation. Arguments the caller does not give go in
// as nullopt, so the "Marker" object carries no RecordingId or WaypointName.
void VSKCentralManager::setMarkerInformationWithDateMarkerXAndY(const std::string& date,
                                                                std::int32_t x, std::int32_t y) {
    impl().fieldTests().setMarkerInformation(date, x, y, std::nullopt, std::nullopt);
}

void VSKCentralManager::setMarkerInformationWithDateMarkerXAndYAndRecordingId(
    const std::string& date, std::int32_t x, std::int32_t y, const std::string& recordingId) {
    // An empty recordingId is passed as present, but getMarkerDictionary treats it like none and
    // adds no recording fields.
    impl().fieldTests().setMarkerInformation(date, x, y, recordingId, std::nullopt);
}

void VSKCentralManager::setMarkerInformationWithDateMarkerXAndYAndRecordingIdAndWaypointName(
    const std::string& date, std::int32_t x, std::int32_t y, const std::string& recordingId,
    const std::string& waypointName) {
    impl().fieldTests().setMarkerInformation(date, x, y, recordingId, waypointName);
}

// Sets a walk from the start to the end point with the comment.
void VSKCentralManager::setWalkMarkerInformationWithDateMarkerXAndYEndXAndEndYAndComments(
    const std::string& date, std::int32_t startX, std::int32_t startY, std::int32_t endX,
    std::int32_t endY, const std::string& comment) {
    impl().fieldTests().setWalkMarkerInformation(date, startX, startY, endX, endY, comment);
}

// Each call moves the static point by 1 along one axis and publishes only that axis to the bus.
void VSKCentralManager::incrementStaticX() { impl().fieldTests().moveStaticPoint(1, 0); }
void VSKCentralManager::incrementStaticY() { impl().fieldTests().moveStaticPoint(0, 1); }
void VSKCentralManager::decrementStaticX() { impl().fieldTests().moveStaticPoint(-1, 0); }
void VSKCentralManager::decrementStaticY() { impl().fieldTests().moveStaticPoint(0, -1); }

// Gives the static point as text, such as "(3, -2)".
std::string VSKCentralManager::currentStaticLocation() const {
    return FieldTests::currentStaticLocation(impl().fields());
}

// Reads a copy of the state. The value drops to 0 on each start and stop, and counts each "Marker"
// object built.
std::int32_t VSKCentralManager::getCollectionCounter() const {
    return impl().fields().fieldTest.get().collectionCounter;
}

void VSKCentralManager::spottedVbeacon() { impl().fieldTests().spottedVbeacon(); }
void VSKCentralManager::startDataCollection() { impl().fieldTests().startDataCollection(); }
void VSKCentralManager::stopDataCollection() { impl().fieldTests().stopDataCollection(); }

// The mode is read when collection starts and for each accuracy report. Changing it during a
// collection does not resend the mode to the bus.
bool VSKCentralManager::isStopAndGoDataCollection() const {
    return impl().fields().isStopAndGoDataCollection;
}
void VSKCentralManager::setIsStopAndGoDataCollection(bool on) {
    impl().fields().isStopAndGoDataCollection = on;
}
bool VSKCentralManager::isAccuracyTestingOn() const { return impl().fields().isAccuracyTestingOn; }
// Stored only in the fields; the scanner learns it at the next start or stop of data collection.
void VSKCentralManager::setIsAccuracyTestingOn(bool on) {
    impl().fields().isAccuracyTestingOn = on;
}

// Calls the field tests directly; the delay and the refusal of a duration that is not positive are
// theirs.
void VSKCentralManager::startTestsForDurationInMins(std::int64_t minutes) {
    impl().fieldTests().startTestsForDurationInMins(minutes);
}

// Static, so it reads the walk file without using this manager's state.
std::optional<std::string> VSKCentralManager::readWalkFile() { return FieldTests::readFromFile(); }

}  // namespace vesk::central

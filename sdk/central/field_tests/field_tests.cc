// Markers, the static point, the "Marker" object of each request and the data-collection switch.
#include "sdk/central/field_tests/field_tests.h"

#include "sdk/central/core/central_manager.h"
#include "sdk/cloud/session/vesk_web_socket_manager.h"
#include "sdk/sensing/beacon_manager.h"
#include "sdk/services/event_bus.h"

namespace vesk::central {

using json = nlohmann::json;

// Resets the request analytics: minCounter goes to 0, the time-difference list to empty, and the
// historic table to an empty JSON object.
void FieldTests::initializeTestData() {
    auto& f = m_.fields();
    f.minCounter = 0;
    f.requestInTimeIntsDiffArr.set({});
    f.requestInTimeIntsHistoric.set(json::object());
}

// ---- Markers and the static point ----

void FieldTests::setMarkerInformation(const std::string& date, std::int32_t x, std::int32_t y,
                                      const std::optional<std::string>& recordingId,
                                      const std::optional<std::string>& waypointName) {
    // All fields change under one lock, so a request tick never sees half a marker. The static
    // point restarts at the marker: a static point moved to (12, 20), then a marker at (10, 20),
    // gives static (10, 20). The -1 destination makes stopDataCollection skip the walk end, and
    // isMoving false drops any walk set up earlier.
    m_.fields().fieldTest.with([&](FieldTestState& s) {
        s.markerX = x;
        s.markerY = y;
        s.staticX = x;
        s.staticY = y;
        s.destX = -1;
        s.destY = -1;
        s.collectionTime = date;
        s.isMoving = false;
        s.recordingId = recordingId;
        s.waypointName = waypointName;
    });
}

void FieldTests::moveStaticPoint(std::int32_t dx, std::int32_t dy) {
    // The new position is read inside the lock, and the bus is told after the lock is released.
    // Only a changed axis is published: (1, 0) from (5, 5) sends setStaticX(6) alone, and (0, 0)
    // sends nothing.
    const auto [x, y] = m_.fields().fieldTest.with([&](FieldTestState& s) {
        s.staticX += dx;
        s.staticY += dy;
        return std::pair{s.staticX, s.staticY};
    });
    const auto bus = m_.bus();
    // Without a bus, the move is still kept in the state.
    if (!bus) return;
    if (dx != 0) bus->setStaticX(x);
    if (dy != 0) bus->setStaticY(y);
}

// Works on a copy of the state, giving text such as "(6, 5)".
std::string FieldTests::currentStaticLocation(const CentralFields& fields) {
    const auto s = fields.fieldTest.get();
    return "(" + std::to_string(s.staticX) + ", " + std::to_string(s.staticY) + ")";
}

// Stores the current time in vbeaconSpotDate, then raises didSpotVbeacon.
void FieldTests::spottedVbeacon() {
    auto& f = m_.fields();
    f.vbeaconSpotDate.set(m_.now());
    f.didSpotVbeacon = true;
}

std::optional<json> FieldTests::getMarkerDictionary() {
    auto& f = m_.fields();
    std::int32_t handle = 0;
    // The handle counter is read before the fieldTest lock is taken, and is 0 when there is no
    // session.
    if (const auto session = m_.currentWebSocketManager()) handle = session->getHandleCounter();
    return f.fieldTest.with([&](FieldTestState& s) -> std::optional<json> {
        // While collection is off, nothing is built and the counter is not advanced.
        if (!f.isCollectionOn) return std::nullopt;
        const std::string status = f.collectionStatus.get();
        json marker = json::object();
        marker["Date"] = s.collectionTime;
        // The recording fields appear only for a present, non-empty recordingId. A status of
        // "start" adds IN_PROGRESS and "stop" adds COMPLETED. Any other status, such as "none",
        // adds neither RecordingStatus nor Collection.
        if (s.recordingId && !s.recordingId->empty()) {
            marker["RecordingId"] = *s.recordingId;
            if (s.waypointName) marker["WaypointName"] = *s.waypointName;
            if (status == "start") marker["RecordingStatus"] = "IN_PROGRESS";
            if (status == "stop") marker["RecordingStatus"] = "COMPLETED";
        }
        if (status == "start") marker["Collection"] = "collection is in progress";
        if (status == "stop") marker["Collection"] = "collection is completed";
        // Actual is the marker, while Current and StaticX/StaticY are the static point. After one
        // incrementStaticX from a marker at (10, 20), Actual is (10, 20) and Current is (11, 20).
        marker["Actual"] = {{"X", s.markerX}, {"Y", s.markerY}};
        marker["Current"] = {{"X", s.staticX}, {"Y", s.staticY}};
        marker["StaticX"] = s.staticX;
        marker["StaticY"] = s.staticY;
        // Dest, Comment and HandleNum are sent only while a walk is set up; Motion is always sent,
        // as 1 or 0.
        if (s.isMoving) {
            marker["Dest"] = {{"X", s.destX}, {"Y", s.destY}};
            marker["Comment"] = s.walkComment;
            marker["HandleNum"] = handle;
        }
        marker["Motion"] = s.isMoving ? 1 : 0;
        // The object that reports the collection completed is its last.
        if (status == "stop") {
            f.isCollectionOn = false;
            f.collectionStatus.set("none");
        }
        // Counts every object built, the final "stop" one included. Since start and stop both
        // reset it to 0, it reads 1 right after the closing object.
        ++s.collectionCounter;
        return marker;
    });
}

// ---- Data collection ----

void FieldTests::tellScanner(bool collectionOn) {
    // Without a beacon manager, neither mode reaches the scanner.
    if (const auto scanner = m_.beaconManagerInstance()) {
        scanner->setIsDataCollectionOn(collectionOn);
        // The accuracy flag is read from the fields at this moment. setIsAccuracyTestingOn only
        // reaches the scanner with the next start or stop.
        scanner->setIsAccuracyTestingOn(m_.fields().isAccuracyTestingOn);
    }
}

void FieldTests::startDataCollection() {
    auto& f = m_.fields();
    // The status, the counter and the collection flag change under the fieldTest lock, so a tick
    // sees the new collection all at once.
    f.fieldTest.with([&](FieldTestState& s) {
        f.collectionStatus.set("start");
        s.collectionCounter = 0;
        f.isCollectionOn = true;
    });
    tellScanner(true);
    // isWalking is raised outside the lock, after the scanner is told. The bus gets "StopNGo" or
    // "Continuous" from isStopAndGoDataCollection.
    f.isWalking = true;
    if (const auto bus = m_.bus()) {
        bus->setDataCollectionModeAndDataCollectionMode(
            true, f.isStopAndGoDataCollection ? "StopNGo" : "Continuous");
    }
}

void FieldTests::stopDataCollection() {
    auto& f = m_.fields();
    f.fieldTest.with([&](FieldTestState& s) {
        // The next "Marker" object reports the collection completed and ends it.
        f.collectionStatus.set("stop");
        // isCollectionOn is left true here, so the next getMarkerDictionary still builds the
        // closing object.
        f.isWalking = false;
        s.collectionCounter = 0;
    });
    // The scanner and the diagnostics manager stop collecting now: the flag itself stays on only
    // until the request that carries the last "Marker" object.
    if (const auto bus = m_.bus()) bus->setDataCollectionModeAndDataCollectionMode(false, "None");
    tellScanner(false);
    // isMoving is cleared in every case. The walk end is handled only when both destination
    // coordinates are at least 0, so after a plain marker (-1, -1) the method returns here.
    const bool walkEndSet = f.fieldTest.with([](FieldTestState& s) {
        s.isMoving = false;
        return s.destX >= 0 && s.destY >= 0;
    });
    if (!walkEndSet) return;

    // The end time is stored before calculateVelocity runs. The walk file then gets an EndTime
    // line and a second line with EndTime and Velocity.
    const auto now = m_.now();
    f.fieldTest.with([&](FieldTestState& s) { s.endTime = now; });
    const std::string endText =
        m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(now);
    writeToTextFile(json{{"EndTime", endText}}.dump());
    calculateVelocity();
    const double velocity = f.fieldTest.with([](FieldTestState& s) {
        // Clearing isStartRecorded stops later positions and requests from being written to the
        // walk file.
        s.isStartRecorded = false;
        return s.velocity;
    });
    const json info{{"EndTime", endText}, {"Velocity", velocity}};
    writeToTextFile(info.dump());
    // The same Info object goes to the cloud on the walk topic, subject to the conditions of
    // sendDataCollection.
    json message = m_.requestBuilder().basicInformationToSendToCloudWithTopic(f.walkTopic.get());
    message["Info"] = info;
    sendDataCollection(message);
}

}  // namespace vesk::central

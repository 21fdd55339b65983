// FieldTests: test-lab beacons, data collection at markers, walk tests and accuracy reports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesk::central {

class CentralManager;
struct CentralFields;

// Survey staff measure how well the phone is located:
//   - data collection at markers: while it runs, every location request carries the "Marker"
//     object with the true position; the request after the stop reports the collection complete;
//   - walk tests from a start to an end point at constant speed: recorded line by line in the walk
//     file, and uploaded (walk start and stop, each position, a copy of each request) on the walk
//     and static-collection topics;
//   - accuracy reports of the diagnostics manager, uploaded on the "client-accuracy" topic;
//   - test-lab beacons: 30 s after the call the scanner produces test-lab sightings of the
//     organisation's beacons for the given minutes.
// The marker and walk values are kept in one FieldTestState under its lock.
class FieldTests {
public:
    explicit FieldTests(CentralManager& manager) : m_(manager) {}

    // The request analytics start empty: minCounter 0, an empty response-time list and histogram.
    void initializeTestData();

    // ---- Markers and the static point ----
    void setMarkerInformation(const std::string& date, std::int32_t x, std::int32_t y,
                              const std::optional<std::string>& recordingId,
                              const std::optional<std::string>& waypointName);
    void setWalkMarkerInformation(const std::string& date, std::int32_t startX, std::int32_t startY,
                                  std::int32_t endX, std::int32_t endY, const std::string& comment);
    // Moves the static point by (dx, dy) and tells the bus.
    void moveStaticPoint(std::int32_t dx, std::int32_t dy);
    // "(x, y)" of the static point.
    static std::string currentStaticLocation(const CentralFields& fields);
    void spottedVbeacon();

    // The "Marker" object of this request; none while collection is off. Building the object that
    // reports the collection completed ends the collection.
    std::optional<nlohmann::json> getMarkerDictionary();

    // ---- Data collection ----
    void startDataCollection();
    void stopDataCollection();

    // ---- Uploads ----
    // A position while a walk test runs: the walk-data message, and the position in the walk file
    // while the walk's start is recorded. The first argument is not used.
    void sendWalkData(const std::optional<nlohmann::json>& walkData,
                      const nlohmann::json& jsonDict);
    // A sent request and its JSON text, while collection or a walk test runs: the static copy and
    // the walk request, and the text in the walk file while collecting.
    void sendDataCollectionWithMessageDict(const nlohmann::json& request, const std::string& text);
    // The diagnostics manager's accuracy report: uploaded unless both ple and intercept are 0.
    void didUpdateError(double error, double actualX, double actualY, double calculatedX,
                        double calculatedY, const std::optional<std::string>& mapId,
                        std::int32_t ple, std::int32_t intercept, bool calculatedMotion);

    // ---- Walk file and figures ----
    static std::filesystem::path walkFilePath();
    // Appends the text and "\r\n" to the walk file (made when missing); errors are ignored.
    static void writeToTextFile(const std::string& text);
    static void deleteWalkFile();
    static std::optional<std::string> readFromFile();
    double calculateDistance() const;
    double calculateTotalTimeInSecs() const;
    void calculateVelocity();
    void calculateSlope();
    double calculateNextX(std::int32_t seconds) const;
    double calculateNextY(std::int32_t seconds) const;

    // ---- Test lab ----
    // Starts the test-lab beacons for `minutes` after a 30 s delay; a duration that is not
    // positive is refused.
    void startTestsForDurationInMins(std::int64_t minutes);
    void startTestsNowForDurationInMins(std::int64_t minutes);
    void startTestsWithMinorArrayForDurationInMins(std::int64_t minutes);

private:
    // Sends `message` with the session's data-collection sender: only while the session is
    // connected and the manager is not in micro-location-only mode.
    void sendDataCollection(const nlohmann::json& message);
    // Tells the scanner the collection and accuracy-testing modes.
    void tellScanner(bool collectionOn);

    CentralManager& m_;
};

}  // namespace vesk::central

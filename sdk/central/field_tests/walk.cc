// Walk tests: the walk marker, the walk file and the figures of the walk line.
#include <cmath>
#include <fstream>
#include <limits>

#include "platform/storage/atomic_file.h"
#include "platform/storage/paths.h"
#include "sdk/central/core/central_manager.h"
#include "sdk/central/field_tests/field_tests.h"
#include "sdk/services/event_bus.h"

namespace vesk::central {

using json = nlohmann::json;

namespace {

// A figure that is not a finite number is reported as 0.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace

// Starts a walk from start to end: sets the marker, destination and static position, clears the
// recording id and waypoint, rewrites the walk file, sends the walk topic's basic information and
// computes the line's slope for calculateNextX and calculateNextY.
void FieldTests::setWalkMarkerInformation(const std::string& date, std::int32_t startX,
                                          std::int32_t startY, std::int32_t endX, std::int32_t endY,
                                          const std::string& comment) {
    auto& f = m_.fields();
    // The static position begins at the start point; the recording id and waypoint of any earlier
    // walk are dropped.
    f.fieldTest.with([&](FieldTestState& s) {
        s.markerX = startX;
        s.markerY = startY;
        s.destX = endX;
        s.destY = endY;
        s.staticX = startX;
        s.staticY = startY;
        s.recordingId.reset();
        s.waypointName.reset();
    });
    // The bus gets the static position too, only when a bus exists.
    if (const auto bus = m_.bus()) {
        bus->setStaticX(startX);
        bus->setStaticY(startY);
    }
    f.fieldTest.with([&](FieldTestState& s) {
        s.walkComment = comment;
        s.collectionTime = date;
        s.isMoving = true;
    });

    // Deleting first makes the file hold only this walk.
    deleteWalkFile();
    // nlohmann::json orders object keys, so start (1,2) and end (3,4) give
    // {"End":{"X":3,"Y":4},"Start":{"X":1,"Y":2}}.
    json walk{{"Start", {{"X", startX}, {"Y", startY}}}, {"End", {{"X", endX}, {"Y", endY}}}};
    writeToTextFile(walk.dump());
    // The same instant is stored as the start time and, formatted, as the StartTime of the second
    // line.
    const auto now = m_.now();
    f.fieldTest.with([&](FieldTestState& s) { s.startTime = now; });
    walk["StartTime"] = m_.getDateFormatterInstance()->getDateFormatter().stringFromDate(now);
    // The file ends with two lines: the bare start and end, then the same with StartTime.
    writeToTextFile(walk.dump());
    // Marked only after both lines are written.
    f.fieldTest.with([](FieldTestState& s) { s.isStartRecorded = true; });

    sendDataCollection(
        m_.requestBuilder().basicInformationToSendToCloudWithTopic(f.walkTopic.get()));
    calculateSlope();
}

// ---- The walk file ----

std::filesystem::path FieldTests::walkFilePath() {
    return platform::Paths::documentsDirectory() / "walkabout_test_results.txt";
}

// Appends text and a CRLF; when the file does not exist, or its existence cannot be checked, it is
// created whole through writeFileAtomically instead, and the result of that write is not looked
// at.
void FieldTests::writeToTextFile(const std::string& text) {
    const auto path = walkFilePath();
    const std::string line = text + "\r\n";
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        (void)platform::writeFileAtomically(path, line);
        return;
    }
    // Binary mode keeps the CRLF as written.
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << line;
}

void FieldTests::deleteWalkFile() {
    // A missing file is not an error; the error code is dropped.
    std::error_code ignored;
    std::filesystem::remove(walkFilePath(), ignored);
}

std::optional<std::string> FieldTests::readFromFile() {
    return platform::readWholeFile(walkFilePath());
}

// ---- Figures ----

double FieldTests::calculateDistance() const {
    // Straight-line distance from marker to destination: (0,0) to (3,4) gives 5.
    const auto s = m_.fields().fieldTest.get();
    // In floating point: the squares of coordinates a few tens of thousands apart overflow 32 bits.
    const double dx = static_cast<double>(s.destX) - static_cast<double>(s.markerX);
    const double dy = static_cast<double>(s.destY) - static_cast<double>(s.markerY);
    return finiteOrZero(std::sqrt(dx * dx + dy * dy));
}

double FieldTests::calculateTotalTimeInSecs() const {
    const auto s = m_.fields().fieldTest.get();
    // Without both a start and an end time the walk has no duration.
    if (!s.startTime || !s.endTime) return 0.0;
    return *s.endTime - *s.startTime;
}

void FieldTests::calculateVelocity() {
    // A zero duration gives infinity or NaN, reported as 0; 10 units over 4 s gives 2.5.
    const double velocity = finiteOrZero(calculateDistance() / calculateTotalTimeInSecs());
    // The state is copied under the same lock that stores the velocity, so the bus gets a
    // consistent set of coordinates.
    const auto s = m_.fields().fieldTest.with([&](FieldTestState& state) {
        state.velocity = velocity;
        return state;
    });
    if (const auto bus = m_.bus()) {
        bus->setVelocityAndStartXStartYAndDestXDestY(velocity, s.markerX, s.markerY, s.destX,
                                                     s.destY);
    }
}

void FieldTests::calculateSlope() {
    m_.fields().fieldTest.with([](FieldTestState& s) {
        // A vertical line has no finite slope; +infinity is the mark calculateNextX and
        // calculateNextY test for it.
        if (s.destX == s.markerX) {
            s.slope = std::numeric_limits<double>::infinity();
            return;
        }
        const double slope = (static_cast<double>(s.destY) - static_cast<double>(s.markerY)) /
                             (static_cast<double>(s.destX) - static_cast<double>(s.markerX));
        s.slope = std::isnan(slope) ? 0.0 : slope;
    });
}

double FieldTests::calculateNextX(std::int32_t seconds) const {
    const auto s = m_.fields().fieldTest.get();
    // On a vertical line X never changes.
    if (std::isinf(s.slope) && s.slope > 0) return s.markerX;
    // Of the distance velocity·seconds, the part along X is d/√(slope²+1): velocity 1 for 10 s at
    // slope 1 gives about 7.07, taken toward the destination's X.
    const double d = s.velocity * seconds / std::sqrt(s.slope * s.slope + 1.0);
    return s.markerX < s.destX ? s.markerX + d : s.markerX - d;
}

double FieldTests::calculateNextY(std::int32_t seconds) const {
    const auto s = m_.fields().fieldTest.get();
    if (std::isinf(s.slope) && s.slope > 0) {
        // On a vertical line the whole distance is along Y, toward the destination's Y.
        const double d = s.velocity * seconds;
        return s.markerY < s.destY ? s.markerY + d : s.markerY - d;
    }
    // Y follows the line through the marker: with the 7.07 step at slope 1 it also moves 7.07,
    // about 10 in all.
    return s.markerY + s.slope * (calculateNextX(seconds) - s.markerX);
}

}  // namespace vesk::central

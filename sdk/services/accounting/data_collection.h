// Data collection: the accuracy of the cloud's positions against a static point or a walked line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk::services {

// A position the cloud calculated for one request (metres on the map).
struct VeskCalculatedPosition {
    double x = 0.0;
    double y = 0.0;
    std::optional<std::string> mapId;
    bool motion = false;
    std::int32_t ple = 0;
    std::int32_t intercept = 0;
};

// One accuracy sample: the distance between where the phone was (or was expected to be) and where
// the cloud put it. `report` says whether it goes to the delegate (only samples whose Ple and
// Intercept are both non-zero do).
struct VeskAccuracySample {
    double error = 0.0;
    double actualX = 0.0;
    double actualY = 0.0;
    VeskCalculatedPosition calculated;
    bool report = false;
};

// Expected position on a straight walk from (startX, startY) towards (endX, endY) at `velocity`
// m/s after `stepCount` one-second steps: the walked distance along the line's unit direction,
// stopping at the destination. A walk whose start is its destination stays there.
double estXwithStartXStartYEndXEndYVelocityAndStepCount(double startX, double startY, double endX,
                                                        double endY, double velocity,
                                                        std::int32_t stepCount);
double estYwithStartXStartYEndXEndYVelocityAndStepCount(double startX, double startY, double endX,
                                                        double endY, double velocity,
                                                        std::int32_t stepCount);

// The data-collection table and error list, keyed by request handle. Stop-and-go mode notes the
// static point at each request and measures the answer against it; continuous mode notes each
// answer, and a walk evaluation measures them against the expected positions on the walked line.
class VeskDataCollection {
public:
    bool isOn() const { return on_; }
    bool isStopAndGo() const { return stopAndGo_; }

    // Stores both flags; switching on starts an empty table and error list. Switching off keeps
    // them, so that the walk posted after the switch-off is evaluated over this collection.
    void switchTo(bool on, bool stopAndGo);

    // A request sent while data collection is on.
    void requestSent(std::int32_t handle, double staticX, double staticY);

    // A stop-and-go answer: the error against the static point noted at its request, removed from
    // the table. Nullopt when its request has no entry (it was sent before the collection began).
    std::optional<VeskAccuracySample> stopAndGoAnswer(std::int32_t handle,
                                                      const VeskCalculatedPosition& calculated);
    // A continuous answer: noted on its request's entry. An answer to a request sent before the
    // collection began has no place on the walk and is not noted.
    void continuousAnswer(std::int32_t handle, const VeskCalculatedPosition& calculated);

    // Measures every answered entry against the position expected after as many seconds as
    // requests were sent before it in this collection. The entries stay for a later evaluation.
    std::vector<VeskAccuracySample> evaluateWalk(double velocity, double startX, double startY,
                                                 double endX, double endY);

    // Every error computed in this collection, in order.
    const std::vector<double>& errors() const { return errors_; }
    std::size_t entryCount() const { return entries_.size(); }

private:
    struct Entry {
        std::int32_t step = 0;  // requests sent in this collection before this one
        double staticX = 0.0;
        double staticY = 0.0;
        std::optional<VeskCalculatedPosition> answer;
    };

    bool on_ = false;
    bool stopAndGo_ = false;
    std::int32_t nextStep_ = 0;
    std::map<std::int32_t, Entry> entries_;
    std::vector<double> errors_;
};

}  // namespace vesk::services

/*
 * Measures the accuracy of calculated positions, one collection at a time. requestSent numbers
 * each request in send order and notes a static point. In stop-and-go mode, stopAndGoAnswer
 * measures the answer against that point and removes the entry. In continuous mode,
 * continuousAnswer stores the answer, and evaluateWalk later measures every stored answer against
 * the point expected on the walked line at that request's step. Every measured error is appended
 * to errors_, which switchTo clears together with the table when switching on.
 */
#include "sdk/services/accounting/data_collection.h"

#include <algorithm>
#include <cmath>

namespace vesk::services {
namespace {

struct Point {
    double x;
    double y;
};

Point expectedOnWalk(double startX, double startY, double endX, double endY, double velocity,
                     std::int32_t stepCount) {
    const double dx = endX - startX;
    const double dy = endY - startY;
    const double length = std::hypot(dx, dy);
    // The negated test also catches a NaN length, so a walk whose start is its destination never
    // divides by zero.
    if (!(length > 0.0)) return {startX, startY};
    // Example: start (0,0), end (3,4), velocity 1 and 2 steps give length 5, walked 2 and the
    // point (1.2, 1.6). With 10 steps, walked is clamped to 5, giving (3,4). A negative product
    // clamps to 0, which is the start.
    const double walked = std::clamp(static_cast<double>(stepCount) * velocity, 0.0, length);
    return {startX + dx / length * walked, startY + dy / length * walked};
}

}  // namespace

double estXwithStartXStartYEndXEndYVelocityAndStepCount(double startX, double startY, double endX,
                                                        double endY, double velocity,
                                                        std::int32_t stepCount) {
    return expectedOnWalk(startX, startY, endX, endY, velocity, stepCount).x;
}

double estYwithStartXStartYEndXEndYVelocityAndStepCount(double startX, double startY, double endX,
                                                        double endY, double velocity,
                                                        std::int32_t stepCount) {
    return expectedOnWalk(startX, startY, endX, endY, velocity, stepCount).y;
}

void VeskDataCollection::switchTo(bool on, bool stopAndGo) {
    on_ = on;
    stopAndGo_ = stopAndGo;
    if (on) {
        entries_.clear();
        errors_.clear();
        nextStep_ = 0;
    }
}

void VeskDataCollection::requestSent(std::int32_t handle, double staticX, double staticY) {
    Entry& entry = entries_[handle];
    // A handle entered twice keeps only the later entry, but both requests still advance
    // nextStep_.
    entry = Entry{nextStep_++, staticX, staticY, std::nullopt};
}

std::optional<VeskAccuracySample> VeskDataCollection::stopAndGoAnswer(
    std::int32_t handle, const VeskCalculatedPosition& calculated) {
    const auto it = entries_.find(handle);
    if (it == entries_.end()) return std::nullopt;
    // The entry is copied before the erase, which would leave a reference into the map dangling.
    const Entry entry = it->second;
    entries_.erase(it);
    VeskAccuracySample sample;
    sample.error = std::hypot(entry.staticX - calculated.x, entry.staticY - calculated.y);
    sample.actualX = entry.staticX;
    sample.actualY = entry.staticY;
    sample.calculated = calculated;
    sample.report = calculated.ple != 0 && calculated.intercept != 0;
    errors_.push_back(sample.error);
    return sample;
}

void VeskDataCollection::continuousAnswer(std::int32_t handle,
                                          const VeskCalculatedPosition& calculated) {
    const auto it = entries_.find(handle);
    // A later answer to the same handle replaces the earlier one.
    if (it != entries_.end()) it->second.answer = calculated;
}

std::vector<VeskAccuracySample> VeskDataCollection::evaluateWalk(double velocity, double startX,
                                                                 double startY, double endX,
                                                                 double endY) {
    std::vector<const Entry*> answered;
    for (const auto& [handle, entry] : entries_) {
        if (entry.answer) answered.push_back(&entry);
    }
    // The map is ordered by handle; sorting by step puts the samples in send order.
    std::sort(answered.begin(), answered.end(),
              [](const Entry* a, const Entry* b) { return a->step < b->step; });
    std::vector<VeskAccuracySample> samples;
    samples.reserve(answered.size());
    for (const Entry* entry : answered) {
        const Point expected = expectedOnWalk(startX, startY, endX, endY, velocity, entry->step);
        VeskAccuracySample sample;
        sample.calculated = *entry->answer;
        sample.actualX = expected.x;
        sample.actualY = expected.y;
        sample.error =
            std::hypot(expected.x - sample.calculated.x, expected.y - sample.calculated.y);
        sample.report = sample.calculated.ple != 0 && sample.calculated.intercept != 0;
        // Each evaluation appends again, so evaluating the same entries twice records their errors
        // twice.
        errors_.push_back(sample.error);
        samples.push_back(std::move(sample));
    }
    return samples;
}

}  // namespace vesk::services

// VSKPoint: a position reported to the app.
#pragma once

#include <cstdint>
#include <string>

#include "sdk/services/models/geometry.h"

namespace vesk::services {

// A position reported to the app: metres on a map, with how it was estimated.
class VSKPoint {
public:
    VSKPoint() = default;
    VSKPoint(double x, double y) : x_(x), y_(y) {}
    explicit VSKPoint(Point2D point) : VSKPoint(point.x, point.y) {}

    double x() const { return x_; }
    void setX(double x) { x_ = x; }
    double y() const { return y_; }
    void setY(double y) { y_ = y; }
    bool hasMotion() const { return hasMotion_; }
    void setHasMotion(bool hasMotion) { hasMotion_ = hasMotion; }
    // 0 from a cloud location response, 1 from dead reckoning, 2 the last known position repeated.
    std::int64_t type() const { return type_; }
    void setType(std::int64_t type) { type_ = type; }
    // Milliseconds.
    double latency() const { return latency_; }
    void setLatency(double latency) { latency_ = latency; }
    // Whether heading() holds a valid value.
    bool headingFlag() const { return headingFlag_; }
    void setHeadingFlag(bool headingFlag) { headingFlag_ = headingFlag; }
    double heading() const { return heading_; }
    void setHeading(double heading) { heading_ = heading; }

    Point2D convertToCGPoint() const { return {x_, y_}; }

    // "x = %f, y = %f, hasMotion = %d, type = %ld"; latency and heading are left out.
    std::string description() const;

private:
    double x_ = 0.0;
    double y_ = 0.0;
    bool hasMotion_ = false;
    std::int64_t type_ = 0;
    double latency_ = 0.0;
    bool headingFlag_ = false;
    double heading_ = 0.0;
};

}  // namespace vesk::services

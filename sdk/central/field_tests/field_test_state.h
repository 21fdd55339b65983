// FieldTestState: the marker, walk and data-collection values of the field tests, kept together.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sdk/services/bus_types.h"

namespace vesk::central {

// Written by the app's calls, read by each request tick while it builds the marker dictionary; the
// manager keeps one under a lock so that a tick never sees half of a new marker.
struct FieldTestState {
    // The true position of the current marker, or the start of a walk (app's map units).
    std::int32_t markerX = 0;
    std::int32_t markerY = 0;
    // The end of the walk; -1 after a plain marker.
    std::int32_t destX = 0;
    std::int32_t destY = 0;
    // The current static point, moved in steps of 1 by the app.
    std::int32_t staticX = 0;
    std::int32_t staticY = 0;
    std::string collectionTime;  // the date text the app gave with the marker
    std::optional<std::string> recordingId;
    std::optional<std::string> waypointName;
    std::string walkComment;
    bool isMoving = false;               // a walk is set up
    std::int32_t collectionCounter = 0;  // marker dictionaries built since collection started
    bool isStartRecorded = false;        // the walk's start lines are in the walk file
    std::optional<services::VeskDate> startTime;
    std::optional<services::VeskDate> endTime;
    double velocity = 0.0;  // map units per second
    double slope = 0.0;     // +infinity for a vertical walk
};

}  // namespace vesk::central

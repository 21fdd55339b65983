// CompassSample: one heading as the requests' "Compass" series keeps it.
#pragma once

namespace vesk::central {

// A heading update: the time the manager took it, the headings (degrees, single precision as
// requests carry them) and the raw geomagnetic field (microteslas).
struct CompassSample {
    double time = 0.0;
    float trueHeading = 0.0f;
    float magneticHeading = 0.0f;
    float headingAccuracy = 0.0f;
    double x = 0.0, y = 0.0, z = 0.0;
};

}  // namespace vesk::central

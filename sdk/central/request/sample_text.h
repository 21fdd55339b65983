// The JSON text of the sensor samples a location request carries.
#pragma once

#include "sdk/central/core/compass_sample.h"
#include "sdk/central/request/json_text.h"
#include "sdk/sensing/sensor_manager.h"

namespace vesk::central {

// One sample as a JSON object, members in key order ("Time", "X", ...; the compass's "GeoX" ...
// "true"), numbers as the library writes them (single precision values widened first): the text
// the same sample as a JSON object would have.
void writeSample(JsonTextWriter& out, const sensing::LinearAccelerationSample& sample);
void writeSample(JsonTextWriter& out, const sensing::AttitudeSample& sample);
void writeSample(JsonTextWriter& out, const sensing::RotationRateSample& sample);
void writeSample(JsonTextWriter& out, const CompassSample& sample);

// A list of samples as a JSON array, in their order.
template <class Samples>
void writeSamples(JsonTextWriter& out, const Samples& samples) {
    out.raw('[');
    bool first = true;
    for (const auto& sample : samples) {
        if (!first) out.raw(',');
        first = false;
        writeSample(out, sample);
    }
    out.raw(']');
}

}  // namespace vesk::central

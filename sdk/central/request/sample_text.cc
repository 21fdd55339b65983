#include "sdk/central/request/sample_text.h"

namespace vesk::central {

namespace {

// {"Time", "X", "Y", "Z"}
template <class Sample>
void writeTimeAndXYZ(JsonTextWriter& out, const Sample& sample) {
    out.raw(R"({"Time":)");
    out.number(sample.time);
    out.raw(R"(,"X":)");
    out.number(sample.x);
    out.raw(R"(,"Y":)");
    out.number(sample.y);
    out.raw(R"(,"Z":)");
    out.number(sample.z);
    out.raw('}');
}

}  // namespace

void writeSample(JsonTextWriter& out, const sensing::LinearAccelerationSample& sample) {
    writeTimeAndXYZ(out, sample);
}

void writeSample(JsonTextWriter& out, const sensing::AttitudeSample& sample) {
    out.raw(R"({"Time":)");
    out.number(sample.time);
    out.raw(R"(,"W":)");
    out.number(sample.w);
    out.raw(R"(,"X":)");
    out.number(sample.x);
    out.raw(R"(,"Y":)");
    out.number(sample.y);
    out.raw(R"(,"Z":)");
    out.number(sample.z);
    out.raw('}');
}

void writeSample(JsonTextWriter& out, const sensing::RotationRateSample& sample) {
    writeTimeAndXYZ(out, sample);
}

void writeSample(JsonTextWriter& out, const CompassSample& sample) {
    out.raw(R"({"GeoX":)");
    out.number(sample.x);
    out.raw(R"(,"GeoY":)");
    out.number(sample.y);
    out.raw(R"(,"GeoZ":)");
    out.number(sample.z);
    out.raw(R"(,"Time":)");
    out.number(sample.time);
    out.raw(R"(,"accuracy":)");
    out.number(sample.headingAccuracy);
    out.raw(R"(,"magnetic":)");
    out.number(sample.magneticHeading);
    out.raw(R"(,"true":)");
    out.number(sample.trueHeading);
    out.raw('}');
}

}  // namespace vesk::central

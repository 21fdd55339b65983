#include "sdk/central/request/sample_text.h"

#include <initializer_list>
#include <string_view>

namespace vesk::central {

namespace {

// One member of a sample's object: the text before its value (`{"Time":` for the first member,
// `,"X":` for the others) and the value.
struct Member {
    std::string_view lead;
    double value;
};

// The members, already in key order, and the closing brace.
void writeObject(JsonTextWriter& out, std::initializer_list<Member> members) {
    for (const Member& member : members) {
        out.raw(member.lead);
        out.number(member.value);
    }
    out.raw('}');
}

template <class Sample>
void writeTimeAndXYZ(JsonTextWriter& out, const Sample& sample) {
    writeObject(out, {{R"({"Time":)", sample.time},
                      {R"(,"X":)", sample.x},
                      {R"(,"Y":)", sample.y},
                      {R"(,"Z":)", sample.z}});
}

}  // namespace

void writeSample(JsonTextWriter& out, const sensing::LinearAccelerationSample& sample) {
    writeTimeAndXYZ(out, sample);
}

void writeSample(JsonTextWriter& out, const sensing::RotationRateSample& sample) {
    writeTimeAndXYZ(out, sample);
}

void writeSample(JsonTextWriter& out, const sensing::AttitudeSample& sample) {
    writeObject(out, {{R"({"Time":)", sample.time},
                      {R"(,"W":)", sample.w},
                      {R"(,"X":)", sample.x},
                      {R"(,"Y":)", sample.y},
                      {R"(,"Z":)", sample.z}});
}

void writeSample(JsonTextWriter& out, const CompassSample& sample) {
    writeObject(out, {{R"({"GeoX":)", sample.x},
                      {R"(,"GeoY":)", sample.y},
                      {R"(,"GeoZ":)", sample.z},
                      {R"(,"Time":)", sample.time},
                      {R"(,"accuracy":)", sample.headingAccuracy},
                      {R"(,"magnetic":)", sample.magneticHeading},
                      {R"(,"true":)", sample.trueHeading}});
}

}  // namespace vesk::central

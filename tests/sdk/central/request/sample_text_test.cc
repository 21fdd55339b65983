// The sample series' text is what the library writes for the same samples as JSON objects.
#include "sdk/central/request/sample_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace vesk::central {
namespace {

using json = nlohmann::json;

// Any double: random bit patterns (NaNs, infinities, subnormals), small values, times.
double anyDouble(std::mt19937_64& random, int round) {
    // Each call takes the next kind in turn, because the caller passes its own call counter as
    // round: raw bits when round % 3 is 0, a uniform value in [-400, 400) when it is 1, and a time
    // when it is 2. The time is a fixed base plus round / 62.5 seconds, so round 5 gives the base
    // plus 0.08.
    switch (round % 3) {
        case 0: {
            // Copying the bits with memcpy turns any 64-bit pattern into a double, including NaNs,
            // infinities and subnormals.
            const std::uint64_t bits = random();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case 1:
            return std::uniform_real_distribution<double>(-400.0, 400.0)(random);
        default:
            return 1767225600.0 + static_cast<double>(round) / 62.5;
    }
}

// The heading as a JSON object: headings single precision, the field and time double.
json compassJson(const CompassSample& s) {
    // nlohmann::json keeps object keys sorted, so the order written here does not change the dump.
    return json{{"Time", s.time},
                {"true", s.trueHeading},
                {"magnetic", s.magneticHeading},
                {"accuracy", s.headingAccuracy},
                {"GeoX", s.x},
                {"GeoY", s.y},
                {"GeoZ", s.z}};
}

template <class Sample, class ToJson>
void expectSameText(const std::vector<Sample>& samples, ToJson toJson) {
    json list = json::array();
    for (const auto& s : samples) list.push_back(toJson(s));
    std::string text;
    {
        // The writer's block closes before the comparison, so the text compared is what the writer
        // left once it was destroyed.
        JsonTextWriter out(text);
        writeSamples(out, samples);
    }
    // The dump is compact and escapes no non-ASCII text. Invalid UTF-8 is replaced instead of
    // throwing, and NaN and infinity come out as null, so the writer has to produce the same.
    ASSERT_EQ(text, list.dump(-1, ' ', false, json::error_handler_t::replace));
}

TEST(SampleText, EachSeriesWritesWhatTheLibraryWritesForItsJson) {
    std::mt19937_64 random(18);
    int round = 0;
    const auto next = [&] { return anyDouble(random, round++); };
    // Narrowing to float keeps NaN as NaN and turns doubles beyond the float range into
    // infinities.
    const auto single = [&] { return static_cast<float>(next()); };
    for (int i = 0; i < 2000; ++i) {
        SCOPED_TRACE(i);
        std::vector<sensing::LinearAccelerationSample> acceleration;
        std::vector<sensing::AttitudeSample> attitude;
        std::vector<sensing::RotationRateSample> rotation;
        std::vector<CompassSample> compass;
        // With i % 3 the lists hold 0, 1 or 2 samples, so each series is also checked as an empty
        // array.
        for (int n = 0; n < i % 3; ++n) {  // empty lists too
            acceleration.push_back({next(), next(), next(), next()});
            attitude.push_back({next(), next(), next(), next(), next()});
            rotation.push_back({next(), single(), single(), single()});
            compass.push_back({next(), single(), single(), single(), next(), next(), next()});
        }
        expectSameText(acceleration, [](const auto& s) { return s.toJson(); });
        expectSameText(attitude, [](const auto& s) { return s.toJson(); });
        expectSameText(rotation, [](const auto& s) { return s.toJson(); });
        expectSameText(compass, compassJson);
    }
}

}  // namespace
}  // namespace vesk::central

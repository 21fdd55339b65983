/*
 * Converts between map metres and latitude/longitude on a sphere of radius kEarthRadius, smooths
 * values with a moving window, and flattens nested diagnostics values into text. The conversions
 * are pure functions; the only state is the window the caller passes to movingAverage, which it
 * changes in place.
 */
#include "sdk/central/response/position_math.h"

#include <cmath>
#include <numeric>
#include <string>

#include "sdk/services/alerts/printed_form.h"

namespace vesk::central::position_math {

namespace {

double round5(double value) {
    // Scales by 100000, rounds to the nearest integer and scales back, so 12.3456789 becomes
    // 12.34568.
    return static_cast<double>(std::lround(value * 100000.0)) / 100000.0;
}

double radians(double degrees) { return degrees / kDegreesPerRadian; }

}  // namespace

bool isValidCoordinate(services::Coordinate2D c) {
    return std::isfinite(c.latitude) && std::isfinite(c.longitude) && c.latitude >= -90.0 &&
           c.latitude <= 90.0 && c.longitude >= -180.0 && c.longitude <= 180.0;
}

services::Coordinate2D latitudeLongitude(services::Coordinate2D origin, double x, double y,
                                         double scaleLatitude) {
    // One degree of latitude is kEarthRadius / kDegreesPerRadian, about 111319.5 m, so y =
    // 111319.5 lowers the latitude by one degree.
    const double latitude = origin.latitude - (y / kEarthRadius) * kDegreesPerRadian;
    // Near the poles the cosine tends to zero and the longitude span grows without bound.
    const double longitude = origin.longitude + (x / kEarthRadius) * kDegreesPerRadian /
                                                    std::cos(radians(scaleLatitude));
    return {round5(latitude), round5(longitude)};
}

double xFromOrigin(services::Coordinate2D origin, services::Coordinate2D location) {
    // At an origin latitude of 60 the cosine is 0.5, so one degree of longitude gives about 55660
    // m.
    return static_cast<double>(std::lround(std::cos(radians(origin.latitude)) *
                                           (location.longitude - origin.longitude) * kEarthRadius /
                                           kDegreesPerRadian));
}

double yFromOrigin(services::Coordinate2D origin, services::Coordinate2D location) {
    return static_cast<double>(
        std::lround((origin.latitude - location.latitude) * kEarthRadius / kDegreesPerRadian));
}

services::Coordinate2D regionCorner(services::Coordinate2D origin, double x, double y) {
    const double metresPerDegree = kEarthRadius / kDegreesPerRadian;
    const double latitudeSpan = y / metresPerDegree;
    const double longitudeSpan = x / (metresPerDegree * std::cos(radians(origin.latitude)));
    return {origin.latitude - latitudeSpan, origin.longitude + longitudeSpan};
}

double movingAverage(std::vector<double>& window, double value, std::uint64_t size) {
    // With size 3 and window {1, 2, 3}, the 1 is dropped and 6 appended, so the mean is (2 + 3 +
    // 6) / 3 = 11/3.
    if (window.size() >= size && !window.empty()) window.erase(window.begin());
    window.push_back(value);
    return std::accumulate(window.begin(), window.end(), 0.0) / static_cast<double>(window.size());
}

nlohmann::json sanitisedDiagnostics(const nlohmann::json& dictionary) {
    if (!dictionary.is_object()) return dictionary;
    nlohmann::json out = dictionary;
    for (auto& [key, value] : out.items()) {
        if (!value.is_array() && !value.is_object()) continue;
        std::string text = services::describeObject(value);
        std::erase_if(text, [](char c) { return c == '\n' || c == '\r' || c == ' ' || c == '\\'; });
        value = text;
    }
    return out;
}

}  // namespace vesk::central::position_math

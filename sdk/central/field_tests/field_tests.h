// FieldTests: test-lab beacons, data collection at markers, walk tests and accuracy reports.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vesk::central {

class CentralManager;

class FieldTests {
public:
    explicit FieldTests(CentralManager& manager) : m_(manager) {}

    // The request analytics start empty: minCounter 0, an empty response-time list and histogram.
    void initializeTestData();
    // The data-collection marker dictionary of this request; none while collection is off (home
    // until the field tests are built).
    std::optional<nlohmann::json> getMarkerDictionary();
    // Records a location response (with the walk data, when given) while a walk test runs (home).
    void sendWalkData(const std::optional<nlohmann::json>& walkData,
                      const nlohmann::json& jsonDict);
    // A sent request and its JSON text, while collection or a walk test runs (home).
    void sendDataCollectionWithMessageDict(const nlohmann::json& request, const std::string& text);

private:
    CentralManager& m_;
};

}  // namespace vesk::central

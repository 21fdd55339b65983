#include "sdk/central/field_tests/field_tests.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

// Homes of the field-test work; see field_tests.h.
std::optional<nlohmann::json> FieldTests::getMarkerDictionary() { return std::nullopt; }
void FieldTests::sendWalkData(const std::optional<nlohmann::json>&, const nlohmann::json&) {}
void FieldTests::sendDataCollectionWithMessageDict(const nlohmann::json&, const std::string&) {}

void FieldTests::initializeTestData() {
    auto& f = m_.fields();
    f.minCounter = 0;
    f.requestInTimeIntsDiffArr.set({});
    f.requestInTimeIntsHistoric.set(nlohmann::json::object());
}

}  // namespace vesk::central

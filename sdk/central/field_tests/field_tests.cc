#include "sdk/central/field_tests/field_tests.h"

#include "sdk/central/core/central_manager.h"

namespace vesk::central {

void FieldTests::initializeTestData() {
    auto& f = m_.fields();
    f.minCounter = 0;
    f.requestInTimeIntsDiffArr.set({});
    f.requestInTimeIntsHistoric.set(nlohmann::json::object());
}

}  // namespace vesk::central

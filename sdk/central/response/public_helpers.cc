// The app's position and diagnostics helpers of the response processing.
#include "sdk/central/core/central_manager.h"
#include "sdk/central/response/position_math.h"

namespace vesk::central {

services::Coordinate2D VSKCentralManager::getLatitudeLongitudeUsingMapOriginForXAndY(double x,
                                                                                     double y) {
    return position_math::regionCorner(impl().fields().mapOrigin.get(), x, y);
}

nlohmann::json VSKCentralManager::getDiagnosticsMessageDictionary(
    const nlohmann::json& dictionary) const {
    return position_math::sanitisedDiagnostics(dictionary);
}

}  // namespace vesk::central

// The app's corrections of the phone's position.
#include "sdk/central/core/central_manager.h"

namespace vesk::central {

void VSKCentralManager::sendAppModifiedLocation(services::Coordinate2D coordinate) {
    impl().appModifiedLocation().sendAppModifiedLocation(coordinate);
}

void VSKCentralManager::sendAppModifiedLocationXY(double x, double y) {
    impl().appModifiedLocation().sendAppModifiedLocationXY(x, y);
}

}  // namespace vesk::central

/*
 * Gives a ranged beacon a one-line text form, printing "(null)" for a missing UUID and otherwise
 * the upper-case canonical UUID text.
 */
#include "sdk/services/models/beacon.h"

#include "sdk/services/models/text_form.h"

namespace vesk::services {

std::string VSKBeacon::description() const {
    const std::string uuid =
        proximityUUID_ ? uuidText(*proximityUUID_) : std::string(text_form::kNull);
    return text_form::format("%s, %d, %d, %f, %lu, %d", uuid.c_str(), major_, minor_, distance_,
                             static_cast<unsigned long>(proximity_), rssi_);
}

}  // namespace vesk::services

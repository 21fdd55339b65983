/*
 * Builds a beacon region's text form by appending labelled fields, using "(null)" for a missing
 * identifier or UUID and leaving out a major or minor equal to kAny.
 */
#include "sdk/services/models/beacon_region.h"

#include "sdk/services/models/text_form.h"

namespace vesk::services {

std::string VSKBeaconRegion::description(const VSKBeaconRegion& region) {
    std::string text = "id=" + text_form::orNull(region.identifier_);
    text += "uuid=";
    text +=
        region.proximityUUID_ ? uuidText(*region.proximityUUID_) : std::string(text_form::kNull);
    // A region with major 7 and minor -1 ends in "major=7", with nothing after it.
    if (region.major_ != kAny) {
        text += text_form::format("major=%d", region.major_);
    }
    if (region.minor_ != kAny) {
        text += text_form::format("minor=%d", region.minor_);
    }
    return text;
}

}  // namespace vesk::services

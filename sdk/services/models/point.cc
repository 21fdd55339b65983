/*
 * Prints a position's coordinates, motion flag as 0 or 1, and type, for example "x = 1.000000, y =
 * 2.000000, hasMotion = 1, type = 0".
 */
#include "sdk/services/models/point.h"

#include "sdk/services/models/text_form.h"

namespace vesk::services {

std::string VSKPoint::description() const {
    return text_form::format("x = %f, y = %f, hasMotion = %d, type = %ld", x_, y_,
                             hasMotion_ ? 1 : 0, static_cast<long>(type_));
}

}  // namespace vesk::services

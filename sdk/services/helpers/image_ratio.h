// The width-to-height ratio of an image.
#pragma once

#include "sdk/services/models/image.h"

namespace vesk::services {

// Width divided by height of an image (infinite or not-a-number for a zero height, as the
// division gives).
inline double ratio(const VSKImage& image) { return image.width() / image.height(); }

}  // namespace vesk::services

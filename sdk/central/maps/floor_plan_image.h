// Floor-plan images as downloaded: recognising the encoded image and its size.
#pragma once

#include <memory>
#include <string_view>

#include "sdk/services/models/image.h"

namespace vesk::central {

// The image of a PNG, JPEG or GIF file (its size in pixels from the file's header, the bytes as
// given); null when the bytes are none of these or give no positive size.
std::shared_ptr<const services::VSKImage> decodeFloorPlanImage(std::string_view bytes);

}  // namespace vesk::central

// Redrawing an image at a scale.
#pragma once

#include <memory>

#include "sdk/services/helpers/image_limits.h"
#include "sdk/services/models/image.h"

namespace vesk::services {

// Pixels per point of the drawing that getImageAtScale makes.
inline constexpr double kImageDrawingScale = 10.0;

// The image redrawn at its width and height times `factor`: a transparent drawing of that size in
// points at kImageDrawingScale pixels per point (each side rounded up to whole pixels), the image
// drawn upright with filtering to fill it, encoded as PNG. `image`'s bytes may be PNG, JPEG (RGB,
// grey, CMYK or YCCK) or GIF (its first frame). A JPEG is drawn upright by its EXIF orientation,
// as a photo is shown: for the orientations that turn it a quarter (5 to 8) the drawing is the
// image's height times `factor` wide and its width times `factor` high. A factor that is not
// finite and positive, bytes that do not decode, a picture, its decoding or a drawing beyond
// `limits` (the drawing bound by its pixels and side), or memory that runs out give no image
// (null) and one console line; nothing is thrown. A side limit above kMaxImageSide counts as
// kMaxImageSide.
std::shared_ptr<const VSKImage> getImageAtScale(const VSKImage& image, double factor,
                                                const ImageLimits& limits = {}) noexcept;

}  // namespace vesk::services

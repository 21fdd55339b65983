// Redrawing an image at a scale.
#pragma once

#include <cstdint>
#include <memory>

#include "sdk/services/models/image.h"

namespace vesk::services {

// Pixels per point of the drawing that getImageAtScale makes.
inline constexpr double kImageDrawingScale = 10.0;

// The most pixels that getImageAtScale holds in one picture, decoded or drawn: 64 Mi pixels,
// 256 MiB at four bytes a pixel. Redrawing holds two such pictures and the encoded result at
// once, about what a phone grants one app without ending it; that allows a drawing of up to 819 x
// 819 points (8192 x 8192 pixels) and decodes any floor plan of up to 8192 x 8192 pixels. At a
// drawing scale of 10, larger drawings quickly take gigabytes: a 2000 x 1500-point floor plan at
// factor 1 would take 300 M pixels (1.2 GB).
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{64} << 20;

// The longest side, in pixels, of a picture or a drawing that getImageAtScale handles: the longest
// that the drawing library (Cairo) gives an image surface.
inline constexpr std::uint32_t kMaxImageSide = 32767;

// The image redrawn at its width and height times `factor`: a transparent drawing of that size in
// points at kImageDrawingScale pixels per point (each side rounded up to whole pixels), the image
// drawn with filtering to fill it, encoded as PNG. `image`'s bytes may be PNG, JPEG or GIF (its
// first frame). A factor that is not finite and positive, bytes that do not decode, a picture or
// a drawing of more than kMaxImagePixels pixels or with a side longer than kMaxImageSide, or
// memory that runs out give no image (null) and one console line; nothing is thrown.
std::shared_ptr<const VSKImage> getImageAtScale(const VSKImage& image, double factor) noexcept;

}  // namespace vesk::services

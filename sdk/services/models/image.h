// VSKImage: a floor-plan image.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::services {

// An image: its size in points, its scale (pixels per point) and its encoded bytes (PNG, JPEG or
// GIF), whose picture as stored is the size times the scale in pixels (a JPEG's EXIF orientation
// turns it upright only when it is drawn). A downloaded floor plan has scale 1: its points are its
// pixels. Immutable once made, so maps share one image rather than copying it.
class VSKImage {
public:
    VSKImage(double width, double height, std::vector<std::uint8_t> data = {}, double scale = 1.0)
        : width_(width), height_(height), scale_(scale), data_(std::move(data)) {}

    double width() const { return width_; }
    double height() const { return height_; }
    double scale() const { return scale_; }
    const std::vector<std::uint8_t>& data() const { return data_; }

    // "<VSKImage: {width, height}>".
    std::string description() const;

private:
    double width_;
    double height_;
    double scale_;
    std::vector<std::uint8_t> data_;
};

}  // namespace vesk::services

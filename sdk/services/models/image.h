// VSKImage: a floor-plan image.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace vesk::services {

// A floor-plan image: its size in points and its encoded bytes as downloaded.
// Immutable once made, so maps share one image rather than copying it.
class VSKImage {
public:
    VSKImage(double width, double height, std::vector<std::uint8_t> data = {})
        : width_(width), height_(height), data_(std::move(data)) {}

    double width() const { return width_; }
    double height() const { return height_; }
    const std::vector<std::uint8_t>& data() const { return data_; }

    // "<VSKImage: {width, height}>".
    std::string description() const;

private:
    double width_;
    double height_;
    std::vector<std::uint8_t> data_;
};

}  // namespace vesk::services

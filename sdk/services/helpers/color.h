// VeskColor: colours from hexadecimal text.
#pragma once

#include <string_view>

namespace vesk::services {

// A colour as red, green, blue and alpha components from 0 to 1.
struct VeskColor {
    double red = 0.0;
    double green = 0.0;
    double blue = 0.0;
    double alpha = 1.0;

    friend bool operator==(const VeskColor&, const VeskColor&) = default;

    static VeskColor black() { return VeskColor{}; }

    // A colour from "#RRGGBB", "RRGGBB", "#RGB" or "RGB" (one digit stands for two: "F" is "FF").
    // Each component is its number divided by 256, so "FF" gives 255/256. Any other length, or a
    // component that does not start with a hexadecimal digit, gives opaque black.
    static VeskColor colorWithHexString(std::string_view text);
};

}  // namespace vesk::services

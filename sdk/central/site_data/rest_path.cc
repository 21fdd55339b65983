/*
 * Percent-encodes an id into one path segment, copying letters, digits and - . _ ~ and writing
 * each other byte as % and two uppercase hex digits, e.g. "/" as %2F.
 */
#include "sdk/central/site_data/rest_path.h"

namespace vesk::central {

std::optional<std::string> restPathSegment(std::string_view id) {
    // Dot ids hold only kept characters, so they would pass through unchanged and act as path
    // navigation.
    if (id.empty() || id == "." || id == "..") return std::nullopt;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(id.size());
    for (const char c : id) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' ||
                                byte == '_' || byte == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

}  // namespace vesk::central

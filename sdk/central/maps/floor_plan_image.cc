/*
 * Reads the pixel size from the header of PNG, JPEG or GIF bytes, trying the formats in that
 * order, and wraps the bytes unchanged with that size in a VSKImage. Each reader gives nothing on
 * a wrong signature or too few bytes, so the first format that matches decides, and a zero width
 * or height gives null. No pixel data is decoded.
 */
#include "sdk/central/maps/floor_plan_image.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vesk::central {

namespace {

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

std::uint32_t imageByte(std::string_view b, std::size_t i) {
    return static_cast<unsigned char>(b[i]);
}
// Bytes 0x01 0x02 read as 258.
std::uint32_t imageBigEndian16(std::string_view b, std::size_t i) {
    return imageByte(b, i) << 8 | imageByte(b, i + 1);
}
std::uint32_t imageBigEndian32(std::string_view b, std::size_t i) {
    return imageBigEndian16(b, i) << 16 | imageBigEndian16(b, i + 2);
}
// Low byte first: 0x01 0x02 read as 513.
std::uint32_t imageLittleEndian16(std::string_view b, std::size_t i) {
    return imageByte(b, i) | imageByte(b, i + 1) << 8;
}

std::optional<ImageSize> pngImageSize(std::string_view b) {
    static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
    // The width and height are the first two big-endian words of the IHDR chunk, at offsets 16 and
    // 20, so 24 bytes are needed.
    if (b.size() < 24 || b.substr(0, 8) != kSignature || b.substr(12, 4) != "IHDR") {
        return std::nullopt;
    }
    return ImageSize{imageBigEndian32(b, 16), imageBigEndian32(b, 20)};
}

std::optional<ImageSize> gifImageSize(std::string_view b) {
    if (b.size() < 10 || (b.substr(0, 6) != "GIF87a" && b.substr(0, 6) != "GIF89a")) {
        return std::nullopt;
    }
    return ImageSize{imageLittleEndian16(b, 6), imageLittleEndian16(b, 8)};
}

// The start-of-frame markers are 0xC0 to 0xCF, less 0xC4, 0xC8 and 0xCC, which share that range
// but carry no frame size.
bool isJpegStartOfFrame(std::uint32_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<ImageSize> jpegImageSize(std::string_view b) {
    if (b.size() < 4 || imageByte(b, 0) != 0xFF || imageByte(b, 1) != 0xD8) return std::nullopt;
    std::size_t i = 2;
    // Each segment is 0xFF, a marker byte, then for most markers a big-endian length that counts
    // its own two bytes.
    while (i + 1 < b.size()) {
        if (imageByte(b, i) != 0xFF) return std::nullopt;
        const std::uint32_t marker = imageByte(b, i + 1);
        i += 2;
        if (marker == 0xFF) {  // fill byte
            // Net one byte forward, so the second 0xFF opens the next marker.
            --i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        // Reaching the image end or the start of scan before a frame header means there is no size
        // to read.
        if (marker == 0xD9 || marker == 0xDA || i + 2 > b.size()) return std::nullopt;
        const std::uint32_t length = imageBigEndian16(b, i);
        if (length < 2) return std::nullopt;
        if (isJpegStartOfFrame(marker)) {
            if (i + 7 > b.size()) return std::nullopt;
            // After the length come one precision byte, the height, then the width, so seven bytes
            // from the length are needed.
            return ImageSize{imageBigEndian16(b, i + 5), imageBigEndian16(b, i + 3)};
        }
        // The length includes its own two bytes, so this lands on the next 0xFF.
        i += length;
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<const services::VSKImage> decodeFloorPlanImage(std::string_view bytes) {
    std::optional<ImageSize> size = pngImageSize(bytes);
    if (!size) size = jpegImageSize(bytes);
    if (!size) size = gifImageSize(bytes);
    if (!size || size->width == 0 || size->height == 0) return nullptr;
    return std::make_shared<const services::VSKImage>(
        size->width, size->height, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

}  // namespace vesk::central

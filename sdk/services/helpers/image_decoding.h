// Decoding of encoded images (PNG, JPEG, GIF) into pixels, for redrawing them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vesk::services {

// A decoded picture: `width` x `height` pixels, rows from the top, each pixel four bytes red,
// green, blue and alpha (straight alpha, not premultiplied).
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

// What a decoded picture may hold at most: pixels in all, and pixels on either side.
struct ImageLimits {
    std::uint64_t pixels = 0;
    std::uint32_t side = 0;
};

// The outcome of a decoding: the picture, or none and why (a phrase for a console line).
struct ImageDecoding {
    std::optional<DecodedImage> image;
    std::string failure;

    static ImageDecoding failed(std::string why) { return {std::nullopt, std::move(why)}; }
};

// Decodes a PNG, a JPEG or a GIF (its first frame over a transparent screen), recognised by its
// leading bytes. Bytes of no such format, damaged bytes, a picture beyond `limits` (checked before
// anything of its size is allocated), pixels that cannot be allocated or a decoder that reports
// any fault give no picture. Only a small allocation that fails throws (std::bad_alloc).
ImageDecoding decodeImage(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

// The GIF decoder of decodeImage.
ImageDecoding decodeGif(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

// Room for `width` x `height` pixels of four bytes (all zero: transparent black), or a failure
// when there are none, more than `limits` allow (counted in 64 bits, where no product of two 32-bit
// sides overflows) or no memory for them.
ImageDecoding allocatePixels(std::uint32_t width, std::uint32_t height, const ImageLimits& limits);

}  // namespace vesk::services

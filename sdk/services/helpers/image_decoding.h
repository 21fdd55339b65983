// Decoding of encoded images (PNG, JPEG, GIF) into pixels, for redrawing them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sdk/services/helpers/image_limits.h"

namespace vesk::services {

// A decoded picture: `width` x `height` pixels as stored, rows from the top, each pixel four bytes
// red, green, blue and alpha (straight alpha, not premultiplied). `orientation` says how the stored
// picture is shown upright, as EXIF numbers it: 1 as stored; 2 mirrored left to right; 3 turned
// half round; 4 mirrored top to bottom; 5 mirrored about the diagonal from the top left (rows
// become columns); 6 turned a quarter clockwise; 7 mirrored about the other diagonal; 8 turned a
// quarter anticlockwise. From 5 on, the upright picture is `height` pixels wide and `width` high.
struct DecodedImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    int orientation = 1;
};

// The outcome of a decoding: the picture, or none and why (a phrase for a console line).
struct ImageDecoding {
    std::optional<DecodedImage> image;
    std::string failure;

    static ImageDecoding failed(std::string why) { return {std::nullopt, std::move(why)}; }
};

// Decodes a PNG, a JPEG or a GIF (its first frame over a transparent screen), recognised by its
// leading bytes. A JPEG's CMYK or YCCK colours are turned into RGB, and its EXIF orientation is
// given with the picture. Bytes of no such format, damaged bytes, a picture or a decoding beyond
// `limits` (checked before anything of its size is allocated or decoded), pixels that cannot be
// allocated or a decoder that reports any fault give no picture. Only a small allocation that
// fails throws (std::bad_alloc).
ImageDecoding decodeImage(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

// The JPEG and GIF decoders of decodeImage.
ImageDecoding decodeJpeg(std::span<const std::uint8_t> bytes, const ImageLimits& limits);
ImageDecoding decodeGif(std::span<const std::uint8_t> bytes, const ImageLimits& limits);

// Room for `width` x `height` pixels of four bytes (all zero: transparent black), or a failure
// when there are none, more than `limits` allow, or with `decoderBytes` of the decoder's own more
// bytes than they allow (counted in 64 bits, where no product of two 32-bit sides overflows), or
// no memory for them.
ImageDecoding allocatePixels(std::uint32_t width, std::uint32_t height, const ImageLimits& limits,
                             std::uint64_t decoderBytes = 0);

}  // namespace vesk::services

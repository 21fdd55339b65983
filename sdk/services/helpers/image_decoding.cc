/*
 * Decodes PNG, JPEG or GIF bytes into straight-alpha RGBA pixels, choosing the decoder from the
 * leading bytes. PNGs are decoded here through libpng's simplified API, and JPEGs and GIFs go to
 * their own decoders. Each decoder reads the picture's size first and then calls allocatePixels,
 * which checks that size against the limits before any pixel memory is taken. Every path ends in
 * an ImageDecoding that holds either the picture or a phrase saying why there is none.
 */
#include "sdk/services/helpers/image_decoding.h"

#include <png.h>

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>

namespace vesk::services {

namespace {

// A span shorter than the prefix never matches, so empty bytes fall through every format test in
// decodeImage.
bool startsWith(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::string_view(reinterpret_cast<const char*>(bytes.data()), prefix.size()) == prefix;
}

ImageDecoding decodePng(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    // Frees what libpng holds on every way out (nothing once a call has failed).
    const std::unique_ptr<png_image, void (*)(png_imagep)> release(&png, &png_image_free);
    if (png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()) == 0) {
        return ImageDecoding::failed(std::string("damaged PNG (") + png.message + ")");
    }
    // The format is set after the header is read, so that finish_read converts any PNG colour type
    // and depth into the four bytes a pixel that allocatePixels reserves.
    png.format = PNG_FORMAT_RGBA;
    ImageDecoding decoding = allocatePixels(png.width, png.height, limits);
    if (!decoding.image) return decoding;
    // Row stride 0: rows of the picture's own width, packed.
    if (png_image_finish_read(&png, nullptr, decoding.image->rgba.data(), 0, nullptr) == 0) {
        return ImageDecoding::failed(std::string("damaged PNG (") + png.message + ")");
    }
    return decoding;
}

}  // namespace

ImageDecoding allocatePixels(std::uint32_t width, std::uint32_t height, const ImageLimits& limits,
                             std::uint64_t decoderBytes) {
    if (width == 0 || height == 0) return ImageDecoding::failed("no picture size");
    // The product is taken in 64 bits, so it cannot overflow: 40000 x 40000 gives 1.6 G pixels,
    // which fails against the default budget of 64 Mi before the side check runs.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const auto sizes = [&] { return std::to_string(width) + " x " + std::to_string(height); };
    if (pixels > limits.pixels) {
        return ImageDecoding::failed(sizes() + " pixels, above the budget of " +
                                     std::to_string(limits.pixels) + " pixels");
    }
    if (width > limits.side || height > limits.side) {
        return ImageDecoding::failed(sizes() + " pixels: a side is longer than " +
                                     std::to_string(limits.side) + " pixels");
    }
    // With the defaults, a progressive 4:2:0 JPEG of 8192 x 8192 pixels needs 256 MiB of pixels
    // plus 192 MiB of coefficients, 448 MiB in all, which is within the 512 MiB budget.
    if (pixels * 4 + decoderBytes > limits.bytes) {
        return ImageDecoding::failed(
            sizes() + " pixels" +
            (decoderBytes > 0 ? " and " + std::to_string(decoderBytes) + " bytes of decoder buffers"
                              : std::string()) +
            ", above the budget of " + std::to_string(limits.bytes) + " bytes");
    }
    DecodedImage image{width, height, {}, 1};
    try {
        // Checking against max_size before the size_t cast means the resize is never asked for a
        // wrapped count, and this case shares the message of a real allocation failure.
        if (pixels > image.rgba.max_size() / 4) throw std::bad_alloc();
        image.rgba.resize(static_cast<std::size_t>(pixels) * 4);
    } catch (const std::bad_alloc&) {
        return ImageDecoding::failed("no memory for " + sizes() + " pixels");
    }
    return {std::move(image), {}};
}

ImageDecoding decodeImage(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) return decodePng(bytes, limits);
    if (startsWith(bytes, "\xFF\xD8\xFF")) return decodeJpeg(bytes, limits);
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) {
        return decodeGif(bytes, limits);
    }
    return ImageDecoding::failed(bytes.empty() ? "no image bytes"
                                               : "bytes of no known image format");
}

}  // namespace vesk::services

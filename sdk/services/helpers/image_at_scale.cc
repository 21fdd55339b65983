#include "sdk/services/helpers/image_at_scale.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/text/bounded_text.h"
#include "sdk/services/helpers/image_decoding.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/models/text_form.h"

namespace vesk::services {

namespace {

struct Drawing {
    std::shared_ptr<const VSKImage> image;
    std::string failure;
};

Drawing failed(std::string why) { return {nullptr, std::move(why)}; }

// `length` pixels rounded up to whole ones, where a length that is whole but for the rounding of
// the multiplication that gave it (30.000000000000004 from 0.1 x 30 x 10) counts as whole.
double wholePixels(double length) { return std::ceil(length - length * 1e-9); }

struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceRelease>;
struct ContextRelease {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};
using Context = std::unique_ptr<cairo_t, ContextRelease>;

// Turns straight-alpha RGBA bytes into the drawing library's pixels in place: one native-endian
// 32-bit word each, alpha, red, green, blue from the high byte down, colours premultiplied.
void premultiplyInPlace(DecodedImage& picture) {
    std::uint8_t* pixel = picture.rgba.data();
    for (std::size_t i = 0, count = picture.rgba.size() / 4; i < count; ++i, pixel += 4) {
        const std::uint32_t alpha = pixel[3];
        const auto scaled = [alpha](std::uint32_t colour) { return (colour * alpha + 127) / 255; };
        const std::uint32_t word =
            alpha << 24 | scaled(pixel[0]) << 16 | scaled(pixel[1]) << 8 | scaled(pixel[2]);
        std::memcpy(pixel, &word, sizeof word);
    }
}

// The drawing library's PNG writer hands its output here; a failed allocation ends the writing
// with an error rather than an exception through the library.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) noexcept {
    try {
        auto& out = *static_cast<std::vector<std::uint8_t>*>(closure);
        out.insert(out.end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
}

std::string cairoFailure(const char* what, cairo_status_t status) {
    return std::string(what) + " (" + cairo_status_to_string(status) + ")";
}

// The pattern matrix that takes a point of the upright picture (in its pixels) to the stored
// picture of `width` x `height` pixels that EXIF `orientation` turns upright.
cairo_matrix_t uprightToStored(int orientation, double width, double height) {
    cairo_matrix_t m;
    switch (orientation) {
        case 2:
            cairo_matrix_init(&m, -1, 0, 0, 1, width, 0);
            break;
        case 3:
            cairo_matrix_init(&m, -1, 0, 0, -1, width, height);
            break;
        case 4:
            cairo_matrix_init(&m, 1, 0, 0, -1, 0, height);
            break;
        case 5:
            cairo_matrix_init(&m, 0, 1, 1, 0, 0, 0);
            break;
        case 6:
            cairo_matrix_init(&m, 0, -1, 1, 0, 0, height);
            break;
        case 7:
            cairo_matrix_init(&m, 0, -1, -1, 0, width, height);
            break;
        case 8:
            cairo_matrix_init(&m, 0, 1, -1, 0, width, 0);
            break;
        default:
            cairo_matrix_init_identity(&m);
            break;
    }
    return m;
}

Drawing drawAtScale(const VSKImage& image, double factor, const ImageLimits& given) {
    ImageLimits limits = given;
    limits.side = std::min(limits.side, kMaxImageSide);
    if (!std::isfinite(factor) || factor <= 0) {
        return failed(text_form::format("factor %g is not finite and positive", factor));
    }
    double width = image.width() * factor;
    double height = image.height() * factor;
    double pixelWidth = wholePixels(width * kImageDrawingScale);
    double pixelHeight = wholePixels(height * kImageDrawingScale);
    if (!(std::isfinite(pixelWidth) && std::isfinite(pixelHeight) && pixelWidth >= 1 &&
          pixelHeight >= 1)) {
        return failed(
            text_form::format("an image of {%g, %g} points has no size to draw at factor %g",
                              image.width(), image.height(), factor));
    }
    if (pixelWidth * pixelHeight > static_cast<double>(limits.pixels)) {
        return failed(text_form::format(
            "{%g, %g} points at factor %g make %.0f x %.0f pixels, above the budget of %llu pixels",
            image.width(), image.height(), factor, pixelWidth, pixelHeight,
            static_cast<unsigned long long>(limits.pixels)));
    }
    if (pixelWidth > limits.side || pixelHeight > limits.side) {
        return failed(text_form::format("%.0f x %.0f pixels: a side is longer than %u pixels",
                                        pixelWidth, pixelHeight, unsigned{limits.side}));
    }

    ImageDecoding decoding = decodeImage(image.data(), limits);
    if (!decoding.image) return failed(std::move(decoding.failure));
    DecodedImage& picture = *decoding.image;
    premultiplyInPlace(picture);
    // Each side is at most kMaxImageSide, so the stride (four bytes a pixel) fits an int.
    const int pictureWidth = static_cast<int>(picture.width);
    const int pictureHeight = static_cast<int>(picture.height);
    const Surface source(cairo_image_surface_create_for_data(
        picture.rgba.data(), CAIRO_FORMAT_ARGB32, pictureWidth, pictureHeight, pictureWidth * 4));
    if (const cairo_status_t status = cairo_surface_status(source.get())) {
        return failed(cairoFailure("the image cannot be drawn", status));
    }
    // A picture that its orientation turns a quarter is as wide upright as it is high stored, and
    // so is the drawing (the checks above hold either way round).
    double uprightWidth = picture.width;
    double uprightHeight = picture.height;
    if (picture.orientation >= 5) {
        std::swap(width, height);
        std::swap(pixelWidth, pixelHeight);
        std::swap(uprightWidth, uprightHeight);
    }

    // The drawing: transparent, of the scaled size in points at the drawing scale.
    const Surface target(cairo_image_surface_create(
        CAIRO_FORMAT_ARGB32, static_cast<int>(pixelWidth), static_cast<int>(pixelHeight)));
    if (const cairo_status_t status = cairo_surface_status(target.get())) {
        return failed(cairoFailure("no drawing", status));
    }
    cairo_surface_set_device_scale(target.get(), kImageDrawingScale, kImageDrawingScale);
    const Context context(cairo_create(target.get()));
    // The image fills the rectangle from (0, 0) of the scaled size: the upright picture's pixels
    // are stretched over it, filtered, its edge pixels extended to the rectangle's edges.
    cairo_scale(context.get(), width / uprightWidth, height / uprightHeight);
    cairo_set_source_surface(context.get(), source.get(), 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(context.get());
    const cairo_matrix_t turn = uprightToStored(picture.orientation, picture.width, picture.height);
    cairo_pattern_set_matrix(pattern, &turn);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_rectangle(context.get(), 0, 0, uprightWidth, uprightHeight);
    cairo_fill(context.get());
    if (const cairo_status_t status = cairo_status(context.get())) {
        return failed(cairoFailure("the drawing failed", status));
    }
    cairo_surface_flush(target.get());

    std::vector<std::uint8_t> png;
    if (const cairo_status_t status =
            cairo_surface_write_to_png_stream(target.get(), &appendPng, &png)) {
        return failed(cairoFailure("the drawing cannot be encoded", status));
    }
    return {std::make_shared<const VSKImage>(width, height, std::move(png), kImageDrawingScale),
            {}};
}

}  // namespace

std::shared_ptr<const VSKImage> getImageAtScale(const VSKImage& image, double factor,
                                                const ImageLimits& limits) noexcept {
    std::string failure;
    try {
        Drawing drawing = drawAtScale(image, factor, limits);
        if (drawing.image) return std::move(drawing.image);
        failure = std::move(drawing.failure);
    } catch (...) {  // a small allocation that failed: the large ones are reported as failures
        failure.clear();
    }
    try {
        consoleLine("getImageAtScale: no image: " + (failure.empty()
                                                         ? std::string("out of memory")
                                                         : platform::boundedText(failure)));
    } catch (...) {  // the line itself found no memory: the null result still says it
    }
    return nullptr;
}

}  // namespace vesk::services

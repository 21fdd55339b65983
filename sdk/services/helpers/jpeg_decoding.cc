// The JPEG decoder of decodeImage: RGB, grey, CMYK and YCCK pictures, within the limits.
#include <turbojpeg.h>

#include <cstddef>
#include <memory>
#include <string>

#include "sdk/services/helpers/image_decoding.h"
#include "sdk/services/helpers/jpeg_layout.h"

namespace vesk::services {

namespace {

std::uint32_t timesOver255(std::uint32_t a, std::uint32_t b) { return (a * b + 127) / 255; }

// Turns the decoder's CMYK pixels into opaque RGB in place. `inverted`: the file stores each ink
// as 255 less its amount, as Adobe's programs write it (and say with their marker); otherwise a
// value is the amount of ink. Each colour is what its ink and the black leave of the light.
void cmykToRgba(std::vector<std::uint8_t>& pixels, bool inverted) {
    const std::uint32_t flip = inverted ? 0 : 255;
    for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
        std::uint8_t* p = pixels.data() + i;
        const std::uint32_t black = p[3] ^ flip;
        for (int c = 0; c < 3; ++c) {
            p[c] = static_cast<std::uint8_t>(timesOver255(p[c] ^ flip, black));
        }
        p[3] = 0xFF;
    }
}

}  // namespace

ImageDecoding decodeJpeg(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    // The markers first: the work of a decoding grows with its scans, and its memory with the
    // coefficients it keeps, both known before any decoding.
    const JpegLayout layout = readJpegLayout(bytes);
    if (layout.scans > limits.jpegScans) {
        return ImageDecoding::failed("JPEG of " + std::to_string(layout.scans) +
                                     " scans, above the limit of " +
                                     std::to_string(limits.jpegScans));
    }
    if (!layout.frame) return ImageDecoding::failed("damaged JPEG (no frame header)");

    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), &tjDestroy);
    if (!handle) return ImageDecoding::failed("no JPEG decoder");
    const auto failed = [&] {
        return ImageDecoding::failed(std::string("damaged JPEG (") + tjGetErrorStr2(handle.get()) +
                                     ")");
    };
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colorspace) != 0) {
        return failed();
    }
    if (width <= 0 || height <= 0) return ImageDecoding::failed("damaged JPEG (no picture size)");
    ImageDecoding decoding =
        allocatePixels(static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                       limits, jpegCoefficientBytes(layout));
    if (!decoding.image) return decoding;
    // The decoder gives CMYK as it is stored (YCCK turned into CMYK); it is turned into RGB here.
    const bool cmyk = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
    // A warning (data cut short, say) is a fault here. The decoder's own bound on scans stays on,
    // though the count above is lower.
    if (tjDecompress2(handle.get(), bytes.data(), bytes.size(), decoding.image->rgba.data(), width,
                      width * 4, height, cmyk ? TJPF_CMYK : TJPF_RGBA,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        return failed();
    }
    if (cmyk) cmykToRgba(decoding.image->rgba, layout.adobe);
    decoding.image->orientation = layout.orientation;
    return decoding;
}

}  // namespace vesk::services

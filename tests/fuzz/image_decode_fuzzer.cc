// Floor-plan images as the cloud serves them (PNG, JPEG, GIF), decoded and redrawn at a scale.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/services/helpers/image_at_scale.h"
#include "sdk/services/helpers/image_decoding.h"
#include "sdk/services/logging/console_logger.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vesk::services;

namespace {

// A budget far below the SDK's, so that an input cannot make one run decode for seconds: 1 Mi
// pixels, and bytes for two such pictures as the SDK allows two of its own; the SDK's longest side
// and scans.
constexpr ImageLimits kFuzzLimits{.pixels = std::uint64_t{1} << 20,
                                  .side = kMaxImageSide,
                                  .bytes = std::uint64_t{8} << 20,
                                  .jpegScans = kMaxJpegScans};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        VSKLogger::setSink([](std::string_view) {});
        return true;
    }();
    (void)quiet;
    const std::vector<std::uint8_t> bytes(data, data + size);
    const ImageDecoding decoding = decodeImage(bytes, kFuzzLimits);
    if (!decoding.image) {
        VESK_FUZZ_CHECK(!decoding.failure.empty(), "a refused image gives no reason");
        return 0;
    }
    const DecodedImage& picture = *decoding.image;
    VESK_FUZZ_CHECK(picture.width > 0 && picture.height > 0, "a decoded picture has no size");
    VESK_FUZZ_CHECK(std::uint64_t{picture.width} * picture.height <= kFuzzLimits.pixels &&
                        picture.width <= kFuzzLimits.side && picture.height <= kFuzzLimits.side,
                    "a decoded picture is beyond its limits");
    VESK_FUZZ_CHECK(picture.rgba.size() == std::size_t{picture.width} * picture.height * 4,
                    "a decoded picture's pixels do not fill its size");
    VESK_FUZZ_CHECK(picture.orientation >= 1 && picture.orientation <= 8,
                    "a decoded picture has no orientation");
    // What decodes redraws, here at a twentieth of its size (half a pixel a pixel).
    const auto scaled =
        getImageAtScale(VSKImage(picture.width, picture.height, bytes), 0.05, kFuzzLimits);
    VESK_FUZZ_CHECK(scaled != nullptr, "a picture that decodes is not redrawn");
    const bool turned = picture.orientation >= 5;
    VESK_FUZZ_CHECK(scaled->width() == (turned ? picture.height : picture.width) * 0.05 &&
                        scaled->height() == (turned ? picture.width : picture.height) * 0.05,
                    "a redrawn picture is not of its upright size");
    const ImageDecoding redrawn = decodeImage(scaled->data(), kFuzzLimits);
    VESK_FUZZ_CHECK(redrawn.image.has_value(), "a redrawn picture does not decode");
    return 0;
}

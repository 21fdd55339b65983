#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "sdk/services/helpers/image_decoding.h"
#include "sdk/services/helpers/jpeg_layout.h"
#include "tests/sdk/services/helpers/test_images.h"

namespace vesk::services {
namespace {

using testing::BlockPicture;
using testing::Bytes;
using testing::Rgba;

// The colour of `picture` at the centre of each of its blocks is `expected`'s within `tolerance`.
void expectBlockColours(const DecodedImage& picture, std::uint32_t columns, std::uint32_t rows,
                        const std::vector<Rgba>& expected, int tolerance) {
    for (std::uint32_t row = 0; row < rows; ++row) {
        for (std::uint32_t column = 0; column < columns; ++column) {
            const auto x = static_cast<std::uint32_t>((column + 0.5) * picture.width / columns);
            const auto y = static_cast<std::uint32_t>((row + 0.5) * picture.height / rows);
            const std::uint8_t* pixel =
                picture.rgba.data() + (std::size_t{y} * picture.width + x) * 4;
            const Rgba& want = expected[row * columns + column];
            for (int c = 0; c < 4; ++c) {
                EXPECT_LE(std::abs(pixel[c] - want[c]), tolerance)
                    << "block " << column << "," << row << " component " << c;
            }
        }
    }
}

TEST(JpegDecodingTest, CmykAndYcckAreTurnedIntoRgb) {
    // Inks (cyan, magenta, yellow, black) and the light they leave: (255 - ink) x (255 - black)
    // / 255 for each of red, green and blue.
    const std::vector<Rgba> inks = {
        {255, 0, 0, 0}, {0, 255, 255, 0}, {0, 0, 0, 128}, {51, 0, 0, 51}};
    const std::vector<Rgba> rgb = {
        {0, 255, 255, 255}, {255, 0, 0, 255}, {127, 127, 127, 255}, {163, 204, 204, 255}};
    // Adobe's programs store each ink as 255 less its amount, and say so with their marker.
    std::vector<Rgba> invertedInks = inks;
    for (Rgba& ink : invertedInks) {
        for (std::uint8_t& value : ink) value = static_cast<std::uint8_t>(255 - value);
    }
    const BlockPicture plain = testing::blockPicture(40, 30, 2, 2, inks);
    const BlockPicture inverted = testing::blockPicture(40, 30, 2, 2, invertedInks);
    struct Case {
        const char* name;
        Bytes jpeg;
        bool adobeMarker;
    };
    const Case cases[] = {
        // TurboJPEG writes CMYK as YCCK, which needs (and has) Adobe's marker.
        {"YCCK by TurboJPEG", testing::encodeJpeg(inverted, TJSAMP_444, 0, TJPF_CMYK), true},
        {"CMYK with Adobe's marker", testing::encodeWithLibjpeg(inverted, {.cmyk = true}), true},
        {"progressive CMYK with Adobe's marker",
         testing::encodeWithLibjpeg(inverted, {.cmyk = true, .progressive = true}), true},
        {"CMYK without a marker",
         testing::encodeWithLibjpeg(plain, {.cmyk = true, .adobeMarker = false}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readJpegLayout(c.jpeg).adobe, c.adobeMarker);
        const ImageDecoding decoding = decodeImage(c.jpeg, {});
        ASSERT_TRUE(decoding.image.has_value()) << decoding.failure;
        EXPECT_EQ(decoding.image->width, 40u);
        EXPECT_EQ(decoding.image->height, 30u);
        expectBlockColours(*decoding.image, 2, 2, rgb, 6);
    }
}

// A square picture of noise (64 x 64 pixels by default), whose coded data holds 0xFF bytes (coded
// as 0xFF 0x00).
BlockPicture noise(std::uint32_t side = 64) {
    BlockPicture picture = testing::blockPicture(side, side, 1, 1, {Rgba{0, 0, 0, 255}});
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < picture.rgba.size(); ++i) {
        state = state * 1103515245 + 12345;
        if (i % 4 != 3) picture.rgba[i] = static_cast<std::uint8_t>(state >> 16);
    }
    return picture;
}

bool holdsPair(const Bytes& bytes, std::uint8_t first, std::uint8_t second) {
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == first && bytes[i + 1] == second) return true;
    }
    return false;
}

TEST(JpegDecodingTest, ScansAreCountedBeforeDecodingAndMoreThanTheLimitAreRefused) {
    // The encoders' progressive script: 10 scans of a colour picture, 6 of a grey one.
    const BlockPicture picture = noise();
    const Bytes restarts =
        testing::encodeWithLibjpeg(picture, {.progressive = true, .restartRows = 1});
    ASSERT_TRUE(holdsPair(restarts, 0xFF, 0x00));  // a coded 0xFF
    ASSERT_TRUE(holdsPair(restarts, 0xFF, 0xD0));  // a restart marker
    // Sixteen rows of luma blocks: the markers' numbers come round to the last, RST7, and past it.
    const Bytes allRestarts =
        testing::encodeWithLibjpeg(noise(128), {.progressive = true, .restartRows = 1});
    ASSERT_TRUE(holdsPair(allRestarts, 0xFF, 0xD7));
    // A comment segment whose bytes look like start-of-scan markers.
    const Bytes lookalikes =
        testing::withSegment(restarts, 0xFE, {0xFF, 0xDA, 0x00, 0x0C, 0xFF, 0xDA});
    struct Case {
        const char* name;
        Bytes jpeg;
        std::uint32_t scans;
    };
    const Case cases[] = {
        {"sequential", testing::encodeJpeg(picture), 1},
        {"progressive", testing::encodeJpeg(picture, TJSAMP_420, TJFLAG_PROGRESSIVE), 10},
        {"progressive grey", testing::encodeJpeg(picture, TJSAMP_GRAY, TJFLAG_PROGRESSIVE), 6},
        {"progressive with restart markers", restarts, 10},
        {"progressive with every restart marker", allRestarts, 10},
        {"progressive with marker bytes in a segment", lookalikes, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readJpegLayout(c.jpeg).scans, c.scans);
        EXPECT_TRUE(decodeImage(c.jpeg, {.jpegScans = c.scans}).image.has_value());
        const ImageDecoding refused = decodeImage(c.jpeg, {.jpegScans = c.scans - 1});
        EXPECT_FALSE(refused.image.has_value());
        EXPECT_EQ(refused.failure, "JPEG of " + std::to_string(c.scans) +
                                       " scans, above the limit of " + std::to_string(c.scans - 1));
    }
    // The markers are not read past the end of the image.
    Bytes trailing = testing::encodeJpeg(picture);
    trailing.insert(trailing.end(), {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xDA, 0x00, 0x02});
    EXPECT_EQ(readJpegLayout(trailing).scans, 1u);
}

TEST(JpegDecodingTest, TheDecodersCoefficientsCountAgainstTheBudget) {
    // Bytes: four a pixel, and 128 (64 coefficients of two bytes) for each block of 8 x 8 samples
    // of each component, in whole units of its sampling factors, where the decoder keeps them all.
    const BlockPicture square = noise();
    const BlockPicture odd = testing::blockPicture(33, 17, 1, 1, {Rgba{90, 120, 200, 255}});
    struct Case {
        const char* name;
        Bytes jpeg;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        // One scan: read a row of blocks at a time, so only the pixels count.
        {"sequential", testing::encodeJpeg(square), 64 * 64 * 4},
        // 3 components of 8 x 8 blocks.
        {"progressive, full chroma", testing::encodeJpeg(square, TJSAMP_444, TJFLAG_PROGRESSIVE),
         64 * 64 * 4 + 3 * 64 * 128},
        {"progressive grey", testing::encodeJpeg(square, TJSAMP_GRAY, TJFLAG_PROGRESSIVE),
         64 * 64 * 4 + 64 * 128},
        // Luma: 5 x 3 blocks, rounded up to 6 x 4 (factors 2 x 2); each chroma 3 x 2 blocks.
        {"progressive 4:2:0 of odd size", testing::encodeJpeg(odd, TJSAMP_420, TJFLAG_PROGRESSIVE),
         33 * 17 * 4 + (24 + 6 + 6) * 128},
        // CMYK: 4 components of 8 x 8 blocks.
        {"progressive CMYK",
         testing::encodeWithLibjpeg(square, {.cmyk = true, .progressive = true}),
         64 * 64 * 4 + 4 * 64 * 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decodeImage(c.jpeg, {.bytes = c.bytes}).image.has_value());
        const ImageDecoding refused = decodeImage(c.jpeg, {.bytes = c.bytes - 1});
        EXPECT_FALSE(refused.image.has_value());
        EXPECT_NE(
            refused.failure.find("above the budget of " + std::to_string(c.bytes - 1) + " bytes"),
            std::string::npos)
            << refused.failure;
    }
}

// The payload of an APP1 segment: "Exif\0\0" and `tiff`.
Bytes exif(const Bytes& tiff) {
    Bytes out{'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.end(), tiff.begin(), tiff.end());
    return out;
}

TEST(JpegDecodingTest, TheExifOrientationIsReadWithinItsBytes) {
    using testing::tiffBytes;
    const testing::TiffEntry width{0x0100, 4, 1, 40};
    const auto orientation = [](std::uint32_t value) {
        return testing::TiffEntry{0x0112, 3, 1, value};
    };
    const auto cut = [](Bytes bytes, std::size_t size) {
        bytes.resize(size);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes tiff;
        int orientation;
    };
    const Case cases[] = {
        {"big-endian", tiffBytes(true, 8, 1, {orientation(6)}), 6},
        {"little-endian", tiffBytes(false, 8, 1, {orientation(6)}), 6},
        {"after another entry", tiffBytes(false, 8, 2, {width, orientation(8)}), 8},
        {"no orientation", tiffBytes(true, 8, 1, {width}), 1},
        {"no entries", tiffBytes(true, 8, 0, {}), 1},
        {"value 0", tiffBytes(true, 8, 1, {orientation(0)}), 1},
        {"value 9", tiffBytes(true, 8, 1, {orientation(9)}), 1},
        {"not a SHORT", tiffBytes(true, 8, 1, {{0x0112, 4, 1, 6}}), 1},
        {"no value", tiffBytes(true, 8, 1, {{0x0112, 3, 0, 6}}), 1},
        // Offsets and counts from the file that point outside it.
        {"directory past the end", tiffBytes(true, 0xFFFFFFF0, 1, {orientation(6)}), 1},
        {"directory at the last byte", cut(tiffBytes(true, 8, 1, {orientation(6)}), 9), 1},
        {"more entries than bytes", tiffBytes(true, 8, 0xFFFF, {orientation(6)}), 1},
        {"entry cut short", cut(tiffBytes(false, 8, 1, {orientation(6)}), 8 + 2 + 11), 1},
        {"header cut short", Bytes{'I', 'I', 42, 0, 8}, 1},
        {"no byte order", Bytes{'X', 'X', 0, 42, 0, 0, 0, 8, 0, 0}, 1},
        {"not TIFF", Bytes{'M', 'M', 0, 43, 0, 0, 0, 8, 0, 0}, 1},
    };
    const Bytes jpeg = testing::encodeJpeg(noise());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes on their own, so that a read past them is caught.
        EXPECT_EQ(exifOrientation(c.tiff), c.orientation);
        const ImageDecoding decoding =
            decodeImage(testing::withSegment(jpeg, 0xE1, exif(c.tiff)), {});
        ASSERT_TRUE(decoding.image.has_value()) << decoding.failure;
        EXPECT_EQ(decoding.image->orientation, c.orientation);
    }
}

}  // namespace
}  // namespace vesk::services

#include "sdk/services/helpers/image_at_scale.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "sdk/services/logging/console_logger.h"
#include "tests/sdk/services/helpers/test_images.h"

namespace vesk::services {
namespace {

using testing::BlockPicture;
using testing::Bytes;
using testing::Rgba;

constexpr Rgba kRed{220, 30, 30, 255};
constexpr Rgba kGreen{30, 200, 40, 255};
constexpr Rgba kBlue{20, 40, 210, 255};
constexpr Rgba kYellow{240, 230, 20, 255};

// A 40 x 30-pixel picture of 2 x 2 blocks of 20 x 15 pixels.
BlockPicture fourBlocks() {
    return testing::blockPicture(40, 30, 2, 2, {kRed, kGreen, kBlue, kYellow});
}

// Console lines printed while a test runs.
class ImageAtScaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        VSKLogger::setSink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    void TearDown() override { VSKLogger::setSink(nullptr); }

    std::vector<std::string> lines_;
};

// Each block of `picture`, at its centre in the redrawn picture, has the block's colour within
// `tolerance` per component.
void expectBlocksInPlace(const BlockPicture& picture, const testing::DecodedPng& drawn,
                         int tolerance) {
    for (std::uint32_t row = 0; row < picture.rows; ++row) {
        for (std::uint32_t column = 0; column < picture.columns; ++column) {
            const Rgba& expected = picture.colours[row * picture.columns + column];
            const auto x =
                static_cast<std::uint32_t>((column + 0.5) * drawn.width / picture.columns);
            const auto y = static_cast<std::uint32_t>((row + 0.5) * drawn.height / picture.rows);
            const Rgba actual = drawn.at(x, y);
            for (int c = 0; c < 4; ++c) {
                EXPECT_LE(std::abs(actual[c] - expected[c]), tolerance)
                    << "block " << column << "," << row << " component " << c << " at " << x << ","
                    << y;
            }
        }
    }
}

TEST_F(ImageAtScaleTest, EachFormatIsRedrawnAtTheScaledSizeWithItsBlocksInPlace) {
    const BlockPicture picture = fourBlocks();
    const Bytes png = testing::encodePng(picture);
    const Bytes jpeg = testing::encodeJpeg(picture);
    struct Case {
        const char* name;
        const Bytes& bytes;
        double points;  // width of the source in points (its scale is 40 / points)
        double factor;
        double width, height;                   // expected size in points
        std::uint32_t pixelWidth, pixelHeight;  // expected size in pixels
        int tolerance;
    };
    const Case cases[] = {
        {"PNG halved", png, 40, 0.5, 20, 15, 200, 150, 2},
        {"PNG doubled", png, 40, 2, 80, 60, 800, 600, 2},
        {"JPEG halved", jpeg, 40, 0.5, 20, 15, 200, 150, 12},
        {"JPEG doubled", jpeg, 40, 2, 80, 60, 800, 600, 12},
        // 40 x 0.07 x 10 is 28.000000000000004 in floating point: still 28 pixels, not 29.
        {"PNG at 0.07", png, 40, 0.07, 2.8, 2.1, 28, 21, 2},
        // Rounded up to whole pixels: 13.32 x 9.99 points are 134 x 100 pixels.
        {"PNG at 0.333", png, 40, 0.333, 13.32, 9.99, 134, 100, 2},
        // Points are not pixels: a picture of 40 x 30 pixels at 2 pixels a point is 20 x 15
        // points.
        {"PNG of scale 2 halved", png, 20, 0.5, 10, 7.5, 100, 75, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VSKImage source(c.points, c.points * 0.75, c.bytes, 40 / c.points);
        const auto scaled = getImageAtScale(source, c.factor);
        ASSERT_NE(scaled, nullptr);
        EXPECT_DOUBLE_EQ(scaled->width(), c.width);
        EXPECT_DOUBLE_EQ(scaled->height(), c.height);
        EXPECT_EQ(scaled->scale(), kImageDrawingScale);
        const auto drawn = testing::decodePng(scaled->data());
        ASSERT_TRUE(drawn.has_value());
        EXPECT_EQ(drawn->width, c.pixelWidth);
        EXPECT_EQ(drawn->height, c.pixelHeight);
        expectBlocksInPlace(picture, *drawn, c.tolerance);
        // The image covers the drawing up to its last whole pixel: the corners are opaque.
        EXPECT_EQ(drawn->at(0, 0)[3], 255);
        EXPECT_EQ(drawn->at(static_cast<std::uint32_t>(c.width * kImageDrawingScale) - 1,
                            static_cast<std::uint32_t>(c.height * kImageDrawingScale) - 1)[3],
                  255);
    }
    EXPECT_TRUE(lines_.empty());
}

TEST_F(ImageAtScaleTest, AGifFirstFrameIsDrawnWithItsTransparency) {
    const BlockPicture picture = fourBlocks();
    // The yellow block (the fourth) is drawn with the transparent index.
    const VSKImage source(40, 30, testing::encodeGif(picture, 3));
    const auto scaled = getImageAtScale(source, 0.5);
    ASSERT_NE(scaled, nullptr);
    const auto drawn = testing::decodePng(scaled->data());
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(drawn->width, 200u);
    EXPECT_EQ(drawn->height, 150u);
    BlockPicture expected = picture;
    expected.colours[3] = Rgba{0, 0, 0, 0};
    expectBlocksInPlace(expected, *drawn, 2);
}

TEST_F(ImageAtScaleTest, AJpegIsDrawnUprightByItsExifOrientation) {
    // Stored: red, green over blue, yellow.
    const BlockPicture picture = fourBlocks();
    const Bytes jpeg = testing::encodeJpeg(picture);
    struct Case {
        std::uint16_t orientation;
        Rgba upright[4];  // top left, top right, bottom left, bottom right as shown
    };
    const Case cases[] = {
        {1, {kRed, kGreen, kBlue, kYellow}},  // as stored
        {2, {kGreen, kRed, kYellow, kBlue}},  // mirrored left to right
        {3, {kYellow, kBlue, kGreen, kRed}},  // turned half round
        {4, {kBlue, kYellow, kRed, kGreen}},  // mirrored top to bottom
        {5, {kRed, kBlue, kGreen, kYellow}},  // rows become columns
        {6, {kBlue, kRed, kYellow, kGreen}},  // turned a quarter clockwise
        {7, {kYellow, kGreen, kBlue, kRed}},  // mirrored about the other diagonal
        {8, {kGreen, kYellow, kRed, kBlue}},  // turned a quarter anticlockwise
    };
    for (const Case& c : cases) {
        for (const bool bigEndian : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "orientation " << c.orientation
                                              << (bigEndian ? " big-endian" : " little-endian"));
            const Bytes oriented = testing::withSegment(
                jpeg, 0xE1, testing::exifOrientationPayload(c.orientation, bigEndian));
            const auto scaled = getImageAtScale(VSKImage(40, 30, oriented), 0.5);
            ASSERT_NE(scaled, nullptr);
            const bool turned = c.orientation >= 5;
            EXPECT_DOUBLE_EQ(scaled->width(), turned ? 15 : 20);
            EXPECT_DOUBLE_EQ(scaled->height(), turned ? 20 : 15);
            const auto drawn = testing::decodePng(scaled->data());
            ASSERT_TRUE(drawn.has_value());
            EXPECT_EQ(drawn->width, turned ? 150u : 200u);
            EXPECT_EQ(drawn->height, turned ? 200u : 150u);
            BlockPicture expected = picture;
            expected.colours.assign(std::begin(c.upright), std::end(c.upright));
            expectBlocksInPlace(expected, *drawn, 12);
            // Filled to the edges, whichever way round.
            EXPECT_EQ(drawn->at(drawn->width - 1, drawn->height - 1)[3], 255);
        }
    }
    EXPECT_TRUE(lines_.empty());
}

// Bytes of a PNG whose header (with valid checksums) announces `width` x `height` pixels, with an
// empty image data chunk after it.
Bytes pngHeaderOf(std::uint32_t width, std::uint32_t height) {
    Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    const auto put32 = [&](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back((value >> shift) & 0xFF);
    };
    const auto chunk = [&](const char* type, const Bytes& data) {
        put32(static_cast<std::uint32_t>(data.size()));
        const std::size_t start = out.size();
        out.insert(out.end(), type, type + 4);
        out.insert(out.end(), data.begin(), data.end());
        put32(static_cast<std::uint32_t>(
            crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
    };
    Bytes header;
    for (const std::uint32_t value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back((value >> shift) & 0xFF);
    }
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    chunk("IHDR", header);
    chunk("IDAT", {});
    return out;
}

TEST_F(ImageAtScaleTest, RefusalsGiveNoImageAndOneConsoleLine) {
    const BlockPicture picture = fourBlocks();
    const Bytes png = testing::encodePng(picture);
    const Bytes jpeg = testing::encodeJpeg(picture);
    const Bytes gif = testing::encodeGif(picture, -1);
    const auto cut = [](const Bytes& bytes) {
        return Bytes(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3);
    };
    Bytes flipped = png;
    flipped[flipped.size() / 2] ^= 0x55;  // inside the image data: its checksum fails
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // A GIF screen of 65535 x 65535 pixels and nothing else.
    const Bytes hugeGif{'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, ';'};
    // A budget that this picture's drawing at factor 1 (400 x 300 pixels) fits, but not its
    // decoding as a progressive JPEG, whose coefficients (3 x 5 x 4 blocks of 128 bytes) and
    // pixels together take 12480 bytes.
    const Bytes progressive = testing::encodeJpeg(picture, TJSAMP_444, TJFLAG_PROGRESSIVE);
    const ImageLimits smallBudget{.pixels = 400 * 300, .bytes = 12479};
    struct Case {
        const char* name;
        VSKImage image;
        double factor;
        ImageLimits limits = {};
    };
    const Case cases[] = {
        {"factor not a number", VSKImage(40, 30, png), nan},
        {"infinite factor", VSKImage(40, 30, png), inf},
        {"negative infinite factor", VSKImage(40, 30, png), -inf},
        {"zero factor", VSKImage(40, 30, png), 0},
        {"negative factor", VSKImage(40, 30, png), -1},
        {"no bytes", VSKImage(40, 30), 1},
        {"no image format", VSKImage(40, 30, Bytes{'h', 'e', 'l', 'l', 'o'}), 1},
        {"cut PNG", VSKImage(40, 30, cut(png)), 1},
        {"PNG with a damaged byte", VSKImage(40, 30, flipped), 1},
        {"cut JPEG", VSKImage(40, 30, cut(jpeg)), 1},
        {"cut GIF", VSKImage(40, 30, cut(gif)), 1},
        {"image of no width", VSKImage(0, 30, png), 1},
        {"image of infinite size", VSKImage(inf, 30, png), 1},
        // 2000 x 1500 points at 10 pixels a point: 300 M pixels, and 7.5 G at factor 5.
        {"floor plan at factor 1", VSKImage(2000, 1500, png), 1},
        {"floor plan at factor 5", VSKImage(2000, 1500, png), 5},
        {"floor plan at the largest factor", VSKImage(2000, 1500, png),
         std::numeric_limits<double>::max()},
        // Within the budget, but wider than a drawing can be.
        {"long thin drawing", VSKImage(4000, 1, png), 1},
        // Pictures whose decoding alone would be above the budget.
        {"PNG of 20000 x 20000 pixels", VSKImage(40, 30, pngHeaderOf(20000, 20000)), 0.1},
        {"GIF of 65535 x 65535 pixels", VSKImage(40, 30, hugeGif), 0.1},
        // Within the budget, but wider than a picture can be.
        {"PNG of 40000 x 10 pixels", VSKImage(40, 30, pngHeaderOf(40000, 10)), 0.1},
        {"progressive JPEG above a small budget", VSKImage(40, 30, progressive), 1, smallBudget},
        {"progressive JPEG of more scans than allowed",
         VSKImage(40, 30, progressive),
         1,
         {.jpegScans = 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lines_.clear();
        EXPECT_EQ(getImageAtScale(c.image, c.factor, c.limits), nullptr);
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0].rfind("getImageAtScale: no image: ", 0), 0u) << lines_[0];
    }
}

}  // namespace
}  // namespace vesk::services

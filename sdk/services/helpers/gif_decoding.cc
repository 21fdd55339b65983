// The GIF decoder of decodeImage: the screen and the first frame drawn on it.
#include <gif_lib.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>

#include "sdk/services/helpers/image_decoding.h"

namespace vesk::services {

namespace {

struct GifInput {
    std::span<const std::uint8_t> bytes;
    std::size_t at = 0;
};

// giflib's read callback: copies what is left, up to `wanted` bytes; a short count is its end.
int readGifInput(GifFileType* gif, GifByteType* out, int wanted) {
    auto& input = *static_cast<GifInput*>(gif->UserData);
    if (wanted <= 0) return 0;
    const std::size_t count =
        std::min(static_cast<std::size_t>(wanted), input.bytes.size() - input.at);
    if (count > 0) std::memcpy(out, input.bytes.data() + input.at, count);
    input.at += count;
    return static_cast<int>(count);
}

struct GifCloser {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

ImageDecoding damaged(int error) {
    const char* text = GifErrorString(error);
    return ImageDecoding::failed(std::string("damaged GIF (") + (text ? text : "unknown fault") +
                                 ")");
}

// Rows of a frame in the order they are stored: in four passes when interlaced.
std::vector<int> storedRowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    rows.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height; y += kStep[pass]) rows.push_back(y);
    }
    return rows;
}

// Reads the frame whose descriptor giflib has just read and draws it on the screen's pixels: each
// index by the frame's colour table (or else the screen's), except the transparent index and
// indexes past the table, which leave the screen as it is; what lies off the screen is dropped.
ImageDecoding drawFirstFrame(GifFileType& gif, int transparentIndex, DecodedImage screen,
                             const ImageLimits& limits) {
    const GifImageDesc& frame = gif.Image;
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif.SColorMap;
    if (colours == nullptr) return ImageDecoding::failed("damaged GIF (no colour table)");
    if (frame.Width <= 0 || frame.Height <= 0) return {std::move(screen), {}};
    // The frame's own size bounds the decompression work, whatever of it lands on the screen.
    if (std::uint64_t{static_cast<std::uint32_t>(frame.Width)} *
            static_cast<std::uint32_t>(frame.Height) >
        limits.pixels) {
        return ImageDecoding::failed("GIF frame above the budget of " +
                                     std::to_string(limits.pixels) + " pixels");
    }
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    for (const int row : storedRowOrder(frame.Height, frame.Interlace)) {
        if (DGifGetLine(&gif, line.data(), frame.Width) == GIF_ERROR) return damaged(gif.Error);
        const long y = static_cast<long>(frame.Top) + row;
        if (y < 0 || y >= static_cast<long>(screen.height)) continue;
        for (int column = 0; column < frame.Width; ++column) {
            const long x = static_cast<long>(frame.Left) + column;
            const int index = line[static_cast<std::size_t>(column)];
            if (x < 0 || x >= static_cast<long>(screen.width) || index == transparentIndex ||
                index >= colours->ColorCount) {
                continue;
            }
            const GifColorType& colour = colours->Colors[index];
            std::uint8_t* pixel =
                screen.rgba.data() +
                (static_cast<std::size_t>(y) * screen.width + static_cast<std::size_t>(x)) * 4;
            pixel[0] = colour.Red;
            pixel[1] = colour.Green;
            pixel[2] = colour.Blue;
            pixel[3] = 0xFF;
        }
    }
    return {std::move(screen), {}};
}

}  // namespace

ImageDecoding decodeGif(std::span<const std::uint8_t> bytes, const ImageLimits& limits) {
    GifInput input{bytes};
    int error = 0;
    const std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, &readGifInput, &error));
    if (!gif) return damaged(error);
    ImageDecoding decoding =
        allocatePixels(static_cast<std::uint32_t>(std::max(gif->SWidth, 0)),
                       static_cast<std::uint32_t>(std::max(gif->SHeight, 0)), limits);
    if (!decoding.image) return decoding;
    // The transparent index of the graphic control extension before the first frame, if any.
    int transparentIndex = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return damaged(gif->Error);
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return damaged(gif->Error);
            return drawFirstFrame(*gif, transparentIndex, std::move(*decoding.image), limits);
        }
        if (record != EXTENSION_RECORD_TYPE) return ImageDecoding::failed("damaged GIF (no frame)");
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return damaged(gif->Error);
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                transparentIndex = control.TransparentColor;
            }
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) return damaged(gif->Error);
        }
    }
}

}  // namespace vesk::services

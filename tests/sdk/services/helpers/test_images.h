// Small pictures of coloured blocks, encoded as PNG, JPEG and GIF with the reference libraries, and
// PNG decoding, for the image tests.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace vesk::services::testing {

using Rgba = std::array<std::uint8_t, 4>;
using Bytes = std::vector<std::uint8_t>;

// A picture of `columns` x `rows` equal blocks, each of one colour (row by row), `width` x
// `height` pixels of straight-alpha RGBA.
struct BlockPicture {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t columns = 0;
    std::uint32_t rows = 0;
    std::vector<Rgba> colours;
    std::vector<std::uint8_t> rgba;

    // The colour of the block at pixel (x, y).
    const Rgba& colourAt(std::uint32_t x, std::uint32_t y) const {
        return colours[y * rows / height * columns + x * columns / width];
    }
};

inline BlockPicture blockPicture(std::uint32_t width, std::uint32_t height, std::uint32_t columns,
                                 std::uint32_t rows, std::vector<Rgba> colours) {
    BlockPicture picture{width, height, columns, rows, std::move(colours), {}};
    picture.rgba.reserve(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgba& colour = picture.colourAt(x, y);
            picture.rgba.insert(picture.rgba.end(), colour.begin(), colour.end());
        }
    }
    return picture;
}

struct DecodedPng {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;

    Rgba at(std::uint32_t x, std::uint32_t y) const {
        const std::uint8_t* p = rgba.data() + (std::size_t{y} * width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }
};

inline Bytes encodePng(const BlockPicture& picture) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = picture.width;
    png.height = picture.height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    if (!png_image_write_get_memory_size(png, size, 0, picture.rgba.data(), 0, nullptr)) {
        throw std::runtime_error(png.message);
    }
    Bytes out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, picture.rgba.data(), 0, nullptr)) {
        throw std::runtime_error(png.message);
    }
    out.resize(size);
    return out;
}

inline std::optional<DecodedPng> decodePng(const Bytes& bytes) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
    png.format = PNG_FORMAT_RGBA;
    DecodedPng decoded{png.width, png.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(png))};
    if (!png_image_finish_read(&png, nullptr, decoded.rgba.data(), 0, nullptr)) {
        png_image_free(&png);
        return std::nullopt;
    }
    return decoded;
}

// Encoded at full chroma resolution and high quality, so that block colours survive but for
// small errors.
inline Bytes encodeJpeg(const BlockPicture& picture) {
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), &tjDestroy);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), picture.rgba.data(), static_cast<int>(picture.width), 0,
                    static_cast<int>(picture.height), TJPF_RGBA, &buffer, &size, TJSAMP_444, 95,
                    0) != 0) {
        throw std::runtime_error(tjGetErrorStr2(handle.get()));
    }
    Bytes out(buffer, buffer + size);
    tjFree(buffer);
    return out;
}

// A GIF89a whose screen is the picture's size, with one interlaced frame over the whole screen;
// block colours are the table's entries in block order, and the block at `transparentBlock` (when
// not negative) is drawn with the transparent index.
inline Bytes encodeGif(const BlockPicture& picture, int transparentBlock) {
    Bytes out;
    const auto write = [](GifFileType* gif, const GifByteType* data, int length) {
        auto& sink = *static_cast<Bytes*>(gif->UserData);
        sink.insert(sink.end(), data, data + length);
        return length;
    };
    int error = 0;
    GifFileType* gif = EGifOpen(&out, write, &error);
    if (gif == nullptr) throw std::runtime_error(GifErrorString(error));
    EGifSetGifVersion(gif, true);
    std::vector<GifColorType> table(8, GifColorType{0, 0, 0});
    for (std::size_t i = 0; i < picture.colours.size(); ++i) {
        table[i] = {picture.colours[i][0], picture.colours[i][1], picture.colours[i][2]};
    }
    ColorMapObject* map = GifMakeMapObject(8, table.data());
    const int width = static_cast<int>(picture.width);
    const int height = static_cast<int>(picture.height);
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK;
    GraphicsControlBlock control{};
    control.TransparentColor = transparentBlock;
    GifByteType extension[4];
    EGifGCBToExtension(&control, extension);
    ok = ok && EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK;
    ok = ok && EGifPutImageDesc(gif, 0, 0, width, height, true, nullptr) == GIF_OK;
    // Interlaced rows go in four passes.
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    std::vector<GifPixelType> line(picture.width);
    for (int pass = 0; pass < 4 && ok; ++pass) {
        for (int y = starts[pass]; y < height && ok; y += steps[pass]) {
            for (int x = 0; x < width; ++x) {
                const auto ux = static_cast<std::uint32_t>(x);
                const auto uy = static_cast<std::uint32_t>(y);
                line[ux] =
                    static_cast<GifPixelType>(uy * picture.rows / picture.height * picture.columns +
                                              ux * picture.columns / picture.width);
            }
            ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
        }
    }
    GifFreeMapObject(map);
    if (EGifCloseFile(gif, &error) != GIF_OK || !ok) throw std::runtime_error("GIF not written");
    return out;
}

}  // namespace vesk::services::testing

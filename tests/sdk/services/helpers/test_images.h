// Small pictures of coloured blocks, encoded as PNG, JPEG and GIF with the reference libraries, and
// PNG decoding, for the image tests.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

// After <cstdio>, which it needs.
#include <jpeglib.h>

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

// Encoded by TurboJPEG from `format` pixels (four bytes each) at high quality: by default at full
// chroma resolution, so that block colours survive but for small errors. TJPF_CMYK pixels are
// written as YCCK.
inline Bytes encodeJpeg(const BlockPicture& picture, int subsampling = TJSAMP_444, int flags = 0,
                        int format = TJPF_RGBA) {
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), &tjDestroy);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), picture.rgba.data(), static_cast<int>(picture.width), 0,
                    static_cast<int>(picture.height), format, &buffer, &size, subsampling, 95,
                    flags) != 0) {
        throw std::runtime_error(tjGetErrorStr2(handle.get()));
    }
    Bytes out(buffer, buffer + size);
    tjFree(buffer);
    return out;
}

// How encodeWithLibjpeg writes a picture.
struct LibjpegSettings {
    // CMYK: the picture's four bytes a pixel are cyan, magenta, yellow and black as stored, written
    // as CMYK. Otherwise RGBA, written as YCbCr.
    bool cmyk = false;
    bool adobeMarker = true;  // for CMYK: Adobe's APP14 segment, which libjpeg writes by default
    bool progressive = false;
    int restartRows = 0;  // a restart marker after every so many rows of blocks; 0: none
};

// Encoded at quality 95 by libjpeg's own interface, which writes CMYK without conversion, with or
// without Adobe's marker, and restart markers. A fault of the encoder ends the test program with
// libjpeg's message; the pictures given here are always valid.
inline Bytes encodeWithLibjpeg(const BlockPicture& picture, const LibjpegSettings& settings) {
    jpeg_compress_struct encoder{};
    jpeg_error_mgr errors{};
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&encoder, &buffer, &size);
    encoder.image_width = picture.width;
    encoder.image_height = picture.height;
    encoder.input_components = 4;
    encoder.in_color_space = settings.cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_set_defaults(&encoder);
    if (settings.cmyk) {
        jpeg_set_colorspace(&encoder, JCS_CMYK);
        encoder.write_Adobe_marker = settings.adobeMarker ? TRUE : FALSE;
    }
    jpeg_set_quality(&encoder, 95, TRUE);
    if (settings.progressive) jpeg_simple_progression(&encoder);
    encoder.restart_in_rows = settings.restartRows;
    jpeg_start_compress(&encoder, TRUE);
    while (encoder.next_scanline < encoder.image_height) {
        // libjpeg reads the rows without writing them.
        JSAMPROW row = const_cast<JSAMPROW>(picture.rgba.data() +
                                            std::size_t{encoder.next_scanline} * picture.width * 4);
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// `jpeg` with a segment of `marker` (0xE0 to 0xFE) holding `payload` right after its
// start-of-image marker.
inline Bytes withSegment(const Bytes& jpeg, std::uint8_t marker, const Bytes& payload) {
    const std::size_t length = payload.size() + 2;
    if (length > 0xFFFF) throw std::length_error("segment too long");
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>(length >> 8),
                           static_cast<std::uint8_t>(length & 0xFF)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// One entry of a TIFF directory as EXIF holds it: tag, type, count and the four bytes of the value
// field as a number of the file's byte order (a SHORT value sits in its first two bytes).
struct TiffEntry {
    std::uint16_t tag = 0;
    std::uint16_t type = 0;
    std::uint32_t count = 0;
    std::uint32_t value = 0;
};

// The TIFF bytes of EXIF data in big-endian ("MM") or little-endian ("II") byte order: the header,
// whose directory offset is `directory`, then a directory of `entries` that says it holds
// `declared` of them.
inline Bytes tiffBytes(bool bigEndian, std::uint32_t directory, std::uint16_t declared,
                       const std::vector<TiffEntry>& entries) {
    Bytes out;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i) {
            const int shift = 8 * (bigEndian ? size - 1 - i : i);
            out.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    };
    out.push_back(bigEndian ? 'M' : 'I');
    out.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    put(directory, 4);
    put(declared, 2);
    for (const TiffEntry& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(e.count, 4);
        // A SHORT value is left in the field: its two bytes first, in the file's order.
        if (e.type == 3) {
            put(e.value, 2);
            put(0, 2);
        } else {
            put(e.value, 4);
        }
    }
    put(0, 4);  // no next directory
    return out;
}

// The payload of an APP1 segment that gives `orientation` (one SHORT in the first directory, after
// an entry of another tag).
inline Bytes exifOrientationPayload(std::uint16_t orientation, bool bigEndian) {
    Bytes out{'E', 'x', 'i', 'f', 0, 0};
    const Bytes tiff =
        tiffBytes(bigEndian, 8, 2, {{0x0100, 4, 1, 40}, {0x0112, 3, 1, orientation}});
    out.insert(out.end(), tiff.begin(), tiff.end());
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

// The layout of a JPEG as its markers tell it, read before the picture is decoded.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vesk::services {

// What the markers of a JPEG say, up to its end-of-image marker or the end of the bytes.
struct JpegLayout {
    // The first frame header: whether there is one, whether it is progressive, the picture's size
    // and each component's sampling factors (horizontal, vertical).
    bool frame = false;
    bool progressive = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    struct Sampling {
        std::uint32_t horizontal = 0;
        std::uint32_t vertical = 0;
    };
    std::vector<Sampling> components;
    // Start-of-scan markers.
    std::uint32_t scans = 0;
    // Before the first scan: an Adobe segment (APP14), whose CMYK is stored inverted, and the EXIF
    // orientation (1 to 8; 1 without one or when it cannot be read).
    bool adobe = false;
    int orientation = 1;
};

// Walks the markers of a JPEG (bytes that begin with its start-of-image marker) the way a decoder
// finds them: segments are skipped by their length; elsewhere, in coded data as between segments,
// a marker is 0xFF, any further 0xFF fill bytes and a byte that is neither 0 (0xFF 0x00 is a
// coded 0xFF) nor a restart marker, so no marker is missed and none is read inside a segment.
// Linear in the bytes; reads nothing outside them.
JpegLayout readJpegLayout(std::span<const std::uint8_t> bytes);

// The bytes of the coefficient buffers that the decoder keeps for the whole picture while it
// reads more than one scan (a progressive JPEG, or one whose components come in separate scans):
// for each component, its blocks of 8 x 8 samples, in whole units of its sampling factors, at 64
// coefficients of two bytes each. 0 for one sequential scan, which the decoder reads a row of
// blocks at a time.
std::uint64_t jpegCoefficientBytes(const JpegLayout& layout);

// The orientation (1 to 8) that the EXIF data of an APP1 segment (`tiff`: its bytes after
// "Exif\0\0") gives in its first directory, or 1 when it gives none or the data cannot be read.
// Every count and offset is checked against the bytes.
int exifOrientation(std::span<const std::uint8_t> tiff);

}  // namespace vesk::services

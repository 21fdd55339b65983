// What decoding and redrawing an image may take at most.
#pragma once

#include <cstdint>

namespace vesk::services {

// The most pixels that getImageAtScale holds in one picture, decoded or drawn: 64 Mi pixels,
// 256 MiB at four bytes a pixel. That allows a drawing of up to 819 x 819 points (8192 x 8192
// pixels) and a floor plan of up to 8192 x 8192 pixels. At a drawing scale of 10, larger drawings
// quickly take gigabytes: a 2000 x 1500-point floor plan at factor 1 would take 300 M pixels
// (1.2 GB).
inline constexpr std::uint64_t kMaxImagePixels = std::uint64_t{64} << 20;

// The longest side, in pixels, of a picture or a drawing that getImageAtScale handles: the longest
// that the drawing library (Cairo) gives an image surface.
inline constexpr std::uint32_t kMaxImageSide = 32767;

// The most bytes that a decoding holds at once: the picture's four bytes a pixel and the decoder's
// own whole-picture buffers (a progressive or multi-scan JPEG keeps every block's 64 coefficients
// of two bytes until its last scan). Two pictures of kMaxImagePixels, about what a phone grants one
// app without ending it: redrawing then holds at most two such pictures, the decoded one with
// either the decoder's buffers or the drawing, and the encoded result. A progressive JPEG of 8192 x
// 8192 pixels fits with its colours sampled at half resolution (4:2:0, 256 + 192 MiB) but not at
// full resolution (4:4:4, 256 + 384 MiB).
inline constexpr std::uint64_t kMaxImageBytes = 2 * 4 * kMaxImagePixels;

// The most scans that a JPEG may hold. Each scan of a progressive JPEG is a pass over all of its
// blocks, so scans multiply the decoding work. The usual encoders' progressive scripts write 10
// scans for a colour picture and 18 for a four-colour one; 64, a scan for each coefficient of a
// block, leaves room for any tuned script while bounding the work to 64 passes.
inline constexpr std::uint32_t kMaxJpegScans = 64;

// What a decoded picture and its decoding may take at most: pixels in all and on either side,
// bytes held at once (the picture and the decoder's whole-picture buffers) and scans of a JPEG.
struct ImageLimits {
    std::uint64_t pixels = kMaxImagePixels;
    std::uint32_t side = kMaxImageSide;
    std::uint64_t bytes = kMaxImageBytes;
    std::uint32_t jpegScans = kMaxJpegScans;
};

}  // namespace vesk::services

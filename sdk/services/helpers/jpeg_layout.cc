#include "sdk/services/helpers/jpeg_layout.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace vesk::services {

namespace {

using ByteSpan = std::span<const std::uint8_t>;

std::uint32_t bigEndian16(ByteSpan b, std::size_t i) { return std::uint32_t{b[i]} << 8 | b[i + 1]; }

bool holds(ByteSpan b, std::string_view prefix) {
    return b.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), b.begin(), [](char c, std::uint8_t byte) {
               return static_cast<std::uint8_t>(c) == byte;
           });
}

bool isStartOfFrame(std::uint32_t marker) {
    // SOF0 to SOF15 but for DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool isProgressive(std::uint32_t marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// A frame header's fields (`segment`: its bytes after the length); a header cut short leaves the
// layout without a frame, as the decoder refuses it.
void readFrame(ByteSpan segment, std::uint32_t marker, JpegLayout& layout) {
    if (segment.size() < 6) return;
    const std::size_t count = segment[5];
    if (segment.size() < 6 + 3 * count) return;
    layout.frame = true;
    layout.progressive = isProgressive(marker);
    layout.height = bigEndian16(segment, 1);
    layout.width = bigEndian16(segment, 3);
    layout.components.reserve(count);
    for (std::size_t c = 0; c < count; ++c) {
        const std::uint8_t factors = segment[6 + 3 * c + 1];
        layout.components.push_back({std::uint32_t{factors} >> 4, std::uint32_t{factors} & 0x0Fu});
    }
}

// A segment's bytes after its length, as far as the bytes go.
void readSegment(std::uint32_t marker, ByteSpan segment, JpegLayout& layout) {
    if (isStartOfFrame(marker)) {
        if (!layout.frame) readFrame(segment, marker, layout);
        return;
    }
    if (layout.scans > 0) return;
    static constexpr std::string_view kExif("Exif\0\0", 6);
    if (marker == 0xE1 && holds(segment, kExif) && layout.orientation == 1) {
        layout.orientation = exifOrientation(segment.subspan(kExif.size()));
    } else if (marker == 0xEE && segment.size() >= 12 && holds(segment, "Adobe")) {
        layout.adobe = true;
    }
}

}  // namespace

JpegLayout readJpegLayout(ByteSpan bytes) {
    JpegLayout layout;
    std::size_t at = 2;  // after the start-of-image marker
    while (at < bytes.size()) {
        if (bytes[at] != 0xFF) {  // coded data, or stray bytes between segments
            ++at;
            continue;
        }
        std::size_t next = at + 1;
        while (next < bytes.size() && bytes[next] == 0xFF) ++next;
        if (next == bytes.size()) break;
        const std::uint32_t marker = bytes[next];
        at = next + 1;
        // A coded 0xFF, a restart marker, TEM: no segment.
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) continue;
        if (marker == 0xD8 || marker == 0xD9) break;  // a second start of image, or the end
        if (marker == 0xDA) ++layout.scans;
        if (bytes.size() - at < 2) break;
        // A length below 2 skips only itself, as the decoder skips it.
        const std::size_t length = std::max<std::size_t>(bigEndian16(bytes, at), 2);
        const std::size_t end = std::min(bytes.size(), at + length);
        readSegment(marker, bytes.subspan(at + 2, end - at - 2), layout);
        at = end;
    }
    return layout;
}

std::uint64_t jpegCoefficientBytes(const JpegLayout& layout) {
    if (!layout.progressive && layout.scans <= 1) return 0;
    // Factors outside 1 to 4, which the decoder refuses, are counted as the nearest of them.
    const auto factor = [](std::uint32_t f) { return std::uint64_t{std::clamp(f, 1u, 4u)}; };
    std::uint64_t most[2] = {1, 1};
    for (const JpegLayout::Sampling& s : layout.components) {
        most[0] = std::max(most[0], factor(s.horizontal));
        most[1] = std::max(most[1], factor(s.vertical));
    }
    // Blocks along a side for a component of sampling factor `factor`, rounded up to whole
    // factors.
    const auto blocks = [](std::uint64_t side, std::uint64_t f, std::uint64_t largest) {
        const std::uint64_t count = (side * f + 8 * largest - 1) / (8 * largest);
        return (count + f - 1) / f * f;
    };
    std::uint64_t total = 0;
    for (const JpegLayout::Sampling& s : layout.components) {
        total += blocks(layout.width, factor(s.horizontal), most[0]) *
                 blocks(layout.height, factor(s.vertical), most[1]);
    }
    return total * 64 * 2;
}

int exifOrientation(ByteSpan tiff) {
    if (tiff.size() < 8) return 1;
    bool little = false;
    if (holds(tiff, "II")) {
        little = true;
    } else if (!holds(tiff, "MM")) {
        return 1;
    }
    const auto read16 = [&](std::size_t i) {
        return little ? std::uint32_t{tiff[i]} | std::uint32_t{tiff[i + 1]} << 8
                      : bigEndian16(tiff, i);
    };
    const auto read32 = [&](std::size_t i) {
        return little ? read16(i) | read16(i + 2) << 16 : read16(i) << 16 | read16(i + 2);
    };
    if (read16(2) != 42) return 1;
    const std::uint32_t directory = read32(4);
    if (directory > tiff.size() || tiff.size() - directory < 2) return 1;
    const std::uint32_t entries = read16(directory);
    // Every entry (tag, type, count, value: 12 bytes) lies inside the bytes.
    if ((tiff.size() - directory - 2) / 12 < entries) return 1;
    for (std::uint32_t n = 0; n < entries; ++n) {
        const std::size_t entry = directory + 2 + std::size_t{12} * n;
        if (read16(entry) != 0x0112) continue;
        // One SHORT, held in the first two bytes of the value field in either byte order.
        if (read16(entry + 2) != 3 || read32(entry + 4) < 1) return 1;
        const std::uint32_t value = read16(entry + 8);
        return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
    }
    return 1;
}

}  // namespace vesk::services

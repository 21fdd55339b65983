// Packed text form of an engine state: JSON, zlib, standard Base64.
#pragma once

#include <string>
#include <string_view>

#include "location/location_json/codec.h"

namespace vesk::loclib {

// The JSON line (a line feed is appended) compressed as a zlib stream at level 6 and
// written in standard Base64 with padding and no line breaks. Empty only when the
// compressor fails. Compressors and their output buffers are kept for the next packing, by
// whichever thread it runs on.
std::string Pack64Text(std::string_view jsonText);

template <class T>
std::string Pack64(const T& value) {
    std::string text = json::encode(value);
    text += '\n';
    return Pack64Text(text);
}

}  // namespace vesk::loclib

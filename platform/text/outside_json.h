// The one reader of JSON text that comes from outside the process: the cloud, a peer, a stored
// file, the app.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "platform/text/json_depth.h"

namespace vesk::platform {

// Parses the whole of `text`, or gives a discarded value (`is_discarded()`) when the text is not
// JSON (a value with nothing but whitespace after it) or nests deeper than `kMaxJsonDepth`: a
// document too deep is undecodable, exactly like malformed text, so that no later copy, print or
// walk of the value recurses without bound. Never throws.
inline nlohmann::json readOutsideJson(std::string_view text) noexcept {
    // A NUL byte is never part of JSON text (inside a string it must be escaped), but the library
    // takes it for the end of the input: a value followed by a NUL and anything at all would be
    // read as that value.
    if (text.find('\0') != std::string_view::npos) return nlohmann::json::value_t::discarded;
    if (!jsonDepthWithin(text)) return nlohmann::json::value_t::discarded;
    try {
        return nlohmann::json::parse(text, nullptr, false);
    } catch (...) {  // allocation failure: as undecodable
        return nlohmann::json::value_t::discarded;
    }
}

// The same over raw bytes.
inline nlohmann::json readOutsideJson(const char* data, std::size_t size) noexcept {
    return readOutsideJson(std::string_view(data, size));
}

}  // namespace vesk::platform

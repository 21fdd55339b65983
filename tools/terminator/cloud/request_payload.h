// The text of a location request payload, compressed or not.
#pragma once

#include <optional>
#include <string>

#include "sdk/cloud/frames/ep_frame.h"

namespace vesk::terminator {

// A payload that starts with the flag byte 0x01 is a raw deflate stream after it and is inflated;
// any other payload is the text itself. Nothing when the stream is broken or inflates beyond
// `limit` bytes.
std::optional<std::string> requestText(cloud::ByteView payload, std::size_t limit = 16u << 20);

}  // namespace vesk::terminator

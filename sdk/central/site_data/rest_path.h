// Identifiers made safe to stand as one segment of a REST path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vesk::central {

// `id` percent-encoded as one path segment: letters, digits, "-", ".", "_" and "~" stay, every
// other byte becomes %XX (so "/", "?", "#", "%" and spaces cannot change the path). Nothing for an
// empty id or one that is "." or "..", which would name another resource.
std::optional<std::string> restPathSegment(std::string_view id);

}  // namespace vesk::central

// Whole-file reads and atomic whole-file replacement.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vesk::platform {

// Replaces `path` with `contents` so that a reader sees either the old file or the new one, never a
// partial write: the bytes go to a temporary file in the same directory, which is flushed and then
// renamed over the target. Creates missing parent directories. Returns false on any failure, in
// which case the old file is untouched.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view contents);

// The whole file, or nullopt when it cannot be read.
std::optional<std::string> readWholeFile(const std::filesystem::path& path);

}  // namespace vesk::platform

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::services {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Deflate and inflate of byte buffers on zlib. Each call sets up and ends its own stream, so all
// are safe from any thread at once. An empty input comes back empty; nullopt means failure.
namespace Compression {

// Raw deflate (no zlib header or trailer): default level, window bits -15, memory level 4.
std::optional<Bytes> zlibDeflate(ByteView input);
// A gzip stream: default level, window bits 31, memory level 8.
std::optional<Bytes> gzipDeflate(ByteView input);
// Inflates a zlib-wrapped stream (not the raw stream of zlibDeflate). Nullopt when the input is not
// one complete stream.
std::optional<Bytes> zlibInflate(ByteView input);
// Inflates a gzip- or zlib-wrapped stream, told apart by its header.
std::optional<Bytes> gzipInflate(ByteView input);

// Appends the raw deflate stream of `input` (as zlibDeflate makes it) to `out`. False, with `out`
// as it was, when zlib fails.
bool appendRawDeflate(ByteView input, Bytes& out);

}  // namespace Compression

}  // namespace vesk::services

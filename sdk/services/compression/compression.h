// Deflate and inflate of byte buffers on zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vesk::services {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Deflate and inflate of byte buffers on zlib. Each call has a stream of its own (a deflate
// stream is kept per thread and reset between calls), so all are safe from any thread at once. An
// empty input comes back empty; nullopt means failure.
namespace Compression {

// Raw deflate (no zlib header or trailer): default level, window bits -15, memory level 4.
std::optional<Bytes> zlibDeflate(ByteView input);
// A gzip stream: default level, window bits 31, memory level 8.
std::optional<Bytes> gzipDeflate(ByteView input);
// The most an inflate gives unless its caller allows more: far above any payload of the SDK, far
// below what a small hostile stream can expand to (a few hundred kilobytes can give gigabytes).
inline constexpr std::size_t kMaxInflatedBytes = 16 * 1024 * 1024;

// Inflates a zlib-wrapped stream (not the raw stream of zlibDeflate). Nullopt when the input is not
// exactly one complete stream (nothing may follow it) or would inflate to more than `maxOutput`
// bytes.
std::optional<Bytes> zlibInflate(ByteView input, std::size_t maxOutput = kMaxInflatedBytes);
// Inflates a gzip- or zlib-wrapped stream, told apart by its header, under the same rules (a second
// gzip member counts as something that follows).
std::optional<Bytes> gzipInflate(ByteView input, std::size_t maxOutput = kMaxInflatedBytes);

// Appends the raw deflate stream of `input` (as zlibDeflate makes it) to `out`. False, with `out`
// as it was, when zlib fails.
bool appendRawDeflate(ByteView input, Bytes& out);

}  // namespace Compression

}  // namespace vesk::services

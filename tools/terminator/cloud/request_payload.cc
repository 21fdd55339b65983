/*
 * Returns the text of a location request payload. A leading 0x01 marks a raw deflate stream, which
 * zlib inflates in 16 KiB chunks; any other payload is copied unchanged.
 */
#include "tools/terminator/cloud/request_payload.h"

#include <zlib.h>

#include <array>

namespace vesk::terminator {

std::optional<std::string> requestText(cloud::ByteView payload, std::size_t limit) {
    if (payload.empty() || payload[0] != 0x01) {
        return std::string(reinterpret_cast<const char*>(payload.data()), payload.size());
    }
    z_stream stream{};
    // Window bits of -15 select raw deflate, with no zlib or gzip header expected.
    if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
    stream.next_in = const_cast<Bytef*>(payload.data() + 1);
    stream.avail_in = static_cast<uInt>(payload.size() - 1);
    std::string out;
    std::array<char, 16384> chunk{};
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
        stream.avail_out = static_cast<uInt>(chunk.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) break;
        out.append(chunk.data(), chunk.size() - stream.avail_out);
        if (out.size() > limit) status = Z_BUF_ERROR;
        // Input used up while output room is still free means the stream ended before its end
        // marker; it is treated as broken instead of looping.
        if (status == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) status = Z_BUF_ERROR;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace vesk::terminator

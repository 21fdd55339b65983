// VSKCompressor: compressed payloads for the EP senders.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "sdk/services/compression/compression.h"

namespace vesk::services {

// Compressed payloads for the EP senders: the flag byte 0x01 followed by the raw deflate stream
// (window bits -15, memory level 4) of the uncompressed payload.
class VSKCompressor {
public:
    static constexpr std::uint8_t kCompressedFlag = 0x01;

    VSKCompressor() = delete;

    // The compressed payload, or nullopt when zlib fails; the caller then has nothing to send as a
    // compressed body. An empty input gives the flag byte alone.
    static std::optional<Bytes> deflate(ByteView input);
    static std::optional<Bytes> deflate(std::string_view text);
};

}  // namespace vesk::services

/*
 * Builds a compressed body by pushing the flag byte, then appending the raw deflate stream of the
 * input after it.
 */
#include "sdk/services/compression/compressor.h"

namespace vesk::services {

std::optional<Bytes> VSKCompressor::deflate(ByteView input) {
    Bytes payload;
    payload.push_back(kCompressedFlag);
    if (!Compression::appendRawDeflate(input, payload)) return std::nullopt;
    return payload;
}

std::optional<Bytes> VSKCompressor::deflate(std::string_view text) {
    // The text's bytes are compressed as they stand, with no terminator added.
    return deflate(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vesk::services

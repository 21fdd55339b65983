// Small helpers shared by the engine tests.
#pragma once

#include <openssl/evp.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>

namespace vesk::loclib::test {

#ifdef VESK_ENGINE_FIXTURES
// Reads the whole fixture file in binary mode, so its bytes arrive unchanged; compiled only when
// VESK_ENGINE_FIXTURES is defined.
inline std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(VESK_ENGINE_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
#endif

// The JSON line of a packed state (Base64 of a zlib stream), or "" when it cannot be read.
inline std::string unpack64(const std::string& b64) {
    // Base64 decodes to at most three bytes per four characters, so the input's length is always
    // enough room.
    std::string raw(b64.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(raw.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()),
                                  static_cast<int>(b64.size()));
    // A negative count means the text is not valid Base64.
    if (n < 0) return {};
    // EVP_DecodeBlock counts a padded group as three bytes. A group ending in one '=' gives n = 3
    // but holds 2 bytes, so one byte is dropped for each '='.
    std::size_t pad = 0;
    while (pad < b64.size() && b64[b64.size() - 1 - pad] == '=') ++pad;
    raw.resize(static_cast<std::size_t>(n) - pad);
    // Zero-initialised so zlib uses its default allocators, which inflateInit requires.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return {};
    zs.next_in = reinterpret_cast<Bytef*>(raw.data());
    zs.avail_in = static_cast<uInt>(raw.size());
    std::string out;
    char buf[1 << 16];
    int rc = Z_OK;
    // Inflates in 64 KiB chunks until inflate stops returning Z_OK. Only Z_STREAM_END counts as
    // success, so truncated or corrupt data gives "".
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : std::string();
}

}  // namespace vesk::loclib::test

#include "location/loclib/pack64.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <vector>

namespace vesk::loclib {
namespace {

bool compress(std::string_view in, std::vector<unsigned char>& out) {
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    out.resize(deflateBound(&zs, static_cast<uLong>(in.size())) + 64);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // Data, a sync flush, then the final block and the Adler-32 trailer.
    bool ok = deflate(&zs, Z_SYNC_FLUSH) == Z_OK && zs.avail_in == 0;
    while (ok) {
        if (zs.avail_out == 0) {
            const std::size_t used = out.size();
            out.resize(used * 2);
            zs.next_out = out.data() + used;
            zs.avail_out = static_cast<uInt>(out.size() - used);
        }
        const int rc = deflate(&zs, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        ok = rc == Z_OK || rc == Z_BUF_ERROR;
    }
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return ok;
}

}  // namespace

std::string Pack64Text(std::string_view jsonText) {
    std::vector<unsigned char> z;
    if (!compress(jsonText, z)) return {};
    std::string b64(4 * ((z.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), z.data(),
                                  static_cast<int>(z.size()));
    b64.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return b64;
}

}  // namespace vesk::loclib

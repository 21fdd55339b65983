#include "location/loclib/pack64.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <memory>

namespace vesk::loclib {
namespace {

// A byte buffer that is not cleared when it grows: deflate writes only the front of its bound,
// and clearing the whole (about the size of the text) cost as much as a tenth of the packing.
struct Buffer {
    std::unique_ptr<unsigned char[]> data;
    std::size_t size = 0;

    void grow(std::size_t n, std::size_t keep) {
        auto bigger = std::make_unique_for_overwrite<unsigned char[]>(n);
        if (keep) std::memcpy(bigger.get(), data.get(), keep);
        data = std::move(bigger);
        size = n;
    }
};

bool compress(std::string_view in, Buffer& out, std::size_t& written) {
    z_stream zs{};
    if (deflateInit(&zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    out.grow(deflateBound(&zs, static_cast<uLong>(in.size())) + 64, 0);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out.data.get();
    zs.avail_out = static_cast<uInt>(out.size);
    // Data, a sync flush, then the final block and the Adler-32 trailer.
    bool ok = deflate(&zs, Z_SYNC_FLUSH) == Z_OK && zs.avail_in == 0;
    while (ok) {
        if (zs.avail_out == 0) {
            const std::size_t used = out.size;
            out.grow(used * 2, used);
            zs.next_out = out.data.get() + used;
            zs.avail_out = static_cast<uInt>(out.size - used);
        }
        const int rc = deflate(&zs, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        ok = rc == Z_OK || rc == Z_BUF_ERROR;
    }
    written = zs.total_out;
    deflateEnd(&zs);
    return ok;
}

}  // namespace

std::string Pack64Text(std::string_view jsonText) {
    Buffer z;
    std::size_t size = 0;
    if (!compress(jsonText, z, size)) return {};
    std::string b64(4 * ((size + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), z.data.get(),
                                  static_cast<int>(size));
    b64.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return b64;
}

}  // namespace vesk::loclib

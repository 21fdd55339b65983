#include "location/loclib/pack64.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "platform/base/spares.h"

namespace vesk::loclib {
namespace {

// A zlib stream at the default level, kept between packings and reset before each (a reset
// stream writes the same bytes as a new one), and its output buffer, which is not cleared when it
// grows: deflate writes only the front of its bound. The stream is made at its first use, and
// made again at the next when zlib found no memory for it.
class Deflater {
public:
    Deflater() = default;
    ~Deflater() {
        if (ready_) deflateEnd(&zs_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The zlib stream of `in`: its data, a sync flush, then the final block and the Adler-32
    // trailer. Empty when zlib fails.
    std::string_view compress(std::string_view in) {
        if (!ready_) {
            zs_ = z_stream{};
            ready_ = deflateInit(&zs_, Z_DEFAULT_COMPRESSION) == Z_OK;
        }
        if (!ready_ || deflateReset(&zs_) != Z_OK) return {};
        reserve(deflateBound(&zs_, static_cast<uLong>(in.size())) + 64, 0);
        zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        zs_.avail_in = static_cast<uInt>(in.size());
        zs_.next_out = out_.get();
        zs_.avail_out = static_cast<uInt>(size_);
        bool ok = deflate(&zs_, Z_SYNC_FLUSH) == Z_OK && zs_.avail_in == 0;
        while (ok) {
            if (zs_.avail_out == 0) {
                const std::size_t used = size_;
                reserve(used * 2, used);
                zs_.next_out = out_.get() + used;
                zs_.avail_out = static_cast<uInt>(size_ - used);
            }
            const int rc = deflate(&zs_, Z_FINISH);
            if (rc == Z_STREAM_END) break;
            ok = rc == Z_OK || rc == Z_BUF_ERROR;
        }
        if (!ok) return {};
        return {reinterpret_cast<const char*>(out_.get()), static_cast<std::size_t>(zs_.total_out)};
    }

private:
    void reserve(std::size_t n, std::size_t keep) {
        if (n <= size_) return;
        auto bigger = std::make_unique_for_overwrite<unsigned char[]>(n);
        if (keep) std::memcpy(bigger.get(), out_.get(), keep);
        out_ = std::move(bigger);
        size_ = n;
    }

    z_stream zs_{};
    bool ready_ = false;
    std::unique_ptr<unsigned char[]> out_;
    std::size_t size_ = 0;
};

// The compressors of the threads that pack, lent for one packing at a time: every estimate packs
// two texts at once.
platform::Spares<Deflater, 4>& deflaters() {
    static auto* spares =
        new platform::Spares<Deflater, 4>;  // never ends: a packing may run during exit
    return *spares;
}

}  // namespace

std::string Pack64Text(std::string_view jsonText) {
    const platform::Spares<Deflater, 4>::Lease deflater = deflaters().take();
    const std::string_view z = deflater->compress(jsonText);
    if (z.empty()) return {};
    std::string b64(4 * ((z.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(z.data()),
                                  static_cast<int>(z.size()));
    b64.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return b64;
}

}  // namespace vesk::loclib

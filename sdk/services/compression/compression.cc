#include "sdk/services/compression/compression.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

#include "platform/base/spares.h"

namespace vesk::services::Compression {
namespace {

constexpr std::size_t kDeflateStep = 16384;
constexpr int kRawWindowBits = -15;
constexpr int kGzipWindowBits = 31;
constexpr int kAutoHeaderWindowBits = 47;  // zlib or gzip wrapper, read from the header

bool fitsZlib(std::size_t size) { return size <= std::numeric_limits<uInt>::max(); }

Bytef* inputPointer(ByteView input) {
    // zlib declares next_in non-const but never writes through it.
    return const_cast<Bytef*>(reinterpret_cast<const Bytef*>(input.data()));
}

// A deflate stream set up once and reset between inputs: setting one up takes some 140 KB of
// buffers, and fresh memory for every request costs more than compressing it. A reset stream writes
// exactly what a new one would.
class Deflater {
public:
    Deflater() = default;
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    ~Deflater() {
        if (ready_) deflateEnd(&stream_);
    }
    // The stream, ready for a new input, or null when zlib cannot set one up.
    z_stream* stream(int windowBits, int memLevel) {
        if (ready_ && windowBits_ == windowBits && memLevel_ == memLevel &&
            deflateReset(&stream_) == Z_OK) {
            return &stream_;
        }
        if (ready_) deflateEnd(&stream_);
        stream_ = z_stream{};
        ready_ = deflateInit2(&stream_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, windowBits, memLevel,
                              Z_DEFAULT_STRATEGY) == Z_OK;
        windowBits_ = windowBits;
        memLevel_ = memLevel;
        return ready_ ? &stream_ : nullptr;
    }

private:
    z_stream stream_{};
    bool ready_ = false;
    int windowBits_ = 0;
    int memLevel_ = 0;
};

// The streams of the threads that compress, lent for one input at a time. Not thread-local: a
// thread's first use of a thread-local object with a destructor registers that destructor, and the
// C library ends the process when the registration finds no memory, where running out of memory
// here should only fail this compression.
platform::Spares<Deflater, 4>& deflaters() {
    static auto* spares =
        new platform::Spares<Deflater, 4>;  // never ends: compressing may run during exit
    return *spares;
}

// Deflates all of `input` onto the end of `out`, growing it in fixed steps until the stream ends.
bool deflateOnto(ByteView input, Bytes& out, int windowBits, int memLevel) {
    if (!fitsZlib(input.size())) return false;
    const auto deflater = deflaters().take();
    z_stream* const streamPointer = deflater->stream(windowBits, memLevel);
    if (streamPointer == nullptr) return false;
    z_stream& stream = *streamPointer;
    const std::size_t start = out.size();
    stream.next_in = inputPointer(input);
    stream.avail_in = static_cast<uInt>(input.size());
    std::size_t produced = 0;
    int status = Z_OK;
    while (status == Z_OK || status == Z_BUF_ERROR) {
        if (start + produced == out.size()) out.resize(out.size() + kDeflateStep);
        const std::size_t room = out.size() - start - produced;
        stream.next_out = out.data() + start + produced;
        stream.avail_out = static_cast<uInt>(room);
        status = deflate(&stream, Z_FINISH);
        const std::size_t written = room - stream.avail_out;
        produced += written;
        // With Z_FINISH, Z_BUF_ERROR only means "no room to make progress": more room is given on
        // the next round. No progress with room left over would be a fault.
        if (status == Z_BUF_ERROR && stream.avail_out != 0) break;
    }
    stream.next_in = nullptr;  // the stream outlives this call: it keeps no pointer into it
    stream.next_out = nullptr;
    if (status != Z_STREAM_END) {
        out.resize(start);
        return false;
    }
    out.resize(start + produced);
    return true;
}

std::optional<Bytes> deflateWith(ByteView input, int windowBits, int memLevel) {
    if (input.empty()) return Bytes();
    Bytes out;
    if (!deflateOnto(input, out, windowBits, memLevel)) return std::nullopt;
    return out;
}

std::optional<Bytes> inflateWith(ByteView input, int windowBits, std::size_t maxOutput) {
    if (input.empty()) return Bytes();
    if (!fitsZlib(input.size())) return std::nullopt;
    // The buffer never grows past one byte more than allowed: filling that byte means too much.
    const std::size_t limit =
        maxOutput == std::numeric_limits<std::size_t>::max() ? maxOutput : maxOutput + 1;
    const std::size_t half = input.size() / 2;
    const std::size_t step = half > 0 ? half : 1;  // a one-byte input would otherwise never grow
    Bytes out(std::min(input.size() + half, limit));
    z_stream stream{};
    stream.next_in = inputPointer(input);
    stream.avail_in = static_cast<uInt>(input.size());
    if (inflateInit2(&stream, windowBits) != Z_OK) return std::nullopt;
    std::size_t produced = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        if (produced == out.size()) {
            if (out.size() == limit) break;
            out.resize(std::min(out.size() + step, limit));
        }
        const std::size_t room =
            std::min<std::size_t>(out.size() - produced, std::numeric_limits<uInt>::max());
        stream.next_out = out.data() + produced;
        stream.avail_out = static_cast<uInt>(room);
        status = inflate(&stream, Z_SYNC_FLUSH);
        produced += room - stream.avail_out;
    }
    // One whole stream and nothing after it, within the allowed size.
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && produced <= maxOutput;
    if (inflateEnd(&stream) != Z_OK || !whole) return std::nullopt;
    out.resize(produced);
    return out;
}

}  // namespace

std::optional<Bytes> zlibDeflate(ByteView input) { return deflateWith(input, kRawWindowBits, 4); }

std::optional<Bytes> gzipDeflate(ByteView input) { return deflateWith(input, kGzipWindowBits, 8); }

std::optional<Bytes> zlibInflate(ByteView input, std::size_t maxOutput) {
    return inflateWith(input, MAX_WBITS, maxOutput);
}

std::optional<Bytes> gzipInflate(ByteView input, std::size_t maxOutput) {
    return inflateWith(input, kAutoHeaderWindowBits, maxOutput);
}

bool appendRawDeflate(ByteView input, Bytes& out) {
    if (input.empty()) return true;
    return deflateOnto(input, out, kRawWindowBits, 4);
}

}  // namespace vesk::services::Compression

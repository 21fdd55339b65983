// Inflate of compressed payloads received from the cloud.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sdk/services/compression/compression.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vesk::services;

namespace {

// True when `input` is one complete zlib- or gzip-wrapped stream (windowBits 15 + 32 reads both)
// with nothing after it, as zlib itself reads it.
bool isOneCompleteStream(ByteView input) {
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 32) != Z_OK) return false;
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    std::vector<Bytef> sink(1 << 16);
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = sink.data();
        stream.avail_out = static_cast<uInt>(sink.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR && stream.avail_out != 0) break;  // input ran out
        if (status == Z_BUF_ERROR) status = Z_OK;
    }
    const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return complete;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView input(data, size);
    for (const auto inflateOf : {&Compression::zlibInflate, &Compression::gzipInflate}) {
        const auto output = inflateOf(input, Compression::kMaxInflatedBytes);
        if (!output || size == 0) continue;
        // Only one complete stream is accepted: garbage after its end is refused, not ignored.
        VESK_FUZZ_CHECK(isOneCompleteStream(input),
                        "inflate accepted more than one complete stream");
        // What came out goes back in and out unchanged.
        const auto deflated = Compression::gzipDeflate(*output);
        VESK_FUZZ_CHECK(deflated.has_value(), "inflated bytes cannot be deflated");
        const auto again = Compression::gzipInflate(*deflated);
        VESK_FUZZ_CHECK(again == output, "inflated bytes do not survive a round trip");
    }
    return 0;
}

/*
 * Checks the SDK's deflate and inflate helpers against stock zlib. VSKCompressor::deflate must
 * give a 0x01 flag byte followed by the same raw, headerless deflate stream that
 * Compression::zlibDeflate writes, and both must refuse input longer than zlib's 32-bit length.
 * zlibDeflate is compared byte for byte with a freshly initialised stream, after other calls on
 * the same thread and on a second thread. The inflate side must round-trip gzip and zlib streams,
 * refuse anything but exactly one whole stream of its wrapper, and stop at an output cap.
 */
#include "sdk/services/compression/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "sdk/services/compression/compressor.h"

namespace vesk::services {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Inflates with stock zlib calls, as a peer would: nullopt unless `stream` is one whole stream.
std::optional<Bytes> stockInflate(ByteView stream, int windowBits) {
    // A windowBits of -15 reads a raw deflate stream and 15 reads a zlib-wrapped one, so one
    // helper checks both the format and the header.
    z_stream z{};
    if (inflateInit2(&z, windowBits) != Z_OK) return std::nullopt;
    z.next_in = const_cast<Bytef*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    Bytes out;
    int status = Z_OK;
    std::uint8_t chunk[4096];
    while (status == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        status = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        // Z_BUF_ERROR with no input left means the data ended before the stream did, as with a
        // truncated stream, so the loop stops instead of spinning; any other status besides Z_OK
        // also ends it.
        if (status == Z_BUF_ERROR && z.avail_in == 0) break;
    }
    // Whole means the stream reached its end and used every input byte, so trailing bytes after a
    // complete stream also give nullopt.
    const bool whole = status == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    if (!whole) return std::nullopt;
    return out;
}

Bytes zlibWrapped(const Bytes& input) {
    // compress writes a zlib-wrapped stream with a two-byte header and an Adler-32 trailer;
    // compressBound sizes the buffer so one call fits, and the result is trimmed to the written
    // size.
    uLongf size = compressBound(static_cast<uLong>(input.size()));
    Bytes out(size);
    EXPECT_EQ(compress(out.data(), &size, input.data(), static_cast<uLong>(input.size())), Z_OK);
    out.resize(size);
    return out;
}

Bytes randomBytes(std::size_t count) {
    // The fixed seed 7 gives the same bytes on every run, so sizes and comparisons repeat.
    std::mt19937 engine(7);
    Bytes bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(engine());
    return bytes;
}

const std::string kRequest =
    R"({"Beacon":[{"UUID":"f7826da6-4fa2-4e98-8024-bc5b71e0893e","Major":1,"Minor":7,"RSSI":[-71,-70,-74]}],)"
    R"("DeviceID":"0f8fad5b-d9cb-469f-a165-70867728950e","Time":"2026-01-01T00:00:00.000Z"})";

TEST(CompressorTest, APayloadIsTheFlagThenARawDeflateStreamThatStockZlibReadsBack) {
    const auto payload = VSKCompressor::deflate(kRequest);
    ASSERT_TRUE(payload.has_value());
    ASSERT_GT(payload->size(), 1u);
    EXPECT_EQ((*payload)[0], 0x01);
    // Dropping the flag byte leaves the bare deflate stream.
    const ByteView stream = ByteView(*payload).subspan(1);
    EXPECT_EQ(stockInflate(stream, -15), bytesOf(kRequest));
    EXPECT_FALSE(stockInflate(stream, 15).has_value()) << "the stream must carry no zlib header";
}

TEST(CompressorTest, AnEmptyPayloadIsTheFlagAlone) {
    // Empty input still yields the flag, unlike Compression::zlibDeflate, which returns empty
    // Bytes for empty input.
    EXPECT_EQ(VSKCompressor::deflate(std::string_view()), Bytes{0x01});
}

TEST(CompressorTest, AFailedCompressionIsReportedInsteadOfSendingTheFlagAlone) {
    // More than zlib can take in one stream: refused before any byte is read.
    const std::uint8_t one = 0;
    // The length, UINT_MAX + 1, is one more than zlib's uInt avail_in can hold, while the view
    // points at a single byte.
    const ByteView tooLarge(&one, std::size_t{UINT_MAX} + 1);
    EXPECT_FALSE(VSKCompressor::deflate(tooLarge).has_value());
    EXPECT_FALSE(Compression::zlibDeflate(tooLarge).has_value());
}

TEST(CompressionTest, OutputLargerThanOneBufferStepIsCompressedWhole) {
    const Bytes input = randomBytes(50000);  // incompressible: about 50 KB of deflate output
    const auto raw = Compression::zlibDeflate(input);
    ASSERT_TRUE(raw.has_value());
    // 3 * 16384 is 49152, so the raw output must be longer than three 16 KiB steps.
    EXPECT_GT(raw->size(), 3u * 16384);
    EXPECT_EQ(stockInflate(*raw, -15), input);
    const auto payload = VSKCompressor::deflate(input);
    ASSERT_TRUE(payload.has_value());
    // With the flag byte stripped, the payload must equal the raw stream byte for byte.
    EXPECT_EQ(Bytes(payload->begin() + 1, payload->end()), *raw);
}

// What a stream set up for this input alone writes, with the SDK's settings.
Bytes freshRawDeflate(const Bytes& input) {
    z_stream z{};
    // A window of -15 gives raw output with a 32 KiB window, and memory level 4 gives a smaller
    // compression state than zlib's default of 8.
    EXPECT_EQ(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 4, Z_DEFAULT_STRATEGY),
              Z_OK);
    // deflateBound plus a margin lets a single Z_FINISH call end the stream, which the next check
    // requires; total_out then gives the length to keep.
    Bytes out(deflateBound(&z, static_cast<uLong>(input.size())) + 16);
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// The thread's stream is reused: whatever came before on this thread (another input, a gzip
// stream, a failure), each output is what a new stream gives.
TEST(CompressionTest, EachDeflateWritesWhatAFreshStreamWrites) {
    const Bytes text = bytesOf(kRequest);
    const Bytes large = randomBytes(40000);
    const std::uint8_t one = 0;
    const ByteView tooLarge(&one, std::size_t{UINT_MAX} + 1);
    // Two rounds, so the second begins right after the refused input and shows that a failure
    // leaves the thread's stream usable.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Compression::zlibDeflate(text), freshRawDeflate(text));
        EXPECT_EQ(Compression::zlibDeflate(large), freshRawDeflate(large));
        ASSERT_TRUE(Compression::gzipDeflate(text).has_value());
        EXPECT_EQ(Compression::zlibDeflate(text), freshRawDeflate(text));
        EXPECT_FALSE(Compression::zlibDeflate(tooLarge).has_value());
        EXPECT_EQ(Compression::zlibDeflate(text), freshRawDeflate(text));
    }
    // Another thread has a stream of its own.
    std::optional<Bytes> there;
    std::thread([&] { there = Compression::zlibDeflate(large); }).join();
    EXPECT_EQ(there, freshRawDeflate(large));
}

TEST(CompressionTest, GzipAndZlibStreamsRoundTrip) {
    const Bytes text = bytesOf(kRequest);
    const Bytes large = randomBytes(40000);
    for (const Bytes* input : {&text, &large}) {
        const auto gzip = Compression::gzipDeflate(*input);
        ASSERT_TRUE(gzip.has_value());
        EXPECT_EQ((*gzip)[0], 0x1f);
        EXPECT_EQ((*gzip)[1], 0x8b);
        EXPECT_EQ(Compression::gzipInflate(*gzip), *input);
        // gzipInflate also accepts a zlib-wrapped stream; zlibInflate is given zlib input only.
        EXPECT_EQ(Compression::gzipInflate(zlibWrapped(*input)), *input);
        EXPECT_EQ(Compression::zlibInflate(zlibWrapped(*input)), *input);
    }
}

TEST(CompressionTest, InflateRefusesWhatIsNotExactlyOneWholeStreamOfItsWrapper) {
    const Bytes input = bytesOf(kRequest);
    const Bytes zlibStream = zlibWrapped(input);
    const Bytes gzipStream = *Compression::gzipDeflate(input);
    const Bytes rawStream = *Compression::zlibDeflate(input);
    const Bytes garbage = bytesOf("definitely not deflate");
    const auto followedBy = [](Bytes stream, const Bytes& more) {
        stream.insert(stream.end(), more.begin(), more.end());
        return stream;
    };
    const auto zlibInflate = [](ByteView in) { return Compression::zlibInflate(in); };
    const auto gzipInflate = [](ByteView in) { return Compression::gzipInflate(in); };

    struct Case {
        const char* name;
        std::optional<Bytes> (*inflate)(ByteView);
        Bytes stream;
    };
    // Cutting 5 bytes removes all of zlib's 4-byte Adler-32 trailer plus one stream byte, and part
    // of gzip's 8-byte CRC-and-length trailer; the last five cases append data after a complete
    // stream, which must also be refused.
    const Case cases[] = {
        {"zlib truncated", zlibInflate, Bytes(zlibStream.begin(), zlibStream.end() - 5)},
        {"gzip truncated", gzipInflate, Bytes(gzipStream.begin(), gzipStream.end() - 5)},
        {"zlib of raw", zlibInflate, rawStream},
        {"zlib of gzip", zlibInflate, gzipStream},
        {"gzip of raw", gzipInflate, rawStream},
        {"zlib of garbage", zlibInflate, garbage},
        {"one byte", zlibInflate, Bytes{0x78}},
        {"one byte gzip", gzipInflate, Bytes{0x1f}},
        {"zlib then garbage", zlibInflate, followedBy(zlibStream, garbage)},
        {"zlib then one zero byte", zlibInflate, followedBy(zlibStream, Bytes{0})},
        {"zlib twice", zlibInflate, followedBy(zlibStream, zlibStream)},
        {"gzip then a second member", gzipInflate, followedBy(gzipStream, gzipStream)},
        {"gzip then garbage", gzipInflate, followedBy(gzipStream, garbage)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(c.inflate(c.stream).has_value()) << c.name;
    }
}

TEST(CompressionTest, InflateStopsAtItsOutputCap) {
    const Bytes zeros(1 << 20, 0);
    const Bytes stream = zlibWrapped(zeros);  // about a kilobyte
    EXPECT_EQ(Compression::zlibInflate(stream, zeros.size()), zeros);
    // A cap equal to the output size passes and one byte less fails; gzipInflate with a cap of
    // 4096 fails on the same 1 MiB stream.
    EXPECT_FALSE(Compression::zlibInflate(stream, zeros.size() - 1).has_value());
    EXPECT_FALSE(Compression::gzipInflate(stream, 4096).has_value());
    // Without a cap of its own, a stream that would give more than kMaxInflatedBytes is refused.
    const Bytes bomb = zlibWrapped(Bytes(Compression::kMaxInflatedBytes + 1, 0));
    // kMaxInflatedBytes + 1 zeros pack into under 20000 bytes, so the default cap, not the input
    // size, is what must refuse it.
    EXPECT_LT(bomb.size(), 20000u);
    EXPECT_FALSE(Compression::zlibInflate(bomb).has_value());
    EXPECT_FALSE(Compression::gzipInflate(bomb).has_value());
}

TEST(CompressionTest, EmptyInputComesBackEmpty) {
    const Bytes empty;
    // Empty input gives empty output from all four calls, not a header-only stream.
    EXPECT_EQ(Compression::zlibDeflate(empty), Bytes());
    EXPECT_EQ(Compression::gzipDeflate(empty), Bytes());
    EXPECT_EQ(Compression::zlibInflate(empty), Bytes());
    EXPECT_EQ(Compression::gzipInflate(empty), Bytes());
}

}  // namespace
}  // namespace vesk::services

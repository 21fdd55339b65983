// EP frames as they arrive from the client terminator (one WebSocket message or UDP datagram).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "sdk/cloud/frames/ep_frame.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vesk::cloud;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView bytes(data, size);
    const auto parsed = parseEpFrame(bytes);
    if (parsed) {
        const EpFrameView& frame = *parsed;
        // The envelope is exact: taking it apart and putting it back gives the bytes received, but
        // for the lead bytes, which are read past and always built as 01 02.
        const Bytes again = encodeEpFrame(frame.subject, frame.handle, frame.payload);
        VESK_FUZZ_CHECK(
            again.size() == size && std::equal(again.begin() + 2, again.end(), data + 2),
            "frame does not re-encode to its bytes");
        (void)frame.handleText();
    } else {
        (void)describe(epParseErrorOf(parsed.error()));
    }

    const auto message = parseEpMessage(bytes);
    VESK_FUZZ_CHECK(!message || parsed, "a message parses where its frame does not");
    if (message) {
        // Subject and body were checked as UTF-8, so the message can be written as JSON.
        (void)message->toJson().dump();
    }
    return 0;
}

/*
 * Builds the close-side pieces declared in the header: the text for a refused close code, and a
 * client close frame whose code and cut reason are masked with four random key bytes.
 */
#include "sdk/cloud/transport/close_frame.h"

#include <openssl/rand.h>

#include <array>
#include <cstddef>

#include "platform/text/utf8.h"

namespace vesk::cloud {

namespace {
// 125 is the longest control-frame payload; the code takes 2 bytes, leaving 123 for the reason.
constexpr std::size_t kMaxReason = 125 - 2;
}  // namespace

std::string refusedCloseCodeReason(std::uint16_t code) {
    return "Cannot have close code of " + std::to_string(code);
}

std::vector<std::uint8_t> maskedCloseFrame(std::uint16_t code, std::string_view reason) {
    const std::string_view text = platform::cutUtf8(reason, kMaxReason);
    std::array<std::uint8_t, 4> key{};
    // Without a random key, no frame is built and the caller gets an empty vector.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return {};
    std::vector<std::uint8_t> payload;
    payload.reserve(2 + text.size());
    payload.push_back(static_cast<std::uint8_t>(code >> 8));
    payload.push_back(static_cast<std::uint8_t>(code & 0xFF));
    payload.insert(payload.end(), text.begin(), text.end());
    // The second byte is the mask bit plus a 7-bit length, which fits because the payload is at
    // most 125 bytes. For example, code 1000 with reason "bye" gives 5 bytes and 0x85.
    std::vector<std::uint8_t> frame{0x88, static_cast<std::uint8_t>(0x80 | payload.size())};
    frame.insert(frame.end(), key.begin(), key.end());
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // Each payload byte is masked with the key byte at its index modulo 4.
        frame.push_back(static_cast<std::uint8_t>(payload[i] ^ key[i % 4]));
    }
    return frame;
}

}  // namespace vesk::cloud

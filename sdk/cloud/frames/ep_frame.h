// EP frames: the envelope of every message to and from the client terminator, built and parsed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

// The envelope of every message exchanged with the client terminator:
//
//     01 02 | L | subject (L bytes, 0..127) | handle (1 byte) | payload (to the end)
//
// On the WebSocket one frame is the whole payload of one binary message; on UDP, one datagram.
// Frames are built with the lead bytes 01 02; a received frame's lead bytes are read past, not
// compared.
namespace vesk::cloud {

inline constexpr std::uint8_t kEpLeadByte0 = 0x01;
inline constexpr std::uint8_t kEpLeadByte1 = 0x02;
inline constexpr std::size_t kEpMaxSubjectLength = 127;
// Lead bytes, subject length and handle.
inline constexpr std::size_t kEpFixedBytes = 4;

// The subjects in use.
namespace ep_subject {
inline constexpr std::string_view kAuth = "ep-auth";
inline constexpr std::string_view kRequest = "ep-req";
inline constexpr std::string_view kTelemetry = "ep-telemetry";
inline constexpr std::string_view kUdpSetup = "udp-setup";
inline constexpr std::string_view kUdpTest = "udp-test";
inline constexpr std::string_view kRest = "ep-rest";
inline constexpr std::string_view kPing = "ping";
inline constexpr std::string_view kPong = "pong";
inline constexpr std::string_view kData = "data";
inline constexpr std::string_view kClientMessage = "ep-client-msg";
}  // namespace ep_subject

using ByteView = std::span<const std::uint8_t>;

// The UTF-8 bytes of a text, as a view.
inline ByteView textBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
using Bytes = std::vector<std::uint8_t>;

// Size of the frame that carries `subject` and a payload of `payloadSize` bytes.
constexpr std::size_t epFrameSize(std::size_t subjectSize, std::size_t payloadSize) {
    return kEpFixedBytes + subjectSize + payloadSize;
}

// Appends one frame to `out` (one reservation, no other allocation). Returns false and leaves `out`
// unchanged when the subject is longer than kEpMaxSubjectLength bytes.
bool appendEpFrame(Bytes& out, std::string_view subject, std::uint8_t handle, ByteView payload);
bool appendEpFrame(Bytes& out, std::string_view subject, std::uint8_t handle,
                   std::string_view text);

// A new frame; empty when the subject is longer than kEpMaxSubjectLength bytes.
Bytes encodeEpFrame(std::string_view subject, std::uint8_t handle, ByteView payload);
Bytes encodeEpFrame(std::string_view subject, std::uint8_t handle, std::string_view text);

// Why a received frame was refused: the code of the Error that a failed parse carries.
enum class EpParseError {
    TooShort = 1,    // fewer than four bytes
    SubjectTooLong,  // subject length byte of 128 or more
    SubjectPastEnd,  // subject and handle run past the end of the frame
    SubjectNotUtf8,
    BodyNotUtf8,
};

std::string_view describe(EpParseError error);
// The refusal a failed parse's Error stands for.
inline EpParseError epParseErrorOf(const platform::Error& error) {
    return static_cast<EpParseError>(error.code);
}

// A frame taken apart without copying: views into the bytes it was parsed from.
struct EpFrameView {
    std::string_view subject;
    std::uint8_t handle = 0;
    ByteView payload;

    // The handle as the session keys it: the byte read as a signed 8-bit number, in decimal
    // ("5", "-1").
    std::string handleText() const;
    std::string_view payloadText() const {
        return {reinterpret_cast<const char*>(payload.data()), payload.size()};
    }
};

// Checks the header and the subject (bounds, UTF-8) and splits the frame. The lead bytes are not
// compared with 01 02, and the payload is not looked at, so compressed payloads pass.
platform::Result<EpFrameView> parseEpFrame(ByteView bytes);

// A received message with its three parts as texts.
struct EpMessage {
    std::string subject;
    std::string handle;  // handleText()
    std::string msgBody;

    // {"subject": ..., "handle": ..., "msgBody": ...}
    nlohmann::json toJson() const;
};

// parseEpFrame, then the body must be UTF-8 text too.
platform::Result<EpMessage> parseEpMessage(ByteView bytes);

}  // namespace vesk::cloud

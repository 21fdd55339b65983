// OCRA: the answer of the mutual authentication, and the Base64 and hexadecimal codecs it uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sdk/cloud/frames/ep_frame.h"

namespace vesk::cloud {

// The answer of the mutual challenge-response authentication: HMAC-SHA256 over a data input laid
// out after RFC 6287 (suite byte, counter, questions, password, session information, timestamp),
// written as padded Base64. docs/protocol.md gives the layout and a worked example.
class OCRA {
public:
    // Size of the questions field when the two questions hold fewer bytes.
    static constexpr std::size_t kQuestionsFieldSize = 128;

    OCRA() = delete;

    // The answer in Base64 (44 characters). The suite text is not used: the data input always
    // starts with the suite byte 0x01. `key` is hexadecimal text (see dataFromHexString), `counter`
    // a decimal text, `sessionInformation` the 64-digit digest, `timestamp` the server time in
    // nanoseconds. Nothing when a question is not valid Base64 or the key or digest is not
    // hexadecimal: no answer can then match.
    static std::optional<std::string> generateOCRAForSuite(
        std::string_view suite, std::string_view key, std::string_view counter,
        std::string_view question1, std::string_view question2, std::string_view password,
        std::string_view sessionInformation, std::int64_t timestamp);

    // The bytes the answer is computed over. Nothing when a question is not valid Base64 or the
    // digest is not hexadecimal.
    static std::optional<Bytes> dataInput(std::string_view counter, std::string_view question1,
                                          std::string_view question2, std::string_view password,
                                          std::string_view sessionInformation,
                                          std::int64_t timestamp);

    // Standard Base64 with "=" padding; empty for no bytes.
    static std::string base64StringFromData(ByteView data);
    // Strict standard Base64 decoding: the alphabet A-Z a-z 0-9 + /, padded with "=" to a multiple
    // of four characters, nothing else (no blanks, no line breaks). Its one leniency: the low bits
    // of the last character that no byte holds are ignored. Nothing when the text is not Base64.
    static std::optional<Bytes> dataFromBase64String(std::string_view text);
    // One byte per pair of hexadecimal digits (either case); a final lone digit gives the byte of
    // its own value. Nothing when the text holds any other character.
    static std::optional<Bytes> dataFromHexString(std::string_view text);
};

}  // namespace vesk::cloud

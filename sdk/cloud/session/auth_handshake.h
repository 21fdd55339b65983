// The four messages of the mutual authentication and the two answers, shared with the terminator.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// The messages and answers of the mutual authentication, as pure functions that the session and the
// terminator share. The four messages travel as the text payloads of "ep-auth" frames.
namespace vesk::cloud::auth_handshake {

inline constexpr std::int32_t kVersion = 2;
inline constexpr std::int32_t kSuite = 1;
// The suite name handed to the answer computation (not used by it).
inline constexpr std::string_view kSuiteName = "OCRA-V1:HOTP-SHA256:T0";
// Characters of the client challenge before its final "=".
inline constexpr std::size_t kChallengeRandomLength = 63;

// The hello: {"version": 2, "suite": 1, "model": "sdk", "firmware": "1.0", "id", "counter", "QC"}.
nlohmann::json helloDocument(std::string_view clientId, std::int64_t counter,
                             std::string_view clientChallenge);

// What the client reads of the server's hello response.
struct HelloResponse {
    std::string serverChallenge;    // "QS"
    std::string serverAnswer;       // "RS"
    std::int64_t serverTimeNs = 0;  // "datetime_ns"
    std::int32_t suite = 0;         // "suite", 0 when absent
    std::int32_t version = 0;       // "version", 0 when absent
};
// Nothing when the body is not a JSON object, lacks a text "QS" or "RS" or an integer
// "datetime_ns", or holds a "datetime_ns" outside the signed 64-bit range or a "suite" or
// "version" outside the signed 32-bit range (read narrowed, different values would give the same
// answer).
std::optional<HelloResponse> parseHelloResponse(std::string_view body);

// Nanoseconds since 1970 of a time in seconds: seconds × 1000 × 1000000, truncated.
std::int64_t nanosFromSeconds(double seconds);
// The auth reply: {"version": 2, "nextdatetime_ns", "authed": true, "RC"}.
nlohmann::json authReplyDocument(std::string_view clientAnswer, double nextTimeSeconds);

// The server's verdict accepts the client only when it is a JSON object whose "authed" is true.
bool verdictAccepts(std::string_view body);

// Pretty-printed JSON as the client writes its messages; empty when it cannot be serialised.
std::string serialisePretty(const nlohmann::json& document);

// Everything both answers are computed from.
struct AnswerInputs {
    std::string_view keyText;          // auth_crypto::keyTextForSecret(secret)
    std::int64_t counter = 0;          // the hello's counter
    std::string_view clientChallenge;  // QC
    std::string_view serverChallenge;  // QS
    std::string_view clientId;         // the hello's "id"
    std::int32_t version = 0;          // the hello response's "version"
    std::int32_t suite = 0;            // the hello response's "suite"
    std::string_view certificateHex;  // the server's leaf certificate, DER in lowercase hexadecimal
    std::int32_t cipherSuite = 0;     // auth_crypto::effectiveCipherSuite
    std::int64_t serverTimeNs = 0;    // the hello response's "datetime_ns"
};
// The server's answer to the client challenge (questions QC then QS, server entity name).
std::optional<std::string> serverAnswer(const AnswerInputs& inputs);
// The client's answer to the server challenge (questions QS then QC, client entity name).
std::optional<std::string> clientAnswer(const AnswerInputs& inputs);

}  // namespace vesk::cloud::auth_handshake

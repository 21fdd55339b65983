// The session-information line of the mutual authentication and its digest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The session-information line of the mutual authentication, shared by the SDK and the terminator.
// Both sides must build it byte for byte alike: its SHA-256 digest enters both answers, binding
// each to the TLS connection (server certificate and cipher suite) and to the side that computed
// it. docs/protocol.md describes it with a worked example.
//
//   VESK-SESSION-INFO/2[version=2,id=org1.0e1f...,model=sdk,firmware=1.0,suite=1,
//                       certificate=3082...,ciphersuite=49199,entity=vesk-terminator]
//
// (one line, no blanks or line breaks; numbers in decimal, the certificate as the lowercase
// hexadecimal digits of its DER bytes).
namespace vesk::cloud::session_information {

inline constexpr std::string_view kStartMarker = "VESK-SESSION-INFO/2[";
inline constexpr std::string_view kEndMarker = "]";
inline constexpr std::string_view kSeparator = ",";

inline constexpr std::string_view kVersionLabel = "version=";
inline constexpr std::string_view kIdLabel = "id=";
inline constexpr std::string_view kModelLabel = "model=";
inline constexpr std::string_view kFirmwareLabel = "firmware=";
inline constexpr std::string_view kSuiteLabel = "suite=";
inline constexpr std::string_view kCertificateLabel = "certificate=";
inline constexpr std::string_view kCipherSuiteLabel = "ciphersuite=";
inline constexpr std::string_view kEntityLabel = "entity=";

// The entity names: the server's answer is bound to the first, the client's to the second.
inline constexpr std::string_view kServerEntity = "vesk-terminator";
inline constexpr std::string_view kClientEntity = "vesk-sdk";

// The model and firmware the SDK announces in its hello.
inline constexpr std::string_view kModel = "sdk";
inline constexpr std::string_view kFirmware = "1.0";

struct Fields {
    std::int32_t version = 0;
    std::string_view id;
    std::string_view model = kModel;
    std::string_view firmware = kFirmware;
    std::int32_t suite = 0;
    std::string_view certificateHex;
    std::int32_t cipherSuite = 0;
    std::string_view entity;
};

// The line itself.
std::string line(const Fields& fields);
// Lowercase hexadecimal SHA-256 digest (64 digits) of the line's bytes.
std::string digest(const Fields& fields);

}  // namespace vesk::cloud::session_information

/*
 * Builds the session-information line, with the fields between fixed labels and separators in a
 * fixed order from the start marker to the end marker, and digests it as lowercase hexadecimal
 * SHA-256. Both answers take this digest, so any change in the order or text of the line changes
 * them.
 */
#include "sdk/cloud/session/auth_session_information.h"

#include "sdk/cloud/session/auth_crypto.h"

namespace vesk::cloud::session_information {

std::string line(const Fields& f) {
    std::string out;
    out.reserve(160 + f.id.size() + f.certificateHex.size());
    out += kStartMarker;
    out += kVersionLabel;
    out += std::to_string(f.version);
    out += kSeparator;
    out += kIdLabel;
    out += f.id;
    out += kSeparator;
    out += kModelLabel;
    out += f.model;
    out += kSeparator;
    out += kFirmwareLabel;
    out += f.firmware;
    out += kSeparator;
    out += kSuiteLabel;
    out += std::to_string(f.suite);
    out += kSeparator;
    out += kCertificateLabel;
    out += f.certificateHex;
    out += kSeparator;
    out += kCipherSuiteLabel;
    out += std::to_string(f.cipherSuite);
    out += kSeparator;
    out += kEntityLabel;
    out += f.entity;
    out += kEndMarker;
    return out;
}

std::string digest(const Fields& fields) { return auth_crypto::getSHA256(line(fields)); }

}  // namespace vesk::cloud::session_information

/*
 * Builds EP frames and takes received ones apart. appendEpFrame writes lead bytes, subject length,
 * subject, handle and payload in that order, and the other builders go through it. parseEpFrame
 * checks the header and subject and returns views into the caller's bytes, which parseEpMessage
 * copies into owned texts once the payload is also UTF-8. A failed parse carries the EpParseError
 * value as its Error code and describe()'s text as its message.
 */
#include "sdk/cloud/frames/ep_frame.h"

#include "platform/text/utf8.h"

namespace vesk::cloud {

bool appendEpFrame(Bytes& out, std::string_view subject, std::uint8_t handle, ByteView payload) {
    // The check comes before any write, so a refused subject leaves `out` untouched; passing it
    // also keeps the length within one byte.
    if (subject.size() > kEpMaxSubjectLength) {
        return false;
    }
    out.reserve(out.size() + epFrameSize(subject.size(), payload.size()));
    out.push_back(kEpLeadByte0);
    out.push_back(kEpLeadByte1);
    out.push_back(static_cast<std::uint8_t>(subject.size()));
    const ByteView subjectBytes = textBytes(subject);
    out.insert(out.end(), subjectBytes.begin(), subjectBytes.end());
    out.push_back(handle);
    out.insert(out.end(), payload.begin(), payload.end());
    return true;
}

bool appendEpFrame(Bytes& out, std::string_view subject, std::uint8_t handle,
                   std::string_view text) {
    return appendEpFrame(out, subject, handle, textBytes(text));
}

Bytes encodeEpFrame(std::string_view subject, std::uint8_t handle, ByteView payload) {
    Bytes frame;
    // The result is ignored: a refused subject leaves the new vector empty, which is the
    // documented empty frame.
    appendEpFrame(frame, subject, handle, payload);
    return frame;
}

Bytes encodeEpFrame(std::string_view subject, std::uint8_t handle, std::string_view text) {
    return encodeEpFrame(subject, handle, textBytes(text));
}

std::string_view describe(EpParseError error) {
    switch (error) {
        case EpParseError::TooShort:
            return "frame shorter than its header";
        case EpParseError::SubjectTooLong:
            return "subject length of 128 or more";
        case EpParseError::SubjectPastEnd:
            return "subject and handle run past the end of the frame";
        case EpParseError::SubjectNotUtf8:
            return "subject is not UTF-8";
        case EpParseError::BodyNotUtf8:
            return "body is not UTF-8";
    }
    // Reached only for a value outside the enumerators, such as a code cast from an unrelated
    // Error.
    return "malformed frame";
}

namespace {

platform::Error refusal(EpParseError error) {
    return platform::makeError(std::string(describe(error)), static_cast<int>(error));
}

}  // namespace

std::string EpFrameView::handleText() const {
    // Reading the byte as signed makes 0xFF give "-1" and 0x05 give "5".
    return std::to_string(static_cast<int>(static_cast<std::int8_t>(handle)));
}

platform::Result<EpFrameView> parseEpFrame(ByteView bytes) {
    if (bytes.size() < kEpFixedBytes) return refusal(EpParseError::TooShort);
    const std::size_t subjectLength = bytes[2];
    if (subjectLength > kEpMaxSubjectLength) return refusal(EpParseError::SubjectTooLong);
    // Four fixed bytes plus the subject must fit: compared without any addition that could wrap.
    if (bytes.size() - kEpFixedBytes < subjectLength) return refusal(EpParseError::SubjectPastEnd);
    const ByteView subject = bytes.subspan(3, subjectLength);
    if (!platform::isValidUtf8(subject)) return refusal(EpParseError::SubjectNotUtf8);
    EpFrameView view;
    // The view points into `bytes`, so it is valid only while those bytes live.
    view.subject = std::string_view(reinterpret_cast<const char*>(subject.data()), subject.size());
    view.handle = bytes[3 + subjectLength];
    // A frame of exactly four bytes plus the subject yields an empty payload.
    view.payload = bytes.subspan(kEpFixedBytes + subjectLength);
    return view;
}

nlohmann::json EpMessage::toJson() const {
    return nlohmann::json{{"subject", subject}, {"handle", handle}, {"msgBody", msgBody}};
}

platform::Result<EpMessage> parseEpMessage(ByteView bytes) {
    const platform::Result<EpFrameView> parsed = parseEpFrame(bytes);
    if (!parsed) return parsed.error();
    const EpFrameView& frame = *parsed;
    if (!platform::isValidUtf8(frame.payload)) return refusal(EpParseError::BodyNotUtf8);
    return EpMessage{std::string(frame.subject), frame.handleText(),
                     std::string(frame.payloadText())};
}

}  // namespace vesk::cloud

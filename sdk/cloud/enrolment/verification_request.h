// The enrolment's verification request, the invite link check and the error record of enrolment.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/network/http_client.h"

namespace vesk::cloud {

// An error of the enrolment operations: a code (1000 for the enrolment's own errors, -1 for a
// transport failure), a domain text that says what went wrong, and optional details.
struct VSKError {
    static constexpr int kEnrolmentCode = 1000;
    static constexpr int kTransportCode = -1;

    std::string domain;
    int code = kEnrolmentCode;
    std::optional<nlohmann::json> userInfo;
};

namespace enrolment {

// The largest verification answer read: an object of three short texts. A longer answer ends the
// request with platform::kBodyTooLarge, as a transport failure.
inline constexpr std::size_t kMaxVerificationAnswerBytes = 64 * 1024;

// "POST" of {"device_id": <device id>} to `url`, as JSON, with a 30 s time-out.
platform::HttpRequest verificationRequest(std::string url);

// What a verification request brought back.
struct VerificationOutcome {
    std::optional<VSKError> error;         // the transport failed
    bool hasData = false;                  // an answer with a body came
    std::optional<nlohmann::json> answer;  // the body, when it is JSON (read as outside JSON)
};

// The outcome of the verification request's response: a transport error (a body over the cap
// included), or the body and its JSON.
VerificationOutcome verificationOutcome(const platform::HttpResponse& response);

// Whether a verification answer holds an organisation's credentials: an object with a "name", and
// with "org_id" and "secret" as non-empty texts. Anything else (a null, a number, an empty text)
// is an incomplete answer.
bool holdsCredentials(const std::optional<nlohmann::json>& answer);

// `text` with every byte but the unreserved ones (letters, digits, "-", ".", "_", "~")
// percent-encoded, so that it stays one segment of a URL path.
std::string percentEncodedSegment(std::string_view text);

// The verification URL of an invite link: the link with every "orgs/mobile/activate" replaced by
// "mobile/verify". Only an https link whose host (and port) is one of the configured enrolment
// hosts is accepted; anything else fails with a reason.
platform::Result<std::string> verificationUrlOfInviteLink(std::string_view link);

// The host of a link (a bounded prefix of a long one), for log lines that must not carry the link
// itself; "(unknown)" when none.
std::string hostOfLink(std::string_view link);

// Every "from" in `text` replaced by "to".
std::string replaceAll(std::string text, std::string_view from, std::string_view to);

}  // namespace enrolment
}  // namespace vesk::cloud

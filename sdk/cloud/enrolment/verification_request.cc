/*
 * Builds the enrolment's verification exchange and vets invite links before any request goes out.
 * An invite link must pass plausibleHttpsLink, then the URL parser, then an exact match of its
 * lowercased host and port against the configured enrolment hosts; only then is it rewritten into
 * the verification URL. verificationRequest posts the device id to that URL, verificationOutcome
 * splits the response into transport error, body and JSON, and holdsCredentials decides whether
 * that JSON is usable.
 */
#include "sdk/cloud/enrolment/verification_request.h"

#include <boost/url/parse.hpp>
#include <cctype>
#include <utility>

#include "platform/text/bounded_text.h"
#include "platform/text/outside_json.h"
#include "sdk/cloud/enrolment/cloud_hosts.h"
#include "sdk/services/identity/id_generator.h"

namespace vesk::cloud::enrolment {

namespace {

std::string lower(std::string text) {
    // The cast to unsigned char keeps bytes above 0x7F from reaching std::tolower as negative
    // values.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Whether `link` may be handed to the URL parser: visible ASCII only (a URL holds no blanks or
// other bytes unescaped) and the "https://" prefix in any case. The parser is never given anything
// else: some malformed texts (a scheme, a colon, then a character not allowed there) trip its
// internal assertions.
bool plausibleHttpsLink(std::string_view link) {
    constexpr std::string_view kPrefix = "https://";
    if (link.size() < kPrefix.size() ||
        lower(std::string(link.substr(0, kPrefix.size()))) != kPrefix)
        return false;
    for (const char c : link) {
        // A space, a control byte or any byte of a multi-byte character falls outside '!'..'~' and
        // ends the check.
        if (c < '!' || c > '~') return false;
    }
    return true;
}

}  // namespace

platform::HttpRequest verificationRequest(std::string url) {
    platform::HttpRequest request;
    request.method = "POST";
    request.url = std::move(url);
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = nlohmann::json{{"device_id", services::VeskIDGenerator::lowercaseText(
                                                    services::VeskIDGenerator::getVeskUUID())}}
                       .dump();
    request.timeoutSeconds = 30.0;
    request.maxBodyBytes = kMaxVerificationAnswerBytes;
    return request;
}

VerificationOutcome verificationOutcome(const platform::HttpResponse& response) {
    VerificationOutcome outcome;
    // A transport error wins over any body: hasData then stays false and the error carries code
    // -1.
    if (!response.error.empty()) {
        outcome.error = VSKError{response.error, VSKError::kTransportCode, {}};
    } else if (!response.body.empty()) {
        outcome.hasData = true;
        auto answer = platform::readOutsideJson(response.body);
        // A body that is not JSON still counts as data but leaves answer unset.
        if (!answer.is_discarded()) outcome.answer = std::move(answer);
    }
    return outcome;
}

bool holdsCredentials(const std::optional<nlohmann::json>& answer) {
    // "name" only has to be present, of any type; the other two keys must be non-empty strings.
    if (!answer || !answer->is_object() || !answer->contains("name")) return false;
    const auto nonEmptyText = [&answer](const char* key) {
        const auto it = answer->find(key);
        return it != answer->end() && it->is_string() && !it->get_ref<const std::string&>().empty();
    };
    return nonEmptyText("org_id") && nonEmptyText("secret");
}

std::string percentEncodedSegment(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A space becomes "%20" and a "/" becomes "%2F", so the result cannot split into two path
        // segments.
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0x0F];
        }
    }
    return out;
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

platform::Result<std::string> verificationUrlOfInviteLink(std::string_view link) {
    if (!plausibleHttpsLink(link))
        return platform::makeError("the invite link is not an https link");
    const auto parsed = boost::urls::parse_absolute_uri(link);
    if (!parsed) return platform::makeError("the invite link is not a URL");
    if (parsed->has_userinfo())
        return platform::makeError("the invite link carries user information");
    // A host written in capitals with port 8443 is compared as its lowercase form followed by
    // ":8443"; a link without a port matches only an entry without one.
    std::string authority = lower(std::string(parsed->encoded_host()));
    if (parsed->has_port()) authority += ":" + std::string(parsed->port());
    bool known = false;
    for (const auto& host : VeskCloudHosts::enrolmentHosts()) known = known || host == authority;
    if (!known) return platform::makeError("the invite link names an unknown host");
    // The replacement runs over the whole link text, query included.
    return replaceAll(std::string(link), "orgs/mobile/activate", "mobile/verify");
}

std::string hostOfLink(std::string_view link) {
    if (!plausibleHttpsLink(link)) return "(unknown)";
    const auto parsed = boost::urls::parse_uri_reference(link);
    // A relative reference parses but has no authority, so it also yields "(unknown)".
    if (!parsed || !parsed->has_authority()) return "(unknown)";
    return platform::boundedText(parsed->encoded_host());
}

}  // namespace vesk::cloud::enrolment

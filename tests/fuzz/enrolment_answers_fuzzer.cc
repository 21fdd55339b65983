// What enrolment reads from outside: the body of the verification answer, and the text of an invite
// link (scanned from a QR code) with the log line's host and the token's path segment.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/network/http_client.h"
#include "platform/text/hex.h"
#include "sdk/cloud/enrolment/cloud_hosts.h"
#include "sdk/cloud/enrolment/verification_request.h"
#include "sdk/services/alerts/printed_form.h"
#include "tests/fuzz/fuzz_support.h"

using namespace vesk::cloud;

namespace {

// The bytes a path segment may hold bare; any other byte must appear as a percent sign followed by
// two hex digits.
bool unreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// The body is wrapped as a status-200 response, so any failure found comes from the body alone and
// not from the transport.
void checkAnswer(const std::string& body) {
    vesk::platform::HttpResponse response;
    response.status = 200;
    response.body = body;
    const auto outcome = enrolment::verificationOutcome(response);
    VESK_FUZZ_CHECK(!outcome.error, "an answer taken for a transport failure");
    VESK_FUZZ_CHECK(outcome.hasData == !body.empty(), "an answer's body lost");
    // An answer taken as holding credentials must carry both org_id and secret as non-empty
    // strings.
    if (enrolment::holdsCredentials(outcome.answer)) {
        for (const char* key : {"org_id", "secret"}) {
            const auto& value = (*outcome.answer)[key];
            VESK_FUZZ_CHECK(value.is_string() && !value.get<std::string>().empty(),
                            "credentials accepted without a text id and secret");
        }
    }
    // The app gets the answer: it copies and prints it.
    if (outcome.answer) {
        // The answer is copied, described and then dumped with invalid UTF-8 replaced, so a bad
        // string in the answer cannot make the dump throw.
        const nlohmann::json copy = *outcome.answer;
        (void)vesk::services::describeObject(copy);
        (void)copy.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

void checkLink(std::string_view text) {
    (void)enrolment::hostOfLink(text);
    const auto url = enrolment::verificationUrlOfInviteLink(text);
    if (url) {
        VESK_FUZZ_CHECK(url->size() >= 8, "a link accepted without its scheme");
        for (const char c : *url)
            VESK_FUZZ_CHECK(c > ' ' && c < 0x7F, "a link accepted with a byte a URL cannot hold");
    }
    const std::string segment = enrolment::percentEncodedSegment(text);
    for (std::size_t i = 0; i < segment.size(); ++i) {
        if (segment[i] == '%') {
            // The test i + 2 < size keeps both digits inside the segment: for "%4", size 2 and i 0
            // give 2 < 2, which fails.
            VESK_FUZZ_CHECK(i + 2 < segment.size() &&
                                vesk::platform::hexDigitValue(segment[i + 1]) >= 0 &&
                                vesk::platform::hexDigitValue(segment[i + 2]) >= 0,
                            "a percent sign without its two digits");
            // Steps past the two digits so they are not checked again as bare bytes.
            i += 2;
        } else {
            VESK_FUZZ_CHECK(unreserved(segment[i]), "a reserved byte left in a path segment");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The static initialiser registers the hosts once per process, before the first input, so
    // every input meets the same host table.
    static const bool hosts = [] {
        VeskCloudHosts::set("P", {"enrol.example", "https://admin.example"});
        VeskCloudHosts::set("S", {"staging.example:8443", "https://admin.staging.example"});
        return true;
    }();
    (void)hosts;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Both checks run on the phone-sized stack, so deep nesting in a body overflows here as it
    // would on the phone.
    vesk::fuzz::runOnThreadStack([&text] {
        checkAnswer(text);
        checkLink(text);
    });
    return 0;
}

// What enrolment reads from outside before and after the request: the invite link's text and the
// verification answer.
#include <gtest/gtest.h>

#include "sdk/cloud/enrolment/cloud_hosts.h"
#include "sdk/cloud/enrolment/verification_request.h"

namespace vesk::cloud::enrolment {
namespace {

using nlohmann::json;

// Scanned from a QR code, an invite link may be any text: the URL parser sees only visible ASCII
// that starts with "https://" (some malformed texts trip its internal assertions).
TEST(VerificationText, InviteLinksThatAreNotHttpsTextAreRefusedBeforeParsing) {
    VeskCloudHosts::set("P", {"enrol.example:8443", "https://admin.example"});
    const std::string good = "https://enrol.example:8443/api/v1/orgs/mobile/activate/Pinvite-1";
    ASSERT_EQ(verificationUrlOfInviteLink(good).valueOr(""),
              "https://enrol.example:8443/api/v1/mobile/verify/Pinvite-1");
    EXPECT_TRUE(verificationUrlOfInviteLink("HTTPS://ENROL.EXAMPLE:8443/x").ok());
    EXPECT_EQ(hostOfLink(good), "enrol.example");

    for (const std::string& bad :
         {std::string("a: "), std::string("a:\x01"), std::string("x:%"), std::string("https:/"),
          std::string("https:a: "), std::string(" https://enrol.example:8443/x"),
          std::string("https://enrol.example:8443/a b"),
          std::string("https://enrol.example:8443/\t"),
          std::string("https://enrol.example:8443/caf\xC3\xA9"),
          std::string("https://enrol.example:8443/\x7F"),
          std::string("https://enrol.example:8443/a\0b", 30), std::string("mailto:a@b"),
          std::string("")}) {
        SCOPED_TRACE(bad);
        const auto url = verificationUrlOfInviteLink(bad);
        ASSERT_FALSE(url.ok());
        EXPECT_EQ(url.error().message, "the invite link is not an https link");
        EXPECT_EQ(hostOfLink(bad), "(unknown)");
    }
    VeskCloudHosts::reset();
}

// Enrolment succeeds only when the answer holds the organisation's id and secret as texts: a null
// must not be stored as the organisation "null".
TEST(VerificationText, OnlyAnswersWithNonEmptyTextCredentialsCount) {
    const struct {
        const char* label;
        std::optional<json> answer;
        bool holds;
    } cases[] = {
        {"all three", json{{"name", "N"}, {"org_id", "o"}, {"secret", "s"}}, true},
        {"a name that is not a text", json{{"name", nullptr}, {"org_id", "o"}, {"secret", "s"}},
         true},
        {"all null", json{{"name", nullptr}, {"org_id", nullptr}, {"secret", nullptr}}, false},
        {"null id", json{{"name", "N"}, {"org_id", nullptr}, {"secret", "s"}}, false},
        {"null secret", json{{"name", "N"}, {"org_id", "o"}, {"secret", nullptr}}, false},
        {"empty id", json{{"name", "N"}, {"org_id", ""}, {"secret", "s"}}, false},
        {"empty secret", json{{"name", "N"}, {"org_id", "o"}, {"secret", ""}}, false},
        {"numeric id", json{{"name", "N"}, {"org_id", 7}, {"secret", "s"}}, false},
        {"object secret", json{{"name", "N"}, {"org_id", "o"}, {"secret", json::object()}}, false},
        {"no name", json{{"org_id", "o"}, {"secret", "s"}}, false},
        {"no secret", json{{"name", "N"}, {"org_id", "o"}}, false},
        {"an array", json::array({"N", "o", "s"}), false},
        {"nothing decoded", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(holdsCredentials(c.answer), c.holds);
    }
}

}  // namespace
}  // namespace vesk::cloud::enrolment

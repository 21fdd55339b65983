// Enrolment, the admin API and the access point's page against the stand-in cloud's HTTPS service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "platform/network/http_client.h"
#include "platform/storage/key_value_store.h"
#include "sdk/cloud/enrolment/cloud_hosts.h"
#include "sdk/cloud/enrolment/org_credentials_manager.h"
#include "sdk/cloud/enrolment/qr_code_scanner.h"
#include "sdk/cloud/enrolment/rest_api.h"
#include "sdk/services/logging/console_logger.h"
#include "sdk/services/logging/sdk_logger.h"
#include "tools/terminator/cloud/stand_in_cloud.h"

namespace vesk::cloud {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using terminator::StandInCloud;

constexpr const char* kOrg = "7d3c2a61-5b4e-4f1a-9c8d-2e6f0b1a3c5d";
constexpr const char* kSecret = "the organisation secret";
// Starts with "P" (production); holds characters that a URL path must not carry as they are.
constexpr const char* kToken = "P7x/../q r?s#t%u";

// Holds what one completion delivered; await also fills error, with domain "timeout", when no
// completion arrives in time.
struct Outcome {
    std::optional<json> answer;
    std::optional<VSKError> error;
};

// Runs an enrolment and waits for its completion.
template <class Call>
Outcome await(Call call) {
    // The promise lives on this frame and the callback captures it by reference; the completion
    // must call back once, since a second set_value on the same promise throws std::future_error.
    std::promise<Outcome> done;
    call([&](std::optional<json> answer, std::optional<VSKError> error) {
        done.set_value({std::move(answer), std::move(error)});
    });
    auto future = done.get_future();
    // A 20-second bound turns a request that never completes into a failed Outcome instead of a
    // hung test.
    if (future.wait_for(20s) != std::future_status::ready)
        return {std::nullopt, VSKError{"timeout"}};
    return future.get();
}

class EnrolmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        StandInCloud::Options options;
        options.siteFile = VESK_SIM_SITES_DIR "/office.json";
        // Besides kOrg, the code "Punknown-org" points at the organisation "nobody", which is not
        // listed here; the failure table expects that code to be answered with "Unknown token.".
        options.organisations = {{kOrg, kSecret}, {"org-without-secret-entry", "s"}};
        options.enrolmentCodes = {{kToken, kOrg}, {"Pinvite-1", kOrg}, {"Punknown-org", "nobody"}};
        options.adminAccounts = {{"admin@example.com", "correct horse"}};
        options.clientMac = "aa-bb-cc-dd-ee-ff";
        cloud_ = std::make_unique<StandInCloud>(options);
        // ASSERT returns from SetUp on failure, and gtest then skips the test body, which needs
        // the cloud's hosts and certificates.
        ASSERT_TRUE(cloud_->start().ok());
        VeskCloudHosts::set("P", {cloud_->enrolmentHost(), cloud_->httpsBase()});
        platform::HttpClient::setShared(std::make_shared<platform::HttpClient>(
            platform::HttpClient::Options{nullptr, cloud_->terminator().certificates().caPem}));
        // The process id keeps this file apart from those of other test processes running at the
        // same time.
        defaults_ = platform::KeyValueStore::open(
            std::filesystem::temp_directory_path() /
            ("vesk-enrolment-" + std::to_string(::getpid()) + ".plist"));
        platform::KeyValueStore::setStandard(defaults_);
        // Drops any REST API instance left from an earlier test, so login state and the chosen
        // environment start empty.
        VSKRestAPI::resetSharedInstance();
    }
    void TearDown() override {
        // Clears the shared client and the host table before the cloud goes away, then the store;
        // remove with an error_code reports a missing file there instead of throwing.
        platform::HttpClient::setShared(nullptr);
        VeskCloudHosts::reset();
        cloud_.reset();
        platform::KeyValueStore::setStandard(nullptr);
        std::error_code ec;
        std::filesystem::remove(defaults_->file(), ec);
    }

    std::unique_ptr<StandInCloud> cloud_;
    std::shared_ptr<platform::KeyValueStore> defaults_;
};

TEST_F(EnrolmentTest, TokenEnrolsStoresTheOrganisationAndNeverShowsTheToken) {
    // The logging level is lowered to 1 for this test and set to 3 afterwards; the sink and
    // captured stderr collect every line written meanwhile.
    services::VeskSDKLogger::setLoggingLevel(1);
    std::vector<std::string> lines;
    services::VSKLogger::setSink([&](std::string_view line) { lines.emplace_back(line); });
    ::testing::internal::CaptureStderr();
    // The fresh store holds no organisation yet, so getOrgId starts empty.
    EXPECT_EQ(VSKOrgCredentialsManager::getOrgId(), std::nullopt);

    const Outcome outcome = await(
        [](auto done) { VSKOrgCredentialsManager::enrollDeviceWithTokenOnComplete(kToken, done); });

    const std::string console = ::testing::internal::GetCapturedStderr();
    services::VSKLogger::setSink({});
    services::VeskSDKLogger::setLoggingLevel(3);
    ASSERT_FALSE(outcome.error.has_value()) << outcome.error->domain;
    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_EQ((*outcome.answer)["org_id"], kOrg);
    EXPECT_EQ((*outcome.answer)["secret"], kSecret);
    EXPECT_EQ((*outcome.answer)["name"], "Northgate Offices");
    EXPECT_EQ(VSKOrgCredentialsManager::getOrgId(), kOrg);
    EXPECT_EQ(cloud_->counts().enrolments, 1u);

    // The token is checked in three outputs, retained logs, stderr and sink lines: none may
    // contain its part "q r?s", while the retained logs still mention "Token invite".
    const std::string logs = services::VeskSDKLogger::retrieveLogs().value_or(json()).dump();
    EXPECT_NE(logs.find("Token invite"), std::string::npos);
    for (const std::string& text : {logs, console})
        EXPECT_EQ(text.find("q r?s"), std::string::npos);
    for (const auto& line : lines) EXPECT_EQ(line.find("q r?s"), std::string::npos);
}

TEST_F(EnrolmentTest, TokenFailuresComeBackAsErrors) {
    struct Case {
        const char* name;
        std::string token;
        bool refuse;
        std::string domain;
        std::optional<json> userInfo;
    };
    // Every failure carries code 1000; userInfo holds the cloud's detail only for the cases that
    // reached the cloud.
    const Case cases[] = {
        {"empty token", "", false, "SDKToken was not passed.", std::nullopt},
        {"letter with no host", "Qabc", false, "SDKToken names no environment.", std::nullopt},
        {"unknown token", "Pnope", false, "Cannot received secret",
         json{{"detail", "Unknown token."}}},
        {"organisation without a secret", "Punknown-org", false, "Cannot received secret",
         json{{"detail", "Unknown token."}}},
        {"enrolment refused", kToken, true, "Cannot received secret",
         json{{"detail", "Enrolment refused."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set on every case, so only the "enrolment refused" case runs with the fault on, and the
        // refusal does not carry into a later case.
        cloud_->setFaults({.enrolmentRefused = c.refuse});
        const Outcome outcome = await([&](auto done) {
            VSKOrgCredentialsManager::enrollDeviceWithTokenOnComplete(c.token, done);
        });
        EXPECT_FALSE(outcome.answer.has_value());
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->domain, c.domain);
        EXPECT_EQ(outcome.error->code, 1000);
        EXPECT_EQ(outcome.error->userInfo, c.userInfo);
    }
    // No failed enrolment may leave an organisation behind.
    EXPECT_EQ(VSKOrgCredentialsManager::getOrgId(), std::nullopt);
    EXPECT_EQ(cloud_->counts().enrolments, 3u);  // the first two sent nothing
}

TEST_F(EnrolmentTest, InviteLinksOfTheConfiguredHostsEnrolAndStoreTheName) {
    const std::string link = cloud_->inviteLink("Pinvite-1");
    const Outcome outcome = await(
        [&](auto done) { VSKOrgCredentialsManager::enrollDeviceWithLinkOnComplete(link, done); });
    ASSERT_TRUE(outcome.answer.has_value());
    EXPECT_EQ(VSKOrgCredentialsManager::getOrgId(), kOrg);
    // The name is stored just after the completion has run.
    for (int i = 0; i < 1000 && !defaults_->string(VSKOrgCredentialsManager::kOrgNameKey); ++i) {
        // Up to 1000 waits of 10 ms bound the wait at ten seconds; reading at once could still
        // find no name.
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(defaults_->string(VSKOrgCredentialsManager::kOrgNameKey), "Northgate Offices");

    // Refused before anything is sent: another scheme, another host, or no link.
    const std::string https = cloud_->httpsBase();
    struct Case {
        std::string link;
        std::string domainStart;
    };
    // Each link differs from a valid one in one way: an http scheme, a foreign host, user
    // information before the host, text that is no URL, or nothing at all; all must fail locally.
    const Case refused[] = {
        {"http://" + cloud_->enrolmentHost() + "/api/v1/orgs/mobile/activate/Pinvite-1",
         "Tokenlink is not accepted"},
        {"https://evil.example/api/v1/orgs/mobile/activate/Pinvite-1", "Tokenlink is not accepted"},
        {"https://user@" + cloud_->enrolmentHost() + "/api/v1/orgs/mobile/activate/Pinvite-1",
         "Tokenlink is not accepted"},
        {"not a link", "Tokenlink is not accepted"},
        {"", "Tokenlink was not passed."},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.link);
        const Outcome bad = await([&](auto done) {
            VSKOrgCredentialsManager::enrollDeviceWithLinkOnComplete(c.link, done);
        });
        ASSERT_TRUE(bad.error.has_value());
        EXPECT_TRUE(bad.error->domain.starts_with(c.domainStart)) << bad.error->domain;
    }
    // Only the valid link reached the cloud, so the count stays at the one enrolment made above.
    EXPECT_EQ(cloud_->counts().enrolments, 1u);
}

TEST_F(EnrolmentTest, InviteVerificationTellsTheDelegateOfBothTwins) {
    // Both delegates pass the base the one operation they override and forward the answer to a
    // promise, which can be set only once.
    struct Manager final : VSKOrgCredentialsManagerDelegate {
        Manager() : VSKOrgCredentialsManagerDelegate({Op::DidReceiveSecretInformation}) {}
        void managerDidReceiveSecretInformation(VSKOrgCredentialsManager&,
                                                const std::optional<json>& answer) override {
            answers.set_value(answer);
        }
        std::promise<std::optional<json>> answers;
    };
    struct Scanner final : VSKQRCodeScannerDelegate {
        Scanner() : VSKQRCodeScannerDelegate({Op::DidReceiveSecretInformation}) {}
        void managerDidReceiveSecretInformation(VSKQRCodeScanner&,
                                                const std::optional<json>& answer) override {
            answers.set_value(answer);
        }
        std::promise<std::optional<json>> answers;
    };
    auto manager = VSKOrgCredentialsManager::create();
    auto managerDelegate = std::make_shared<Manager>();
    manager->setDelegate(managerDelegate);
    // The manager verifies the valid invite and reports the organisation's id through its
    // delegate.
    manager->getTokenInformationForInvite(cloud_->inviteLink("Pinvite-1"));
    auto fromManager = managerDelegate->answers.get_future();
    ASSERT_EQ(fromManager.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(fromManager.get().value()["org_id"], kOrg);

    auto scanner = VSKQRCodeScanner::create();
    auto scannerDelegate = std::make_shared<Scanner>();
    scanner->setDelegate(scannerDelegate);
    // The scanner gets a link on another host; its delegate receives nullopt rather than an
    // answer.
    scanner->getTokenInformationForInvite("https://evil.example/orgs/mobile/activate/x");
    auto fromScanner = scannerDelegate->answers.get_future();
    ASSERT_EQ(fromScanner.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(fromScanner.get(), std::nullopt);
    EXPECT_EQ(VSKOrgCredentialsManager::getOrgId(), std::nullopt);  // verification stores nothing
}

// Logs in and waits for the outcome.
std::pair<bool, std::string> logIn(const std::string& email, const std::string& password) {
    // Same pattern as await: the completion's flag and message come back through a promise, and
    // after 20 seconds without one the pair reads false and "timeout".
    std::promise<std::pair<bool, std::string>> done;
    VSKRestAPI::sharedInstance()->loginAndPasswordOnComplete(email, password,
                                                             [&](bool ok, std::string message) {
                                                                 done.set_value({ok, message});
                                                             });
    auto future = done.get_future();
    if (future.wait_for(20s) != std::future_status::ready) return {false, "timeout"};
    return future.get();
}

platform::HttpResponse statistics(const std::string& siteId) {
    // Unlike logIn, this waits with no time bound; the status and body come from the response
    // passed to the completion.
    std::promise<platform::HttpResponse> done;
    VSKRestAPI::sharedInstance()->getSDKClientsForSiteIdOnComplete(
        siteId, [&](platform::HttpResponse r) { done.set_value(std::move(r)); });
    return done.get_future().get();
}

TEST_F(EnrolmentTest, LoginKeepsBothCookiesAndOpensTheStatistics) {
    const std::string site = "5e1f0c3a-8d2b-4c6e-a7f9-0b1c2d3e4f50";
    auto api = VSKRestAPI::sharedInstance();
    api->setEnv("K");  // no admin host: stays unset
    EXPECT_EQ(api->host(), std::nullopt);
    api->setEnv("P");
    EXPECT_EQ(api->host(), cloud_->httpsBase());

    // Before any login the statistics request is answered 403.
    EXPECT_EQ(statistics(site).status, 403);  // not logged in
    EXPECT_EQ(logIn("admin@example.com", "wrong"),
              std::make_pair(false, std::string("Cannot login to API")));
    EXPECT_FALSE(api->isLoggedIn());
    cloud_->setFaults({.loginRefused = true});
    // With loginRefused set even the right password fails; the fault is cleared before the
    // successful login.
    EXPECT_FALSE(logIn("admin@example.com", "correct horse").first);
    cloud_->setFaults({});

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(logIn("admin@example.com", "correct horse"),
              std::make_pair(true, std::string("Successully login")));
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(api->isLoggedIn());
    ASSERT_TRUE(api->sessionid().has_value());
    // The session id, CSRF token and password must not appear in what stderr received during the
    // login.
    EXPECT_EQ(console.find(*api->sessionid()), std::string::npos);
    EXPECT_EQ(console.find(*api->csrftoken()), std::string::npos);
    EXPECT_EQ(console.find("correct horse"), std::string::npos);
    // Once logged in, the call returns success whatever the credentials, with a message of its
    // own.
    EXPECT_EQ(logIn("x", "y"), std::make_pair(true, std::string("Already logged in successully")));

    const auto stats = statistics(site);
    EXPECT_EQ(stats.status, 200);
    const json body = json::parse(stats.body);
    EXPECT_EQ(body["site_id"], site);
    EXPECT_TRUE(body["clients"].is_array());
    // An unknown site id is answered 404 even when logged in.
    EXPECT_EQ(statistics("no-such-site").status, 404);

    api->logout();
    EXPECT_FALSE(api->isLoggedIn());
    // After logout the host reads as an empty text rather than nullopt, and isLoggedIn is false.
    EXPECT_EQ(api->host(), "");
    EXPECT_FALSE(logIn("admin@example.com", "correct horse").first);  // no host until setEnv
}

TEST_F(EnrolmentTest, AccessPointPageNamesTheClientMac) {
    std::promise<platform::HttpResponse> done;
    VSKRestAPI::sharedInstance()->getDeviceInfoFromAPOnComplete(
        cloud_->apHost(), [&](platform::HttpResponse r) { done.set_value(std::move(r)); });
    const auto page = done.get_future().get();
    ASSERT_EQ(page.status, 200) << page.error;
    // The line must sit between newlines and carry the MAC given in SetUp's options.
    EXPECT_NE(page.body.find("\nClient MAC: aa-bb-cc-dd-ee-ff\n"), std::string::npos) << page.body;
    // Every line is "name: value" with exactly one colon, as the SDK's reader requires.
    std::size_t start = 0;
    // Splits the body at each newline and counts colons per line; the MAC uses dashes, so "Client
    // MAC: aa-bb-cc-dd-ee-ff" has exactly one.
    while (start < page.body.size()) {
        const std::size_t end = page.body.find('\n', start);
        const std::string line = page.body.substr(start, end - start);
        EXPECT_EQ(std::count(line.begin(), line.end(), ':'), 1) << line;
        start = end + 1;
    }
}

}  // namespace
}  // namespace vesk::cloud

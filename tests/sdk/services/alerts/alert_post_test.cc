// Alerts posted end to end: a local HTTPS receiver with a certificate of a CA made for the test.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/runtime/virtual_runtime.h"
#include "sdk/services/alerts/alert_mechanism.h"
#include "tests/sdk/services/alerts/https_receiver.h"
#include "tools/terminator/test_certificates.h"

namespace vesk::services {
namespace {

using testing::HttpsReceiver;

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

// Each test makes its own CA and receiver certificate and points the alert client at that CA, so
// the HTTPS post verifies against the local receiver. It also gives the mechanism the virtual
// clock, so the dates in messages are fixed.
class AlertPostTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto made = terminator::generateTestCertificates("Alert Test CA", &error);
        ASSERT_TRUE(made) << error;
        certificates_ = *made;
        receiver_ = std::make_unique<HttpsReceiver>(certificates_);
        VeskAlertMechanism::setHttpClient(std::make_shared<platform::HttpClient>(
            platform::HttpClient::Options{nullptr, certificates_.caPem}));
        VeskAlertMechanism::setClock(&runtime_.clock());
    }
    // The mechanism's webhooks, client and clock are static, so they are cleared before the
    // receiver and the runtime are destroyed and cannot reach a later test.
    void TearDown() override {
        VeskAlertMechanism::setWebhooks({});
        VeskAlertMechanism::setHttpClient(nullptr);
        VeskAlertMechanism::setClock(nullptr);
    }

    terminator::TestCertificates certificates_;
    std::unique_ptr<HttpsReceiver> receiver_;
    platform::VirtualRuntime runtime_;
};

TEST_F(AlertPostTest, EachOperationPostsJsonToItsOwnWebhook) {
    // By position the webhooks serve alerts, heartbeats, and connection stats together with
    // disconnections.
    VeskAlertMechanism::setWebhooks(
        {receiver_->url("/services/T00000001/B00000001/aaaaaaaaaaaaaaaaaaaaaaaa"),
         receiver_->url("/services/T00000001/B00000002/bbbbbbbbbbbbbbbbbbbbbbbb"),
         receiver_->url("/services/T00000001/B00000003/cccccccccccccccccccccccc")});
    VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType("Bluetooth is switched off", "dev-1",
                                                             "ALERT");
    // Each post is awaited before the next send, so the requests arrive in call order and each
    // index below matches one call.
    auto requests = receiver_->waitFor(1);
    VeskAlertMechanism::sendHeartBeatwithVeskID("dev-1");
    requests = receiver_->waitFor(2);
    VeskAlertMechanism::sendDisconnectionWithVeskID("APP_WILLFUL_TERMINATION", "dev-1");
    requests = receiver_->waitFor(3);
    ASSERT_EQ(requests.size(), 3u);

    for (const auto& request : requests) {
        EXPECT_EQ(request.method(), http::verb::post);
        EXPECT_EQ(request[http::field::content_type], "application/json");
    }
    EXPECT_EQ(requests[0].target(), "/services/T00000001/B00000001/aaaaaaaaaaaaaaaaaaaaaaaa");
    EXPECT_EQ(
        nlohmann::json::parse(requests[0].body()),
        (nlohmann::json{
            {"channel", "#sdk-alerts"},
            {"username", "alertbot"},
            {"icon_emoji", ":glitch_crab:"},
            {"text", "Alert from dev-1: Bluetooth is switched off at 2026-01-01 00:00:00 +0000"}}));
    EXPECT_EQ(requests[1].target(), "/services/T00000001/B00000002/bbbbbbbbbbbbbbbbbbbbbbbb");
    // The heartbeat's ISO date comes from the virtual clock, with milliseconds.
    EXPECT_EQ(nlohmann::json::parse(requests[1].body())["text"],
              "2026-01-01T00:00:00.000Z I'm Alive");
    EXPECT_EQ(requests[2].target(), "/services/T00000001/B00000003/cccccccccccccccccccccccc");
    EXPECT_EQ(nlohmann::json::parse(requests[2].body())["username"], "dev-1-DISC");
}

TEST_F(AlertPostTest, WithoutAWebhookOrWithAPlainHttpOneNothingIsSent) {
    // Empty entries and a plain http URL leave no usable webhook.
    VeskAlertMechanism::setWebhooks({"", "http://127.0.0.1:1/services/x", ""});
    EXPECT_FALSE(VeskAlertMechanism::hasAnyWebhook());
    VeskAlertMechanism::sendSlackAlertWithVeskIDAndAlertType("x", "dev-1", "Alert");
    VeskAlertMechanism::sendHeartBeatwithVeskID("dev-1");
    // A post that does go out afterwards is the only one the receiver sees.
    VeskAlertMechanism::setWebhooks({"", "", receiver_->url("/stats")});
    VeskAlertMechanism::sendConnectionStatsWithVeskID(nlohmann::json{{"Status", "Connected"}},
                                                      "dev-1");
    // One request arrives, and it is the stats post, not either of the two earlier sends.
    const auto requests = receiver_->waitFor(1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target(), "/stats");
    EXPECT_EQ(nlohmann::json::parse(requests[0].body())["text"], "{\n    Status = Connected;\n}");
}

}  // namespace
}  // namespace vesk::services
